/*
 * Turns the text listing of an archive into the days worth reading, and streams single days out of
 * the archive into a DayFileFeed. The list is filtered first, with one notice for whatever was
 * skipped. Each extraction then goes through ExtractDayToFeed, where a FeedSink passes the
 * archive's bytes on to the feed.
 */
#include "archive/DayList.h"

#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "platform/Dialogs.h"

namespace vel {

DayListing DaysOfListing(std::string_view listing) {
  DayListing days;
  // A name counts only once its CRLF is found, so text after the last CRLF is ignored.
  // "20240105.DAY\r\nx.txt\r\n" gives one member and one skipped.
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

namespace {

class FeedSink : public DayBytesSink {
 public:
  explicit FeedSink(DayFileFeed& feed) : feed_(feed) {}
  void Start(uint64_t declaredSize) override { feed_.Restart(declaredSize); }
  bool Take(std::string_view bytes) override { return feed_.Take(bytes); }

 private:
  DayFileFeed& feed_;
};

}  // namespace

bool ExtractDayToFeed(const std::string& archive, const std::string& dayFile, DayFileFeed& feed,
                      bool* vanished) {
  FeedSink sink(feed);
  return ExtractDayToSink(archive, dayFile, sink, vanished);
}

bool ReadDayFromArchive(const std::string& archive, const std::string& dayFile, TDayBook& book,
                        bool* vanished) {
  PictureIntoRecord picture(book);
  DayFileFeed feed(&picture);
  if (!ExtractDayToFeed(archive, dayFile, feed, vanished)) return false;
  // Parsed only after the whole extraction succeeded. On false the record may already hold part of
  // the picture.
  ReadDayFile(feed.DayFile(), book);
  return true;
}

DayRead ReadListedDay(const std::string& archive, const std::string& member, DayFileFeed& feed) {
  bool vanished = false;
  if (ExtractDayToFeed(archive, member, feed, &vanished)) return DayRead::Read;
  // vanished starts as false, so a failure that does not set it counts as Failed.
  return vanished ? DayRead::Vanished : DayRead::Failed;
}

}  // namespace vel
