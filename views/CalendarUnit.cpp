#include "CalendarUnit.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <ranges>
#include <utility>

#include "platform/Dialogs.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/HelpWindow.h"
#include "platform/qt/WindowPlacement.h"
#include "views/DayDate.h"
#include "views/MainHost.h"
#include "views/ViewSupport.h"

namespace vel {

TCalendarForm* CalendarForm = nullptr;

namespace {
constexpr const char* kUnnamedQuestion =
    "日記は変更されていますが、日記の名前がついていません。\r\n名前を付けて保存しますか？";
constexpr const char* kNotADate = "'%1' は日付ではありません";

enum class Pick { Go, Withdraw, SaveAs };

// The question both pick handlers begin with. Escape or the close button withdraws the pick
// and keeps the edits; only No lets them go.
Pick AskBeforePick() {
  TMainHost* host = MainHost();
  if (!host || !host->GetDayModified() || !host->GetArchiveFileName().empty()) return Pick::Go;
  Ui().Beep();
  const Answer answer = Ui().Message(MessageKind::Warning, kUnnamedQuestion, Buttons::YesNoCancel);
  if (answer == Answer::Yes) return Pick::SaveAs;
  if (answer == Answer::Cancel) return Pick::Withdraw;
  host->ClearViews();
  host->SetDayModified(false);
  return Pick::Go;
}

// The date list opens at the selected day (or the first stored day after it), not at the top
// of a decade's items.
class DateComboBox : public QComboBox {
 public:
  DateComboBox(QWidget* parent, std::function<QDate()> selected)
      : QComboBox(parent), selected_(std::move(selected)) {}

  void showPopup() override {
    QComboBox::showPopup();
    if (count() == 0) return;
    // Items are yyyy/MM/dd in ascending order, so text order is date order.
    const QString day = QString::fromStdString(ShortDate(ToDayDate(selected_())));
    const auto rows = std::views::iota(0, count());
    const auto first = std::ranges::partition_point(
        rows, [&](int row) { return itemText(row) < day; });  // the first not before the day
    const int row = first == rows.end() ? count() - 1 : *first;
    const QModelIndex item = model()->index(row, modelColumn());
    view()->setCurrentIndex(item);
    view()->scrollTo(item, QAbstractItemView::PositionAtCenter);
  }

 private:
  std::function<QDate()> selected_;
};

// The calendar stays on top of every window, but never of a dialog: while it is shown, each
// dialog that opens is lifted into the same layer, where the window mapped last lies on top
// (seen otherwise: the calendar over the buttons of file dialogs and the password dialog).
class DialogLifter : public QObject {
 public:
  explicit DialogLifter(QWidget* calendar) : QObject(calendar), calendar_(calendar) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The show event comes before the window is mapped, so its window manager state is
    // still free to set.
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* window = static_cast<QWidget*>(watched);
    if (window == calendar_ || !window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Dialog && type != Qt::Sheet && !window->isModal()) return false;
    if (QWindow* handle = window->windowHandle()) {
      Qt::WindowFlags flags = window->windowFlags();
      if (calendar_->isVisible()) flags |= Qt::WindowStaysOnTopHint;
      handle->setFlags(flags);
    }
    return false;
  }

 private:
  QWidget* calendar_;
};
}  // namespace

QDate DateOfListItem(const QString& text) {
  // Lenient like the platform's own conversion: one- or two-digit month and day.
  const QDate date = DateOfShortDate(text);
  if (!date.isValid()) throw Error(QString::fromUtf8(kNotADate).arg(text).toStdString());
  return date;
}

