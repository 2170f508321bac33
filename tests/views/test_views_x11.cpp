// What only a real display has: text that reaches the guarded controls by X11's middle-click
// paste, window frames drawn by a window manager (outer sizes, centring) and its stacking of
// the stay-on-top calendar. Run under Xvfb.
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

#include "FakeHost.h"
#include "support/ScriptedDialogs.h"
#include "support/WindowManager.h"
#include "views/About.h"
#include "views/CalendarUnit.h"
#include "views/DiaryUnit.h"
#include "views/Passwd.h"
#include "views/Print.h"
#include "views/ScheduleUnit.h"

using namespace vel;
using vel::test::FakeHost;
using vel::test::ScriptedDialogs;
using vel::test::StackingOrder;

namespace {

// Takes only a QLineEdit or a QPlainTextEdit: whatever is not the first is cast to the second
// without a check.
QString Text(QWidget* control) {
  if (auto* line = qobject_cast<QLineEdit*>(control)) return line->text();
  return static_cast<QPlainTextEdit*>(control)->toPlainText();
}

// Middle-clicks where mouse events land: the viewport of a memo, the edit itself otherwise.
void MiddleClick(QWidget* control) {
  auto* memo = qobject_cast<QPlainTextEdit*>(control);
  QTest::mouseClick(memo ? memo->viewport() : control, Qt::MiddleButton, {}, QPoint(5, 5));
}

}  // namespace

class ViewsX11Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Without selection support setText(..., QClipboard::Selection) has no effect and every middle
    // click would paste nothing. A failure here makes QtTest skip all the test functions.
    QVERIFY2(QApplication::clipboard()->supportsSelection(), "needs an X11 display");
  }
  void selectionPasteIsGuarded();
  void framedSizesAndPlaces();
  void calendarNeverCoversADialog();

 private:
  // Started in framedSizesAndPlaces and kept as a member, so it is still alive when
  // calendarNeverCoversADialog runs. QtTest runs the slots in the order of their declaration, so
  // that order matters.
  test::WindowManager windowManager_;
};

void ViewsX11Test::selectionPasteIsGuarded() {
  // Locals are destroyed in reverse order, so the host and the scripted dialogs outlive the forms
  // that may call them.
  FakeHost host;
  ScriptedDialogs ui;
  TDiaryForm diary;
  TScheduleForm schedule;
  TPasswordDlg password;
  diary.show();
  schedule.show();
  password.show();
  QVERIFY(QTest::qWaitForWindowExposed(&schedule));
  QTableWidget* grid = schedule.ScheduleStringGrid;
  // The item view creates the cell's editor as a child of its viewport, which is where findChild
  // looks for it.
  grid->editItem(grid->item(3, 1));
  auto* cell = grid->viewport()->findChild<QLineEdit*>();
  QVERIFY(cell);

  QClipboard* clipboard = QApplication::clipboard();
  // CP932 has no code for an emoji but has one for 雨, so the mixed text must be refused and 雨
  // alone accepted.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QList<QWidget*> controls = {diary.DayBookMemo, diary.WeatherEdit, cell};
  // The expected running total, as ui.beeps is not reset: a refusal raises both by one, an
  // accepted paste leaves both alone.
  int beeps = 0;
  for (QWidget* control : controls) {
    const QByteArray name = control->objectName().toUtf8();
    clipboard->setText(QStringLiteral("雨") + emoji, QClipboard::Selection);
    MiddleClick(control);
    QCOMPARE(ui.beeps, ++beeps);
    // Refused as a whole: the 雨 before the emoji must not slip in either.
    QVERIFY2(Text(control).isEmpty(), name);

    clipboard->setText(QStringLiteral("雨"), QClipboard::Selection);
    MiddleClick(control);
    QCOMPARE(ui.beeps, beeps);
    QCOMPARE(Text(control), QStringLiteral("雨"));
  }

  // The password takes any character, and keeps its 80-byte limit: 78 more bytes fit, 79 do not.
  clipboard->setText(QStringLiteral("雨"), QClipboard::Selection);
  MiddleClick(password.Password);
  QCOMPARE(password.Password->text(), QStringLiteral("雨"));
  // 雨 takes two bytes in CP932, so 2 + 79 = 81 is over the limit and nothing is inserted, while 2
  // + 78 = 80 below just fits.
  clipboard->setText(QString(79, 'a'), QClipboard::Selection);
  MiddleClick(password.Password);
  QCOMPARE(ui.beeps, ++beeps);
  QCOMPARE(password.Password->text(), QStringLiteral("雨"));
  clipboard->setText(QString(78, 'a'), QClipboard::Selection);
  MiddleClick(password.Password);
  // The middle click puts the cursor where it lands, near the left edge, so the paste goes in
  // front of 雨.
  QCOMPARE(password.Password->text(), QString(78, 'a') + QStringLiteral("雨"));  // at the click
  QCOMPARE(ui.beeps, beeps);
}

