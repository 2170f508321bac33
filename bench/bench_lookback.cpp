// The looking-back views. vel-cli stats beside vel-cli search of one keyword on the same diary
// (whole processes taking turns, medians), on the decade diary and on a 30-year one; and, each
// in a fresh process of this program, the year view of the 30-year diary (its listing, one
// year's texts, the three charts drawn) and its this-day list (one date a year).
//
//   bench_lookback [RUNS]          builds both diaries in a temporary folder and reports
//   bench_lookback CASE ARCHIVE    runs one case (year, thisday, idle), prints its figures line
//   (VEL_BENCH_KEEP=1 keeps the diaries)
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "lookback/DiaryPass.h"
#include "lookback/YearCharts.h"

namespace fs = std::filesystem;

namespace {

using vel::bench::Figures;
using vel::bench::Median;
using vel::bench::RunProgram;

constexpr int kThirtyYears = 10958;
constexpr int kChartYear = 2030;  // a whole year of the 30
constexpr vel::DayDate kThisDay{std::chrono::year(2041), std::chrono::June, std::chrono::day(15)};
constexpr const char* kKeyword = "雨";

[[noreturn]] void Die(const std::string& what) { vel::bench::Die("bench_lookback", what); }

int RunCase(const std::string& which, const std::string& archive) {
  const std::string work = fs::path(archive).parent_path().string();
  vel::SetArchiveContext({[work] { return work; }, [] { return false; }});
  if (which == "idle") return 0;
  const std::vector<std::string> members = vel::DiaryDays(archive);
  if (which == "thisday") {
    const vel::DiaryPass pass = vel::ReadDiaryPass(archive, vel::SameDayEarlier(members, kThisDay));
    if (!pass.unread.empty()) Die("days unread");
    return int(pass.days.size());
  }
  if (which == "year") {
    auto period = std::make_shared<vel::ChartPeriod>();
    period->year = kChartYear;
    vel::DiaryPass pass = vel::ReadDiaryPass(archive, vel::DaysOfYear(members, kChartYear));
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
  Die("unknown case " + which);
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
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  if (argc == 3) {
    // The charts need fonts, so a (display-less) application; it is made before the clock runs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return vel::bench::ReportCase([&] { return RunCase(argv[1], argv[2]); });
  }
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: bench_lookback [RUNS]\n");
    return 0;
  }
  const int runs = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path root =
      fs::temp_directory_path() / ("vel-bench-lookback-" + std::to_string(getpid()));
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  struct Cleanup {
    fs::path root;
    ~Cleanup() {
      if (!std::getenv("VEL_BENCH_KEEP")) fs::remove_all(root);
    }
  } cleanup{root};
  const fs::path decade = root / "decade" / "decade.VEL";
  const fs::path thirty = root / "thirty" / "thirty.VEL";
  vel::bench::BuildDiaryArchive(root / "decade" / "work", decade, vel::bench::kDecadeDays);
  vel::bench::BuildDiaryArchive(root / "thirty" / "work", thirty, kThirtyYears);
  std::printf("decade diary %d days, %.1f MB; 30 years %d days, %.1f MB; %d runs\n",
              vel::bench::kDecadeDays, fs::file_size(decade) / 1e6, kThirtyYears,
              fs::file_size(thirty) / 1e6, runs);

  StatsBesideSearch(decade, 1);  // warms the page cache
  StatsBesideSearch(thirty, 1);
  const Pair decadePair = StatsBesideSearch(decade, runs);
  const Pair thirtyPair = StatsBesideSearch(thirty, runs);
  const Figures idle = vel::bench::MeasureCase(self, "idle", thirty, runs);
  const Figures year = vel::bench::MeasureCase(self, "year", thirty, runs);
  const Figures thisDay = vel::bench::MeasureCase(self, "thisday", thirty, runs);
  std::vector<double> cliThisDay;
  for (int i = 0; i < runs; ++i)
    cliThisDay.push_back(
        RunProgram({VEL_CLI, "on-this-day", thirty.string(), "2041/06/15"}, thirty.parent_path())
            .ms);

  std::printf("\n%-34s %10s %10s\n", "case (medians)", "wall ms", "cpu ms");
  Report("decade", decadePair);
  Report("30 years", thirtyPair);
  std::printf("%-34s %10.1f %10.1f   (%d days, 3 charts drawn)\n", "30 years: year view", year.ms,
              year.cpuMs, year.count);
  std::printf("%-34s %10.1f %10.1f   (%d days)\n", "30 years: this-day list", thisDay.ms,
              thisDay.cpuMs, thisDay.count);
  std::printf("%-34s %10.1f\n", "30 years: vel-cli on-this-day", Median(cliThisDay));
  std::printf("%-34s %10.1f %10.1f\n", "(in-process case: nothing)", idle.ms, idle.cpuMs);
  std::printf(
      "\naims: decade stats / search at most 1.20; year view at most 300 ms; this-day "
      "list at most 50 ms\n");
  return 0;
}
