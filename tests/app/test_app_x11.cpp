// VEL's standard keys on a real X display with a window manager, typed through the X server
// as a keyboard types them. Run under Xvfb.
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QtTest>

#include "AppFixture.h"
#include "support/WindowManager.h"

using namespace vel;
using namespace vel::test;

namespace {
const char* const kNoName = "日記に名前がついていないので、名前をつけて保存してください。";
const char* const kNoDiaryToSearch = "日記が開いていないので検索はできません。";
const char* const kUnnamedQuestion =
    "日記は変更されていますが、日記の名前がついていません。\r\n名前を付けて保存しますか？";
const char* const kCloseQuestion = "日記は書き換えられています。保存しますか？";

std::string LastMessage(const ScriptedDialogs& ui) {
  const auto messages = ui.Messages();
  return messages.empty() ? std::string() : messages.back();
}
}  // namespace

class AppX11Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(windowManager_.Start(), "openbox frames no window"); }
  void standardKeys();

 private:
  WindowManager windowManager_;
};

void AppX11Test::standardKeys() {
  AppHarness app;
  MainForm->show();
  MainForm->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(MainForm));
  // Not from the schedule grid, where every key marks the day as changed, Ctrl too.
  DiaryForm->DayBookMemo->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), DiaryForm->DayBookMemo);

  app.ui.OpenFile(std::nullopt).SaveFile(std::nullopt).Reply(Answer::Ok).Reply(Answer::Ok);
  QVERIFY(XKeys(QStringLiteral("ctrl+o")));
  QTRY_COMPARE(app.ui.Count(Event::Type::OpenFile), 1);
  QVERIFY(XKeys(QStringLiteral("ctrl+shift+s")));
  QTRY_COMPARE(app.ui.Count(Event::Type::SaveFile), 1);
  QVERIFY(XKeys(QStringLiteral("ctrl+s")));
  QTRY_COMPARE(LastMessage(app.ui), kNoName);
  QVERIFY(XKeys(QStringLiteral("ctrl+f")));
  QTRY_COMPARE(LastMessage(app.ui), kNoDiaryToSearch);

  // Alt+arrows pick the previous and next day, from the main window and from the calendar.
  const QDate today = QDate::currentDate();
  QVERIFY(XKeys(QStringLiteral("alt+Left")));
  QTRY_COMPARE(CurrentDate(), today.addDays(-1));
  QCOMPARE(CalendarForm->Date(), today.addDays(-1));
  CalendarForm->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(CalendarForm));
  QVERIFY(XKeys(QStringLiteral("alt+Right")));
  QTRY_COMPARE(CurrentDate(), today);

  // A pick by key asks its question like a click: Yes asks for a name, and cancelling that
  // withdraws the pick.
  app.TypeDiary(QStringLiteral("雨"));
  app.ui.Reply(Answer::Yes).SaveFile(std::nullopt);
  QVERIFY(XKeys(QStringLiteral("alt+Right")));
  QTRY_COMPARE(LastMessage(app.ui), kUnnamedQuestion);
  QCOMPARE(CurrentDate(), today);
  QCOMPARE(CalendarForm->Date(), today);
  QVERIFY(app.ui.unexpected.empty());

  // Ctrl+Q closes through the close question; Cancel keeps VEL open.
  MainForm->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(MainForm));
  app.ui.Reply(Answer::Cancel);
  QVERIFY(XKeys(QStringLiteral("ctrl+q")));
  QTRY_COMPARE(LastMessage(app.ui), kCloseQuestion);
  QVERIFY(MainForm->isVisible());
  QVERIFY(app.ui.ScriptDone());
}

QTEST_MAIN(AppX11Test)
#include "test_app_x11.moc"
