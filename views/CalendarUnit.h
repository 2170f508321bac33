#pragma once
#include <QDate>
#include <QWidget>
#include <string>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLabel;

namespace vel {

// The floating stay-on-top window that picks the day, lists the stored dates and holds the
// password box read by archive writes.
class TCalendarForm : public QWidget {
  Q_OBJECT
 public:
  explicit TCalendarForm(QWidget* parent = nullptr);

  QLabel* Label4;
  QComboBox* DiaryComboBox;
  QCalendarWidget* MonthCalendar1;
  QCheckBox* PassWordCheckBox;

  // The selected date; setting it from code runs no pick handler.
  QDate Date() const;
  void SetDate(const QDate& date);
  // Replaces the list with the dates of ArchiveDateList ("yyyy/mm/dd\r\n" lines); no item shown.
  // The calendar draws the same dates bold.
  void SetDateList(const std::string& dateList);
  // The diary closed: no date is drawn bold any more.
  void ClearWrittenDays();
  // Shows no item in the list; runs no handler.
  void ClearListChoice();

 public slots:
  // A date picked by the user: a click, a key, a month button, the month or year chooser.
  void MonthCalendar1Click(const QDate& date);
  void DiaryComboBoxChange(int index);  // user choices only
  // Picks the day `days` after the selected one, as the user's key in the calendar would.
  void PickDay(int days);

 protected:
  void closeEvent(QCloseEvent* event) override;  // hides
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The list item shown before the user's current choice, for withdrawing it. Every change
  // of the list goes through SetDateList, ClearListChoice or a user choice.
  int shownIndex_ = -1;
  // The user's last change of the selection was picked already; the click that made it
  // must not pick again.
  bool pickedBySelection_ = false;
};

// A date list item ("yyyy/mm/dd") as a date; raises vel::Error "'%s' は日付ではありません"
// when it is none.
QDate DateOfListItem(const QString& text);

extern TCalendarForm* CalendarForm;

}  // namespace vel
