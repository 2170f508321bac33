// libFuzzer target for the reading library: opening, listing and extracting every member of
// arbitrary bytes. Run with the seed corpus, e.g.
//   fuzz_archive -dict=fuzz/archive.dict NEW_DIR tests/data/archive/corpus
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/unzip32/Directory.h"
#include "fuzz/ArchiveCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("vel-fuzz-archive", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
  // The cache tells files apart by their times, which one process rewriting fast outruns.
  vel::unzip::ClearDirectoryCache();
  if (!vel::fuzz::CheckRead(path)) __builtin_trap();
  return 0;
}