void ViewsX11Test::framedSizesAndPlaces() {
  QVERIFY2(windowManager_.Start(), "openbox frames no window");
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm calendar;
  // On the stack, so it must not be closed here: the form sets WA_DeleteOnClose.
  TAboutForm about(300, 600);
  TPasswordDlg password;
  TOKBottomDlg notice;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();

  for (auto [window, outer] :
       {std::pair<QWidget*, QSize>{&calendar, QSize(222, 375)}, {&about, QSize(200, 300)}}) {
    window->show();
    // Frames arrive some time after show(), and until then both sizes are equal. Waiting for a
    // difference first keeps an unframed window from passing the size check.
    QTRY_VERIFY_WITH_TIMEOUT(window->frameGeometry().size() != window->size(), 5000);
    QTRY_COMPARE(window->frameGeometry().size(), outer);
  }
  for (QDialog* dialog : {static_cast<QDialog*>(&password), static_cast<QDialog*>(&notice)}) {
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->frameGeometry().size() != dialog->size(), 5000);
    // Two pixels of slack, one each way, for the integer rounding of the centres.
    QTRY_VERIFY((dialog->frameGeometry().center() - screen.center()).manhattanLength() <= 2);
    // Shown again after the user moved it: centred again.
    dialog->hide();
    dialog->move(0, 0);
    dialog->show();
    QTRY_VERIFY((dialog->frameGeometry().center() - screen.center()).manhattanLength() <= 2);
  }
  // The design's client sizes stay.
  QCOMPARE(password.size(), QSize(233, 93));
  QCOMPARE(notice.size(), QSize(313, 214));
}

void ViewsX11Test::calendarNeverCoversADialog() {
  FakeHost host;
  ScriptedDialogs ui;
  QWidget main;
  main.resize(600, 400);
  main.show();
  // The constructor ends with show(), so none follows here. Declared after main, the calendar is
  // destroyed before its parent, which would otherwise delete it.
  TCalendarForm calendar(&main);
  calendar.move(0, 0);
  QVERIFY(QTest::qWaitForWindowExposed(&calendar));

  QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("保存しますか？"),
                  QMessageBox::Yes | QMessageBox::No, &main);
  QFileDialog files(&main);
  // A native dialog would be the platform's own window, without the show event that the calendar's
  // DialogLifter waits for.
  files.setOption(QFileDialog::DontUseNativeDialog);
  TPasswordDlg password(&main);
  for (QDialog* dialog : {static_cast<QDialog*>(&box), static_cast<QDialog*>(&files),
                          static_cast<QDialog*>(&password)}) {
    const QByteArray name = dialog->metaObject()->className();
    // Modality has to be set while the dialog is hidden; on a visible window it has no effect
    // until the next show.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->move(0, 0);  // right over the calendar
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const WId id = dialog->windowHandle()->winId();
    // indexOf gives -1 for an unlisted window, so wait until the dialog is in the list before
    // comparing places. A higher index lies further up.
    QTRY_VERIFY2(StackingOrder().contains(id), name);
    QTest::qWait(200);  // whatever the window manager still restacks
    const QList<WId> order = StackingOrder();
    QVERIFY2(order.indexOf(id) > order.indexOf(calendar.winId()), name);
    // Hidden again so that the next dialog meets only the calendar.
    dialog->hide();
  }
  // The calendar still stays above the main window.
  main.raise();
  // Raised and active, the main window has the best claim to the top, and the calendar must still
  // win.
  main.activateWindow();
  QTest::qWait(200);
  const QList<WId> order = StackingOrder();
  QVERIFY(order.indexOf(calendar.winId()) > order.indexOf(main.winId()));
}

QTEST_MAIN(ViewsX11Test)
#include "test_views_x11.moc"
