#include "ScheduleUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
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

// Fixed cells take no part in editing: not enabled, so neither the mouse nor the keys can
// make one current.
QTableWidgetItem* FixedCell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::NoItemFlags);
  item->setBackground(QPalette().button());
  return item;
}

// Draws the fixed cells in the colours of enabled ones.
class FixedCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state |= QStyle::State_Enabled;
  }
};

// The grid's own delegate; Tab in a cell editor leaves the grid, as Tab on the grid does.
class GridDelegate : public Cp932ItemDelegate {
 public:
  using Cp932ItemDelegate::Cp932ItemDelegate;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QWidget* grid = editor->parentWidget() ? editor->parentWidget()->parentWidget() : nullptr;
        emit commitData(editor);
        emit closeEditor(editor, NoHint);
        if (grid) QCoreApplication::sendEvent(grid, event);
        return true;
      }
    }
    return Cp932ItemDelegate::eventFilter(object, event);
  }
};

// Clicks on fixed cells do nothing; the wheel scrolls the grid.
class FixedCellsMouse : public QObject {
 public:
  FixedCellsMouse(QTableWidget* grid, QObject* owner) : QObject(owner), grid_(grid) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Wheel:
        QCoreApplication::sendEvent(grid_->viewport(), event);
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
        return true;
      default:
        return false;
    }
  }

 private:
  QTableWidget* grid_;
};

// A view of the grid's own cells laid over one of its edges: it shows the header row or the
// time column whatever the grid's scrolling, and never takes the focus.
QTableView* FixedCellsView(QTableWidget* grid) {
  auto* view = new QTableView(grid);
  view->setModel(grid->model());
  view->setItemDelegate(new FixedCellDelegate(view));
  view->setFocusPolicy(Qt::NoFocus);
  view->viewport()->installEventFilter(new FixedCellsMouse(grid, view));
  view->setFrameShape(QFrame::NoFrame);
  view->horizontalHeader()->hide();
  view->verticalHeader()->hide();
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setTextElideMode(Qt::ElideNone);
  view->setWordWrap(false);
  view->setFont(grid->font());
  for (int r = 0; r < kRows; ++r) view->setRowHeight(r, kRowHeight);
  view->setColumnWidth(0, grid->columnWidth(0));
  view->setColumnWidth(1, kEntryColumnWidth);
  return view;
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
  // By pixels, so that a row never hides under the header row (KeepEntryInView).
  ScheduleStringGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  ScheduleStringGrid->setTabKeyNavigation(false);
  views::SetHint(ScheduleStringGrid, QStringLiteral("スケデュールを記入"));

  auto* delegate = new GridDelegate(ScheduleStringGrid);
  delegate->onEditor = [this](QWidget* editor) {
    editor->setProperty(kPropertyEditor.toUtf8().constData(), true);
    editor->installEventFilter(this);
    editor_ = editor;
    connect(editor, &QObject::destroyed, this, [this, editor] {
      if (editor_ == editor) editor_ = nullptr;
    });
    // Typing in the cell is an edit before the cell takes it; moving about is not.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
      connect(line, &QLineEdit::textEdited, this, [this] { ScheduleStringGridKeyDown(); });
  };
  // A closed editor lingers until its deferred delete; it is no longer the view's to commit.
  connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this](QWidget* editor) {
    if (editor_ == editor) editor_ = nullptr;
  });
  ScheduleStringGrid->setItemDelegate(delegate);
  ScheduleStringGrid->installEventFilter(this);
  // Only a changed value marks the day, also one an editor hands over.
  connect(ScheduleStringGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item && item->column() == 1 && item->row() >= 1) ScheduleStringGridKeyDown();
  });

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
  ScheduleMemo->setTabChangesFocus(true);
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
  // The design's width cuts "10:00" short in this font: the column grows to its aligned text.
  const auto* view = static_cast<const QAbstractItemView*>(ScheduleStringGrid);
  ScheduleStringGrid->setColumnWidth(0, std::max(kTimeColumnWidth, view->sizeHintForColumn(0)));
  MakeFixedCellViews();
  // Starting on the first entry must not scroll the time column out of sight when shown.
  ScheduleStringGrid->setAutoScroll(false);
  ScheduleStringGrid->setCurrentCell(1, 1);
  ScheduleStringGrid->setAutoScroll(true);
  ScheduleMemo->clear();
}

