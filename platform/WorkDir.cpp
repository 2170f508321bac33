#include "WorkDir.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "FileWrite.h"
#include "Paths.h"
#include "Registry.h"

namespace vel {

std::filesystem::path WorkDirFromRegistration() {
  Registry registry;
  if (registry.OpenKey(kRegistrationKey, false)) {
    std::string dir = registry.ReadString(kInstDirValue);
    if (!dir.empty()) return std::filesystem::path(dir);
  }
  return paths::FallbackWorkDir();
}

std::optional<std::string> ReadHeldRecord(const std::filesystem::path& workDir) {
  std::ifstream in(workDir / kHeldRecordName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string diary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
