// libFuzzer target for repair of arbitrary bytes: never a crash, never a changed file after a
// failure, and what a success writes reads back intact. Run with the seed corpus, e.g.
//   fuzz_repair -dict=fuzz/archive.dict NEW_DIR tests/data/archive/corpus
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/ArchiveCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    std::string pattern = "/dev/shm/vel-fuzz-repair-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
  }();
  const std::string path = folder + "/a.VEL";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return 0;
  }
  if (!vel::fuzz::CheckRepair(path, bytes)) __builtin_trap();
  return 0;
}
