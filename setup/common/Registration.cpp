/*
 * Derives the per-user paths from the data home or home folder on each call, so installing and
 * removing agree on them; callers create missing folders.
 */
#include "Registration.h"

#include "platform/Paths.h"

namespace vel::setup {
namespace {

// Takes unsigned char because a UTF-8 byte of 0x80 or above, negative as a signed char, would
// otherwise count as blank.
bool IsBlankOrControl(unsigned char c) { return c <= ' ' || c == 0x7f; }

std::string Trimmed(const std::string& text) {
  std::size_t first = 0;
  // One past the last kept character; a text of blanks alone ends with first == last and gives "".
  std::size_t last = text.size();
  while (first < last && IsBlankOrControl(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && IsBlankOrControl(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

}  // namespace

std::filesystem::path ProgramsFolder() { return paths::DataHome() / "applications"; }

std::string LinkPath() { return Trimmed(ProgramsFolder().string()) + "/" + kDesktopEntryName; }

std::filesystem::path MimePackagePath() {
  return paths::DataHome() / "mime" / "packages" / "vel-diary.xml";
}

std::filesystem::path CommandFolder() { return paths::Home() / ".local" / "bin"; }

std::filesystem::path IconPath() {
  return paths::DataHome() / "icons" / "hicolor" / "scalable" / "apps" / "vel-diary.svg";
}

}  // namespace vel::setup
