// libFuzzer target for the day-file reader. Run with the seed corpus, e.g.
//   fuzz_dayfile -dict=fuzz/dayfile.dict NEW_DIR tests/data/day/corpus
#include <cstddef>
#include <cstdint>

#include "fuzz/DayFileCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!vel::fuzz::CheckDayFile({reinterpret_cast<const char*>(data), size})) __builtin_trap();
  return 0;
}
