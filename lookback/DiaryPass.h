#pragma once
// One pass over a diary's days that reads only their texts, each day as it is extracted and up
// to where its picture begins (as the keyword search reads), for the looking-back views: this
// day in earlier years, and a year in charts. It never changes the diary.
#include <functional>
#include <string>
#include <vector>

#include "lookback/DayFacts.h"

namespace vel {

// A day the pass could not read, and why (the reader's or the archive's message).
struct UnreadDay {
  DayDate date;
  std::string reason;
};

struct DiaryPass {
  std::vector<DayFacts> days;  // in the order the members were given
  std::vector<UnreadDay> unread;
  bool stopped = false;  // DayDone answered false
};

// The day members (yyyymmdd.DAY) the archive lists, in date order; the members named otherwise
// are left out. A failure to read the directory is told as the archive operations tell theirs.
std::vector<std::string> DiaryDays(const std::string& archive);

// Of members in date order: the shown date's month and day in every earlier year, newest first.
std::vector<std::string> SameDayEarlier(const std::vector<std::string>& members, DayDate shown);
// Of members: those of one year.
std::vector<std::string> DaysOfYear(const std::vector<std::string>& members, int year);

// The line that names an unread day: "yyyy/mm/dd の日記を読めませんでした。(reason)".
std::string UnreadDayText(const UnreadDay& day);

// Reads the facts of the members given. A day that cannot be read is passed over and listed
// with its reason, never shown in an error box; a day deleted meanwhile is left out. The
// password is asked once: when it is refused, the other protected days are passed over
// without a question. DayDone, after each day with the number done, may end the pass.
DiaryPass ReadDiaryPass(const std::string& archive, const std::vector<std::string>& members,
                        const std::function<bool(int daysDone)>& dayDone = nullptr);

}  // namespace vel
