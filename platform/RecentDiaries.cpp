/*
 * Keeps a short list of paths and a start-up flag as string values under the settings key. Each
 * operation opens its own Registry, which loads the store afresh, so nothing is held between
 * calls. Failures while reading become an empty list or false, while SetOpenLastDiaryAtStart lets
 * the error reach its caller.
 */
#include "platform/RecentDiaries.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "platform/Registry.h"

namespace vel {
namespace {

constexpr const char* kRecentValue = "RecentDiary";  // RecentDiary1 (newest) ... RecentDiary5
constexpr const char* kOpenLastValue = "OpenLastDiary";

std::string RecentName(int index) { return kRecentValue + std::to_string(index + 1); }

std::vector<std::string> ReadRecent(const Registry& registry) {
  std::vector<std::string> diaries;
  for (int i = 0; i < kRecentDiaryCount; ++i) {
    std::string path = registry.ReadString(RecentName(i));
    // Unused slots hold empty text and are skipped, so gaps close up; of two equal paths the
    // first, newer one stays.
    if (!path.empty() && std::find(diaries.begin(), diaries.end(), path) == diaries.end())
      diaries.push_back(std::move(path));
  }
  return diaries;
}

}  // namespace

std::vector<std::string> RecentDiaries() {
  try {
    Registry registry;
    if (!registry.OpenKey(kUserSettingsKey, false)) return {};
    return ReadRecent(registry);
  } catch (const std::exception&) {
    return {};
  }
}

void RememberRecentDiary(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return;
  // Normalising works on the text alone: /a/../b/x and /b/x become one entry, but two links to one
  // file stay separate.
  const std::string diary = absolute.lexically_normal().string();
  try {
    Registry registry;
    if (!registry.OpenKey(kUserSettingsKey, true)) return;
    std::vector<std::string> diaries = ReadRecent(registry);
    // Erasing before inserting moves a known diary to the front: A, B, C becomes C, A, B when C is
    // remembered.
    std::erase(diaries, diary);
    diaries.insert(diaries.begin(), diary);
    diaries.resize(std::min<size_t>(diaries.size(), kRecentDiaryCount));
    // Slots past the end of the list are written empty, so a list that got shorter leaves no old
    // path behind.
    for (int i = 0; i < kRecentDiaryCount; ++i)
      registry.WriteString(RecentName(i), i < int(diaries.size()) ? diaries[i] : std::string());
  } catch (const std::exception&) {
    // The list stays as it was.
  }
}

bool OpenLastDiaryAtStart() {
  try {
    Registry registry;
    return registry.OpenKey(kUserSettingsKey, false) && registry.ReadString(kOpenLastValue) == "1";
  } catch (const std::exception&) {
    return false;  // the design starts without a diary
  }
}

void SetOpenLastDiaryAtStart(bool on) { WriteUserSetting(kOpenLastValue, on ? "1" : "0"); }

}  // namespace vel
