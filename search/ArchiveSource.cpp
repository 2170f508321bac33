// Kept apart from the matching so that programs which bring their own source need not link
// the archive libraries' code.
#include "archive/DayList.h"
#include "day/DayFile.h"
#include "search/KeywordMatch.h"

namespace vel {

SearchSource ArchiveSource() {
  return {[](const std::string& archive) { return ListDaysToRead(archive); },
          [](const std::string& archive, const std::string& member, std::string& stream) {
            // Only the texts are searched: the extraction stops where the picture begins.
            DayFileFeed feed;
            const DayRead read = ReadListedDay(archive, member, feed);
            // A day deleted since the list was read leaves the stream empty: it is skipped.
            if (read == DayRead::Read) stream += feed.DayFile();
            return read != DayRead::Failed;
          }};
}

}  // namespace vel
