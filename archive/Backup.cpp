#include "archive/Backup.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "day/DayName.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupFailed =
    "日記書庫のバックアップを作れませんでした。保存はこのまま続けます。";
constexpr const char* kExtension = ".VEL";
constexpr std::size_t kStampLength = 8;  // yyyymmdd
// Backups hold the whole diary: readable by its owner only.
constexpr mode_t kBackupMode = 0600;

class BackupError : public std::runtime_error {
 public:
  BackupError(const fs::path& path, int error)
      : std::runtime_error(path.string() + ": " + std::strerror(error)) {}
};

fs::path Resolved(const std::string& ArchivePath) {
  std::error_code error;
  const fs::path absolute = fs::absolute(ArchivePath, error);
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DayStamp(DayDate{std::chrono::year(local.tm_year + 1900),
                          std::chrono::month(unsigned(local.tm_mon + 1)),
                          std::chrono::day(unsigned(local.tm_mday))});
}

// Whether a file name is one of this diary's backups: <name>-<yyyymmdd>.VEL.
bool IsBackupOf(const std::string& fileName, const std::string& name) {
  const std::string prefix = name + "-";
  if (fileName.size() != prefix.size() + kStampLength + std::strlen(kExtension)) return false;
  if (!fileName.starts_with(prefix) || !fileName.ends_with(kExtension)) return false;
  return DateOfStamp(std::string_view(fileName).substr(prefix.size(), kStampLength)).has_value();
}

void Copy(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw BackupError(from, errno);
  AtomicFile out;
  const bool copied = out.Open(to) && out.CopyWhole(in) && out.Commit(kBackupMode);
  const int error = errno;
  ::close(in);
  if (!copied) throw BackupError(to, error ? error : EIO);
}

// The oldest go first; the names sort by their dates.
void RemoveOldest(const fs::path& folder, const std::string& name, int keep) {
  std::vector<std::string> backups;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string fileName = entry.path().filename().string();
    if (IsBackupOf(fileName, name)) backups.push_back(fileName);
  }
  std::sort(backups.begin(), backups.end());
  for (std::size_t i = 0; i + std::size_t(keep) < backups.size(); ++i) {
    if (!fs::remove(folder / backups[i], error) && error)
      throw BackupError(folder / backups[i], error.value());
  }
}

}  // namespace

fs::path BackupRoot() { return paths::DataHome() / "VEL" / "backups"; }

fs::path BackupFolderOf(const std::string& ArchivePath) {
  const fs::path resolved = Resolved(ArchivePath);
  const std::string text = resolved.string();
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
  char id[16];
  std::snprintf(id, sizeof id, "%08lx", static_cast<unsigned long>(crc));
  return BackupRoot() / (resolved.stem().string() + "." + id);
}

int BackupKeepCount() {
  Registry registry;
  if (!registry.OpenKey(kSettingsKey, false)) return kDefaultBackupKeep;
  const std::string value = registry.ReadString(kBackupKeepValue);
  if (value.empty() || value.size() > 6 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultBackupKeep;
  return std::stoi(value);
}

void BackupBeforeWrite(const std::string& ArchivePath) {
  try {
    const int keep = BackupKeepCount();
    std::error_code error;
    if (keep <= 0 || !fs::is_regular_file(ArchivePath, error)) return;
    const fs::path resolved = Resolved(ArchivePath);
    const std::string name = resolved.stem().string();
    const fs::path folder = BackupFolderOf(ArchivePath);
    const fs::path today = folder / (name + "-" + Today() + kExtension);
    if (fs::exists(today, error)) return;
    fs::create_directories(folder, error);
    if (error) throw BackupError(folder, error.value());
    Copy(resolved, today);
    RemoveOldest(folder, name, keep);
  } catch (const std::exception& e) {
    try {
      Ui().Notice(std::string(kBackupFailed) + "(" + e.what() + ")");
    } catch (...) {
    }
  }
}

}  // namespace vel
