/*
 * Finds day files, moves them with their record out of older folders, and reads, writes and
 * removes that record. Day files and record travel as a pair: AdoptOldWorkDirs moves through
 * MoveFile, then lists the source again to decide whether the record may follow.
 */
#include "WorkDir.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "FileWrite.h"
#include "Paths.h"
#include "Registry.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> DayFilesIn(const fs::path& folder, bool (*isDayFile)(std::string_view)) {
  std::vector<fs::path> files;
  std::error_code error;
  // A folder that is missing or cannot be opened gives an empty list, just like one without day
  // files.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && isDayFile(it->path().filename().string()))
      files.push_back(it->path());
  }
  return files;
}

// A rename, or across file systems a copy that replaces nothing and then a removal.
bool MoveFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  // Checked first because a POSIX rename would silently replace an existing target.
  if (fs::exists(to, error)) return false;
  fs::rename(from, to, error);
  if (!error) return true;
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The source is removed only after a clean read and a complete write, so a failed copy loses
  // nothing.
  if (in.bad() || WriteFileWhole(to, bytes, 0600) != 0) return false;
  return fs::remove(from, error);
}

}  // namespace

std::optional<fs::path> RegisteredInstDir() {
  Registry registry;
  if (!registry.OpenKey(kRegistrationKey, false)) return std::nullopt;
  std::string dir = registry.ReadString(kInstDirValue);
  if (dir.empty()) return std::nullopt;
  return fs::path(dir);
}

void AdoptOldWorkDirs(const fs::path& workDir, bool (*isDayFile)(std::string_view name)) {
  // A record with an empty name also stops the adoption, since the optional is tested and not its
  // text.
  if (!DayFilesIn(workDir, isDayFile).empty() || ReadHeldRecord(workDir)) return;
  std::vector<fs::path> old{paths::VelDataHome()};
  try {
    if (auto instDir = RegisteredInstDir()) old.push_back(*instDir);
  } catch (const std::exception&) {
    // An unreadable registration only costs this candidate.
  }
  for (const fs::path& folder : old) {
    std::error_code error;
    if (fs::equivalent(folder, workDir, error)) continue;
    // Listed in full before the first move, so the folder does not change while it is being
    // iterated.
    const std::vector<fs::path> files = DayFilesIn(folder, isDayFile);
    if (files.empty()) continue;
    for (const fs::path& file : files) MoveFile(file, workDir / file.filename());
    // The record goes last, and only with every day file it stands for.
    if (DayFilesIn(folder, isDayFile).empty())
      MoveFile(folder / kHeldRecordName, workDir / kHeldRecordName);
    return;
  }
}

std::optional<std::string> ReadHeldRecord(const std::filesystem::path& workDir) {
  std::ifstream in(workDir / kHeldRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string diary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Takes off the one newline WriteHeldRecord adds, so "a.VEL\n" gives "a.VEL" and "\n" gives an
  // empty name.
  if (!diary.empty() && diary.back() == '\n') diary.pop_back();
  return diary;
}

bool WriteHeldRecord(const std::filesystem::path& workDir, const std::string& diary) {
  return WriteFileWhole(workDir / kHeldRecordName, diary + "\n", 0600) == 0;
}

void RemoveHeldRecord(const std::filesystem::path& workDir) {
  std::error_code ignored;
  std::filesystem::remove(workDir / kHeldRecordName, ignored);
}

}  // namespace vel
