// The day windows: start-up state, edit marking, layout rules, pictures, the calendar's picks,
// and the text bridge between day records and widgets.
#include <QBuffer>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include "FakeHost.h"
#include "support/ScriptedDialogs.h"
#include "views/CalendarUnit.h"
#include "views/DiaryUnit.h"
#include "views/PictureUnit.h"
#include "views/ScheduleUnit.h"
#include "views/TextBridge.h"

using namespace vel;
using vel::test::FakeHost;
using vel::test::ScriptedDialogs;

namespace {

// A key typed as text, the way an input method or a keyboard layout delivers it.
void TypeText(QWidget* target, const QString& text) {
  // Key code 0 leaves only the text to act on. sendEvent delivers at once and straight to the
  // target, so the target needs no focus and the result can be checked on the next line.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

// Returns the complete file as bytes. BMP keeps every pixel exactly, JPEG does not, so colour
// checks after JPEG need a tolerance.
QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// One plain colour is enough where a test cares about the size of a picture and not its content.
QImage Filled(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  return image;
}

// A picture that JPEG cannot squeeze much, so that its scan is long.
QImage Noise(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  // A fixed seed gives the same pixels on every run, so a cut at half the file's length falls in
  // the same place each time.
  QRandomGenerator random(11);
  // The generator fills all 32 bits; the mask forces the top byte to 0xff, the opaque alpha that
  // RGB32 pixels are expected to carry.
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, random.generate() | 0xff000000);
  return image;
}

// Resizes a shown child window so that its client area gets the given size.
void ResizeClient(QMdiSubWindow& window, QSize client) {
  window.show();
  // A failed check here returns from this helper only: the failure is recorded, but the calling
  // test goes on.
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The frame is measured on the shown window, not assumed. If the window is 10 wider than its
  // widget, a client width of 536 needs a window width of 546.
  const QSize frame = window.size() - window.widget()->size();
  window.resize(client + frame);
  QCOMPARE(window.widget()->size(), client);
}

// Depends on the object name Qt gives the inner table of QCalendarWidget, and returns null if
// nothing has that name. Keys must be sent to this table, since it is what handles them inside the
// calendar.
QWidget* CalendarView(const TCalendarForm& form) {
  return form.MonthCalendar1->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
}

// Where the calendar shows a day of the month on display; only days 13 to 21 are never also
// shown for the month before or after.
QPoint CellOfDay(const TCalendarForm& form, int day) {
  // CalendarView looks the object up as a QTableView, so casting back down is valid.
  auto* view = static_cast<QTableView*>(CalendarView(form));
  const QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    for (int column = 0; column < model->columnCount(); ++column) {
      const QModelIndex index = model->index(row, column);
      if (model->data(index).toString() == QString::number(day))
        return view->visualRect(index).center();
    }
  }
  // A day that is not found gives the point (0, 0), so a click there would hit the top left cell
  // instead of failing.
  return {};
}

// Compared as a whole, so the CR LF between the two sentences is part of what is expected.
const QString kUnnamedQuestion = QStringLiteral(
    "日記は変更されていますが、日記の名前がついていません。\r\n名前を付けて保存しますか？");

}  // namespace

// Qt Test runs the private slots in turn. A slot ending in _data fills a table for the slot of the
// same name, which then runs once per row and reads its columns with QFETCH. Tests share no
// objects: each builds its own, with the host and the scripted dialogs declared before the form,
// so that both are in place while the form is created and destroyed.
class ViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void diaryStartsEmptyAndMarksEdits();
  void diaryRefusesWhatCp932CannotHold();
  void diaryMemoFollowsTheClientArea_data();
  void diaryMemoFollowsTheClientArea();
  void diaryTabMovesFocus();

  void scheduleGridTextsAndWidths();
  void scheduleAlignCell_data();
  void scheduleAlignCell();
  void scheduleMarksOnlyChangedValues();
  void scheduleResize_data();
  void scheduleResize();
  void scheduleTabLeavesGridAndMemo();
  void scheduleKeysStayOnEntries_data();
  void scheduleKeysStayOnEntries();
  void scheduleFixedCellsStayInView();

  void pictureLayoutAtTheBoundary_data();
  void pictureLayoutAtTheBoundary();
  void pictureSwitchesBetweenLayouts();
  void pictureWithoutDataOrOfUnknownKind();
  void damagedPictureIsReported_data();
  void damagedPictureIsReported();
  void jpegKeepsItsColours_data();
  void jpegKeepsItsColours();

  void calendarStartState();
  void calendarUnnamedDiaryQuestion_data();
  void calendarUnnamedDiaryQuestion();
  void calendarNamedDiaryAsksNothing();
  void calendarUserChangesArePicks_data();
  void calendarUserChangesArePicks();
  void calendarBadListItemIsAnError();
  void calendarCloseHides();

  void textBridgeConverts_data();
  void textBridgeConverts();
  void textBridgeKeepsUneditedBytes();
};

// Covers the state of a new diary window, then what sets the host's modified flag and what leaves
// it alone.
void ViewsTest::diaryStartsEmptyAndMarksEdits() {
  FakeHost host;
  ScriptedDialogs ui;
  TDiaryForm form;
  QCOMPARE(form.windowTitle(), QStringLiteral("今日の日記"));
  QVERIFY(form.WeatherEdit->text().isEmpty());
  QVERIFY(form.TemperatureEdit->text().isEmpty());
  QVERIFY(form.DayBookMemo->toPlainText().isEmpty());
  QCOMPARE(form.DayBookMemo->statusTip(),
           QStringLiteral("ここをクリックしてアクティブにして日記を記入"));

  // Typing in each control marks the day; moving the caret does not.
  for (QWidget* control :
       std::initializer_list<QWidget*>{form.WeatherEdit, form.TemperatureEdit, form.DayBookMemo}) {
    // Reset before every step, because creating the form and the step before may already have set
    // it.
    host.modified = false;
    TypeText(control, QStringLiteral("晴"));
    QVERIFY2(host.modified, qPrintable(control->objectName()));
    host.modified = false;
    QTest::keyClick(control, Qt::Key_Left);
    QTest::keyClick(control, Qt::Key_Home, Qt::ShiftModifier);
    QVERIFY2(!host.modified, qPrintable(control->objectName()));
    // Left has put the caret before the single character typed, so Shift+Home had nothing to
    // select and Delete removes that character, a real edit.
    QTest::keyClick(control, Qt::Key_Delete);
    QVERIFY2(host.modified, qPrintable(control->objectName()));
  }
  // Loading from code counts as a change too; the day transfer clears the flag afterwards.
  host.modified = false;
  LoadText(form.WeatherEdit, "\x89\xf5\x90\xb0");  // 快晴
  QVERIFY(host.modified);
  QCOMPARE(form.WeatherEdit->text(), QStringLiteral("快晴"));
  // Everything typed or loaded here exists in CP932, so nothing was refused with a beep.
  QCOMPARE(ui.beeps, 0);
}

