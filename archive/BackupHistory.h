#pragma once
// Reading a diary's history back: the kept versions of one day, and the whole diary as it was
// at the start of a date, rebuilt from the diary and its history.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// One kept version of a day.
struct DayVersion {
  std::string version;         // what names it: the date it was replaced, yyyymmdd, or yyyymmdd-n
  std::string date;            // yyyymmdd
  std::filesystem::path file;  // the history archive that holds it
  std::string member;          // its name there
  uint64_t size = 0;           // the day file's size
  bool encrypted = false;
  bool strong = false;   // AES-256
  bool damaged = false;  // its data does not check out (a repair kept it as it was)
};

// The kept versions of the day DayName (yyyymmdd.DAY) of the diary at ArchivePath, newest
// first. A whole copy an earlier version kept counts when its day differs from the next newer
// version. Throws HistoryError for a history file that cannot be read.
std::vector<DayVersion> DayVersions(const std::string& ArchivePath, const std::string& DayName);

// The diary's history opened once, for asking of many days whether it keeps a version
// with a given content (a merge asks it of every day it would add). A history that cannot
// be read keeps nothing.
class KeptVersions {
 public:
  explicit KeptVersions(const std::string& ArchivePath);
  ~KeptVersions();
  KeptVersions(const KeptVersions&) = delete;
  KeptVersions& operator=(const KeptVersions&) = delete;
  // Whether a version of the day is kept with this CRC and size. AES versions carry no CRC
  // and never match.
  bool Keeps(const std::string& DayName, uint32_t crc, uint64_t size) const;

 private:
  struct Files;
  std::unique_ptr<Files> files_;
};

// The version's day file, read through the archive operations (an encrypted one asks for its
// password); false when they reported a failure.
bool ExtractVersion(const DayVersion& version, std::string& dayFile);
// The first line of a day file's diary as UTF-8: what a list of versions shows of each.
std::string FirstDiaryLine(const std::string& dayFile);

enum class AsOfResult {
  Written,
  TooOld,     // the history of that date is no longer kept
  Incomplete  // the history lacks a day the diary held then
};

// Writes to Out, as a new archive, the diary at ArchivePath as it was at the start of Date
// (yyyymmdd): the days it held then, each member as it was stored. Out must not exist yet.
// Throws HistoryError for a file that cannot be read or written (EEXIST for an Out that
// exists); nothing is left at Out unless Written.
AsOfResult RebuildAsOf(const std::string& ArchivePath, const std::string& Date,
                       const std::filesystem::path& Out);

}  // namespace vel
