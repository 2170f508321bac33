// The keyword search as a whole vel-cli process beside its peers, the runs of the two sides
// alternating, wall and CPU medians:
// - a 30-year diary (10,958 small days, no pictures) beside unzip -p ARCHIVE '*.DAY' | grep -c
//   of the same bytes;
// - the decade diary (3,653 days, one in ten with an incompressible 300 KB picture) protected
//   with the traditional cipher, beside the same search of it unprotected;
// - the peak memory of the decade search beside that of a diary a tenth the size.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "platform/Cp932.h"

namespace fs = std::filesystem;

namespace {

using vel::bench::Alternate;
using vel::bench::kDecadeDays;
using vel::bench::ProgramRun;
using vel::bench::Report;
using vel::bench::RunProgram;

constexpr const char* kUsage =
    "usage: bench_search [RUNS [FOLDER]]\n"
    "  vel-cli search on a 30-year diary beside unzip -p | grep -c, on the decade diary with\n"
    "  the traditional cipher beside the same diary unprotected, and its peak memory beside a\n"
    "  diary a tenth the size. RUNS runs of each (default 11), medians; with FOLDER the diaries\n"
    "  are made there once and kept.\n";

constexpr int kThirtyYearDays = 10958;
constexpr int kNoPictures = 1 << 30;
constexpr const char* kKeyword = "会議";
constexpr const char* kPassword = "bench-password";

}  // namespace

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const vel::bench::WorkFolder folder("vel-bench-search", argc > 2 ? argv[2] : "");
  const fs::path& root = folder.path();
  setenv("XDG_DATA_HOME", root.c_str(), 1);

  const fs::path thirty = root / "thirty.VEL";
  const fs::path plain = root / "decade.VEL";
  const fs::path locked = root / "decade-locked.VEL";
  const fs::path tenth = root / "tenth.VEL";
  vel::bench::BuildDiaryArchiveOnce(thirty, kThirtyYearDays, kNoPictures);
  vel::bench::BuildDiaryArchiveOnce(plain, kDecadeDays, vel::bench::kPictureEvery);
  vel::bench::BuildDiaryArchiveOnce(locked, kDecadeDays, vel::bench::kPictureEvery, kPassword);
  vel::bench::BuildDiaryArchiveOnce(tenth, kDecadeDays / 10, vel::bench::kPictureEvery);
  const fs::path passwordFile = root / "password";
  std::ofstream(passwordFile) << kPassword << "\n";
  sync();

  const std::string cli = VEL_CLI;
  const std::string keyword = *vel::cp932::FromUtf8(kKeyword);
  auto search = [&](const fs::path& archive) {
    return RunProgram({cli, "search", archive.string(), kKeyword}, root);
  };
  // Both sides of the cipher comparison read a password the same way.
  auto searchWithPassword = [&](const fs::path& archive) {
    return RunProgram({"sh", "-c", "exec \"$0\" search \"$1\" \"$2\" --password-fd 3 3<\"$3\"", cli,
                       archive.string(), kKeyword, passwordFile.string()},
                      root);
  };
  auto unzipGrep = [&](const fs::path& archive) {
    // grep -c counts lines; a keyword found nowhere makes it fail, which it never is here.
    return RunProgram({"sh", "-c", "unzip -p \"$0\" '*.DAY' | LC_ALL=C grep -a -c \"$1\"",
                       archive.string(), keyword},
                      root);
  };

  std::printf("30-year diary %d days, %.1f MB; decade %d days, %.1f MB; tenth %.1f MB\n",
              kThirtyYearDays, fs::file_size(thirty) / 1e6, kDecadeDays, fs::file_size(plain) / 1e6,
              fs::file_size(tenth) / 1e6);
  std::printf("%d runs of each, alternating, medians; load %.2f\n\n", runs,
              vel::bench::LoadAverage());
  search(thirty);  // warms the page cache
  unzipGrep(plain);
  searchWithPassword(locked);
  vel::bench::ReportHeader("vel-cli");
  Report("30 years: search", "unzip -p|grep -c",
         Alternate(
             runs, [&](int) { return search(thirty); }, [&](int) { return unzipGrep(thirty); }),
         "<= 0.5x");
  Report("decade: traditional cipher", "unprotected",
         Alternate(
             runs, [&](int) { return searchWithPassword(locked); },
             [&](int) { return searchWithPassword(plain); }),
         "<= 1.3x");
  const auto [decade, small] = Alternate(
      runs, [&](int) { return search(plain); }, [&](int) { return search(tenth); });
  Report("decade: search", "a tenth", {decade, small}, "");
  const ProgramRun start = RunProgram({cli, "--version"}, root);
  std::printf("\npeak RSS above process start, decade / tenth: %ld kB / %ld kB\n",
              decade.maxRssKb - start.maxRssKb, small.maxRssKb - start.maxRssKb);
  std::printf("load %.2f at the end\n", vel::bench::LoadAverage());
  return 0;
}
