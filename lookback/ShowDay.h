#pragma once
#include <QDate>

namespace vel {

// Shows a day of the open diary as picking it in the calendar does: through the main window,
// which asks about the shown day's edits first. Errors are shown by the general error display.
void ShowDiaryDay(const QDate& date);

}  // namespace vel