void TScheduleForm::MakeFixedCellViews() {
  QTableWidget* grid = ScheduleStringGrid;
  TimeColumnView = FixedCellsView(grid);
  HeaderRowView = FixedCellsView(grid);
  cornerView_ = FixedCellsView(grid);
  connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, TimeColumnView->verticalScrollBar(),
          &QScrollBar::setValue);
  connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged,
          HeaderRowView->horizontalScrollBar(), &QScrollBar::setValue);
  connect(grid, &QTableWidget::currentCellChanged, this, [this] { KeepEntryInView(); });
  grid->viewport()->installEventFilter(this);
  PlaceFixedCellViews();
}

void TScheduleForm::PlaceFixedCellViews() {
  QTableWidget* grid = ScheduleStringGrid;
  const QRect area = grid->viewport()->geometry();
  const int width = std::min(grid->columnWidth(0), area.width());
  const int height = std::min(kRowHeight, area.height());
  TimeColumnView->setGeometry(area.x(), area.y(), width, area.height());
  HeaderRowView->setGeometry(area.x(), area.y(), area.width(), height);
  cornerView_->setGeometry(area.x(), area.y(), width, height);
  for (QTableView* view : {TimeColumnView, HeaderRowView, cornerView_}) view->raise();
  TimeColumnView->verticalScrollBar()->setValue(grid->verticalScrollBar()->value());
  HeaderRowView->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->value());
}

// The grid scrolls a new current entry into view, not knowing that the header row covers the
// top of that view.
void TScheduleForm::KeepEntryInView() {
  QTableWidget* grid = ScheduleStringGrid;
  const QModelIndex current = grid->currentIndex();
  if (!current.isValid()) return;
  const int hidden = kRowHeight - grid->visualRect(current).top();
  if (hidden > 0) grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() - hidden);
}

QString TScheduleForm::EntryText(int row) const {
  const QTableWidgetItem* item = ScheduleStringGrid->item(row, 1);
  return item ? item->text() : QString();
}

void TScheduleForm::SetEntryText(int row, const QString& text) {
  const QSignalBlocker fromCode(ScheduleStringGrid);
  if (QTableWidgetItem* item = EntryItem(row)) item->setText(text);
  ScheduleStringGrid->viewport()->update();
}

void TScheduleForm::CommitEditor() {
  QWidget* editor = editor_;
  if (!editor) return;
  auto* delegate = ScheduleStringGrid->itemDelegate();
  emit delegate->commitData(editor);
  emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

std::optional<std::pair<int, QString>> TScheduleForm::EditorEntry() const {
  const auto* line = qobject_cast<const QLineEdit*>(editor_);
  const QModelIndex index = ScheduleStringGrid->currentIndex();
  if (!line || !index.isValid() || index.column() != 1 || index.row() < 1 || index.row() >= kRows)
    return std::nullopt;
  return std::pair{index.row(), line->text()};
}

void TScheduleForm::SetReadOnly(bool readOnly) {
  if (readOnly) CommitEditor();
  ScheduleStringGrid->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                               : QAbstractItemView::DoubleClicked |
                                                     QAbstractItemView::EditKeyPressed |
                                                     QAbstractItemView::AnyKeyPressed);
  ScheduleMemo->setReadOnly(readOnly);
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
  if (watched == widget() && event->type() == QEvent::Resize) Guarded([this] { FormResize(); });
  // Events come while the grid is being made, before its views are there.
  if (cornerView_ && watched == ScheduleStringGrid->viewport() && event->type() == QEvent::Resize)
    Guarded([this] { PlaceFixedCellViews(); });
  return QMdiSubWindow::eventFilter(watched, event);
}

}  // namespace vel
