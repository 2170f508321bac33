// Kept apart from the matching so that programs which bring their own source need not link
// the archive libraries' code.
#include "archive/DayList.h"
#include "search/KeywordMatch.h"

namespace vel {

SearchSource ArchiveSource() {
  return {[](const std::string& archive) { return ListDaysToRead(archive); },
          [](const std::string& archive, const std::string& member, std::string& stream) {
            // A day deleted since the list was read leaves the stream empty: it is skipped.
            return ReadListedDay(archive, member, stream) != DayRead::Failed;
          }};
}

}  // namespace vel
