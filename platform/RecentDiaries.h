#pragma once
// The diaries used last, newest first, and whether VEL opens the last one at start: per-user
// settings in the store. A store that cannot be read gives an empty list; remembering a diary
// is no part of opening it, so a store that cannot be written keeps the list as it was.
#include <string>
#include <vector>

namespace vel {

inline constexpr int kRecentDiaryCount = 5;

// Absolute paths, newest first, at most kRecentDiaryCount; whether each still exists is the
// caller's question.
std::vector<std::string> RecentDiaries();
// Puts the diary first, once, under its absolute path.
void RememberRecentDiary(const std::string& path);

bool OpenLastDiaryAtStart();
// Throws RegistryError when the store cannot be written: the user changed the setting.
void SetOpenLastDiaryAtStart(bool on);

}  // namespace vel