void ViewsTest::diaryRefusesWhatCp932CannotHold() {
  FakeHost host;
  ScriptedDialogs ui;
  TDiaryForm form;
  host.modified = false;  // emptying the controls at creation counts as a change
  // U+1F600, a character with no CP932 code.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");

  TypeText(form.DayBookMemo, emoji);
  TypeText(form.WeatherEdit, emoji);
  // One beep for each refused character, one in the memo and one in the line edit.
  QCOMPARE(ui.beeps, 2);
  QVERIFY(form.DayBookMemo->toPlainText().isEmpty());
  QVERIFY(form.WeatherEdit->text().isEmpty());
  // A refused character leaves the text as it was and so must not mark the day.
  QVERIFY(!host.modified);

  // A paste with one bad character is refused whole; a clean one goes in.
  QApplication::clipboard()->setText(QStringLiteral("今日は") + emoji);
  QTest::keyClick(form.DayBookMemo, Qt::Key_V, Qt::ControlModifier);
  // The whole paste costs one beep, from 2 to 3, and even its three good characters stay out.
  QCOMPARE(ui.beeps, 3);
  QVERIFY(form.DayBookMemo->toPlainText().isEmpty());
  QApplication::clipboard()->setText(QStringLiteral("今日は①"));
  QTest::keyClick(form.DayBookMemo, Qt::Key_V, Qt::ControlModifier);
  // The circled digit is one of the vendor characters CP932 adds to Shift_JIS (bytes 87 40), so a
  // check against plain Shift_JIS would refuse it.
  QCOMPARE(form.DayBookMemo->toPlainText(), QStringLiteral("今日は①"));
  QCOMPARE(ui.beeps, 3);
}

// The memo starts at y 80 and takes the rest: 348 - 80 = 268 and 500 - 80 = 420. Below 80 the
// height stops at 0, so a client height of 50 gives 0 and not -30.
void ViewsTest::diaryMemoFollowsTheClientArea_data() {
  QTest::addColumn<QSize>("client");
  QTest::addColumn<QRect>("memo");
  QTest::newRow("design") << QSize(536, 348) << QRect(0, 80, 536, 268);
  QTest::newRow("wider") << QSize(800, 348) << QRect(0, 80, 800, 268);
  QTest::newRow("80 high") << QSize(536, 80) << QRect(0, 80, 536, 0);
  QTest::newRow("lower") << QSize(536, 50) << QRect(0, 80, 536, 0);
  QTest::newRow("grown again") << QSize(536, 500) << QRect(0, 80, 536, 420);
}

void ViewsTest::diaryMemoFollowsTheClientArea() {
  QFETCH(QSize, client);
  QFETCH(QRect, memo);
  FakeHost host;
  ScriptedDialogs ui;
  // Each row gets a new form, so no result depends on the size used in the row before.
  TDiaryForm form;
  ResizeClient(form, client);
  QCOMPARE(form.DayBookMemo->geometry(), memo);
  // The two line edits keep their place and size whatever the client area is.
  QCOMPARE(form.WeatherEdit->geometry(), QRect(8, 24, 121, 20));
  QCOMPARE(form.TemperatureEdit->geometry(), QRect(152, 24, 121, 20));
}

void ViewsTest::diaryTabMovesFocus() {
  FakeHost host;
  ScriptedDialogs ui;
  TDiaryForm form;
  form.show();
  // Qt reports a focus widget only while one of the program's windows is active, so the checks
  // must wait for that.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  form.DayBookMemo->setFocus();
  QTest::keyClick(form.DayBookMemo, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.WeatherEdit);
  QTest::keyClick(form.WeatherEdit, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.TemperatureEdit);
  // Two steps back: from the temperature to the weather, then from the weather to the memo.
  QTest::keyClick(form.TemperatureEdit, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(form.WeatherEdit, Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), form.DayBookMemo);
  // The memo is a multi-line editor that could take Tab as a character; empty text shows that the
  // key only moved the focus.
  QVERIFY(form.DayBookMemo->toPlainText().isEmpty());
  QVERIFY(form.WeatherEdit->text().isEmpty());
}

