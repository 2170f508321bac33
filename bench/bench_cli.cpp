// vel-cli as a whole process on the decade diary (3,653 days, one in ten with a 300 KB
// picture), beside Debian's unzip and zip doing the same: start-up, show one day beside
// unzip -p, list beside unzip -Z1, and a later put of a day beside zip. The runs of the two
// sides alternate, so that a busy machine weighs on both alike; wall and CPU medians.
//
//   bench_cli [RUNS [FOLDER]]    (default 31 runs of each)
//
// With FOLDER, the diaries are made there once and kept, so that later runs (and a profiler)
// find them; without it they go in a temporary folder that is removed at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"

namespace fs = std::filesystem;

namespace {

using vel::bench::Alternate;
using vel::bench::LoadAverage;
using vel::bench::ProgramRun;
using vel::bench::Report;
using vel::bench::RunProgram;

constexpr const char* kUsage =
    "usage: bench_cli [RUNS [FOLDER]]\n"
    "  vel-cli as a whole process on the decade diary beside unzip and zip: start-up, show,\n"
    "  list, a later put. RUNS runs of each (default 31), medians; with FOLDER the diaries are\n"
    "  made there once and kept.\n";

}  // namespace

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const vel::bench::WorkFolder folder("vel-bench-cli", argc > 2 ? argv[2] : "");
  const fs::path& root = folder.path();
  // The history the puts keep goes with the diaries, not into the user's folder.
  setenv("XDG_DATA_HOME", root.c_str(), 1);

  const fs::path archive = root / "decade.VEL";
  const fs::path peerArchive = root / "peer.VEL";
  // The day put again: its day file, as the diary holds it.
  const std::string day = "20160503.DAY";
  const fs::path work = root / "work";
  const std::string cli = VEL_CLI;
  const std::string a = archive.string(), p = peerArchive.string();
  if (!fs::exists(peerArchive)) {
    fs::remove(archive);
    vel::bench::BuildDiaryArchive(root / "build", archive, vel::bench::kDecadeDays);
    fs::copy_file(archive, peerArchive);
    fs::create_directories(work);
    RunProgram({"unzip", "-q", "-o", archive.string(), day, "-d", work.string()}, root);
  }
  // A first put makes today's history entry; the timed puts are later writes of the day.
  RunProgram({cli, "put", a, day}, work);
  sync();  // set-up writes must not land in the timed runs

  std::printf("decade diary: %d days, %.1f MB; %d runs of each, medians; load %.2f\n\n",
              vel::bench::kDecadeDays, fs::file_size(archive) / 1e6, runs, LoadAverage());
  vel::bench::ReportHeader("vel-cli");
  // What starting any program costs on this machine at this moment.
  Report("floor (/bin/true)", "",
         Alternate(
             runs, [&](int) { return RunProgram({"true"}, root); }, nullptr),
         "");
  Report("start-up (--version)", "",
         Alternate(
             runs,
             [&](int) {
               return RunProgram({cli, "--version"}, root);
             },
             nullptr),
         "<= 3 ms");
  Report("show one day", "unzip -p",
         Alternate(
             runs,
             [&](int) {
               return RunProgram({cli, "show", a, "2016/05/03"}, root);
             },
             [&](int) {
               return RunProgram({"unzip", "-p", p, day}, root);
             }),
         "<= 1.0x");
  Report("list", "unzip -Z1",
         Alternate(
             runs,
             [&](int) {
               return RunProgram({cli, "list", a}, root);
             },
             [&](int) {
               return RunProgram({"unzip", "-Z1", p}, root);
             }),
         "<= 0.5x");
  Report("put one day (later)", "zip",
         Alternate(
             runs,
             [&](int) {
               return RunProgram({cli, "put", a, day}, work);
             },
             [&](int) {
               return RunProgram({"zip", "-q", "-D", p, day}, work);
             }),
         "<= 0.10x");

  std::printf("\nload %.2f at the end\n", LoadAverage());
  // Every put left an archive the peer accepts.
  RunProgram({"unzip", "-tqq", a}, root);
  return 0;
}
