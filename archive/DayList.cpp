#include "archive/DayList.h"

#include "archive/ArchiveControl.h"
#include "day/DayName.h"
#include "platform/Dialogs.h"

namespace vel {

DayListing DaysOfListing(std::string_view listing) {
  DayListing days;
  for (std::size_t start = 0, end; (end = listing.find("\r\n", start)) != listing.npos;
       start = end + 2) {
    const std::string_view name = listing.substr(start, end - start);
    if (IsDayFileName(name)) {
      days.members.emplace_back(name);
    } else {
      ++days.skipped;
    }
  }
  return days;
}

std::string SkippedMembersNotice(int skipped) {
  return "日付の名前でないファイルが " + std::to_string(skipped) +
         " 個、日記書庫にありました。読まずに飛ばしました。";
}

std::string ListDaysToRead(const std::string& archive) {
  const DayListing days = DaysOfListing(ListArchiveDays(archive));
  if (days.skipped > 0) Ui().Notice(SkippedMembersNotice(days.skipped));
  std::string list;
  for (const std::string& member : days.members) list += member + "\r\n";
  return list;
}

DayRead ReadListedDay(const std::string& archive, const std::string& member, std::string& stream) {
  bool vanished = false;
  if (ExtractDayToStream(archive, member, stream, &vanished)) return DayRead::Read;
  return vanished ? DayRead::Vanished : DayRead::Failed;
}

}  // namespace vel
