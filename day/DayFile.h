#pragma once
// The day file: one TDayBook as a "TPF0" component stream, named yyyymmdd.DAY. These bytes
// are what every diary archive ever written holds, so the writer's output is fixed to the
// byte and the reader accepts all of it plus the legacy "Photo.Data" entry.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "day/DiaryClassUnit.h"
#include "platform/Dialogs.h"

namespace vel {

// A day file that cannot be read; the message is shown to the user as it stands.
class DayFileError : public Error {
 public:
  using Error::Error;
};

// The string entries in the order the writer emits them, with the field each one fills.
struct DayStringEntry {
  const char* name;
  std::string TDayBook::*field;
};
extern const std::array<DayStringEntry, 15> kDayStringEntries;
// The legacy bitmap entry and the picture entry, which the writer emits after the strings.
inline constexpr std::string_view kPhotoEntry = "Photo.Data";
inline constexpr std::string_view kImageEntry = "img";

// A record with no entry writes exactly this many bytes; a day file of this size or less
// holds an empty day.
inline constexpr std::size_t kEmptyDayFileSize = 16;

std::string WriteDayFile(const TDayBook& book);
// Parses into a record the caller has just cleared. Throws DayFileError on malformed bytes;
// what was read before the failing entry stays in the record.
void ReadDayFile(std::string_view bytes, TDayBook& book);

// Whole-file helpers; both throw vel::Error with a message for the user. SaveDayFile writes
// the whole file in one piece and replaces an existing one only once the new one is complete.
void LoadDayFile(const std::filesystem::path& path, TDayBook& book);
void SaveDayFile(const std::filesystem::path& path, const TDayBook& book);

}  // namespace vel
