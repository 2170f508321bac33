#pragma once
// What the day windows, the calendar and the search window ask of the main window. The main
// window implements it; tests put a stand-in behind it so each window can be tested alone.
#include <QDate>
#include <string>

namespace vel {

class TDayBook;

class TMainHost {
 public:
  virtual ~TMainHost() = default;
  virtual bool GetDayModified() const = 0;
  virtual void SetDayModified(bool modified) = 0;
  // ArchiveFileName: empty when no diary is named.
  virtual std::string GetArchiveFileName() const = 0;
  virtual QDate GetCurrentDate() const = 0;
  // The record of the day shown.
  virtual TDayBook& GetDayBook() = 0;
  // Empties the diary, schedule and picture windows.
  virtual void ClearViews() = 0;
  // Shows the day of the calendar's date.
  virtual void SwitchDay() = 0;
  // Loads the day shown again from the working folder or the archive (after ClearViews has
  // emptied the views of that same day).
  virtual void ReloadDay() = 0;
  virtual void SetFindMenuEnabled(bool enabled) = 0;
  // The save-as command: the answer Yes to naming an unnamed diary leads there.
  virtual void SaveDiaryAs() {}
};

// The host in use (not owned); null until the main window exists.
TMainHost* MainHost();
void SetMainHost(TMainHost* host);

}  // namespace vel