// Pins the grid's fixed texts, sizes and flags. Row 0 and column 0 are ordinary cells playing the
// part of headers, which is why Qt's own headers must be hidden.
void ViewsTest::scheduleGridTextsAndWidths() {
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  QTableWidget* grid = form.ScheduleStringGrid;
  QCOMPARE(form.windowTitle(), QStringLiteral("今日の予定"));
  QCOMPARE(grid->rowCount(), 12);
  QCOMPARE(grid->columnCount(), 2);
  // The time column is at least the design's 64 pixels and wide enough for its labels, in the
  // grid and in the view that keeps it in sight.
  QVERIFY(grid->columnWidth(0) >= 64);
  const QFontMetrics metrics(grid->font());
  // Strictly less, so that at least one pixel is left beside the widest label.
  for (int r = 0; r < 12; ++r)
    QVERIFY2(metrics.horizontalAdvance(grid->item(r, 0)->text()) < grid->columnWidth(0),
             qPrintable(grid->item(r, 0)->text()));
  QCOMPARE(form.TimeColumnView->columnWidth(0), grid->columnWidth(0));
  QCOMPARE(grid->columnWidth(1), 512);
  QCOMPARE(grid->rowHeight(5), 20);
  QVERIFY(grid->horizontalHeader()->isHidden());
  QVERIFY(grid->verticalHeader()->isHidden());
  QCOMPARE(grid->item(0, 0)->text(), QString(3, ' ') + QStringLiteral("時間"));
  // 44 spaces centre the title by the rule AlignCell follows: the two characters take 4 bytes, and
  // (92 - 4) / 2 = 44.
  QCOMPARE(grid->item(0, 1)->text(), QString(44, ' ') + QStringLiteral("記事"));
  // Six spaces before a one-digit hour and five before a two-digit one make every label ten
  // characters long, so the hours line up on the right.
  QCOMPARE(grid->item(1, 0)->text(), QStringLiteral("      8:00"));
  QCOMPARE(grid->item(2, 0)->text(), QStringLiteral("      9:00"));
  // Row r shows the hour r + 7: row 3 is 10:00 and row 11 is 18:00.
  for (int r = 3; r <= 11; ++r)
    QCOMPARE(grid->item(r, 0)->text(), QStringLiteral("     %1:00").arg(r + 7));
  // Labels are not editable; entries are, and start empty.
  QVERIFY(!(grid->item(0, 1)->flags() & Qt::ItemIsEditable));
  QVERIFY(!(grid->item(4, 0)->flags() & Qt::ItemIsEditable));
  for (int r = 1; r <= 11; ++r) {
    QVERIFY(form.EntryText(r).isEmpty());
    QVERIFY(grid->item(r, 1)->flags() & Qt::ItemIsEditable);
  }
  QVERIFY(form.ScheduleMemo->toPlainText().isEmpty());
  form.SetEntryText(11, QStringLiteral("会議"));
  QCOMPARE(form.EntryText(11), QStringLiteral("会議"));
  // Only rows 1 to 11 hold entries; the header row and the row past the end give null instead of
  // an item.
  QVERIFY(form.EntryItem(0) == nullptr);
  QVERIFY(form.EntryItem(12) == nullptr);
}

void ViewsTest::scheduleAlignCell_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("expected");
  // Column 1 holds 93 half-width characters: k = 92 - bytes.
  QTest::newRow("left") << "abc" << 1 << "abc";
  // Centring adds half of k, rounded down: k = 92 - 3 = 89, and 89 / 2 = 44 spaces.
  QTest::newRow("centre") << "abc" << 2 << QString(44, ' ') + "abc";
  // Flush right adds the whole of k, here 89 spaces.
  QTest::newRow("right") << "abc" << 3 << QString(89, ' ') + "abc";
  // Width is counted in CP932 bytes: two characters take 4 bytes, so k = 88.
  QTest::newRow("full width counts two") << "予定" << 3 << QString(88, ' ') + "予定";
  // k would be -8; the text then gets no spaces and is not cut either.
  QTest::newRow("longer than the column") << QString(100, 'x') << 3 << QString(100, 'x');
  // The boundary: 92 bytes leave k = 0, so centring adds nothing.
  QTest::newRow("exactly filling") << QString(92, 'x') << 2 << QString(92, 'x');
  // A mode other than 1, 2 or 3 empties the cell.
  QTest::newRow("unknown mode") << "abc" << 4 << "";
}

void ViewsTest::scheduleAlignCell() {
  QFETCH(QString, text);
  QFETCH(int, mode);
  QFETCH(QString, expected);
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  form.SetEntryText(5, text);
  // The column comes first and the row second, the reverse of the grid's own item(row, column).
  form.AlignCell(1, 5, mode);
  QCOMPARE(form.EntryText(5), expected);
}

// Four ways to touch the day, told apart by the modified flag: moving about, typing in a cell,
// committing the editor, and setting values from code.
void ViewsTest::scheduleMarksOnlyChangedValues() {
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTableWidget* grid = form.ScheduleStringGrid;

  // Moving about changes no cell and marks nothing: arrow keys, a lone Alt.
  host.modified = false;
  QTest::keyClick(grid, Qt::Key_Down);
  QTest::keyClick(grid, Qt::Key_Alt);
  QVERIFY(!host.modified);

  // Keys typed into an open cell editor mark it too; characters CP932 cannot hold are refused.
  grid->editItem(grid->item(3, 1));
  // The line edit exists only while a cell is being edited; the grid creates it as a child of its
  // viewport.
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  QVERIFY(editor);
  // Reset after the editor has opened, so that the next check sees the typing alone.
  host.modified = false;
  TypeText(editor, QStringLiteral("会"));
  QVERIFY(host.modified);
  TypeText(editor, QString::fromUtf8("\xF0\x9F\x98\x80"));
  QCOMPARE(ui.beeps, 1);
  QCOMPARE(editor->text(), QStringLiteral("会"));
  // Taking the editor's text into the cell, as every command that reads the day does, is an
  // edit too.
  host.modified = false;
  form.CommitEditor();
  QCOMPARE(form.EntryText(3), QStringLiteral("会"));
  QVERIFY(host.modified);
  // A closed editor may be deleted only when events next run, so a hidden leftover is accepted.
  QVERIFY(!grid->viewport()->findChild<QLineEdit*>() ||
          !grid->viewport()->findChild<QLineEdit*>()->isVisible());

  host.modified = false;
  // Unlike a grid entry, the memo marks the day also when its text is set from code.
  form.ScheduleMemo->setPlainText(QStringLiteral("メモ"));
  QVERIFY(host.modified);

  // Setting an entry from code is not a key press.
  host.modified = false;
  form.SetEntryText(2, QStringLiteral("x"));
  QVERIFY(!host.modified);
}

// The memo starts at y 259 and never gets lower than 89: 348 - 259 = 89, 349 gives 90 and 500
// gives 241. A client height of 200 would give -59 and so stays at 89.
void ViewsTest::scheduleResize_data() {
  QTest::addColumn<QSize>("client");
  QTest::addColumn<int>("memoHeight");
  QTest::newRow("design") << QSize(536, 348) << 89;
  QTest::newRow("lower") << QSize(536, 200) << 89;
  QTest::newRow("one higher") << QSize(536, 349) << 90;
  QTest::newRow("500") << QSize(700, 500) << 241;
  QTest::newRow("narrow") << QSize(300, 400) << 141;
}

