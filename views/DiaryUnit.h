#pragma once
#include <QMdiSubWindow>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vel {

// The caption for today's day; other days get their date before "の日記".
inline constexpr const char* kTodayDiaryCaption = "今日の日記";

// Weather, temperature and diary text of the day shown. Every text change marks the day as
// edited (MainHost()->SetDayModified(true)).
class TDiaryForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TDiaryForm(QWidget* parent = nullptr);

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPlainTextEdit* DayBookMemo;
  QLineEdit* WeatherEdit;
  QLineEdit* TemperatureEdit;
  QLabel* ReadOnlyNotice;  // over a day that could not be read

 public slots:
  void WeatherEditChange();
  void TemperatureEditChange();
  void DayBookMemoChange();

 public:
  // Lays out the memo for the client area's size.
  void FormResize();
  // With a notice, the day is shown read-only under it; an empty notice makes it editable.
  void ShowReadOnly(const QString& notice);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;  // FormResize
  void closeEvent(QCloseEvent* event) override;    // a close request minimises
};

extern TDiaryForm* DiaryForm;

}  // namespace vel
