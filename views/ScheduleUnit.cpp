#include "ScheduleUnit.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <algorithm>
#include <cmath>

#include "platform/Cp932.h"
#include "platform/qt/Cp932Input.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/HelpWindow.h"
#include "views/ViewSupport.h"

namespace vel {

TScheduleForm* ScheduleForm = nullptr;

namespace {
constexpr int kRows = 12;  // the header row and the eleven slots
constexpr int kColumns = 2;
constexpr int kRowHeight = 20;
constexpr int kTimeColumnWidth = 64;
constexpr int kEntryColumnWidth = 512;
constexpr int kGridHeight = 233;
constexpr int kMemoTop = 259;
constexpr int kMemoHeight = 89;
constexpr int kDesignClientHeight = 348;
constexpr int kFirstHour = 8;
// The grid's font: 15 pixels, which at 96 dots per inch is a point size of 11 (rounded the
// way a whole point size is derived from a pixel height). Cell alignment reckons in points.
constexpr int kGridFontPixels = 15;
constexpr int kGridFontPoints = (kGridFontPixels * 72 + 48) / 96;

const QString kPropertyEditor = QStringLiteral("velGridEditor");

QTableWidgetItem* FixedCell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  item->setBackground(QPalette().button());
  return item;
}
}  // namespace

TScheduleForm::TScheduleForm(QWidget* parent) : QMdiSubWindow(parent) {
  setObjectName(QStringLiteral("ScheduleForm"));
  QWidget* client = views::MakeChildClient(this, help_context::kSchedule);

  ScheduleStringGrid = new QTableWidget(kRows, kColumns, client);
  ScheduleStringGrid->setObjectName(QStringLiteral("ScheduleStringGrid"));
  ScheduleStringGrid->setGeometry(0, 0, 536, kGridHeight);
  ScheduleStringGrid->setFont(SystemFont(kGridFontPixels));
  ScheduleStringGrid->horizontalHeader()->hide();
  ScheduleStringGrid->verticalHeader()->hide();
  ScheduleStringGrid->verticalHeader()->setMinimumSectionSize(1);
  ScheduleStringGrid->verticalHeader()->setDefaultSectionSize(kRowHeight);
  for (int r = 0; r < kRows; ++r) ScheduleStringGrid->setRowHeight(r, kRowHeight);
  ScheduleStringGrid->setShowGrid(true);
  // Alignment is made with leading spaces, so a cell's text must never be shortened.
  ScheduleStringGrid->setTextElideMode(Qt::ElideNone);
  ScheduleStringGrid->setWordWrap(false);
  ScheduleStringGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  ScheduleStringGrid->setEditTriggers(QAbstractItemView::DoubleClicked |
                                      QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed);
  ScheduleStringGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ScheduleStringGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ScheduleStringGrid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  views::SetHint(ScheduleStringGrid, QStringLiteral("スケデュールを記入"));

  auto* delegate = new Cp932ItemDelegate(ScheduleStringGrid);
  delegate->onEditor = [this](QWidget* editor) {
    editor->setProperty(kPropertyEditor.toUtf8().constData(), true);
    editor->installEventFilter(this);
  };
  ScheduleStringGrid->setItemDelegate(delegate);
  ScheduleStringGrid->installEventFilter(this);

  Label3 = new QLabel(QStringLiteral("メモ："), client);
  Label3->move(8, 240);
  Label3->adjustSize();

  ScheduleMemo = new QPlainTextEdit(client);
  ScheduleMemo->setObjectName(QStringLiteral("ScheduleMemo"));
  ScheduleMemo->setGeometry(0, kMemoTop, 536, kMemoHeight);
  ScheduleMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ScheduleMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ScheduleMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  views::SetHint(ScheduleMemo, QStringLiteral("予定のメモを記入"));
  GuardCp932Input(ScheduleMemo);
  setTabOrder(ScheduleStringGrid, ScheduleMemo);
  connect(ScheduleMemo->document(), &QTextDocument::contentsChange, this,
          [this](int, int removed, int added) {
            if (removed || added) ScheduleMemoChange();
          });
  client->installEventFilter(this);

  setWindowTitle(QString::fromUtf8(kTodayScheduleCaption));
  ScheduleStringGrid->setColumnWidth(0, kTimeColumnWidth);
  ScheduleStringGrid->setColumnWidth(1, kEntryColumnWidth);
  ScheduleStringGrid->setItem(0, 0, FixedCell(QStringLiteral("時間")));
  AlignCell(0, 0, 2);
  ScheduleStringGrid->setItem(0, 1, FixedCell(QStringLiteral("記事")));
  AlignCell(1, 0, 2);
  for (int r = 1; r < kRows; ++r) {
    ScheduleStringGrid->setItem(r, 0, FixedCell(QStringLiteral("%1:00").arg(r + kFirstHour - 1)));
    ScheduleStringGrid->setItem(r, 1, new QTableWidgetItem);
  }
  for (int r = 1; r < kRows; ++r) AlignCell(0, r, 3);
  // Starting on the first entry must not scroll the time column out of sight when shown.
  ScheduleStringGrid->setAutoScroll(false);
  ScheduleStringGrid->setCurrentCell(1, 1);
  ScheduleStringGrid->setAutoScroll(true);
  ScheduleMemo->clear();
}

