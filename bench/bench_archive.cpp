// The archive operations on a decade diary (3,653 days, one in ten with a 300 KB picture), each
// beside the same work done by Debian's zip and unzip, plus the extraction on a diary a tenth
// the size: reading one day must not grow with the number of days. With --large also a diary
// of 1,500 days with a 3 MB picture each (about 4.7 GB, ZIP64; needs some 15 GB of room).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/TerminalDialogs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vel::bench::Check;
using vel::bench::QuietDialogs;

using vel::bench::kDecadeDays;

// Work that is timed per run; the median is reported.
double MedianMs(int runs, const std::function<void(int)>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work(i);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void Run(const std::vector<std::string>& argv, const fs::path& folder) {
  vel::bench::RunProgram(argv, folder);
}

struct Diary {
  fs::path work;
  fs::path archive;
  std::vector<std::string> days;
};

Diary Build(const fs::path& root, const std::string& label, int days,
            int pictureEvery = vel::bench::kPictureEvery,
            std::size_t pictureBytes = vel::bench::kPictureBytes) {
  Diary diary{root / (label + "-work"), root / (label + ".VEL"), {}};
  diary.days = vel::bench::WriteDecadeDays(diary.work, days, pictureEvery, pictureBytes);
  const std::string work = diary.work.string();
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});
  const auto start = Clock::now();
  Check(vel::ZipAllDays(diary.archive.string()), "ZipAllDays");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%-10s %5d days, archive %.1f MB, written by ZipAllDays in %.0f ms\n", label.c_str(),
              days, fs::file_size(diary.archive) / 1e6, ms);
  return diary;
}

void Report(const char* what, double ours, double peer) {
  std::printf("%-34s %10.2f %10.2f %8.2f\n", what, ours, peer, peer / ours);
}

double ExtractMs(const Diary& diary, int runs) {
  const std::string archive = diary.archive.string();
  return MedianMs(runs, [&](int i) {
    const std::string& day = diary.days[(i * 7919) % diary.days.size()];
    std::string stream;
    Check(vel::ExtractDayToStream(archive, (diary.work / day).string(), stream), "extract");
  });
}

long PeakMemoryKb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Saving one day of a 4.7 GB diary changes the archive in place; zip copies all of it.
void LargeDiary(const fs::path& root) {
  constexpr int kLargeDays = 1500;
  constexpr std::size_t kLargePicture = 3 * 1000 * 1000;
  std::printf("\n");
  const Diary large = Build(root, "large", kLargeDays, 1, kLargePicture);
  const std::string archive = large.archive.string();
  const std::string peerArchive = (root / "large-peer.VEL").string();
  const std::string work = large.work.string();
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});
  const long buildPeak = PeakMemoryKb();

  std::printf("%-34s %10s %10s %8s\n", "median milliseconds", "VEL", "zip/unzip", "ratio");
  const double listOurs =
      MedianMs(9, [&](int) { Check(!vel::ArchiveDateList(archive).empty(), "list"); });
  const double listPeer = MedianMs(9, [&](int) { Run({"unzip", "-Z1", archive}, root); });
  Report("large: list the dates", listOurs, listPeer);

  fs::copy_file(archive, peerArchive);
  sync();  // the copy is set-up: its write-back must not land in the first timed save
  const std::string& changed = large.days[700];
  const double addOurs = MedianMs(
      5, [&](int) { Check(vel::ZipDay(archive, (large.work / changed).string()), "ZipDay"); });
  const double addPeer = MedianMs(3, [&](int) {
    Run({"zip", "-q", "-D", peerArchive, changed}, large.work);
  });
  Report("large: add one changed day", addOurs, addPeer);
  const double deleteOurs = MedianMs(5, [&](int i) {
    Check(vel::DeleteDayFromArchive(archive, (large.work / large.days[100 + i]).string()),
          "delete");
  });
  Report("large: delete one day (VEL only)", deleteOurs, deleteOurs);
  std::printf("large: peak memory %ld KB while writing it whole, %ld KB in all\n", buildPeak,
              PeakMemoryKb());
  Run({"unzip", "-tqq", archive}, root);
  vel::CloseArchive();
  fs::remove_all(large.work);
  fs::remove(archive);
  fs::remove(peerArchive);
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_archive [--large]\n"
    "  The archive operations on a decade diary beside zip and unzip: list, extract one day,\n"
    "  add and delete one day; extraction beside a diary a tenth the size. --large adds a\n"
    "  diary of 1,500 days with a 3 MB picture each (about 4.7 GB; needs some 15 GB).\n";

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const bool large = argc > 1 && std::strcmp(argv[1], "--large") == 0;
  QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const vel::bench::WorkFolder folder("vel-bench-archive");
  const fs::path& root = folder.path();
  // The backups the archive writes keep go with the diaries, not into the user's folder.
  setenv("XDG_DATA_HOME", root.c_str(), 1);

  const Diary decade = Build(root, "decade", kDecadeDays);
  const Diary tenth = Build(root, "tenth", kDecadeDays / 10);
  const std::string archive = decade.archive.string();
  const std::string peerArchive = (root / "peer.VEL").string();
  const std::string work = decade.work.string();
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});

  std::printf("\n%-34s %10s %10s %8s\n", "median milliseconds", "VEL", "zip/unzip", "ratio");
  const double listOurs =
      MedianMs(15, [&](int) { Check(!vel::ArchiveDateList(archive).empty(), "list"); });
  const double listPeer = MedianMs(15, [&](int) { Run({"unzip", "-Z1", archive}, root); });
  Report("list the dates", listOurs, listPeer);

  const double extractOurs = ExtractMs(decade, 60);
  const double extractPeer = MedianMs(30, [&](int i) {
    Run({"unzip", "-p", archive, decade.days[(i * 7919) % decade.days.size()]}, root);
  });
  Report("extract one day", extractOurs, extractPeer);

  // Before any write, so that every day is still there.
  const double extractTenth = ExtractMs(tenth, 60);
  const double extractDecade = ExtractMs(decade, 60);
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});

  fs::copy_file(archive, peerArchive);
  sync();  // the copy is set-up: its write-back must not land in the first timed save
  const std::string& changed = decade.days[1234];
  const double addOurs = MedianMs(
      5, [&](int) { Check(vel::ZipDay(archive, (decade.work / changed).string()), "ZipDay"); });
  const double addPeer = MedianMs(5, [&](int) {
    Run({"zip", "-q", "-D", peerArchive, changed}, decade.work);
  });
  Report("add one changed day", addOurs, addPeer);

  const double deleteOurs = MedianMs(5, [&](int i) {
    Check(vel::DeleteDayFromArchive(archive, (decade.work / decade.days[100 + i]).string()),
          "delete");
  });
  const double deletePeer = MedianMs(5, [&](int i) {
    Run({"zip", "-q", "-d", peerArchive, decade.days[200 + i]}, root);
  });
  Report("delete one day", deleteOurs, deletePeer);

  std::printf(
      "\nextract one day, VEL: %.3f ms from %zu days, %.3f ms from %zu days (x%.2f for "
      "%.0f times the days)\n",
      extractTenth, tenth.days.size(), extractDecade, decade.days.size(),
      extractDecade / extractTenth, static_cast<double>(decade.days.size()) / tenth.days.size());
  std::printf("peak memory %ld KB\n", PeakMemoryKb());
  // Every write left an archive the peer accepts.
  Run({"unzip", "-tqq", archive}, root);

  vel::CloseArchive();
  if (large) LargeDiary(root);
  return 0;
}
