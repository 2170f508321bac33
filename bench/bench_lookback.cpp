// The looking-back views. vel-cli stats beside vel-cli search of one keyword on the same diary
// (whole processes taking turns, medians), on the decade diary and on a 30-year one; and, in
// this process, the year view of the 30-year diary (its listing, one year's texts, the three
// charts drawn) and its this-day list (one date a year), medians of runs after a warming one.
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "lookback/DiaryPass.h"
#include "lookback/YearCharts.h"

namespace fs = std::filesystem;

namespace {

using vel::bench::Median;
using vel::bench::RunProgram;

constexpr int kThirtyYears = 10958;
constexpr int kChartYear = 2030;  // a whole year of the 30
constexpr vel::DayDate kThisDay{std::chrono::year(2041), std::chrono::June, std::chrono::day(15)};
constexpr const char* kKeyword = "雨";

[[noreturn]] void Die(const std::string& what) { vel::bench::Die("bench_lookback", what); }

constexpr const char* kUsage =
    "usage: bench_lookback [RUNS [FOLDER]]\n"
    "  vel-cli stats beside vel-cli search on the decade and a 30-year diary, the year view and\n"
    "  the this-day list of the 30-year diary. RUNS runs of each (default 5), medians; with\n"
    "  FOLDER the diaries are made there once and kept.\n";

// The days of the chart year read and its three charts drawn; the count of days read.
int YearView(const std::string& archive) {
  auto period = std::make_shared<vel::ChartPeriod>();
  period->year = kChartYear;
  vel::DiaryPass pass =
      vel::ReadDiaryPass(archive, vel::DaysOfYear(vel::DiaryDays(archive), kChartYear));
  if (!pass.unread.empty()) Die("days unread");
  period->days = std::move(pass.days);
  for (auto kind :
       {vel::ChartKind::Temperature, vel::ChartKind::Weather, vel::ChartKind::Written}) {
    vel::TChartView chart(kind);
    chart.SetPeriod(period);
    QImage image(760, 420, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    chart.Render(painter, image.rect());
  }
  return int(period->days.size());
}

// The same date of every earlier year read; the count of days read.
int ThisDayList(const std::string& archive) {
  const vel::DiaryPass pass =
      vel::ReadDiaryPass(archive, vel::SameDayEarlier(vel::DiaryDays(archive), kThisDay));
  if (!pass.unread.empty()) Die("days unread");
  return int(pass.days.size());
}

// Medians of runs of work in this process, after one that warms the caches.
vel::bench::WorkTimes InProcess(int runs, const std::function<void()>& work) {
  work();
  std::vector<double> ms, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto t = vel::bench::MeasureWork(work);
    ms.push_back(t.ms);
    cpu.push_back(t.cpuMs);
  }
  return {Median(ms), Median(cpu)};
}

struct Pair {
  std::vector<double> ms[2], cpu[2];
};

// stats and search of one keyword, taking turns.
Pair StatsBesideSearch(const fs::path& diary, int runs) {
  const fs::path folder = diary.parent_path();
  const std::vector<std::string> commands[2] = {{VEL_CLI, "stats", diary.string()},
                                                {VEL_CLI, "search", diary.string(), kKeyword}};
  Pair pair;
  for (int i = 0; i < runs; ++i) {
    for (int side = 0; side < 2; ++side) {
      const auto run = RunProgram(commands[side], folder);
      pair.ms[side].push_back(run.ms);
      pair.cpu[side].push_back(run.cpuMs);
    }
  }
  return pair;
}

void Report(const char* name, const Pair& pair) {
  const double stats = Median(pair.ms[0]), search = Median(pair.ms[1]);
  const double statsCpu = Median(pair.cpu[0]), searchCpu = Median(pair.cpu[1]);
  std::printf("%-34s %10.1f %10.1f\n", (std::string(name) + ": vel-cli stats").c_str(), stats,
              statsCpu);
  std::printf("%-34s %10.1f %10.1f\n", (std::string(name) + ": vel-cli search " + kKeyword).c_str(),
              search, searchCpu);
  std::printf("%-34s %10.2f %10.2f\n", (std::string(name) + ": stats / search").c_str(),
              stats / search, statsCpu / searchCpu);
}

}  // namespace

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The charts need fonts, so a (display-less) application.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const vel::bench::WorkFolder folder("vel-bench-lookback", argc > 2 ? argv[2] : "");
  const fs::path& root = folder.path();
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  const std::string work = (root / "work").string();
  fs::create_directories(work);
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});

  const fs::path decade = root / "decade.VEL";
  const fs::path thirty = root / "thirty.VEL";
  vel::bench::BuildDiaryArchiveOnce(decade, vel::bench::kDecadeDays);
  vel::bench::BuildDiaryArchiveOnce(thirty, kThirtyYears);
  std::printf("decade diary %d days, %.1f MB; 30 years %d days, %.1f MB; %d runs; load %.2f\n",
              vel::bench::kDecadeDays, fs::file_size(decade) / 1e6, kThirtyYears,
              fs::file_size(thirty) / 1e6, runs, vel::bench::LoadAverage());

  StatsBesideSearch(decade, 1);  // warms the page cache
  StatsBesideSearch(thirty, 1);
  const Pair decadePair = StatsBesideSearch(decade, runs);
  const Pair thirtyPair = StatsBesideSearch(thirty, runs);
  int yearDays = 0, thisDays = 0;
  const auto year = InProcess(runs, [&] { yearDays = YearView(thirty.string()); });
  const auto thisDay = InProcess(runs, [&] { thisDays = ThisDayList(thirty.string()); });
  std::vector<double> cliThisDay;
  for (int i = 0; i < runs; ++i)
    cliThisDay.push_back(
        RunProgram({VEL_CLI, "on-this-day", thirty.string(), "2041/06/15"}, root).ms);

  std::printf("\n%-34s %10s %10s\n", "case (medians)", "wall ms", "cpu ms");
  Report("decade", decadePair);
  Report("30 years", thirtyPair);
  std::printf("%-34s %10.1f %10.1f   (%d days, 3 charts drawn)\n", "30 years: year view", year.ms,
              year.cpuMs, yearDays);
  std::printf("%-34s %10.1f %10.1f   (%d days)\n", "30 years: this-day list", thisDay.ms,
              thisDay.cpuMs, thisDays);
  std::printf("%-34s %10.1f\n", "30 years: vel-cli on-this-day", Median(cliThisDay));
  std::printf(
      "\naims: decade stats / search at most 1.20; year view at most 300 ms; this-day "
      "list at most 50 ms\n");
  return 0;
}
