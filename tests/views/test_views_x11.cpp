// What only a real display has: text that reaches the guarded controls by X11's middle-click
// paste, and window frames drawn by a window manager (outer sizes, centring). Run under Xvfb.
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

#include "FakeHost.h"
#include "support/ScriptedDialogs.h"
#include "views/About.h"
#include "views/CalendarUnit.h"
#include "views/DiaryUnit.h"
#include "views/Passwd.h"
#include "views/Print.h"
#include "views/ScheduleUnit.h"

using namespace vel;
using vel::test::FakeHost;
using vel::test::ScriptedDialogs;

namespace {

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
    QVERIFY2(QApplication::clipboard()->supportsSelection(), "needs an X11 display");
  }
  void selectionPasteIsGuarded();
  void framedSizesAndPlaces();
  void cleanupTestCase() {
    if (windowManager_.state() == QProcess::NotRunning) return;
    windowManager_.terminate();
    windowManager_.waitForFinished();
  }

 private:
  QProcess windowManager_;
};

void ViewsX11Test::selectionPasteIsGuarded() {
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
  grid->editItem(grid->item(3, 1));
  auto* cell = grid->viewport()->findChild<QLineEdit*>();
  QVERIFY(cell);

  QClipboard* clipboard = QApplication::clipboard();
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QList<QWidget*> controls = {diary.DayBookMemo, diary.WeatherEdit, cell};
  int beeps = 0;
  for (QWidget* control : controls) {
    const QByteArray name = control->objectName().toUtf8();
    clipboard->setText(QStringLiteral("雨") + emoji, QClipboard::Selection);
    MiddleClick(control);
    QCOMPARE(ui.beeps, ++beeps);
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
  clipboard->setText(QString(79, 'a'), QClipboard::Selection);
  MiddleClick(password.Password);
  QCOMPARE(ui.beeps, ++beeps);
  QCOMPARE(password.Password->text(), QStringLiteral("雨"));
  clipboard->setText(QString(78, 'a'), QClipboard::Selection);
  MiddleClick(password.Password);
  QCOMPARE(password.Password->text(), QString(78, 'a') + QStringLiteral("雨"));  // at the click
  QCOMPARE(ui.beeps, beeps);
}

void ViewsX11Test::framedSizesAndPlaces() {
  windowManager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  QVERIFY2(windowManager_.waitForStarted(), "needs openbox");
  // The window manager is up once a window shown anew gets a frame.
  bool framed = false;
  for (int attempt = 0; attempt < 40 && !framed; ++attempt) {
    QWidget probe;
    probe.show();
    framed = QTest::qWaitFor([&probe] { return probe.frameGeometry() != probe.geometry(); }, 500);
  }
  QVERIFY2(framed, "openbox frames no window");
  FakeHost host;
  ScriptedDialogs ui;
  TCalendarForm calendar;
  TAboutForm about(300, 600);
  TPasswordDlg password;
  TOKBottomDlg notice;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();

  for (auto [window, outer] :
       {std::pair<QWidget*, QSize>{&calendar, QSize(222, 375)}, {&about, QSize(200, 300)}}) {
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(window->frameGeometry().size() != window->size(), 5000);
    QTRY_COMPARE(window->frameGeometry().size(), outer);
  }
  for (QDialog* dialog : {static_cast<QDialog*>(&password), static_cast<QDialog*>(&notice)}) {
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(dialog->frameGeometry().size() != dialog->size(), 5000);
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

QTEST_MAIN(ViewsX11Test)
#include "test_views_x11.moc"
