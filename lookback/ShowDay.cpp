/*
 * Moves the calendar to the date before asking the main window to switch, and does nothing if
 * either is missing or the date is invalid.
 */
#include "lookback/ShowDay.h"

#include "platform/qt/Guarded.h"
#include "views/CalendarUnit.h"
#include "views/MainHost.h"

namespace vel {

void ShowDiaryDay(const QDate& date) {
  Guarded([date] {
    TMainHost* host = MainHost();
    if (!host || !CalendarForm || !date.isValid()) return;
    CalendarForm->SetDate(date);
    CalendarForm->ClearListChoice();
    host->SwitchDay();
  });
}

}  // namespace vel