TCalendarForm::TCalendarForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("CalendarForm"));
  setWindowTitle(QStringLiteral("カレンダー"));
  setFont(SystemFont(12));
  SetOuterSize(this, QSize(222, 375));
  views::BindHelp(this, help_context::kCalendar);
  new DialogLifter(this);

  Label4 = new QLabel(QStringLiteral("日記帳に保存されている日付の一覧"), this);
  Label4->move(14, 8);
  Label4->adjustSize();

  DiaryComboBox = new DateComboBox(this, [this] { return Date(); });
  DiaryComboBox->setObjectName(QStringLiteral("DiaryComboBox"));
  DiaryComboBox->setEditable(false);
  DiaryComboBox->setGeometry(21, 24, 169, 20);
  views::SetHint(DiaryComboBox,
                 QStringLiteral("オープンされている日記の日付一覧を表示し、日付をクリックすると、"
                                "その日付の日記を表示します"));

  MonthCalendar1 = new QCalendarWidget(this);
  MonthCalendar1->setObjectName(QStringLiteral("MonthCalendar1"));
  MonthCalendar1->setGeometry(22, 72, 176, 153);
  MonthCalendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  MonthCalendar1->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
  MonthCalendar1->setFirstDayOfWeek(Qt::Sunday);
  MonthCalendar1->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
  views::SetHint(MonthCalendar1, QStringLiteral("カレンダー（　日付を変更する　）　"));

  PassWordCheckBox = new QCheckBox(QStringLiteral("日記をパスワードで保護しますか？"), this);
  PassWordCheckBox->setObjectName(QStringLiteral("PassWordCheckBox"));
  PassWordCheckBox->setGeometry(5, 288, 201, 17);
  views::SetHint(PassWordCheckBox,
                 QStringLiteral("書庫をパスワードで保護する場合は、チェックする"));

  setTabOrder(MonthCalendar1, PassWordCheckBox);
  setTabOrder(PassWordCheckBox, DiaryComboBox);

  // Every change of the date by the user is a pick, or the day on screen would be stored
  // under a date it does not belong to; setting the date from code runs none (SetDate).
  connect(MonthCalendar1, &QCalendarWidget::selectionChanged, this, [this] {
    pickedBySelection_ = true;
    MonthCalendar1Click(Date());
  });
  // A click on the date already selected changes nothing but is a pick all the same.
  connect(MonthCalendar1, &QCalendarWidget::clicked, this, [this](const QDate& date) {
    if (std::exchange(pickedBySelection_, false)) return;
    MonthCalendar1Click(date);
  });
  for (QWidget* child : MonthCalendar1->findChildren<QWidget*>()) child->installEventFilter(this);
  connect(DiaryComboBox, &QComboBox::activated, this, &TCalendarForm::DiaryComboBoxChange);

  move(580, 107);
  KeepOnScreenWhenShown(this);
  show();
  SetDate(QDate::currentDate());
  if (TMainHost* host = MainHost()) host->SetDayModified(false);
}

QDate TCalendarForm::Date() const { return MonthCalendar1->selectedDate(); }

void TCalendarForm::SetDate(const QDate& date) {
  const QSignalBlocker block(MonthCalendar1);
  MonthCalendar1->setSelectedDate(date);
}

void TCalendarForm::SetDateList(const std::string& dateList) {
  QStringList items;
  for (const QString& line : QString::fromStdString(dateList).split(
           QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
    items << line.trimmed();
  const QSignalBlocker block(DiaryComboBox);
  DiaryComboBox->clear();
  DiaryComboBox->addItems(items);
  DiaryComboBox->setCurrentIndex(-1);
  shownIndex_ = -1;
  ClearWrittenDays();
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  for (const QString& item : items) {
    const QDate date = DateOfShortDate(item);
    if (date.isValid()) MonthCalendar1->setDateTextFormat(date, bold);
  }
}

void TCalendarForm::ClearWrittenDays() { MonthCalendar1->setDateTextFormat(QDate(), {}); }

void TCalendarForm::ClearListChoice() {
  const QSignalBlocker block(DiaryComboBox);
  DiaryComboBox->setCurrentIndex(-1);
  shownIndex_ = -1;
}

void TCalendarForm::MonthCalendar1Click(const QDate&) {
  Guarded([this] {
    if (const Pick pick = AskBeforePick(); pick != Pick::Go) {
      if (TMainHost* host = MainHost()) {
        SetDate(host->GetCurrentDate());
        if (pick == Pick::SaveAs) host->SaveDiaryAs();
      }
      return;
    }
    ClearListChoice();
    if (TMainHost* host = MainHost()) host->SwitchDay();
  });
}

void TCalendarForm::PickDay(int days) {
  const QDate date = Date().addDays(days);
  SetDate(date);
  MonthCalendar1Click(date);
}

void TCalendarForm::DiaryComboBoxChange(int index) {
  const int before = shownIndex_;
  shownIndex_ = index;
  Guarded([this, index, before] {
    if (const Pick pick = AskBeforePick(); pick != Pick::Go) {
      const QSignalBlocker block(DiaryComboBox);
      DiaryComboBox->setCurrentIndex(before);
      shownIndex_ = before;
      TMainHost* host = MainHost();
      if (host && pick == Pick::SaveAs) host->SaveDiaryAs();
      return;
    }
    SetDate(DateOfListItem(DiaryComboBox->itemText(index)));
    if (TMainHost* host = MainHost()) host->SwitchDay();
  });
}

void TCalendarForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

bool TCalendarForm::eventFilter(QObject* watched, QEvent* event) {
  // A new press starts a new gesture: whatever was picked before is not its click.
  if (event->type() == QEvent::MouseButtonPress) pickedBySelection_ = false;
  return QWidget::eventFilter(watched, event);
}

}  // namespace vel