void ViewsTest::scheduleResize() {
  QFETCH(QSize, client);
  QFETCH(int, memoHeight);
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  ResizeClient(form, client);
  // Only the width follows the client area; the grid's height is fixed at 233.
  QCOMPARE(form.ScheduleStringGrid->geometry(), QRect(0, 0, client.width(), 233));
  QCOMPARE(form.ScheduleMemo->geometry(), QRect(0, 259, client.width(), memoHeight));
  // The entry column does not shrink with the window, so a narrow window scrolls sideways.
  QCOMPARE(form.ScheduleStringGrid->columnWidth(1), 512);
}

// Tab has to leave both controls, though by default a grid moves to the next cell and a text
// editor inserts a tab character.
void ViewsTest::scheduleTabLeavesGridAndMemo() {
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QTableWidget* grid = form.ScheduleStringGrid;
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.ScheduleMemo);
  QTest::keyClick(form.ScheduleMemo, Qt::Key_Tab);
  QVERIFY(form.ScheduleMemo->toPlainText().isEmpty());
  QVERIFY(QApplication::focusWidget() != form.ScheduleMemo);

  // From an open cell: what was typed is kept, the editor closes and the memo has the focus.
  grid->setFocus();
  grid->setCurrentCell(3, 1);
  // A letter typed on the current cell opens its editor and becomes its first character.
  QTest::keyClick(grid, Qt::Key_A);
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  QVERIFY(editor);
  // Typing has already set the flag; clearing it here makes the last check prove that Tab's commit
  // sets it again.
  host.modified = false;
  QTest::keyClick(editor, Qt::Key_Tab);
  QCOMPARE(form.EntryText(3), QStringLiteral("a"));
  QCOMPARE(QApplication::focusWidget(), form.ScheduleMemo);
  // Tab did not also carry the selection on to another cell.
  QCOMPARE(grid->currentRow(), 3);
  QVERIFY(host.modified);
}

// Keys must stay within rows 1 to 11 of column 1: Ctrl+Home stops at row 1 and not on the header
// row 0, and Left does not enter the time column. Key and modifiers travel as int and are
// converted back in the test.
void ViewsTest::scheduleKeysStayOnEntries_data() {
  QTest::addColumn<int>("fromRow");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<int>("row");
  QTest::newRow("up from the first") << 1 << int(Qt::Key_Up) << 0 << 1;
  QTest::newRow("left") << 5 << int(Qt::Key_Left) << 0 << 5;
  QTest::newRow("home") << 5 << int(Qt::Key_Home) << 0 << 5;
  QTest::newRow("ctrl+home") << 5 << int(Qt::Key_Home) << int(Qt::ControlModifier) << 1;
  QTest::newRow("page up") << 11 << int(Qt::Key_PageUp) << 0 << 1;
  QTest::newRow("page down") << 1 << int(Qt::Key_PageDown) << 0 << 11;
  QTest::newRow("ctrl+end") << 1 << int(Qt::Key_End) << int(Qt::ControlModifier) << 11;
}

void ViewsTest::scheduleKeysStayOnEntries() {
  QFETCH(int, fromRow);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(int, row);
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QTableWidget* grid = form.ScheduleStringGrid;
  // Starts in the entry column, so the column check below shows whether a key escaped to the
  // labels.
  grid->setCurrentCell(fromRow, 1);
  QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(grid->currentRow(), row);
  QCOMPARE(grid->currentColumn(), 1);
  // The entry is never under the header row.
  QVERIFY(grid->visualItemRect(grid->currentItem()).top() >= 20);
}

// The labels are kept in sight by two extra views laid over the scrolling grid, so their place,
// scroll position and clicks must all agree with it.
void ViewsTest::scheduleFixedCellsStayInView() {
  FakeHost host;
  ScriptedDialogs ui;
  TScheduleForm form;
  // Small enough to scroll both ways: the columns need at least 64 + 512 = 576 pixels, and the 12
  // rows of 20 need 240 where the grid is 233 high.
  ResizeClient(form, QSize(300, 348));
  QTableWidget* grid = form.ScheduleStringGrid;
  const QRect area = grid->viewport()->geometry();
  grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
  grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
  // Unscrolled, y 30 lies in row 1, so a higher row proves that the grid has scrolled; the next
  // line does the same for the columns.
  QVERIFY(grid->rowAt(30) > 1);
  QVERIFY(grid->columnAt(5) == 1);

  // The header view covers the top 20 pixels of the viewport, the height of one row, over its full
  // width.
  QCOMPARE(form.HeaderRowView->geometry(), QRect(area.topLeft(), QSize(area.width(), 20)));
  QCOMPARE(form.TimeColumnView->geometry(),
           QRect(area.topLeft(), QSize(grid->columnWidth(0), area.height())));
  // Each shows its cells lined up with the grid's scrolled ones.
  const QModelIndex header = form.HeaderRowView->indexAt(QPoint(100, 5));
  // The grid's own row 0 has scrolled away; the overlay still shows it, with its columns shifted
  // along with the grid.
  QCOMPARE(header.row(), 0);
  QCOMPARE(header.column(), grid->columnAt(100));
  const QModelIndex time = form.TimeColumnView->indexAt(QPoint(5, 30));
  QCOMPARE(time.column(), 0);
  QCOMPARE(time.row(), grid->rowAt(30));
  QVERIFY(form.HeaderRowView->isVisible() && form.TimeColumnView->isVisible());

  // A click on a time label makes no fixed cell current.
  grid->setCurrentCell(4, 1);
  // Without the overlays passing nothing on, this click would select a cell of column 0 and the
  // next one a cell of row 0.
  QTest::mouseClick(form.TimeColumnView->viewport(), Qt::LeftButton, {}, QPoint(5, 30));
  QTest::mouseClick(form.HeaderRowView->viewport(), Qt::LeftButton, {}, QPoint(100, 5));
  QCOMPARE(grid->currentRow(), 4);
  QCOMPARE(grid->currentColumn(), 1);
}

