// What the history costs a save, on a photo diary (by default 400 days with a 3 MB picture
// each, 1.2 GB: the large diary's days, fewer of them; --days N and --picture-kb K change it):
// the first save of a day, which keeps the day it replaces, and a later save, beside one
// Debian zip of the same day and beside the whole-diary copy earlier versions made; and the
// bytes the first save adds to the history folder beside the bytes of the day it replaced.
#include <fcntl.h>
#include <sys/wait.h>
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
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/FileWrite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using vel::bench::Check;
using vel::bench::Median;
using vel::bench::Ms;
using vel::bench::RunProgram;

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

const char* Text(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return nullptr;
}

// The day names of the diary, in directory order.
std::vector<std::string> DaysOf(const fs::path& archive) {
  std::vector<std::string> names;
  const std::string list = vel::ListArchiveDays(archive.string());
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find("\r\n", at);
    names.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  return names;
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_backup [--days N] [--picture-kb K] [--keep DIR]\n"
    "  What the history costs a save on a photo diary (default 400 days, a 3,000 KB picture\n"
    "  each): the first and a later save of a day beside one zip of it and beside a copy of\n"
    "  the whole diary. --keep DIR makes the diary there once and measures it again later.\n";

int main(int argc, char** argv) {
  vel::bench::AnswerHelp(argc, argv, kUsage);
  const int days = Option(argc, argv, "--days", 400);
  const std::size_t picture = std::size_t(Option(argc, argv, "--picture-kb", 3000)) * 1000;
  vel::bench::QuietDialogs dialogs;
  vel::SetUi(&dialogs);
  // --keep DIR: the diary is made there once and measured again on later runs.
  const char* keep = Text(argc, argv, "--keep");
  const vel::bench::WorkFolder folder("vel-bench-backup", keep ? keep : "");
  const fs::path& root = folder.path();
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

  const fs::path work = root / "work", archive = root / "photos.VEL";
  const std::string workDir = work.string();
  vel::SetArchiveContext({[workDir] { return workDir; }, [] { return false; }});
  std::vector<std::string> names;
  if (keep && fs::exists(archive)) {
    names = DaysOf(archive);
  } else {
    fs::remove_all(work);
    names = vel::bench::WriteDecadeDays(work, days, 1, picture);
    Check(vel::ZipAllDays(archive.string()), "ZipAllDays");
  }
  const std::string changed = names[names.size() / 2];
  const fs::path dayFile = work / changed;
  fs::remove_all(work);
  fs::create_directories(work);
  {
    std::string bytes;
    Check(vel::ExtractDayToStream(archive.string(), dayFile.string(), bytes), "extract");
    Check(vel::WriteFileWhole(dayFile, bytes, 0600) == 0, "day file");
  }
  const fs::path history = vel::BackupFolderOf(archive.string());
  std::printf("diary: %zu days, %.1f MB; the day saved: %.2f MB\n", names.size(),
              double(fs::file_size(archive)) / 1e6, double(fs::file_size(dayFile)) / 1e6);

  // Each save changes the day's text, so that every first save has a day to keep.
  vel::TDayBook book;
  vel::ReadDayFile(vel::history::ReadWholeFile(dayFile).value(), book);
  int edits = 0;
  auto edit = [&] {
    book.Diary = "edit " + std::to_string(++edits) + "\r\n" + book.Diary;
    Check(vel::WriteFileWhole(dayFile, vel::WriteDayFile(book), 0600) == 0, "day file");
  };
  auto storedSize = [&] {
    vel::history::ArchiveFile file;
    Check(file.Open(archive), "read");
    const auto* entry = file.Find(changed);
    Check(entry != nullptr, "the day's member");
    return file.StoredSize(*entry);
  };
  constexpr int kRuns = 5;
  std::vector<double> first, firstCpu, later, laterCpu, zip, zipCpu, whole;
  uint64_t added = 0, replaced = 0;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(root / "data");
    edit();
    replaced = storedSize();
    sync();
    const auto firstRun = vel::bench::MeasureWork(
        [&] { Check(vel::ZipDay(archive.string(), dayFile.string()), "save"); });
    first.push_back(firstRun.ms);
    firstCpu.push_back(firstRun.cpuMs);
    added = FolderBytes(history);
    edit();
    const auto laterRun = vel::bench::MeasureWork(
        [&] { Check(vel::ZipDay(archive.string(), dayFile.string()), "save"); });
    later.push_back(laterRun.ms);
    laterCpu.push_back(laterRun.cpuMs);
  }
  const fs::path peer = root / "peer.VEL";
  fs::copy_file(archive, peer, fs::copy_options::overwrite_existing);
  for (int run = 0; run < 3; ++run) {
    edit();
    sync();
    const auto zipRun = RunProgram({"zip", "-q", "-D", peer.string(), changed}, work);
    zip.push_back(zipRun.ms);
    zipCpu.push_back(zipRun.cpuMs);
    sync();
    whole.push_back(Ms([&] { CopyWhole(archive, root / "whole-copy.VEL"); }));
    fs::remove(root / "whole-copy.VEL");
  }
  RunProgram({"unzip", "-tqq", archive.string()}, root);

  std::printf("%-44s %10s %10s\n", "median milliseconds", "wall", "cpu");
  std::printf("%-44s %10.1f %10.1f\n", "first save of the day (keeps the day)", Median(first),
              Median(firstCpu));
  std::printf("%-44s %10.1f %10.1f\n", "later save of the day", Median(later), Median(laterCpu));
  std::printf("%-44s %10.1f %10.1f\n", "one zip of the same day (Debian zip)", Median(zip),
              Median(zipCpu));
  std::printf("%-44s %10.1f\n", "whole-diary copy (what backups were)", Median(whole));
  std::printf("first save / one zip: %.4f wall, %.4f cpu (goal <= 0.02)\n",
              Median(first) / Median(zip), Median(firstCpu) / Median(zipCpu));
  std::printf(
      "history folder after the first save: %llu bytes; the day it replaced: %llu bytes "
      "stored, %.2f x (goal <= 2)\n",
      (unsigned long long)added, (unsigned long long)replaced, double(added) / double(replaced));
  fs::remove(peer);
}
