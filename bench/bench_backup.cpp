// What the history costs a save, on a photo diary (by default 400 days with a 3 MB picture
// each, 1.2 GB: the large diary's days, fewer of them; --days N and --picture-kb K change it):
// the first save of a day, which keeps the day it replaces, and a later save, beside one
// Debian zip of the same day and beside the whole-diary copy earlier versions made; and the
// bytes the first save adds to the history folder beside the bytes of the day it replaced.
#include <fcntl.h>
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
#include "archive/Backup.h"
#include "archive/BackupFormat.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/FileWrite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vel::bench::RunProgram;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

double Ms(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) bytes += entry.file_size(error);
  return bytes;
}

// The whole-diary copy earlier versions kept before the first write of a day.
void CopyWhole(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  vel::AtomicFile out;
  Check(in >= 0 && out.Open(to) && out.CopyWhole(in) && out.Commit(0600), "whole copy");
  ::close(in);
}

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int days = Option(argc, argv, "--days", 400);
  const std::size_t picture = std::size_t(Option(argc, argv, "--picture-kb", 3000)) * 1000;
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  const fs::path root = fs::temp_directory_path() / ("vel-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  const fs::path work = root / "work", archive = root / "photos.VEL";
  const std::vector<std::string> names = vel::bench::WriteDecadeDays(work, days, 1, picture);
  const std::string workDir = work.string();
  vel::SetArchiveContext({[workDir] { return workDir; }, [] { return false; }});
  Check(vel::ZipAllDays(archive.string()), "ZipAllDays");
  const std::string changed = names[std::size_t(days) / 2];
  const fs::path dayFile = work / changed;
  for (const std::string& name : names) {
    if (name != changed) fs::remove(work / name);
  }
  const fs::path history = vel::BackupFolderOf(archive.string());
  std::printf("diary: %d days, %.1f MB; the day saved: %.2f MB\n", days,
              double(fs::file_size(archive)) / 1e6, double(fs::file_size(dayFile)) / 1e6);

  // Each save changes the day's text, so that every first save has a day to keep.
  vel::TDayBook book;
  vel::ReadDayFile(vel::history::ReadWholeFile(dayFile).value(), book);
  int edits = 0;
  auto edit = [&] {
    book.Diary = "edit " + std::to_string(++edits) + "\r\n" + book.Diary;
    Check(vel::WriteFileWhole(dayFile, vel::WriteDayFile(book), 0600) == 0, "day file");
  };
  constexpr int kRuns = 5;
  std::vector<double> first, later, zip, whole;
  uint64_t added = 0, replaced = 0;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(root / "data");
    edit();
    sync();
    first.push_back(Ms([&] { Check(vel::ZipDay(archive.string(), dayFile.string()), "save"); }));
    added = FolderBytes(history);
    edit();
    later.push_back(Ms([&] { Check(vel::ZipDay(archive.string(), dayFile.string()), "save"); }));
  }
  {
    vel::history::ArchiveFile file;
    Check(file.Open(archive), "read");
    const auto* entry = file.Find(changed);
    replaced = file.StoredSize(*entry);
  }
  const fs::path peer = root / "peer.VEL";
  fs::copy_file(archive, peer);
  for (int run = 0; run < 3; ++run) {
    edit();
    sync();
    zip.push_back(RunProgram({"zip", "-q", "-D", peer.string(), changed}, work).ms);
    sync();
    whole.push_back(Ms([&] { CopyWhole(archive, root / "whole-copy.VEL"); }));
    fs::remove(root / "whole-copy.VEL");
  }
  RunProgram({"unzip", "-tqq", archive.string()}, root);

  std::printf("%-44s %10s\n", "median milliseconds", "");
  std::printf("%-44s %10.1f\n", "first save of the day (keeps the day)", Median(first));
  std::printf("%-44s %10.1f\n", "later save of the day", Median(later));
  std::printf("%-44s %10.1f\n", "one zip of the same day (Debian zip)", Median(zip));
  std::printf("%-44s %10.1f\n", "whole-diary copy (what backups were)", Median(whole));
  std::printf("first save / one zip: %.4f\n", Median(first) / Median(zip));
  std::printf(
      "history folder after the first save: %llu bytes; the day replaced: %llu bytes "
      "stored (%.2f x)\n",
      (unsigned long long)added, (unsigned long long)replaced, double(added) / double(replaced));
  fs::remove_all(root);
}
