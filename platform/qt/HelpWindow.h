#pragma once
// Help opens at the section of the window asking for it.
#include <QString>

namespace vel {

// Help context numbers of the windows.
namespace help_context {
inline constexpr int kMain = 1;
inline constexpr int kSchedule = 3;
inline constexpr int kDiary = 5;
inline constexpr int kPicture = 9;
inline constexpr int kCalendar = 31;
}  // namespace help_context

// Shows the help document in the help window, scrolled to the section of `context`.
void ShowHelp(int context);

// Where the help document was found: next to the program, in the installation folder, or
// the copy built into the program (a ":/" resource path).
QString HelpFilePath();

}  // namespace vel
