// The archive operations on a decade diary (3,653 days, one in ten with a 300 KB picture), each
// beside the same work done by Debian's zip and unzip, plus the extraction on a diary a tenth
// the size: reading one day must not grow with the number of days.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/TerminalDialogs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Messages still reach stderr; the library's progress lines would drown the figures.
class QuietDialogs : public vel::TerminalDialogs {
 public:
  void Notice(const std::string&) override {}
};

constexpr int kDecadeDays = 3653;
constexpr int kPictureEvery = 10;
constexpr std::size_t kPictureBytes = 300 * 1024;
constexpr std::size_t kDiaryBytes = 1500;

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

// Runs a program quietly in a folder; exits on failure, so no figure stands on a failed run.
void Run(const std::vector<std::string>& argv, const fs::path& folder) {
  std::fflush(nullptr);  // the child must not print our buffered lines again
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

std::string DayName(int index) {
  const std::chrono::sys_days first = std::chrono::year{2011} / 1 / 1;
  const std::chrono::year_month_day date{first + std::chrono::days{index}};
  char name[16];
  std::snprintf(name, sizeof name, "%04d%02u%02u.DAY", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return name;
}

// About 1.5 KB of Japanese prose in CP932, different for every day.
std::string DiaryText(std::mt19937& random) {
  static const char* const kPhrases[] = {"今日は晴れ。",           "朝から雨が降っていた。",
                                         "会議が長引いた。",       "夕方、駅前の本屋に寄った。",
                                         "夜は家族と食事をした。", "散歩の途中で桜が咲いていた。",
                                         "明日の予定を確認する。", "新しい仕事の準備を始めた。"};
  std::string utf8;
  while (vel::cp932::ByteLength(utf8) < kDiaryBytes) {
    utf8 += kPhrases[random() % std::size(kPhrases)];
    if (random() % 4 == 0) utf8 += "\r\n";
  }
  return *vel::cp932::FromUtf8(utf8);
}

std::string Picture(std::mt19937& random) {
  std::string bytes(kPictureBytes, '\0');
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  for (std::size_t i = 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// Day files in folder; returns their names.
std::vector<std::string> WriteDays(const fs::path& folder, int days) {
  fs::create_directories(folder);
  std::mt19937 random(20110101);
  std::vector<std::string> names;
  for (int i = 0; i < days; ++i) {
    vel::TDayBook book;
    book.Weather = *vel::cp932::FromUtf8("晴れ");
    book.Temperature = "18";
    book.Diary = DiaryText(random);
    if (i % kPictureEvery == 0) {
      const std::string picture = Picture(random);
      book.SetImage(picture.data(), static_cast<std::int32_t>(picture.size()), 2);
    }
    names.push_back(DayName(i));
    vel::SaveDayFile(folder / names.back(), book);
  }
  return names;
}

struct Diary {
  fs::path work;
  fs::path archive;
  std::vector<std::string> days;
};

Diary Build(const fs::path& root, const std::string& label, int days) {
  Diary diary{root / (label + "-work"), root / (label + ".VEL"), {}};
  diary.days = WriteDays(diary.work, days);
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

}  // namespace

int main() {
  QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const fs::path root = fs::temp_directory_path() / ("vel-bench-" + std::to_string(getpid()));
  fs::create_directories(root);

  const Diary decade = Build(root, "decade", kDecadeDays);
  const Diary tenth = Build(root, "tenth", kDecadeDays / 10);
  const std::string archive = decade.archive.string();
  const std::string peerArchive = (root / "peer.VEL").string();
  const std::string work = decade.work.string();
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});

  std::printf("\n%-34s %10s %10s %8s\n", "median milliseconds", "VEL", "Info-ZIP", "ratio");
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

  vel::CloseArchive();
  fs::remove_all(root);
  return 0;
}
