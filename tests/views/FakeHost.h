#pragma once
// A main window stand-in: records what the windows ask of it.
#include <string>

#include "day/DiaryClassUnit.h"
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
  void ClearViews() override { ++clears; }
  void SwitchDay() override { ++switches; }
  void ReloadDay() override { ++reloads; }
  void SetFindMenuEnabled(bool enabled) override { findEnabled = enabled; }

  bool modified = false;
  std::string archive;
  QDate current = QDate::currentDate();
  TDayBook book;
  int clears = 0;
  int switches = 0;
  int reloads = 0;
  bool findEnabled = false;
};

}  // namespace vel::test