// The kind tells the record's format, 1 for BMP and 2 for JPEG. The extras are added to the client
// size: equal still fits, and one pixel more in either direction does not.
void ViewsTest::pictureLayoutAtTheBoundary_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("extraWidth");
  QTest::addColumn<int>("extraHeight");
  QTest::addColumn<bool>("fits");
  QTest::newRow("BMP exactly the client size") << "BMP" << 1 << 0 << 0 << true;
  QTest::newRow("BMP one wider") << "BMP" << 1 << 1 << 0 << false;
  QTest::newRow("BMP one higher") << "BMP" << 1 << 0 << 1 << false;
  QTest::newRow("JPEG exactly the client size") << "JPEG" << 2 << 0 << 0 << true;
  QTest::newRow("JPEG one wider") << "JPEG" << 2 << 1 << 0 << false;
}

void ViewsTest::pictureLayoutAtTheBoundary() {
  QFETCH(QString, format);
  QFETCH(int, kind);
  QFETCH(int, extraWidth);
  QFETCH(int, extraHeight);
  QFETCH(bool, fits);
  ScriptedDialogs ui;
  TPictureForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QColor buttonFace = form.BackgroundColour();
  // The checks below tell the two layouts apart by colour, which works only if the normal
  // background is not black itself.
  QVERIFY(buttonFace != QColor(Qt::black));

  // Taken from the shown form, because the boundary depends on its real client size.
  const QSize size = form.ClientSize() + QSize(extraWidth, extraHeight);
  const QByteArray bytes = Encoded(Filled(size), qPrintable(format));
  TDayBook book;
  book.SetImage(bytes.constData(), bytes.size(), kind);
  form.ShowDayPicture(book);

  QVERIFY(form.HasPicture());
  QCOMPARE(form.Image1->pixmap().size(), size);  // never scaled
  QCOMPARE(form.CentredOnBlack(), fits);
  QCOMPARE(form.BackgroundColour(), fits ? QColor(Qt::black) : buttonFace);
  // A resizable content widget fills the scroll area, which lets a small picture be centred;
  // otherwise it keeps the picture's size and the area scrolls.
  QCOMPARE(form.ScrollArea->widgetResizable(), fits);
  if (!fits) QCOMPARE(form.Image1->geometry().topLeft(), QPoint(0, 0));
  QCOMPARE(book.ImageSize(), bytes.size());  // the record's bytes stay as they were
}

// Goes from one layout to the other and back on the same form, to show that nothing of the earlier
// layout is left behind.
void ViewsTest::pictureSwitchesBetweenLayouts() {
  ScriptedDialogs ui;
  TPictureForm form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QColor buttonFace = form.BackgroundColour();
  // The record lives only inside the lambda, so the checks after each call run when it is already
  // gone.
  auto show = [&form](QSize size) {
    const QByteArray bytes = Encoded(Filled(size), "BMP");
    TDayBook book;
    book.SetImage(bytes.constData(), bytes.size(), 1);
    form.ShowDayPicture(book);
  };
  show(QSize(10, 10));
  QVERIFY(form.CentredOnBlack());
  show(QSize(2000, 10));
  QVERIFY(!form.CentredOnBlack());
  QCOMPARE(form.BackgroundColour(), buttonFace);
  show(QSize(10, 10));
  QVERIFY(form.CentredOnBlack());
  QCOMPARE(form.BackgroundColour(), QColor(Qt::black));
  form.ClearPicture();
  QVERIFY(!form.HasPicture());
  // Clearing also takes back the black background of the last fitting picture.
  QCOMPARE(form.BackgroundColour(), buttonFace);
}

// Both cases end without a picture, and the background tells them apart: a record without an image
// leaves it alone, an unknown kind turns it black.
void ViewsTest::pictureWithoutDataOrOfUnknownKind() {
  ScriptedDialogs ui;
  TPictureForm form;
  QCOMPARE(form.windowTitle(), QStringLiteral("画像"));
  const QColor buttonFace = form.BackgroundColour();
  TDayBook none;
  form.ShowDayPicture(none);
  QVERIFY(!form.HasPicture());
  QCOMPARE(form.BackgroundColour(), buttonFace);

  // An unknown kind shows nothing, yet the empty bitmap counts as fitting.
  const QByteArray bytes = Encoded(Filled(QSize(4, 4)), "BMP");
  TDayBook odd;
  odd.SetImage(bytes.constData(), bytes.size(), 7);
  form.ShowDayPicture(odd);
  QVERIFY(!form.HasPicture());
  QCOMPARE(form.BackgroundColour(), QColor(Qt::black));
}

// Damaged BMP data gives the same message in every case; for JPEG the number in the message
// depends on the damage.
void ViewsTest::damagedPictureIsReported_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("message");
  const QByteArray bmp = Encoded(Filled(QSize(40, 40)), "BMP");
  const QByteArray jpeg = Encoded(Filled(QSize(40, 40)), "JPEG");
  const QString bad = QStringLiteral("ビットマップイメージが不正です");
  const QString badJpeg = QStringLiteral("JPEG エラー #53");
  // A BMP file opens with 14 + 40 bytes of headers, so 30 bytes end inside the second. The cut to
  // 100 bytes further down keeps both whole and leaves 46 bytes of pixels.
  QTest::newRow("BMP header only") << bmp.left(30) << 1 << bad;
  QTest::newRow("BMP garbage") << QByteArray("BMxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx") << 1
                               << bad;
  // The record's kind chooses the decoder, not the content: a sound JPEG marked as kind 1 fails as
  // a bitmap.
  QTest::newRow("JPEG given as BMP") << jpeg << 1 << bad;
  QTest::newRow("JPEG garbage") << QByteArray("not a jpeg at all") << 2 << badJpeg;
  QTest::newRow("JPEG cut after its header")
      << jpeg.left(20) << 2 << QStringLiteral("JPEG エラー #120");
  // Cut or damaged inside the pixel data, with the headers whole (Qt alone shows these).
  QTest::newRow("BMP cut to 100 bytes")
      << Encoded(Filled(QSize(800, 600)), "BMP").left(100) << 1 << bad;
  // The scan of a noisy picture is much longer than the headers before it, so half the file's
  // length lies inside the scan.
  const QByteArray photo = Encoded(Noise(QSize(64, 64)), "JPEG");
  QTest::newRow("JPEG cut in its scan")
      << photo.left(photo.size() / 2) << 2 << QStringLiteral("JPEG エラー #120");
  QByteArray marked = photo;
  // FF D9 is the JPEG end-of-image marker. It overwrites two bytes, so the file keeps its length
  // but its picture ends early.
  marked.replace(photo.size() / 2, 2, QByteArray("\xFF\xD9", 2));
  QTest::newRow("JPEG ended inside its scan") << marked << 2 << QStringLiteral("JPEG エラー #117");
}

