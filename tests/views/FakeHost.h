/*
 * Implements TMainHost with plain public fields: a test sets the day's state before it acts and
 * reads afterwards what the windows asked for. The constructor registers the object and the
 * destructor leaves no host registered, so it must outlive the windows that call it, and two
 * should not overlap. ClearViews, SwitchDay and ReloadDay only count and log.
 */
#pragma once
// A main window stand-in: records what the windows ask of it.
#include <QStringList>
#include <string>

#include "day/DiaryClassUnit.h"
#include "views/CalendarUnit.h"
#include "views/MainHost.h"

namespace vel::test {

class FakeHost : public TMainHost {
 public:
  FakeHost() { SetMainHost(this); }
  ~FakeHost() override { SetMainHost(nullptr); }

  bool GetDayModified() const override { return modified; }
  void SetDayModified(bool m) override { modified = m; }
  std::string GetArchiveFileName() const override { return archive; }
  QDate GetCurrentDate() const override { return current; }
  TDayBook& GetDayBook() override { return book; }
  void ClearViews() override {
    ++clears;
    calls << "ClearViews";
  }
  void SwitchDay() override {
    ++switches;
    // CalendarForm may be null; then the entry is the bare word without a date.
    calls << (CalendarForm ? "SwitchDay " + CalendarForm->Date().toString("yyyy/MM/dd")
                           : QString("SwitchDay"));
  }
  void ReloadDay() override {
    ++reloads;
    calls << "ReloadDay";
  }
  void SetFindMenuEnabled(bool enabled) override { findEnabled = enabled; }

  bool modified = false;
  std::string archive;
  QDate current = QDate::currentDate();
  TDayBook book;
  int clears = 0;
  int switches = 0;
  int reloads = 0;
  bool findEnabled = false;
  QStringList calls;  // the three day operations in order, SwitchDay with the calendar's date
};

}  // namespace vel::test
