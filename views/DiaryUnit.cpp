/*
 * Shows one day's weather, temperature and diary text for editing in an MDI subwindow. Changes in
 * the three fields end in views::MarkDayModified. Text set from code sends the same signals, so
 * filling in a day marks it as edited too, unless signals are blocked or the mark is reset
 * afterwards. The memo fills the client area below a fixed strip, and closing the window only
 * minimises it.
 */
#include "DiaryUnit.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <algorithm>

#include "platform/qt/Cp932Input.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/HelpWindow.h"
#include "views/ViewSupport.h"

namespace vel {

// The constructor does not set this pointer; it stays null until the creator of the form assigns
// it.
TDiaryForm* DiaryForm = nullptr;

namespace {
// Shared by the constructor and FormResize, so the memo keeps its top edge when the window is
// resized.
constexpr int kMemoTop = 80;

QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}
}  // namespace

TDiaryForm::TDiaryForm(QWidget* parent) : QMdiSubWindow(parent) {
  setObjectName(QStringLiteral("DiaryForm"));
  QWidget* client = views::MakeChildClient(this, help_context::kDiary);

  Label1 = MakeLabel(client, "天気：", 8, 8);
  Label2 = MakeLabel(client, "温度：", 152, 8);
  Label3 = MakeLabel(client, "日記：", 8, 64);

  DayBookMemo = new QPlainTextEdit(client);
  DayBookMemo->setObjectName(QStringLiteral("DayBookMemo"));
  DayBookMemo->setGeometry(0, kMemoTop, 536, 268);
  DayBookMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DayBookMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DayBookMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab moves on to WeatherEdit instead of typing a tab character into the diary.
  DayBookMemo->setTabChangesFocus(true);
  views::SetHint(DayBookMemo, QStringLiteral("ここをクリックしてアクティブにして日記を記入"));

  WeatherEdit = new QLineEdit(client);
  WeatherEdit->setObjectName(QStringLiteral("WeatherEdit"));
  WeatherEdit->setGeometry(8, 24, 121, 20);
  views::SetHint(WeatherEdit, QStringLiteral("天気を記入"));

  TemperatureEdit = new QLineEdit(client);
  TemperatureEdit->setObjectName(QStringLiteral("TemperatureEdit"));
  TemperatureEdit->setGeometry(152, 24, 121, 20);
  views::SetHint(TemperatureEdit, QStringLiteral("温度を記入"));

  ReadOnlyNotice = new QLabel(client);
  ReadOnlyNotice->setObjectName(QStringLiteral("ReadOnlyNotice"));
  // On the same row as Label3, just above the memo, so it covers no field.
  ReadOnlyNotice->move(56, 64);
  ReadOnlyNotice->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
  ReadOnlyNotice->hide();

  setTabOrder(DayBookMemo, WeatherEdit);
  setTabOrder(WeatherEdit, TemperatureEdit);

  GuardCp932Input(DayBookMemo);
  GuardCp932Input(WeatherEdit);
  GuardCp932Input(TemperatureEdit);

  connect(WeatherEdit, &QLineEdit::textChanged, this, &TDiaryForm::WeatherEditChange);
  connect(TemperatureEdit, &QLineEdit::textChanged, this, &TDiaryForm::TemperatureEditChange);
  // textChanged of QPlainTextEdit also fires on format-only changes; contentsChange carries
  // only real edits of the text.
  connect(DayBookMemo->document(), &QTextDocument::contentsChange, this,
          [this](int, int removed, int added) {
            if (removed || added) DayBookMemoChange();
          });

  client->installEventFilter(this);
  setWindowTitle(QString::fromUtf8(kTodayDiaryCaption));
  DayBookMemo->clear();
  WeatherEdit->clear();
  TemperatureEdit->clear();
}

void TDiaryForm::ShowReadOnly(const QString& notice) {
  const bool readOnly = !notice.isEmpty();
  // Read-only stops the user's typing and pasting, while code can still set the text of the day.
  for (QLineEdit* edit : {WeatherEdit, TemperatureEdit}) edit->setReadOnly(readOnly);
  DayBookMemo->setReadOnly(readOnly);
  ReadOnlyNotice->setText(notice);
  // The label is in no layout, so without this a longer notice would be cut off at the old width.
  ReadOnlyNotice->adjustSize();
  ReadOnlyNotice->setVisible(readOnly);
}

void TDiaryForm::WeatherEditChange() { Guarded(views::MarkDayModified); }
void TDiaryForm::TemperatureEditChange() { Guarded(views::MarkDayModified); }
void TDiaryForm::DayBookMemoChange() { Guarded(views::MarkDayModified); }

void TDiaryForm::FormResize() {
  const QWidget* client = widget();
  // A subwindow has no client until one is set.
  if (!client) return;
  // A client 348 high leaves 268 for the memo, the height set in the constructor; one lower than
  // 80 gives 0 instead of a negative height.
  const int height = std::max(0, client->height() - kMemoTop);
  DayBookMemo->setGeometry(0, kMemoTop, client->width(), height);
}

void TDiaryForm::resizeEvent(QResizeEvent* event) {
  QMdiSubWindow::resizeEvent(event);
  Guarded([this] { FormResize(); });
}

bool TDiaryForm::eventFilter(QObject* watched, QEvent* event) {
  // The client can change size apart from the window's own resizeEvent, so its resizes lay out the
  // memo as well.
  if (watched == widget() && event->type() == QEvent::Resize) Guarded([this] { FormResize(); });
  // QMdiSubWindow filters its client's events itself, so the call must go on to the base class.
  return QMdiSubWindow::eventFilter(watched, event);
}

void TDiaryForm::closeEvent(QCloseEvent* event) {
  // An ignored close event keeps the window and its texts alive.
  event->ignore();
  showMinimized();
}

}  // namespace vel