void ViewsTest::damagedPictureIsReported() {
  QFETCH(QByteArray, bytes);
  QFETCH(int, kind);
  QFETCH(QString, message);
  ScriptedDialogs ui;
  TPictureForm form;
  // Read before the good picture is shown, since a picture that fits turns the background black.
  const QColor buttonFace = form.BackgroundColour();
  const QByteArray good = Encoded(Filled(QSize(5, 5)), "BMP");
  TDayBook before;
  before.SetImage(good.constData(), good.size(), 1);
  // A sound picture is on display first, so that the empty window afterwards proves the failure
  // removed it.
  form.ShowDayPicture(before);

  TDayBook book;
  book.SetImage(bytes.constData(), bytes.size(), kind);
  // The general error display shows the decoder's message; the window is left empty.
  QVERIFY(!RunGuarded([&] { form.ShowDayPicture(book); }));
  // The whole list is compared, so a second message for the same failure would show up too.
  QCOMPARE(ui.Messages(), std::vector<std::string>{message.toStdString()});
  QCOMPARE(ui.events.front().kind, MessageKind::Error);
  QVERIFY(!form.HasPicture());
  QCOMPARE(form.BackgroundColour(), buttonFace);
}

// A JPEG is decoded straight into the bitmap's pixels: colour and grey pictures keep their
// colours (channels in their places, grey spread to all three).
void ViewsTest::jpegKeepsItsColours_data() {
  QTest::addColumn<QImage>("picture");
  QTest::addColumn<QColor>("colour");
  QImage orange(48, 32, QImage::Format_RGB32);
  // Three clearly different channel values: with red and blue swapped, 240 and 16 would change
  // places and fail the check.
  orange.fill(QColor(240, 120, 16));
  // One channel per pixel, so the decoder has to fill red, green and blue from the same value.
  QImage grey(48, 32, QImage::Format_Grayscale8);
  grey.fill(QColor(96, 96, 96));
  QTest::newRow("colour") << orange << QColor(240, 120, 16);
  QTest::newRow("grey") << grey << QColor(96, 96, 96);
}

void ViewsTest::jpegKeepsItsColours() {
  QFETCH(QImage, picture);
  QFETCH(QColor, colour);
  ScriptedDialogs ui;
  TPictureForm form;
  const QByteArray bytes = Encoded(picture, "JPEG");
  TDayBook book;
  book.SetImage(bytes.constData(), bytes.size(), 2);
  form.ShowDayPicture(book);
  const QImage shown = form.Image1->pixmap().toImage();
  QCOMPARE(shown.size(), picture.size());
  // The middle of the 48 by 32 picture.
  const QColor centre = shown.pixelColor(24, 16);
  // JPEG is lossy: a few steps either way.
  QVERIFY2(std::abs(centre.red() - colour.red()) <= 4 &&
               std::abs(centre.green() - colour.green()) <= 4 &&
               std::abs(centre.blue() - colour.blue()) <= 4 && centre.alpha() == 255,
           qPrintable(centre.name()));
}

void ViewsTest::calendarStartState() {
  FakeHost host;
  ScriptedDialogs ui;
  // Set before the form exists, so that the check below shows that creating the calendar clears
  // the flag.
  host.modified = true;
  TCalendarForm form;
  QCOMPARE(form.windowTitle(), QStringLiteral("カレンダー"));
  QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
  QVERIFY(form.isVisible());
  QCOMPARE(form.Date(), QDate::currentDate());
  QCOMPARE(form.DiaryComboBox->currentIndex(), -1);
  QVERIFY(!form.DiaryComboBox->isEditable());
  QVERIFY(!form.PassWordCheckBox->isChecked());
  QVERIFY(!host.modified);
  QCOMPARE(host.switches, 0);
  QVERIFY(ui.events.empty());

  // Setting the date or the list from code runs no pick handler.
  form.SetDate(QDate(2001, 2, 3));
  form.SetDateList("2000/01/02\r\n2001/02/03\r\n");
  // The line break after the last date adds no empty third item.
  QCOMPARE(form.DiaryComboBox->count(), 2);
  QCOMPARE(form.DiaryComboBox->itemText(1), QStringLiteral("2001/02/03"));
  // The second item equals the date on display, yet it is not chosen: the list shows a choice only
  // after a pick from it.
  QCOMPARE(form.DiaryComboBox->currentIndex(), -1);
  QCOMPARE(host.switches, 0);
}

// Yes withdraws the pick for save as; Escape or the close button (Cancel) withdraws it and
// keeps the edits; only No lets them go.
void ViewsTest::calendarUnnamedDiaryQuestion_data() {
  QTest::addColumn<bool>("inList");
  QTest::addColumn<int>("answer");
  // Two places to pick from and three answers make six rows.
  for (const bool inList : {false, true}) {
    const char* where = inList ? "list" : "calendar";
    QTest::addRow("%s, Yes", where) << inList << int(Answer::Yes);
    QTest::addRow("%s, No", where) << inList << int(Answer::No);
    QTest::addRow("%s, Escape", where) << inList << int(Answer::Cancel);
  }
}

