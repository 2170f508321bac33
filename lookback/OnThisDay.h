#pragma once
#include <QDate>
#include <QMdiSubWindow>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace vel {

// この日の過去: the shown day's month and day in every earlier year the diary holds, newest
// first, with weekday, weather, temperature and the diary's first line. A click or Enter shows
// that day through the main window, with its usual question when the shown day was edited.
// The list follows the shown day while the window is open.
class TOnThisDayForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TOnThisDayForm(QWidget* owner = nullptr);
  ~TOnThisDayForm() override;

  QLabel* Caption = nullptr;
  QTreeWidget* DayList = nullptr;
  QLabel* StatusLabel = nullptr;

  // The shown day or the diary changed: the list is read again once control returns to the
  // event loop (never inside the handler that switched the day).
  void FollowShownDay();
  // Reads the list for the main window's diary and shown day now.
  void Refresh();

 public slots:
  void DayListClick(QTreeWidgetItem* item);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;  // Enter in the list
  void closeEvent(QCloseEvent* event) override;

 private:
  bool refreshPending_ = false;
};

// The window while it exists, else null.
extern TOnThisDayForm* OnThisDayForm;

}  // namespace vel