QString TScheduleForm::EntryText(int row) const {
  const QTableWidgetItem* item = ScheduleStringGrid->item(row, 1);
  return item ? item->text() : QString();
}

void TScheduleForm::SetEntryText(int row, const QString& text) {
  if (QTableWidgetItem* item = EntryItem(row)) item->setText(text);
}

QTableWidgetItem* TScheduleForm::EntryItem(int row) const {
  if (row < 1 || row >= kRows) return nullptr;
  return ScheduleStringGrid->item(row, 1);
}

void TScheduleForm::AlignCell(int ACol, int ARow, int Mode) {
  QTableWidgetItem* item = ScheduleStringGrid->item(ARow, ACol);
  if (!item) {
    item = new QTableWidgetItem;
    ScheduleStringGrid->setItem(ARow, ACol, item);
  }
  const double width = ScheduleStringGrid->columnWidth(ACol);
  const int halfWidths = static_cast<int>(width / (kGridFontPoints / 2.0));
  const QString text = item->text();
  const int length = static_cast<int>(cp932::ByteLength(text.toStdString()));
  const int spare = halfWidths - 1 - length;
  auto spaces = [](int n) { return QString(std::max(n, 0), QLatin1Char(' ')); };
  switch (Mode) {
    case 1:
      break;
    case 2:
      item->setText(spaces(spare / 2) + text);
      break;
    case 3:
      item->setText(spaces(spare) + text);
      break;
    default:
      item->setText(QString());
      break;
  }
}

void TScheduleForm::ScheduleMemoChange() { Guarded(views::MarkDayModified); }
void TScheduleForm::ScheduleStringGridKeyDown() { Guarded(views::MarkDayModified); }

void TScheduleForm::FormResize() {
  const QWidget* client = widget();
  if (!client) return;
  const int width = client->width();
  const int height = client->height();
  ScheduleStringGrid->setGeometry(0, 0, width, kGridHeight);
  const int memoHeight = height > kDesignClientHeight ? height - kMemoTop : kMemoHeight;
  ScheduleMemo->setGeometry(0, kMemoTop, width, memoHeight);
}

void TScheduleForm::resizeEvent(QResizeEvent* event) {
  QMdiSubWindow::resizeEvent(event);
  Guarded([this] { FormResize(); });
}

void TScheduleForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  showMinimized();
}

bool TScheduleForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == ScheduleStringGrid ||
       watched->property(kPropertyEditor.toUtf8().constData()).toBool()))
    ScheduleStringGridKeyDown();
  if (watched == widget() && event->type() == QEvent::Resize) Guarded([this] { FormResize(); });
  return QMdiSubWindow::eventFilter(watched, event);
}

}  // namespace vel
