// Kept apart from the matching so that programs which bring their own source need not link
// the archive libraries' code.
#include "archive/ArchiveControl.h"
#include "search/KeywordMatch.h"

namespace vel {

SearchSource ArchiveSource() {
  return {[](const std::string& archive) { return ListArchiveDays(archive); },
          [](const std::string& archive, const std::string& member, std::string& stream) {
            return ExtractDayToStream(archive, member, stream);
          }};
}

}  // namespace vel