void ViewsTest::calendarUnnamedDiaryQuestion() {
  QFETCH(bool, inList);
  QFETCH(int, answer);
  // Yes and Cancel lead to the same checks here, because the form leaves the saving to others.
  const bool withdrawn = Answer(answer) != Answer::No;
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm form;
  const QDate current(2020, 1, 1);
  host.current = current;
  form.SetDate(current);
  form.SetDateList("2020/01/01\r\n2020/01/15\r\n2020/02/29\r\n");
  // An earlier choice in the list, made while nothing was edited.
  form.DiaryComboBox->setCurrentIndex(0);
  // Qt emits activated only for a user's choice and not for setCurrentIndex, so the test sends it
  // by hand; without it no pick would run.
  emit form.DiaryComboBox->activated(0);
  // Nothing was modified yet, so this pick switched without asking. The counts below start from 1.
  QCOMPARE(host.switches, 1);
  // For the calendar cases the list begins without a choice, which is why index -1 is expected
  // there later.
  if (!inList) form.ClearListChoice();

  host.modified = true;
  ui.Reply(Answer(answer));
  // In the calendar the Right key moves one day on, from 1 to 2 January 2020.
  const QDate picked = inList ? QDate(2020, 2, 29) : current.addDays(1);
  if (inList) {
    // The list already shows item 2 when the handler runs, so withdrawing the pick has to put item
    // 0 back.
    form.DiaryComboBox->setCurrentIndex(2);
    emit form.DiaryComboBox->activated(2);
  } else {
    QTest::keyClick(CalendarView(form), Qt::Key_Right);
  }

  QVERIFY(ui.ScriptDone());
  // A single event: the question is not asked again while the date or the list is being put back.
  QCOMPARE(ui.events.size(), size_t(1));
  QCOMPARE(ui.events[0].kind, MessageKind::Warning);
  QCOMPARE(ui.events[0].buttons, Buttons::YesNoCancel);
  QVERIFY(ui.events[0].beepBefore);
  QCOMPARE(QString::fromStdString(ui.events[0].text), kUnnamedQuestion);
  if (withdrawn) {
    // Withdrawn: the day and its edits stay.
    QCOMPARE(host.switches, 1);
    // ClearViews must not run, as it would throw away the edits that are being kept.
    QCOMPARE(host.clears, 0);
    QVERIFY(host.modified);
    QCOMPARE(form.Date(), current);
    QCOMPARE(form.DiaryComboBox->currentIndex(), inList ? 0 : -1);
  } else {
    // Answering No empties the views once, drops the modified flag and then makes the second
    // switch.
    QCOMPARE(host.clears, 1);
    QVERIFY(!host.modified);
    QCOMPARE(host.switches, 2);
    QCOMPARE(form.Date(), picked);
    // A pick from the list keeps its item chosen; a pick in the calendar leaves the list without
    // one.
    QCOMPARE(form.DiaryComboBox->currentIndex(), inList ? 2 : -1);
  }
}

// With an archive name set, a modified day is no reason to ask: the switch goes straight ahead.
void ViewsTest::calendarNamedDiaryAsksNothing() {
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm form;
  host.archive = "/tmp/diary.VEL";
  host.modified = true;
  form.SetDateList("2020/01/15\r\n");
  form.DiaryComboBox->setCurrentIndex(0);
  emit form.DiaryComboBox->activated(0);
  QCOMPARE(form.Date(), QDate(2020, 1, 15));
  // Picking the date already shown runs the handler all the same, and clears the list.
  emit form.MonthCalendar1->clicked(form.Date());
  QCOMPARE(form.DiaryComboBox->currentIndex(), -1);
  // One switch for the list and one for the click, although the click did not change the date.
  QCOMPARE(host.switches, 2);
  // The calendar leaves the flag alone here; only the No answer to the question clears it.
  QVERIFY(host.modified);
  QVERIFY(ui.events.empty());
}

// Every way the user moves the calendar's date is one pick: the day switch runs once, for
// the date now shown, and the list shows no item. The month buttons and the year only turn
// the page: the date, and the day shown with it, stay.
void ViewsTest::calendarUserChangesArePicks_data() {
  // A key of 0 means that the row uses its action instead.
  QTest::addColumn<int>("key");         // a key pressed in the calendar, or
  QTest::addColumn<QString>("action");  // a month button, or "click N" on day N
  QTest::addColumn<QDate>("picked");
  // All rows start from 15 January 2020: Right gives the 16th, Up goes back a week to the 8th, and
  // PageDown keeps the day and moves to February.
  QTest::newRow("Right") << int(Qt::Key_Right) << "" << QDate(2020, 1, 16);
  QTest::newRow("Up") << int(Qt::Key_Up) << "" << QDate(2020, 1, 8);
  QTest::newRow("PageDown") << int(Qt::Key_PageDown) << "" << QDate(2020, 2, 15);
  QTest::newRow("Home") << int(Qt::Key_Home) << "" << QDate(2020, 1, 1);
  QTest::newRow("End") << int(Qt::Key_End) << "" << QDate(2020, 1, 31);
  QTest::newRow("next month") << 0 << "qt_calendar_nextmonth" << QDate(2020, 1, 15);
  QTest::newRow("previous month") << 0 << "qt_calendar_prevmonth" << QDate(2020, 1, 15);
  QTest::newRow("year") << 0 << "year 2021" << QDate(2020, 1, 15);
  QTest::newRow("click another day") << 0 << "click 20" << QDate(2020, 1, 20);
  QTest::newRow("click the day shown") << 0 << "click 15" << QDate(2020, 1, 15);
}

