#pragma once
// Keyword search over a diary archive, shared by the search window and vel-cli. Texts and
// keywords are CP932 bytes exactly as day files hold them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class TDayBook;

// The text searched for one day: the fifteen text fields (schedule rows, memo, weather,
// temperature, diary) joined by one blank. The picture is not searched.
std::string DayText(const TDayBook& book);

// Whether the keyword's bytes occur in the text starting at a character boundary, never at
// the second byte of a double-byte character. Bytes compare exactly, so case, full and half
// width and the two kana stay distinct. An empty keyword occurs in every text.
bool ContainsKeyword(std::string_view text, std::string_view keyword);

// Whether every filled keyword occurs in the text; empty keywords are boxes left blank.
bool MatchesKeywords(std::string_view text, const std::vector<std::string>& keywords);

// The result line of a member: yyyymmdd.DAY gives yyyy/mm/dd.
std::string ResultLine(std::string_view memberName);

// The lines of a CR LF (or LF) text, without their line ends; no trailing empty line.
std::vector<std::string> SplitLines(std::string_view text);

// What the search reads the archive through; tests replace it.
struct SearchSource {
  std::function<std::string(const std::string& archive)> ListDays;
  // False: the user was told of a failure. True with nothing appended: the day is gone.
  std::function<bool(const std::string& archive, const std::string& member, std::string& stream)>
      ExtractDay;
};
// The days the archive lists (named for real dates), read through the archive operations.
SearchSource ArchiveSource();

struct SearchHooks {
  // The keywords were accepted: earlier results and progress are to be emptied.
  std::function<void()> Reset;
  // The number of days to search, when there is at least one.
  std::function<void(int days)> Total;
  std::function<void(const std::string& resultLine)> Hit;
  // After each day, with the number of days done. The window yields to the event loop here;
  // answering false ends the search at once, with no further archive access or message.
  std::function<bool(int daysDone)> DayDone;
  // Set: a day that cannot be read does not end the search. It is told here (its member name,
  // and the reader's reason; empty when the extraction told its own) and the search goes on.
  // Unset: the search ends at that day, as the search window's does.
  std::function<void(const std::string& member, const std::string& reason)> Skipped;
};

enum class SearchEnd {
  NoKeyword,  // the first keyword was empty: told, nothing searched
  Finished,   // every day searched; the summary was shown
  Failed,     // a day failed to extract or to read: told; hits so far stand
  Stopped,    // DayDone answered false
};

struct SearchOutcome {
  SearchEnd end = SearchEnd::NoKeyword;
  int hits = 0;
  int skipped = 0;  // days passed over through SearchHooks::Skipped
};

// Searches every day of the archive for the keywords (the first must be filled) and tells
// the user the outcome through Ui(). Without SearchHooks::Skipped, a day whose bytes fail to
// read raises the day-file reader's error, ending the search with the hits so far reported and
// no summary.
SearchOutcome SearchArchive(const std::string& archive, const std::vector<std::string>& keywords,
                            const SearchHooks& hooks, const SearchSource& source = ArchiveSource());

// The summary shown when a search has finished.
std::string SummaryText(int hits);

}  // namespace vel
