// The keyword search over a decade diary (3,653 days of about 1.5 KB of CP932 text, one day in
// ten with an incompressible 300 KB picture), beside its floor: listing the days and extracting
// every member without reading it. Peak memory is compared with a diary a tenth the size. Each
// case runs in a fresh process of this program, so its peak resident size is its own.
//
//   bench_search                 builds both diaries in a temporary folder and reports
//   bench_search CASE ARCHIVE    runs one case, prints "milliseconds max-rss-kB hits"
//   (VEL_BENCH_KEEP=1 keeps the diaries for running cases by hand)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/TerminalDialogs.h"
#include "search/KeywordMatch.h"

namespace fs = std::filesystem;

namespace {

using vel::bench::QuietDialogs;

using vel::bench::kDecadeDays;
constexpr int kRuns = 5;
const char* const kKeywords[] = {"会議", "雨", "桜"};

[[noreturn]] void Die(const std::string& what) { vel::bench::Die("bench_search", what); }

// One case in this process: returns the hits (or members extracted).
int RunCase(const std::string& which, const std::string& archive) {
  const std::string work = fs::path(archive).parent_path().string();
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});
  if (which == "floor") {
    int members = 0;
    for (const std::string& name : vel::SplitLines(vel::ListArchiveDays(archive))) {
      std::string stream;
      if (!vel::ExtractDayToStream(archive, name, stream)) Die("extraction failed");
      ++members;
    }
    return members;
  }
  if (which == "search") {
    std::vector<std::string> keywords;
    for (const char* k : kKeywords) keywords.push_back(*vel::cp932::FromUtf8(k));
    vel::SearchHooks quiet;
    const vel::SearchOutcome outcome = vel::SearchArchive(archive, keywords, quiet);
    if (outcome.end != vel::SearchEnd::Finished) Die("search did not finish");
    return outcome.hits;
  }
  if (which == "idle") return 0;
  Die("unknown case " + which);
}

using vel::bench::Figures;

Figures Measure(const std::string& self, const std::string& which, const fs::path& archive) {
  return vel::bench::MeasureCase(self, which, archive, kRuns);
}

}  // namespace

int main(int argc, char** argv) {
  QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  if (argc == 3) return vel::bench::ReportCase([&] { return RunCase(argv[1], argv[2]); });

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path root =
      fs::temp_directory_path() / ("vel-bench-search-" + std::to_string(getpid()));
  // The backups the archive writes keep go with the diaries, not into the user's folder.
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      if (!std::getenv("VEL_BENCH_KEEP")) fs::remove_all(root);
    }
  } cleanup{root};
  const fs::path decade = root / "decade" / "decade.VEL";
  const fs::path tenth = root / "tenth" / "tenth.VEL";
  vel::bench::BuildDiaryArchive(root / "decade" / "work", decade, kDecadeDays);
  vel::bench::BuildDiaryArchive(root / "tenth" / "work", tenth, kDecadeDays / 10);
  std::printf("diaries in %s\n", root.c_str());
  std::printf("decade diary %d days, %.1f MB; tenth %d days, %.1f MB\n", kDecadeDays,
              fs::file_size(decade) / 1e6, kDecadeDays / 10, fs::file_size(tenth) / 1e6);

  Measure(self, "floor", decade);  // warms the page cache
  const Figures idle = Measure(self, "idle", tenth);
  const Figures floorDecade = Measure(self, "floor", decade);
  const Figures searchDecade = Measure(self, "search", decade);
  const Figures floorTenth = Measure(self, "floor", tenth);
  const Figures searchTenth = Measure(self, "search", tenth);

  std::printf("\n%-28s %10s %10s %12s %8s\n", "case", "wall ms", "cpu ms", "peak RSS kB", "count");
  auto row = [](const char* name, const Figures& f) {
    std::printf("%-28s %10.1f %10.1f %12ld %8d\n", name, f.ms, f.cpuMs, f.maxRssKb, f.count);
  };
  row("process start only", idle);
  row("decade: extract every day", floorDecade);
  row("decade: search 3 keywords", searchDecade);
  row("tenth:  extract every day", floorTenth);
  row("tenth:  search 3 keywords", searchTenth);
  std::printf("\nsearch / floor, wall (cpu), decade: %.2f (%.2f); aim: at most 1.30\n",
              searchDecade.ms / floorDecade.ms, searchDecade.cpuMs / floorDecade.cpuMs);
  std::printf("search / floor, wall (cpu), tenth:  %.2f (%.2f)\n", searchTenth.ms / floorTenth.ms,
              searchTenth.cpuMs / floorTenth.cpuMs);
  std::printf("peak RSS above process start, decade / tenth: %ld kB / %ld kB\n",
              searchDecade.maxRssKb - idle.maxRssKb, searchTenth.maxRssKb - idle.maxRssKb);
  return 0;
}
