#pragma once
// The days of a diary as the commands over the whole diary (search, export) take them: only
// members named as a day file with a real date; the rest are skipped with one notice.
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class DayFileFeed;
class TDayBook;

struct DayListing {
  std::vector<std::string> members;  // yyyymmdd.DAY, in the listing's order
  int skipped = 0;                   // members named otherwise
};

// The days of a ListArchiveDays text.
DayListing DaysOfListing(std::string_view listing);

// The one notice for the members skipped.
std::string SkippedMembersNotice(int skipped);

// ListArchiveDays of the archive with only its days, each + "\r\n"; the members skipped are
// told in one notice.
std::string ListDaysToRead(const std::string& archive);

enum class DayRead {
  Read,      // the day's bytes went to the feed
  Vanished,  // deleted since the list was read: nothing told
  Failed     // the user was told
};

// Extracts a day into feed as ExtractDayToSink does.
bool ExtractDayToFeed(const std::string& archive, const std::string& dayFile, DayFileFeed& feed,
                      bool* vanished = nullptr);

// Reads a day into a cleared record as it is extracted, its picture straight into the record,
// so that the day is held once. False: the user was told, or (with vanished) the day is gone.
// Throws DayFileError when the day's bytes do not read.
bool ReadDayFromArchive(const std::string& archive, const std::string& dayFile, TDayBook& book,
                        bool* vanished = nullptr);

// Reads one listed day into feed as it is extracted.
DayRead ReadListedDay(const std::string& archive, const std::string& member, DayFileFeed& feed);

}  // namespace vel