void ViewsTest::calendarUserChangesArePicks() {
  QFETCH(int, key);
  QFETCH(QString, action);
  QFETCH(QDate, picked);
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm form;
  // The fake host writes the date of the global calendar into its call log, so the form under test
  // has to be that calendar.
  CalendarForm = &form;
  // A failed check returns early from the test; the guard still clears the pointer, which would
  // otherwise outlive the form and be read by a later SwitchDay.
  const auto forget = qScopeGuard([] { CalendarForm = nullptr; });
  form.SetDate(QDate(2020, 1, 15));
  form.SetDateList("2020/01/15\r\n");
  form.DiaryComboBox->setCurrentIndex(0);
  emit form.DiaryComboBox->activated(0);
  // Drops the switch made by the set-up pick. Item 0 stays chosen, so index -1 at the end proves
  // that the user's action cleared it.
  host.calls.clear();
  QWidget* view = CalendarView(form);
  if (key) {
    QTest::keyClick(view, Qt::Key(key));
  } else if (action.startsWith(QLatin1String("click "))) {
    // The cell's position is relative to the viewport, so the click goes there and not to the
    // table. The number follows the 6 characters of the action's prefix.
    QTest::mouseClick(static_cast<QTableView*>(view)->viewport(), Qt::LeftButton, {},
                      CellOfDay(form, action.mid(6).toInt()));
  } else if (action.startsWith(QLatin1String("year "))) {
    // The year is a button until it is clicked; the spin box then takes its place, and Return ends
    // the edit.
    QTest::mouseClick(form.MonthCalendar1->findChild<QToolButton*>("qt_calendar_yearbutton"),
                      Qt::LeftButton);
    auto* year = form.MonthCalendar1->findChild<QSpinBox*>("qt_calendar_yearedit");
    year->setValue(action.mid(5).toInt());
    QTest::keyClick(year, Qt::Key_Return);
  } else {
    // In the remaining rows the action is itself the object name of a month button.
    QTest::mouseClick(form.MonthCalendar1->findChild<QToolButton*>(action), Qt::LeftButton);
  }
  QCOMPARE(form.Date(), picked);
  if (key || action.startsWith(QLatin1String("click "))) {
    // Comparing the whole list proves a single call, and the date in it shows that the calendar
    // had already moved when the switch ran.
    QCOMPARE(host.calls, QStringList{"SwitchDay " + picked.toString("yyyy/MM/dd")});
    QCOMPARE(form.DiaryComboBox->currentIndex(), -1);
  } else {
    QVERIFY(host.calls.isEmpty());
  }
  QVERIFY(ui.events.empty());
}

// Month 13 and day 40 make an item that cannot be read as a date: the user gets one error message
// and no day is switched.
void ViewsTest::calendarBadListItemIsAnError() {
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm form;
  form.SetDateList("2020/01/15\r\n2020/13/40\r\n");
  form.DiaryComboBox->setCurrentIndex(1);
  emit form.DiaryComboBox->activated(1);
  QCOMPARE(ui.Messages(), std::vector<std::string>{"'2020/13/40' は日付ではありません"});
  QCOMPARE(ui.events[0].kind, MessageKind::Error);
  QCOMPARE(host.switches, 0);
  // Months and days of a single digit are read as well.
  QCOMPARE(DateOfListItem(QStringLiteral("2000/1/2")), QDate(2000, 1, 2));
}

void ViewsTest::calendarCloseHides() {
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm form;
  form.PassWordCheckBox->setChecked(true);
  // close returns false when the window refuses the close event; it is then only hidden, and its
  // state, such as the ticked box, is still there when it is shown again.
  QVERIFY(!form.close());
  QVERIFY(form.isHidden());
  QVERIFY(form.PassWordCheckBox->isChecked());
  form.show();
  QVERIFY(form.isVisible());
}

void ViewsTest::textBridgeConverts_data() {
  QTest::addColumn<QByteArray>("cp932");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty") << QByteArray() << QString();
  // Records end lines with CR LF, widgets with a bare LF.
  QTest::newRow("lines") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
  QTest::newRow("kana") << QByteArray("\x82\xa0\x82\xa2") << QStringLiteral("あい");
  QTest::newRow("NEC extension") << QByteArray("\x87\x40") << QStringLiteral("①");
  // Half-width kana take a single byte, unlike the two-byte characters above.
  QTest::newRow("half-width kana") << QByteArray("\xb1") << QStringLiteral("ｱ");
}

// Every row is checked in both directions, so a row added here has to survive the round trip byte
// for byte.
void ViewsTest::textBridgeConverts() {
  QFETCH(QByteArray, cp932);
  QFETCH(QString, shown);
  const std::string bytes = cp932.toStdString();
  QCOMPARE(ToWidgetText(bytes), shown);
  QCOMPARE(FromWidgetText(shown), bytes);
}

void ViewsTest::textBridgeKeepsUneditedBytes() {
  // A trail byte out of range, then a byte that is no character at all.
  const std::string broken(
      "ok\x82\xff"
      "\r\n",
      6);
  // The bytes 82 and FF each become one U+FFFD, so the shown text no longer tells what they were.
  QCOMPARE(ToWidgetText(broken), QString::fromUtf8("ok\xEF\xBF\xBD\xEF\xBF\xBD\n"));

  QLineEdit edit;
  QPlainTextEdit memo;
  QTableWidgetItem item;
  LoadText(&edit, broken);
  LoadText(&memo, broken);
  LoadText(&item, broken);
  // The loaded bytes come back exactly, though the text on show could not reproduce them. Merely
  // opening and saving a day therefore does not alter characters that cannot be displayed.
  QCOMPARE(RecordText(&edit), broken);
  QCOMPARE(RecordText(&memo), broken);
  QCOMPARE(RecordText(&item), broken);

  // Once edited, the text shown is what is stored.
  memo.appendPlainText(QStringLiteral("追記"));
  item.setText(QStringLiteral("x"));
  // The replacement characters turn into question marks. The loaded text already ended with a line
  // break and the append starts a new line, hence two CR LF: 4 + 2 + 2 + 4 = 12 bytes.
  QCOMPARE(RecordText(&memo), std::string("ok??\r\n\r\n\x92\xc7\x8b\x4c", 12));
  QCOMPARE(RecordText(&item), std::string("x"));
  edit.clear();
  // An emptied control stores nothing; the bytes loaded earlier must not come back.
  QCOMPARE(RecordText(&edit), std::string());
  // A control never loaded stores what it shows.
  QLineEdit fresh;
  fresh.setText(QStringLiteral("晴"));
  QCOMPARE(RecordText(&fresh), std::string("\x90\xb0"));
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(ViewsTest)
#include "test_views.moc"
