// vel-cli export of the decade diary (3,653 days, one in ten with a 300 KB picture) as HTML, a
// whole process beside unzip -q -d of the same archive, each side syncing what it wrote once
// (vel-cli by itself, unzip followed by sync -f); the runs of the two sides alternate, wall and
// CPU medians. Beside it the peak memory of the export beside a diary a tenth the size: the
// export streams day by day, so its memory should not grow with the diary.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"

namespace fs = std::filesystem;

namespace {

using vel::bench::Alternate;
using vel::bench::Report;
using vel::bench::RunProgram;

constexpr const char* kUsage =
    "usage: bench_export [RUNS [FOLDER]]\n"
    "  vel-cli export of the decade diary as HTML beside unzip -q -d (each syncing its output\n"
    "  once), and its peak memory beside a diary a tenth the size. RUNS runs of each (default\n"
    "  7), medians; with FOLDER the diaries are made there once and kept.\n";

}  // namespace

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const vel::bench::WorkFolder folder("vel-bench-export", argc > 2 ? argv[2] : "");
  const fs::path& root = folder.path();
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  const fs::path decade = root / "decade.VEL";
  const fs::path tenth = root / "tenth.VEL";
  vel::bench::BuildDiaryArchiveOnce(decade, vel::bench::kDecadeDays);
  vel::bench::BuildDiaryArchiveOnce(tenth, vel::bench::kDecadeDays / 10);
  sync();

  const std::string cli = VEL_CLI;
  const fs::path out = root / "out";
  auto fresh = [&] {
    fs::remove_all(out);
    sync();  // the removal's writeback is no side's
  };
  auto exportHtml = [&](const fs::path& archive) {
    fresh();
    return RunProgram({cli, "export", archive.string(), out.string()}, root);
  };
  auto unzipAll = [&](const fs::path& archive) {
    fresh();
    return RunProgram(
        {"sh", "-c", "unzip -q -d \"$1\" \"$0\" && sync -f \"$1\"", archive.string(), out.string()},
        root);
  };

  std::printf("decade diary %d days, %.1f MB; tenth %.1f MB\n", vel::bench::kDecadeDays,
              fs::file_size(decade) / 1e6, fs::file_size(tenth) / 1e6);
  std::printf("%d runs of each, alternating, medians; load %.2f\n\n", runs,
              vel::bench::LoadAverage());
  exportHtml(decade);  // warms the page cache
  vel::bench::ReportHeader("vel-cli");
  const auto decadeRuns = Alternate(
      runs, [&](int) { return exportHtml(decade); }, [&](int) { return unzipAll(decade); });
  Report("decade: export as HTML", "unzip -q -d", decadeRuns, "<= 1.0x");
  const auto tenthRuns = Alternate(
      runs, [&](int) { return exportHtml(tenth); }, nullptr);
  Report("tenth: export as HTML", "", tenthRuns, "");
  const auto start = RunProgram({cli, "--version"}, root);
  std::printf("\npeak RSS above process start, decade / tenth: %ld kB / %ld kB\n",
              decadeRuns.first.maxRssKb - start.maxRssKb,
              tenthRuns.first.maxRssKb - start.maxRssKb);
  std::printf("load %.2f at the end\n", vel::bench::LoadAverage());
  fs::remove_all(out);
  return 0;
}
