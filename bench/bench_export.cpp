// Exporting a decade diary (3,653 days, one in ten with a 300 KB picture) as HTML, beside a
// diary a tenth the size: the export streams day by day, so its peak memory should not grow
// with the diary. Each case runs in a fresh process of this program.
//
//   bench_export                 builds both diaries in a temporary folder and reports
//   bench_export CASE ARCHIVE    runs one case ("export" or "idle"), prints its figures
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Cases.h"
#include "DecadeDiary.h"
#include "archive/ArchiveControl.h"
#include "archive/DiaryExport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;

int RunCase(const std::string& which, const std::string& archive) {
  const fs::path folder = fs::path(archive).parent_path();
  vel::SetArchiveContext({[folder] { return folder.string(); }, [] { return false; }});
  if (which == "idle") return 0;
  if (which != "export") vel::bench::Die("bench_export", "unknown case " + which);
  const fs::path out = folder / "out";
  fs::create_directories(out);
  const vel::ExportOutcome outcome =
      vel::ExportDiary({archive, out / "diary.html", vel::ExportFormat::Html, {}, {}});
  if (outcome.end != vel::ExportEnd::Written) vel::bench::Die("bench_export", "export failed");
  return outcome.days;
}

}  // namespace

int main(int argc, char** argv) {
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  if (argc == 3) return vel::bench::ReportCase([&] { return RunCase(argv[1], argv[2]); });

  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path root =
      fs::temp_directory_path() / ("vel-bench-export-" + std::to_string(getpid()));
  // The backups the archive writes keep go with the diaries, not into the user's folder.
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  struct Cleanup {
    fs::path root;
    ~Cleanup() { fs::remove_all(root); }
  } cleanup{root};
  const fs::path decade = root / "decade" / "decade.VEL";
  const fs::path tenth = root / "tenth" / "tenth.VEL";
  vel::bench::BuildDiaryArchive(root / "decade" / "work", decade, vel::bench::kDecadeDays);
  vel::bench::BuildDiaryArchive(root / "tenth" / "work", tenth, vel::bench::kDecadeDays / 10);

  const auto idle = vel::bench::MeasureCase(self, "idle", tenth, kRuns);
  const auto exportDecade = vel::bench::MeasureCase(self, "export", decade, kRuns);
  const auto exportTenth = vel::bench::MeasureCase(self, "export", tenth, kRuns);
  std::printf("%-26s %10s %10s %12s %8s\n", "case", "wall ms", "cpu ms", "peak RSS kB", "days");
  auto row = [](const char* name, const vel::bench::Figures& f) {
    std::printf("%-26s %10.1f %10.1f %12ld %8d\n", name, f.ms, f.cpuMs, f.maxRssKb, f.count);
  };
  row("process start only", idle);
  row("decade: export as HTML", exportDecade);
  row("tenth:  export as HTML", exportTenth);
  std::printf("peak RSS above process start, decade / tenth: %ld kB / %ld kB\n",
              exportDecade.maxRssKb - idle.maxRssKb, exportTenth.maxRssKb - idle.maxRssKb);
  return 0;
}
