// Writing and reading a day that carries a 5 MB picture, in memory and through a file.
// Large allocations are counted: every copy of the picture needs a block of its size, so
// "picture_blocks" per operation says how often the picture bytes were copied.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"

namespace {

constexpr std::int32_t kPictureSize = 5 * 1024 * 1024;
constexpr std::size_t kLargeBlock = kPictureSize / 2;
std::atomic<std::size_t> gLargeBytes{0};

void* Allocate(std::size_t size) {
  if (size >= kLargeBlock) gLargeBytes += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void FillDay(vel::TDayBook& book) {
  static const std::string picture = [] {
    std::string bytes(kPictureSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    return bytes;
  }();
  book.Weather = "\x90\xB0\x82\xEA";
  book.Diary = std::string(1500, 'd');
  for (int row = 1; row <= vel::TDayBook::kScheduleRows; ++row) book.Schedule(row) = "meeting";
  book.SetImage(picture.data(), kPictureSize, vel::kImageJpeg);
}

// Picture-sized blocks allocated per iteration, from the counter's change over the loop.
void ReportBlocks(benchmark::State& state, std::size_t before) {
  state.counters["picture_blocks"] = static_cast<double>(gLargeBytes - before) / kPictureSize /
                                     static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPictureSize);
}

void BM_WriteDayFile(benchmark::State& state) {
  vel::TDayBook book;
  FillDay(book);
  const std::size_t before = gLargeBytes;
  for (auto _ : state) benchmark::DoNotOptimize(vel::WriteDayFile(book));
  ReportBlocks(state, before);
}
BENCHMARK(BM_WriteDayFile)->UseRealTime();

void BM_ReadDayFile(benchmark::State& state) {
  vel::TDayBook source;
  FillDay(source);
  const std::string bytes = vel::WriteDayFile(source);
  vel::TDayBook book;
  const std::size_t before = gLargeBytes;
  for (auto _ : state) {
    book.Clear();
    vel::ReadDayFile(bytes, book);
    benchmark::DoNotOptimize(book.ImageData());
  }
  ReportBlocks(state, before);
}
BENCHMARK(BM_ReadDayFile)->UseRealTime();

// The main window's store and load of a day: build in memory, write in one piece, read whole.
void BM_SaveAndLoadDayFile(benchmark::State& state) {
  vel::TDayBook source;
  FillDay(source);
  const auto path = std::filesystem::temp_directory_path() / "vel-bench-20000105.DAY";
  vel::TDayBook book;
  const std::size_t before = gLargeBytes;
  for (auto _ : state) {
    vel::SaveDayFile(path, source);
    book.Clear();
    vel::LoadDayFile(path, book);
  }
  ReportBlocks(state, before);
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveAndLoadDayFile)->UseRealTime();

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
