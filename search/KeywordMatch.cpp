/*
 * Searches an archive one day at a time: the source lists the member names, each day's stream is
 * extracted and parsed, its text fields are joined, and the keywords are looked for in the result.
 * Hits, progress and skipped days go out through optional hooks, messages through Ui(). DayDone
 * runs between days and its answer decides whether the loop goes on.
 */
#include "search/KeywordMatch.h"

#include <algorithm>

#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"

namespace vel {
namespace {

constexpr const char* kNoKeyword = "キーワードが書き込まれていないと、検索できません。";
constexpr const char* kSearchFailed = "の検索に失敗しました。";
constexpr const char* kFinished = "検索が終わりました。";
constexpr const char* kHits = "件ヒットしました。";
constexpr std::size_t kKeptStreamBytes = 4 << 20;

void Tell(MessageKind kind, const std::string& text) {
  Ui().Beep();
  Ui().Message(kind, text, Buttons::Ok);
}

}  // namespace

std::string DayText(const TDayBook& book) {
  const std::string* fields[] = {
      &book.Schedule1,  &book.Schedule2,    &book.Schedule3, &book.Schedule4,   &book.Schedule5,
      &book.Schedule6,  &book.Schedule7,    &book.Schedule8, &book.Schedule9,   &book.Schedule10,
      &book.Schedule11, &book.ScheduleMemo, &book.Weather,   &book.Temperature, &book.Diary};
  // One blank between neighbours, so 14 for the 15 fields; with the field lengths added, the
  // reserve is exact.
  std::size_t size = std::size(fields) - 1;
  for (const std::string* field : fields) size += field->size();
  std::string text;
  text.reserve(size);
  for (const std::string* field : fields) {
    // Empty fields get their blank too, and a keyword that holds a blank can match across two
    // neighbouring fields.
    if (field != fields[0]) text += ' ';
    text += *field;
  }
  return text;
}

bool ContainsKeyword(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return true;
  // A plain byte search finds candidates fast; a candidate counts only when the character
  // walk lands on it, since a match may not begin at a trail byte.
  std::size_t boundary = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t candidate = text.find(keyword, from);
    if (candidate == std::string_view::npos) return false;
    // With text 83 5C 5C and keyword 5C, the first candidate is 1, but the walk steps over the
    // double-byte character to 2, so the search resumes there and matches at 2. The boundary is
    // kept between candidates, so the text is walked at most once.
    while (boundary < candidate)
      boundary += cp932::IsLeadByte(static_cast<unsigned char>(text[boundary])) ? 2 : 1;
    if (boundary == candidate) return true;
    from = boundary;
  }
}

bool MatchesKeywords(std::string_view text, const std::vector<std::string>& keywords) {
  return std::all_of(keywords.begin(), keywords.end(),
                     [&](const std::string& keyword) { return ContainsKeyword(text, keyword); });
}

std::string ResultLine(std::string_view memberName) {
  // A name that holds no date is shown as it stands.
  const auto date = DateOfDayFileName(memberName);
  return date ? ShortDate(*date) : std::string(memberName);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // "a\r\nb" ends here after b; "a\r\nb\r\n" ends at the loop condition instead, so its last
    // line end adds no empty line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string SummaryText(int hits) {
  return std::string(kFinished) + "\r\n\r\n" + std::to_string(hits) + kHits;
}

SearchOutcome SearchArchive(const std::string& archive, const std::vector<std::string>& keywords,
                            const SearchHooks& hooks, const SearchSource& source) {
  SearchOutcome outcome;
  // Only the first keyword is required; blank later ones match every day.
  if (keywords.empty() || keywords.front().empty()) {
    Tell(MessageKind::Information, kNoKeyword);
    return outcome;
  }
  if (hooks.Reset) hooks.Reset();
  const std::vector<std::string> days = SplitLines(source.ListDays(archive));
  if (!days.empty() && hooks.Total) hooks.Total(static_cast<int>(days.size()));
  // One buffer serves every day: a fresh one per day made the allocator map and fault in the
  // pages of each picture anew, which cost more than the extraction itself.
  std::string stream;
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (stream.capacity() > kKeptStreamBytes) stream = std::string();  // after a huge day
    // The source appends to the stream, and an empty stream means a deleted day, so leftover bytes
    // would be searched again under the next day's name.
    stream.clear();
    if (!source.ExtractDay(archive, days[i], stream)) {
      if (hooks.Skipped) {
        ++outcome.skipped;
        hooks.Skipped(days[i], {});
      } else {
        Tell(MessageKind::Error, archive + kSearchFailed);
        outcome.end = SearchEnd::Failed;
        return outcome;
      }
    } else if (!stream.empty()) {  // empty: a day deleted since the list was read
      TDayBook book;
      try {
        ReadDayFile(stream, book);
      } catch (const DayFileError& error) {
        if (!hooks.Skipped) throw;
        ++outcome.skipped;
        hooks.Skipped(days[i], error.what());
        // Keeps the partly read book out of the match below while DayDone still runs for this day.
        stream.clear();
      }
      if (!stream.empty() && MatchesKeywords(DayText(book), keywords)) {
        ++outcome.hits;
        if (hooks.Hit) hooks.Hit(ResultLine(days[i]));
      }
    }
    // Skipped and deleted days count as done too, so the count reaches the number given to Total.
    if (hooks.DayDone && !hooks.DayDone(static_cast<int>(i + 1))) {
      outcome.end = SearchEnd::Stopped;
      return outcome;
    }
  }
  // An archive that lists no days also ends here, with a summary of 0 hits.
  Tell(MessageKind::Information, SummaryText(outcome.hits));
  outcome.end = SearchEnd::Finished;
  return outcome;
}

}  // namespace vel
