/*
 * Lists the open diary's entries for the shown month and day in earlier years. FollowShownDay
 * queues a Refresh, which finds the matching members, reads them in one pass and fills a row for
 * each day read, with its date stored in it. A click, or Enter caught by the event filter, hands
 * that date to ShowDiaryDay. The global pointer OnThisDayForm is cleared when the window closes,
 * and again in the destructor for a window destroyed without closing.
 */
#include "lookback/OnThisDay.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "archive/ArchiveControl.h"
#include "lookback/DiaryPass.h"
#include "lookback/ShowDay.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "views/DayDate.h"
#include "views/MainHost.h"
#include "views/ViewSupport.h"

namespace vel {

TOnThisDayForm* OnThisDayForm = nullptr;

namespace {

namespace on_this_day_text {
constexpr const char* kTitle = "この日の過去";
constexpr const char* kNoDiary = "日記が開いていません。";
constexpr const char* kNone = "前の年のこの日の日記はありません。";
constexpr const char* kYears = " 年分あります。クリックか Enter でその日を表示します。";
constexpr const char* kUnread = " 日分は読めませんでした: ";
}  // namespace on_this_day_text

// Column numbers of DayList, in the order of its header labels. kFirstLine must stay last: that
// column stretches, and the width loop in Refresh stops before it.
enum Column { kDate, kWeekday, kWeather, kTemperature, kFirstLine };

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

TOnThisDayForm::TOnThisDayForm(QWidget* owner) : QMdiSubWindow(owner) {
  setObjectName(QStringLiteral("OnThisDayForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(on_this_day_text::kTitle));
  setFont(SystemFont(12));
  auto* client = new QWidget;
  auto* layout = new QVBoxLayout(client);
  Caption = new QLabel(client);
  Caption->setFont(SystemFont(15));
  DayList = new QTreeWidget(client);
  DayList->setRootIsDecorated(false);
  DayList->setUniformRowHeights(true);
  DayList->setHeaderLabels({QStringLiteral("日付"), QStringLiteral("曜日"), QStringLiteral("天気"),
                            QStringLiteral("気温"), QStringLiteral("日記")});
  DayList->header()->setStretchLastSection(true);
  views::SetHint(DayList,
                 QStringLiteral("前の年のこの日です。クリックか Enter でその日を表示します"));
  // Key presses go to the focused list rather than to this window, so Enter has to be caught by a
  // filter on the list.
  DayList->installEventFilter(this);
  StatusLabel = new QLabel(client);
  StatusLabel->setWordWrap(true);
  layout->addWidget(Caption);
  layout->addWidget(DayList, 1);
  layout->addWidget(StatusLabel);
  setWidget(client);
  resize(560, 300);
  connect(DayList, &QTreeWidget::itemClicked, this, &TOnThisDayForm::DayListClick);
}

TOnThisDayForm::~TOnThisDayForm() {
  // Another window may hold the pointer by now, so it is cleared only when it still names this
  // one.
  if (OnThisDayForm == this) OnThisDayForm = nullptr;
}

void TOnThisDayForm::FollowShownDay() {
  // Three changes within one handler give one queued read, which sees the last day set.
  if (refreshPending_) return;
  refreshPending_ = true;
  // With this window as the timer's context, the call is dropped if the window is destroyed first,
  // so the lambda never runs on a dead object.
  QTimer::singleShot(0, this, [this] { Guarded([this] { Refresh(); }); });
}

void TOnThisDayForm::Refresh() {
  // Reset before anything else, so that an early return or an exception below cannot leave it set
  // and block every later refresh.
  refreshPending_ = false;
  DayList->clear();
  TMainHost* host = MainHost();
  const std::string archive = host ? host->GetArchiveFileName() : std::string();
  const QDate shown = host ? host->GetCurrentDate() : QDate::currentDate();
  Caption->setText(QStringLiteral("%1月%2日").arg(shown.month()).arg(shown.day()));
  if (archive.empty()) {
    StatusLabel->setText(QString::fromUtf8(on_this_day_text::kNoDiary));
    return;
  }
  std::vector<std::string> members;
  std::string listFailure;
  {
    // A diary that cannot be read is said here, not in a box at every day switch.
    const ArchiveFailureCapture failures;
    members = DiaryDays(archive);
    for (const ArchiveFailure& failure : failures.Failures()) listFailure += failure.message;
  }
  if (!listFailure.empty()) {
    StatusLabel->setText(Q(listFailure));
    return;
  }
  const DiaryPass pass = ReadDiaryPass(archive, SameDayEarlier(members, ToDayDate(shown)));
  for (const DayFacts& day : pass.days) {
    auto* item = new QTreeWidgetItem(DayList);
    item->setText(kDate, Q(ShortDate(day.date)));
    item->setText(kWeekday, Q(WeekdayName(day.date)));
    item->setText(kWeather, Q(day.weather));
    item->setText(kTemperature, Q(day.temperature));
    item->setText(kFirstLine, Q(day.firstLine));
    // The date travels with the row, so DayListClick need not parse the displayed text, whichever
    // column was clicked.
    item->setData(kDate, Qt::UserRole, ToQDate(day.date));
  }
  for (int column = kDate; column < kFirstLine; ++column) DayList->resizeColumnToContents(column);
  // Makes the newest year current so that Enter works at once. This does not emit itemClicked, so
  // the shown day stays as it is.
  if (!pass.days.empty()) DayList->setCurrentItem(DayList->topLevelItem(0));
  QString status =
      pass.days.empty() && pass.unread.empty()
          ? QString::fromUtf8(on_this_day_text::kNone)
          : QString::number(pass.days.size()) + QString::fromUtf8(on_this_day_text::kYears);
  if (!pass.unread.empty()) {
    QStringList named;
    for (const UnreadDay& day : pass.unread) named << Q(UnreadDayText(day));
    status += QStringLiteral("\n") + QString::number(pass.unread.size()) +
              QString::fromUtf8(on_this_day_text::kUnread) + named.join(QStringLiteral(" "));
  }
  StatusLabel->setText(status);
}

void TOnThisDayForm::DayListClick(QTreeWidgetItem* item) {
  // The item is null when Enter is pressed in an empty list.
  if (item) ShowDiaryDay(item->data(kDate, Qt::UserRole).toDate());
}

bool TOnThisDayForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DayList && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      DayListClick(DayList->currentItem());
      // Returning true keeps the list from handling the same key press as well.
      return true;
    }
  }
  return QMdiSubWindow::eventFilter(watched, event);
}

void TOnThisDayForm::closeEvent(QCloseEvent* event) {
  // WA_DeleteOnClose deletes the object only after this handler, so the pointer is cleared here
  // and nobody reaches a closed window through it.
  if (OnThisDayForm == this) OnThisDayForm = nullptr;
  QMdiSubWindow::closeEvent(event);
}

}  // namespace vel
