// Text that reaches the guarded controls by X11's middle-click paste, which exists only on a
// real display: run under Xvfb.
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QtTest>

#include "FakeHost.h"
#include "support/ScriptedDialogs.h"
#include "views/DiaryUnit.h"
#include "views/Passwd.h"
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
  const QList<QWidget*> controls = {diary.DayBookMemo, diary.WeatherEdit, cell, password.Password};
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

  // The password keeps its 80-byte limit: 78 more bytes fit, 79 do not.
  clipboard->setText(QString(79, 'a'), QClipboard::Selection);
  MiddleClick(password.Password);
  QCOMPARE(ui.beeps, ++beeps);
  QCOMPARE(password.Password->text(), QStringLiteral("雨"));
  clipboard->setText(QString(78, 'a'), QClipboard::Selection);
  MiddleClick(password.Password);
  QCOMPARE(password.Password->text(), QString(78, 'a') + QStringLiteral("雨"));  // at the click
  QCOMPARE(ui.beeps, beeps);
}

QTEST_MAIN(ViewsX11Test)
#include "test_views_x11.moc"
