// Merging two copies of a decade diary that differ in 30 days (10 changed later in the copy,
// 10 changed later in the diary, 10 only in the copy), beside Debian zip bringing the copy's
// 20 days into the diary, which rewrites the whole archive. --days N changes the diary's size,
// --runs N the merges measured.
#include <unistd.h>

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
#include "archive/Backup.h"
#include "archive/BackupFormat.h"
#include "archive/DiaryMerge.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vel::bench::Check;
using vel::bench::Median;
using vel::bench::Ms;
using vel::bench::RunProgram;

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

// Writes the day file anew with a line added, an hour later than anything before.
void Touch(const fs::path& file, const std::string& line, int hour) {
  std::string bytes = vel::history::ReadWholeFile(file).value_or(std::string());
  bytes += line;
  Check(vel::WriteFileWhole(file, bytes, 0600) == 0, "day file");
  const fs::file_time_type when = fs::file_time_type::clock::now() + std::chrono::hours(hour);
  fs::last_write_time(file, when);
}

// Removes the files below folder, keeping the folders.
void EmptyFilesBelow(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_directory(error)) files.push_back(it->path());
  }
  for (const fs::path& file : files) fs::remove(file, error);
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_merge [--days N] [--runs N] [--keep 1]\n"
    "  Merging two copies of a decade diary that differ in 30 days, beside zip bringing the\n"
    "  copy's 20 days into the diary. --days N sizes the diary (default 3653), --runs N the\n"
    "  merges measured (default 5); --keep 1 leaves the two diaries.\n";

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const int days = Option(argc, argv, "--days", vel::bench::kDecadeDays);
  const int runs = Option(argc, argv, "--runs", 5);
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  vel::bench::WorkFolder folder("vel-bench-merge");
  const fs::path& root = folder.path();
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  const fs::path work = root / "work", mine = root / "diary.VEL", theirs = root / "copy.VEL";
  const std::vector<std::string> names = vel::bench::WriteDecadeDays(work, days);
  const std::string workDir = work.string();
  vel::SetArchiveContext({[workDir] { return workDir; }, [] { return false; }});
  Check(vel::ZipAllDays(mine.string()), "ZipAllDays");
  fs::copy_file(mine, theirs);
  // Spread over the decade: every (days / 30)th day differs.
  const std::size_t step = names.size() / 30;
  std::vector<std::string> theirsChanged, mineChanged, theirsOnly;
  for (std::size_t k = 0; k < 30; ++k) {
    const std::string& name = names[k * step];
    (k % 3 == 0 ? theirsChanged : k % 3 == 1 ? mineChanged : theirsOnly).push_back(name);
  }
  for (const std::string& name : mineChanged) {
    Touch(work / name, "mine\r\n", 2);
    Check(vel::ZipDay(mine.string(), (work / name).string()), "mine's change");
  }
  for (const std::string& name : theirsOnly)
    Check(vel::DeleteDayFromArchive(mine.string(), (work / name).string()), "delete");
  for (const std::string& name : theirsChanged) {
    Touch(work / name, "theirs\r\n", 3);
    Check(vel::ZipDay(theirs.string(), (work / name).string()), "theirs' change");
  }
  std::printf("diary: %d days, %.1f MB; the copy differs in %zu days\n", days,
              double(fs::file_size(mine)) / 1e6,
              theirsChanged.size() + mineChanged.size() + theirsOnly.size());

  const fs::path merged = root / "merged.VEL";
  std::vector<double> merge, mergeCpu, planning, zip, zipCpu;
  for (int run = 0; run < runs; ++run) {
    // Each run starts without history, as the first; the folders stay, as a diary in use has
    // its backup folder from its first save on.
    EmptyFilesBelow(root / "data");
    fs::remove(merged);
    fs::copy_file(mine, merged);
    sync();
    double planned = 0;
    const vel::bench::WorkTimes times = vel::bench::MeasureWork([&] {
      vel::DiaryMerge diaryMerge(merged.string(), theirs.string(), vel::MergePrefer::Newer);
      vel::MergePlan plan;
      planned = Ms([&] { plan = diaryMerge.Plan(); });
      diaryMerge.Apply(plan);
    });
    merge.push_back(times.ms);
    mergeCpu.push_back(times.cpuMs);
    planning.push_back(planned);
  }
  RunProgram({"unzip", "-tqq", merged.string()}, root);
  // zip brings the copy's 20 days in from their files (theirs' changes are the files in work).
  const fs::path peer = root / "peer.VEL";
  std::vector<std::string> zipCommand = {"zip", "-q", "-D", peer.string()};
  for (const std::string& name : theirsChanged) zipCommand.push_back(name);
  for (const std::string& name : theirsOnly) zipCommand.push_back(name);
  for (int run = 0; run < 3; ++run) {
    fs::remove(peer);
    fs::copy_file(mine, peer);
    sync();
    const vel::bench::ProgramRun zipped = RunProgram(zipCommand, work);
    zip.push_back(zipped.ms);
    zipCpu.push_back(zipped.cpuMs);
  }

  std::printf("%-52s %10s %10s\n", "median milliseconds", "wall", "cpu");
  std::printf("%-52s %10.1f %10.1f\n", "merge (plan and one write)", Median(merge),
              Median(mergeCpu));
  std::printf("%-52s %10.1f\n", "  of which the plan", Median(planning));
  std::printf("%-52s %10.1f %10.1f\n", "Debian zip of the 20 days (rewrites the diary)",
              Median(zip), Median(zipCpu));
  std::printf("merge / zip: wall %.4f, cpu %.4f (goal <= 0.1)\n", Median(merge) / Median(zip),
              Median(mergeCpu) / Median(zipCpu));
  // --keep 1 leaves the two diaries for a look with other tools.
  if (Option(argc, argv, "--keep", 0) != 0) {
    std::printf("kept: %s %s\n", mine.c_str(), theirs.c_str());
    folder.Keep();
  }
}
