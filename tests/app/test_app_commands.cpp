// Whole diary commands driven through the scripted user against real archives on disk,
// checked afterwards with the archive operations and Debian's unzip.
#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "AppFixture.h"
#include "archive/Backup.h"
#include "archive/BackupHistory.h"
#include "archive/info_Zip_API.h"
#include "platform/Registry.h"
#include "search/Search.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

const QDate kToday = QDate::currentDate();
// A day other than today, never today's neighbour whatever the date.
const QDate kOther = QDate(2001, 2, 3);
const QDate kThird = QDate(2001, 1, 5);

constexpr const char* kCloseQuestion = "日記が変更されています。\r\n変更を保存しますか？";
constexpr const char* kOverwrite = "すでに同名のファイルが存在します。\r\n上書き保存しますか？";
constexpr const char* kEndQuestion = "日記は書き換えられています。保存しますか？";
constexpr const char* kLeftover = "すでに日記が解凍されていますが、削除しますか？";
constexpr const char* kZipFailed = "圧縮中にエラーが発生しました。";

// Steps of a script beside the answers: the save dialog cancelled, or confirmed with a new
// file, the diary's own file, or a file in a folder that does not exist (the save fails); the
// diary made read-only (its save fails); another writer storing the days meanwhile, and
// Escape at the question about its version.
constexpr int kCancelDialog = -1, kNewFile = -2, kSame = -3, kFailing = -4, kReadOnly = -5,
              kOtherWrites = -6, kEscapeAtItsQuestion = -7;

bool SaveFails(const QList<int>& steps) {
  return steps.contains(kFailing) || steps.contains(kReadOnly);
}

void Script(AppHarness& app, const QList<int>& steps, const fs::path& same, const fs::path& fresh) {
  for (int step : steps) {
    if (step == kCancelDialog)
      app.ui.SaveFile(std::nullopt);
    else if (step == kNewFile)
      app.ui.SaveFile(fresh.string());
    else if (step == kSame)
      app.ui.SaveFile(same.string());
    else if (step == kFailing)
      app.ui.SaveFile((app.files / "no such folder" / "d.VEL").string());
    else if (step == kReadOnly)
      fs::permissions(same, fs::perms::owner_read | fs::perms::group_read);
    else if (step == kOtherWrites)
      MakeArchive(same, {{kToday, DayBytes("theirs")}, {kOther, DayBytes("theirs")}});
    else if (step == kEscapeAtItsQuestion)
      app.ui.Choice(std::nullopt);
    else
      app.ui.Reply(Answer(step));
  }
}

void OpenFromMenu(AppHarness& app, const fs::path& archive) {
  app.ui.OpenFile(archive.string());
  MainForm->Open1->trigger();
  QCOMPARE(ArchiveFileName(), archive.string());
}

QString Title(const fs::path& archive) {
  return QString::fromStdString("VELの日記 ( " + archive.string() + " )");
}

void VerifyClosed(const AppHarness& app) {
  QCOMPARE(MainForm->windowTitle(), QStringLiteral("VELの日記 ( 開いている日記なし  )"));
  QVERIFY(ArchiveFileName().empty());
  QVERIFY(!ArchiveOpen());
  QVERIFY(!MainForm->DayHasContent());
  QCOMPARE(ScheduleForm->windowTitle(), QStringLiteral("今日の予定"));
  QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("今日の日記"));
  QCOMPARE(CurrentDate(), kToday);
  QCOMPARE(CalendarForm->Date(), kToday);
  QVERIFY(!MainForm->DayModified);
  QCOMPARE(app.DayFilesInWorkDir(), 0);
}

std::string Unzip(const QStringList& args, int* exitCode) {
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), args);
  unzip.waitForFinished(30000);
  *exitCode = unzip.exitCode();
  return unzip.readAllStandardOutput().toStdString();
}

fs::path WritePicture(const fs::path& file, const char* format) {
  QImage image(6, 5, QImage::Format_RGB32);
  image.fill(Qt::blue);
  image.setPixel(1, 1, qRgb(255, 255, 0));
  image.save(QString::fromStdString(file.string()), format);
  return file;
}

}  // namespace

class TestAppCommands : public QObject {
  Q_OBJECT

 private slots:
  void openFromMenu() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}, {kOther, DayBytes("other")}});
    WriteFile(app.WorkFile(kThird), DayBytes("left over"));
    app.ui.Reply(Answer::Yes).OpenFile(archive.string());
    MainForm->Open1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QCOMPARE(app.ui.Messages(),
             std::vector<std::string>{std::string(kLeftover) + "\r\n名前のない日記: 2001/01/05"});
    QCOMPARE(app.ui.events.front().buttons, Buttons::YesNoDefaultNo);
    const Event& dialog = app.ui.events.back();
    QCOMPARE(dialog.type, Event::Type::OpenFile);
    QCOMPARE(dialog.request.filter,
             std::string("日記ファイル ( *.VEL)|*.VEL|ＺＩＰファイル ( *.ZIP )|*.ZIP"));
    QCOMPARE(dialog.request.defaultExt, std::string("VEL"));
    QCOMPARE(app.DayFilesInWorkDir(), 0);
    QCOMPARE(MainForm->windowTitle(), Title(archive));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("stored"));
    QCOMPARE(CalendarForm->DiaryComboBox->count(), 2);

    // A cancelled dialog changes nothing.
    app.ui.OpenFile(std::nullopt);
    MainForm->Open1->trigger();
    QCOMPARE(ArchiveFileName(), archive.string());
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("stored"));
  }

  // Opening with unsaved edits asks as closing does; Yes saves the day into the open diary
  // before the other diary opens, and a save that fails keeps everything.
  void openAsksAboutUnsavedEdits() {
    AppHarness app;
    const auto first = app.files / "first.VEL";
    const auto second = app.files / "second.VEL";
    MakeArchive(first, {{kToday, DayBytes("stored")}});
    MakeArchive(second, {{kToday, DayBytes("second")}});
    OpenFromMenu(app, first);
    app.TypeDiary(QStringLiteral("edited"));

    fs::permissions(first, fs::perms::owner_read);
    app.ui.Reply(Answer::Yes);
    MainForm->Open1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.Messages().back().starts_with(kZipFailed));
    QCOMPARE(app.ui.Count(Event::Type::SaveFile), 0);
    QCOMPARE(app.ui.Count(Event::Type::OpenFile), 1);  // only the first open
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("edited"));
    QVERIFY(MainForm->DayModified);
    QCOMPARE(ArchiveDiary(first, kToday), std::string("stored"));

    fs::permissions(first, fs::perms::owner_read | fs::perms::owner_write);
    app.ui.Reply(Answer::Yes).OpenFile(second.string());
    MainForm->Open1->trigger();
    QCOMPARE(app.ui.Count(Event::Type::SaveFile), 0);
    QVERIFY(app.ui.unexpected.empty());
    QCOMPARE(ArchiveDiary(first, kToday), std::string("edited"));
    QCOMPARE(MainForm->windowTitle(), Title(second));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("second"));
    QCOMPARE(app.DayFilesInWorkDir(), 0);
  }

  // Yes to saving before another diary opens, then no save: the open is abandoned whole.
  // After a failed save nothing else is asked: the leftover question would offer the very
  // day that just failed to reach the archive for deletion.
  void openAbandonedAfterYes_data() {
    QTest::addColumn<QList<int>>("script");
    const int yes = int(Answer::Yes);
    QTest::newRow("save fails") << QList<int>{yes, kReadOnly};
    QTest::newRow("another writer's version, Escape")
        << QList<int>{yes, kOtherWrites, kEscapeAtItsQuestion};
  }
  void openAbandonedAfterYes() {
    QFETCH(QList<int>, script);
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("edited"));
    WriteFile(app.WorkFile(kThird), DayBytes("left over"));
    Script(app, script, archive, {});
    MainForm->Open1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.unexpected.empty());
    QCOMPARE(app.ui.Count(Event::Type::OpenFile), 1);  // only the first open
    for (const std::string& text : app.ui.Messages()) QVERIFY(!text.starts_with(kLeftover));
    QCOMPARE(app.ui.Count(Event::Type::SaveFile), 0);  // into the open diary
    if (SaveFails(script)) {
      QVERIFY(app.ui.Messages().back().starts_with(kZipFailed));
      QCOMPARE(DayBytes("edited"), ReadFile(app.WorkFile(kToday)));
    }
    QCOMPARE(MainForm->windowTitle(), Title(archive));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("edited"));
    QVERIFY(MainForm->DayModified);
    QCOMPARE(ArchiveDiary(archive, kToday),
             std::string(script.contains(kOtherWrites) ? "theirs" : "stored"));
    QVERIFY(fs::exists(app.WorkFile(kThird)));
  }

  void switchDay_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
  }
  void switchDay() {
    QFETCH(bool, save);
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored", "9:00 meeting")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("edited"));

    app.ui.Reply(save ? Answer::Yes : Answer::No);
    app.Pick(kOther);
    QCOMPARE(app.ui.Messages().back(), std::string("変更された日記を保存しますか？"));
    QVERIFY(!app.ui.events.back().beepBefore);
    QCOMPARE(ArchiveDiary(archive, kToday), std::string(save ? "edited" : "stored"));
    QCOMPARE(CalendarForm->DiaryComboBox->count(), 1);
    QCOMPARE(app.DayFilesInWorkDir(), 0);
    // A day stored nowhere: empty windows titled by its date, without marks.
    QCOMPARE(CurrentDate(), kOther);
    QVERIFY(!MainForm->DayHasContent());
    QCOMPARE(ScheduleForm->windowTitle(), QStringLiteral("2001/02/03の予定"));
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("2001/02/03の日記"));
    QVERIFY(!MainForm->DayModified);

    // Back to today: its stored content, "today" captions with marks, the diary in front.
    app.Pick(kToday);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(),
             save ? QStringLiteral("edited") : QStringLiteral("stored"));
    QCOMPARE(ScheduleForm->EntryText(1), QStringLiteral("9:00 meeting"));
    QCOMPARE(ScheduleForm->windowTitle(), QStringLiteral("今日の予定  ( 記入あり )"));
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("今日の日記  ( 記入あり )"));
    QCOMPARE(MainForm->MdiArea->activeSubWindow(), DiaryForm);
    QCOMPARE(app.ui.Messages().size(), std::size_t(1));
  }

  // Escape at the question about the edited day, on a day switch and on opening another
  // diary, withdraws the command: the day stays shown with its edits.
  void escapeKeepsTheEdits() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("edited"));
    app.ui.Reply(Answer::Cancel);
    app.Pick(kOther);
    app.ui.Reply(Answer::Cancel);
    MainForm->Open1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.unexpected.empty());
    QCOMPARE(app.ui.Count(Event::Type::OpenFile), 1);  // only the first open
    for (const Event& e : app.ui.events)
      if (e.type == Event::Type::Message) QCOMPARE(e.buttons, Buttons::YesNoCancel);
    QCOMPARE(CurrentDate(), kToday);
    QCOMPARE(CalendarForm->Date(), kToday);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("edited"));
    QVERIFY(MainForm->DayModified);
    MainForm->Save1->trigger();
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("edited"));
  }

  // A key in the calendar switches the day like a click: the day on screen is never stored
  // under a date it does not belong to.
  void calendarKeysSwitchTheDay() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    const QDate next = kOther.addDays(1);
    MakeArchive(archive, {{kOther, DayBytes("other")}, {next, DayBytes("next")}});
    OpenFromMenu(app, archive);
    app.Pick(kOther);
    app.TypeDiary(QStringLiteral("other, edited"));
    QWidget* view = CalendarForm->MonthCalendar1->findChild<QWidget*>(
        QStringLiteral("qt_calendar_calendarview"));
    app.ui.Reply(Answer::Yes);
    QTest::keyClick(view, Qt::Key_Right);
    QVERIFY(app.ui.ScriptDone());
    QCOMPARE(app.ui.Messages(), std::vector<std::string>{"変更された日記を保存しますか？"});
    QCOMPARE(CurrentDate(), next);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("next"));
    app.TypeDiary(QStringLiteral("next, edited"));
    MainForm->Save1->trigger();
    QCOMPARE(ArchiveDiary(archive, kOther), std::string("other, edited"));
    QCOMPARE(ArchiveDiary(archive, next), std::string("next, edited"));
  }

  void marksFollowTheLoadedDay() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    TDayBook weatherOnly;
    weatherOnly.Weather = "\x90\xb0";  // 晴 in CP932
    TDayBook scheduleOnly;
    scheduleOnly.ScheduleMemo = "memo";
    MakeArchive(archive,
                {{kOther, WriteDayFile(weatherOnly)}, {kThird, WriteDayFile(scheduleOnly)}});
    OpenFromMenu(app, archive);
    app.Pick(kOther);
    QCOMPARE(DiaryForm->WeatherEdit->text(), QStringLiteral("晴"));
    QCOMPARE(ScheduleForm->windowTitle(), QStringLiteral("2001/02/03の予定"));
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("2001/02/03の日記"));
    app.Pick(kThird);
    QCOMPARE(ScheduleForm->windowTitle(), QStringLiteral("2001/01/05の予定  ( 記入あり )"));
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("2001/01/05の日記"));
    QCOMPARE(MainForm->MdiArea->activeSubWindow(), ScheduleForm);
    // Picking the day already shown changes nothing.
    app.TypeDiary(QStringLiteral("typed"));
    app.Pick(kThird);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("typed"));
    QVERIFY(MainForm->DayModified);
    QCOMPARE(app.ui.Count(Event::Type::Message), 0);
  }

  void unedittedFieldsKeepTheirBytes() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    TDayBook book;
    book.Diary = "ok \x81";         // a lone lead byte: does not decode
    book.Weather = "\x87\x40";      // NEC extension ①
    book.Schedule(3) = "\xed\x40";  // NEC-selected IBM extension: re-encodes as FA 5C
    MakeArchive(archive, {{kToday, WriteDayFile(book)}});
    OpenFromMenu(app, archive);
    DiaryForm->TemperatureEdit->setText(QStringLiteral("20"));
    app.ui.SaveFile(archive.string()).Reply(Answer::Yes);
    MainForm->SaveAs1->trigger();
    const auto stored = ArchiveMember(archive, kToday);
    QVERIFY(stored);
    TDayBook back;
    ReadDayFile(*stored, back);
    QCOMPARE(back.Diary, book.Diary);
    QCOMPARE(back.Weather, book.Weather);
    QCOMPARE(back.Schedule(3), book.Schedule(3));
    QCOMPARE(back.Temperature, std::string("20"));
  }

  void unnamedDiaryQuestion_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes keeps the day") << true;
    QTest::newRow("No drops the edits") << false;
  }
  void unnamedDiaryQuestion() {
    QFETCH(bool, yes);
    AppHarness app;
    app.TypeDiary(QStringLiteral("unsaved"));
    app.ui.Reply(yes ? Answer::Yes : Answer::No);
    app.Pick(kOther);
    QCOMPARE(app.ui.Messages(),
             std::vector<std::string>{"日記は変更されていますが、日記の名前がついていません。\r\n名"
                                      "前を付けて保存しますか？"});
    if (yes) {
      QCOMPARE(CalendarForm->Date(), kToday);
      QCOMPARE(CurrentDate(), kToday);
      QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("unsaved"));
      QVERIFY(MainForm->DayModified);
    } else {
      QCOMPARE(CurrentDate(), kOther);
      QVERIFY(!MainForm->DayHasContent());
      QVERIFY(!MainForm->DayModified);
      QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("2001/02/03の日記"));
    }
    QCOMPARE(app.DayFilesInWorkDir(), 0);
  }

  void saveWithoutName() {
    AppHarness app;
    app.TypeDiary(QStringLiteral("text"));
    MainForm->Save1->trigger();
    QCOMPARE(
        app.ui.Messages(),
        std::vector<std::string>{"日記に名前がついていないので、名前をつけて保存してください。"});
    QVERIFY(app.ui.events[0].beepBefore);
    QCOMPARE(app.DayFilesInWorkDir(), 0);
    QVERIFY(fs::is_empty(app.files.path()));
    QVERIFY(MainForm->DayModified);
  }

  void saveAs_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer");
    QTest::newRow("new file") << false << int(Answer::Yes);
    QTest::newRow("existing, Yes") << true << int(Answer::Yes);
    QTest::newRow("existing, No") << true << int(Answer::No);
  }
  void saveAs() {
    QFETCH(bool, exists);
    QFETCH(int, answer);
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    if (exists) MakeArchive(archive, {{kOther, DayBytes("other")}});
    app.TypeDiary(QStringLiteral("new text"));
    app.ui.SaveFile(archive.string());
    if (exists) app.ui.Reply(Answer(answer));
    MainForm->SaveAs1->trigger();
    QVERIFY(app.ui.unexpected.empty());
    const Event& dialog = app.ui.events.front();
    QCOMPARE(dialog.request.filter, std::string("VELの作ったファイル|*.VEL"));
    QCOMPARE(dialog.request.defaultExt, std::string("VEL"));
    if (exists) QCOMPARE(app.ui.Messages(), std::vector<std::string>{kOverwrite});
    const bool written = Answer(answer) == Answer::Yes;
    if (exists) QCOMPARE(ArchiveDiary(archive, kOther), std::string("other"));
    QCOMPARE(ArchiveDiary(archive, kToday), std::string(written ? "new text" : "<missing>"));
    if (written) {
      QCOMPARE(MainForm->windowTitle(), Title(archive));
      QVERIFY(!MainForm->DayModified);
      QCOMPARE(CalendarForm->DiaryComboBox->count(), exists ? 2 : 1);
    } else {
      QCOMPARE(MainForm->windowTitle(), QStringLiteral("VELの日記 ( 開いている日記なし  )"));
      QVERIFY(ArchiveFileName().empty());
      QVERIFY(MainForm->DayModified);
    }
    QCOMPARE(app.DayFilesInWorkDir(), 0);
  }

  // The diary renamed while open: the title follows and 上書き保存 goes where it went.
  // Deleted: 上書き保存 says so and offers 名前を付けて保存, which keeps the whole diary.
  void diaryRenamedOrDeletedWhileOpen() {
    AppHarness app;
    const auto archive = app.files / "d.VEL", moved = app.files / "moved.VEL";
    const auto copy = app.files / "copy.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}, {kOther, DayBytes("other")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("edited"));
    fs::rename(archive, moved);
    MainForm->Save1->trigger();
    QVERIFY(fs::equivalent(ArchiveFileName(), moved));
    QCOMPARE(MainForm->windowTitle(), Title(ArchiveFileName()));
    QVERIFY(std::any_of(app.ui.events.begin(), app.ui.events.end(), [](const Event& e) {
      return e.type == Event::Type::Notice &&
             e.text.ends_with("」に移されました。移った先に保存します。");
    }));
    QVERIFY(!fs::exists(archive));
    QCOMPARE(ArchiveDiary(moved, kToday), std::string("edited"));

    const std::string followed = ArchiveFileName();
    fs::remove(moved);
    app.TypeDiary(QStringLiteral("more"));
    app.ui.Reply(Answer::Yes).SaveFile(copy.string());
    MainForm->Save1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.unexpected.empty());
    QCOMPARE(app.ui.Messages().back(), "日記「" + followed +
                                           "」が見つかりません。移されたか削除されたようです。"
                                           "\r\n名前を付けて保存しますか？");
    QVERIFY(!fs::exists(moved));
    QCOMPARE(ArchiveDiary(copy, kToday), std::string("more"));
    QCOMPARE(ArchiveDiary(copy, kOther), std::string("other"));
    QCOMPARE(MainForm->windowTitle(), Title(copy));
  }

  void saveDropsEmptyDayFiles() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kOther, DayBytes("other")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("today"));
    const std::string empty = WriteDayFile(TDayBook{});
    QCOMPARE(empty.size(), kEmptyDayFileSize);
    WriteFile(app.WorkFile(kThird), empty);
    MainForm->Save1->trigger();
    QCOMPARE(app.ui.Count(Event::Type::Message), 0);
    QCOMPARE(ListArchiveDays(archive.string()),
             DayName(kOther) + "\r\n" + DayName(kToday) + "\r\n");
    QCOMPARE(app.DayFilesInWorkDir(), 0);
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("today"));
  }

  // Closing the diary, with every answer at each of its questions. Yes saves the day into the
  // diary that is open; only a diary without a name asks for a file.
  void close_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QList<int>>("script");  // answers and steps (kCancelDialog...)
    QTest::addColumn<QString>("stored");     // the edited day in the archive afterwards
    QTest::addColumn<bool>("closed");
    const int yes = int(Answer::Yes), no = int(Answer::No), cancel = int(Answer::Cancel);
    QTest::newRow("unmodified") << true << false << QList<int>{} << "stored" << true;
    QTest::newRow("No") << true << true << QList<int>{no} << "stored" << true;
    // Escape or the close button keeps the diary open with its edits.
    QTest::newRow("Escape") << true << true << QList<int>{cancel} << "stored" << false;
    QTest::newRow("Yes") << true << true << QList<int>{yes} << "edited" << true;
    // Once the user said Yes to saving, anything short of a save abandons the close.
    QTest::newRow("Yes, save fails")
        << true << true << QList<int>{yes, kReadOnly} << "stored" << false;
    QTest::newRow("Yes, another writer's version, Escape")
        << true << true << QList<int>{yes, kOtherWrites, kEscapeAtItsQuestion} << "theirs" << false;
    QTest::newRow("no name, Yes, dialog cancelled")
        << false << true << QList<int>{yes, kCancelDialog} << "stored" << false;
    QTest::newRow("no name, Yes, new file")
        << false << true << QList<int>{yes, kNewFile} << "stored" << true;
    QTest::newRow("no name, Yes, existing, Yes")
        << false << true << QList<int>{yes, kSame, yes} << "edited" << true;
    QTest::newRow("no name, Yes, existing, No")
        << false << true << QList<int>{yes, kSame, no} << "stored" << false;
    QTest::newRow("no name, Yes, existing, Cancel")
        << false << true << QList<int>{yes, kSame, cancel} << "stored" << false;
    QTest::newRow("no name, Yes, save fails")
        << false << true << QList<int>{yes, kFailing} << "stored" << false;
  }
  void close() {
    QFETCH(bool, named);
    QFETCH(bool, modified);
    QFETCH(QList<int>, script);
    QFETCH(QString, stored);
    QFETCH(bool, closed);
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    const auto fresh = app.files / "new.VEL";
    MakeArchive(archive, {{kOther, DayBytes("stored")}});
    if (named) OpenFromMenu(app, archive);
    app.Pick(kOther);
    if (modified) app.TypeDiary(QStringLiteral("edited"));
    Script(app, script, archive, fresh);
    MainForm->Close1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.unexpected.empty());
    if (modified) QCOMPARE(app.ui.Messages().front(), std::string(kCloseQuestion));
    if (SaveFails(script)) QVERIFY(app.ui.Messages().back().starts_with(kZipFailed));
    QCOMPARE(app.ui.Count(Event::Type::SaveFile) > 0, !named && script.contains(int(Answer::Yes)));
    QCOMPARE(QString::fromStdString(ArchiveDiary(archive, kOther)), stored);
    if (script.contains(kNewFile)) QCOMPARE(ArchiveDiary(fresh, kOther), std::string("edited"));
    if (closed) {
      VerifyClosed(app);
    } else {
      QCOMPARE(MainForm->windowTitle(),
               named ? Title(archive) : QStringLiteral("VELの日記 ( 開いている日記なし  )"));
      QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("edited"));
      QVERIFY(MainForm->DayModified);
      QCOMPARE(CurrentDate(), kOther);
    }
  }

  // Ending the program, with every answer at each of its questions.
  void programEnd_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("ended");
    const int yes = int(Answer::Yes), no = int(Answer::No), cancel = int(Answer::Cancel);
    QTest::newRow("unmodified") << false << QList<int>{} << "stored" << true;
    QTest::newRow("Cancel") << true << QList<int>{cancel} << "stored" << false;
    QTest::newRow("No") << true << QList<int>{no} << "stored" << true;
    // Yes saves into the open diary; anything short of a save keeps VEL running.
    QTest::newRow("Yes") << true << QList<int>{yes} << "edited" << true;
    QTest::newRow("Yes, save fails") << true << QList<int>{yes, kReadOnly} << "stored" << false;
    QTest::newRow("Yes, another writer's version, Escape")
        << true << QList<int>{yes, kOtherWrites, kEscapeAtItsQuestion} << "theirs" << false;
  }
  void programEnd() {
    QFETCH(bool, modified);
    QFETCH(QList<int>, script);
    QFETCH(QString, stored);
    QFETCH(bool, ended);
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}});
    OpenFromMenu(app, archive);
    MainForm->show();
    if (modified) app.TypeDiary(QStringLiteral("edited"));
    // A day file the user kept at opening: the end of the program deletes it.
    WriteFile(app.WorkFile(kThird), DayBytes("kept"));
    Script(app, script, archive, {});
    QSignalSpy closedSpy(MainForm, &TMainForm::Closed);
    QCOMPARE(MainForm->close(), ended);
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.unexpected.empty());
    if (modified) {
      QCOMPARE(app.ui.Messages().front(), std::string(kEndQuestion));
      QVERIFY(app.FirstMessage().beepBefore);
    }
    QCOMPARE(closedSpy.count(), ended ? 1 : 0);
    QCOMPARE(QString::fromStdString(ArchiveDiary(archive, kToday)), stored);
    // The kept file stays while the program runs, and so does the day of a failed save.
    QCOMPARE(app.ui.Count(Event::Type::SaveFile), 0);
    QCOMPARE(app.DayFilesInWorkDir(), ended ? 0 : script.size() > 1 ? 2 : 1);
    if (!ended) {
      QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("edited"));
      QVERIFY(MainForm->DayModified);
      QCOMPARE(MainForm->windowTitle(), Title(archive));
    }
  }

  void repair() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}});
    app.TypeDiary(QStringLiteral("unsaved"));
    app.ui.OpenFile(archive.string());
    MainForm->ArchiveRepair->trigger();
    QCOMPARE(app.ui.events.front().request.filter,
             std::string("日記ファイル ( *.VEL , *.ZIP )|*.VEL;*.ZIP"));
    QCOMPARE(LastZipCommandLine().substr(0, 3), std::string("-FF"));
    QVERIFY(LastZipCommandLine().find(archive.string()) != std::string::npos);
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("stored"));
    // The open diary, the day and the flags are left alone.
    QVERIFY(ArchiveFileName().empty());
    QVERIFY(MainForm->DayModified);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("unsaved"));
    QCOMPARE(app.ui.Count(Event::Type::Message), 0);
  }

  void deleteDayOfNamedDiary() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}, {kOther, DayBytes("other")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("stored, edited"));

    app.ui.Reply(Answer::No);
    MainForm->DeleteDayBook->trigger();
    QCOMPARE(app.ui.Messages(), std::vector<std::string>{"本当に削除してもいいですか？"});
    QVERIFY(app.ui.events.back().beepBefore);
    QVERIFY(MainForm->DayModified);  // No changes nothing
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("stored"));

    app.ui.Reply(Answer::Yes);
    MainForm->DeleteDayBook->trigger();
    QVERIFY(!ArchiveMember(archive, kToday));
    QCOMPARE(ArchiveDiary(archive, kOther), std::string("other"));
    QVERIFY(!MainForm->DayHasContent());
    QVERIFY(!MainForm->DayModified);
    QCOMPARE(CalendarForm->DiaryComboBox->count(), 1);
    // The day stays gone when visited again.
    app.Pick(kOther);
    app.Pick(kToday);
    QVERIFY(!MainForm->DayHasContent());
  }

  // A picture that does not decode is still the day's content: the day can be deleted.
  void deleteDayWithUndecodablePicture() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    TDayBook book;
    const std::string garbage = "not a jpeg at all";
    book.SetImage(garbage.data(), static_cast<std::int32_t>(garbage.size()), kImageJpeg);
    MakeArchive(archive, {{kToday, DayBytes("today")}, {kOther, WriteDayFile(book)}});
    OpenFromMenu(app, archive);
    app.Pick(kOther);
    QCOMPARE(app.ui.events.back().kind, MessageKind::Error);  // the picture is reported
    QVERIFY(MainForm->DayHasContent());
    app.ui.Reply(Answer::Yes);
    MainForm->DeleteDayBook->trigger();
    QVERIFY(app.ui.ScriptDone());
    QCOMPARE(app.ui.Messages().back(), std::string("本当に削除してもいいですか？"));
    QVERIFY(!ArchiveMember(archive, kOther));
    QVERIFY(!MainForm->DayHasContent());
  }

  void deleteDayOfUnnamedDiary() {
    AppHarness app;
    app.TypeDiary(QStringLiteral("text"));
    MainForm->StoreDay(kToday);
    QCOMPARE(app.DayFilesInWorkDir(), 1);
    const std::string lastZip = LastZipCommandLine();
    app.ui.Reply(Answer::Yes);
    MainForm->DeleteDayBook->trigger();
    QCOMPARE(app.DayFilesInWorkDir(), 0);
    QVERIFY(!MainForm->DayHasContent());
    QCOMPARE(LastZipCommandLine(), lastZip);
    // A day with nothing in it: nothing is asked.
    MainForm->DeleteDayBook->trigger();
    QCOMPARE(app.ui.Messages().size(), std::size_t(1));
  }

  void encryptedWrites() {
    AppHarness app;
    const auto archive = app.files / "secret.VEL";
    CalendarForm->PassWordCheckBox->setChecked(true);
    app.TypeDiary(QStringLiteral("secret text"));
    app.ui.SaveFile(archive.string()).PasswordReply("pw1");
    MainForm->SaveAs1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QCOMPARE(app.ui.Count(Event::Type::Password), 1);

    int code = 0;
    const QString path = QString::fromStdString(archive.string());
    const QString member = QString::fromStdString(DayName(kToday));
    std::string bytes = Unzip({"-P", "pw1", "-p", path, member}, &code);
    QCOMPARE(code, 0);
    TDayBook book;
    ReadDayFile(bytes, book);
    QCOMPARE(book.Diary, std::string("secret text"));
    Unzip({"-P", "wrong", "-p", path, member}, &code);
    QVERIFY(code != 0);

    // Leaving an edited day writes it at once: one more password.
    app.TypeDiary(QStringLiteral("second"));
    app.ui.Reply(Answer::Yes).PasswordReply("pw2");
    app.Pick(kOther);
    QCOMPARE(app.ui.Count(Event::Type::Password), 2);
    // The diary's first password is typed twice; once it holds encrypted days, once.
    std::vector<bool> typedTwice;
    for (const Event& e : app.ui.events) {
      if (e.type == Event::Type::Password) typedTwice.push_back(e.newPassword);
    }
    QCOMPARE(typedTwice, (std::vector<bool>{true, false}));
    bytes = Unzip({"-P", "pw2", "-p", path, member}, &code);
    QCOMPARE(code, 0);
    QVERIFY(app.ui.unexpected.empty());
  }

  // The cipher choice is off at first, outlives the run in the per-user store and turns the
  // encrypted writes to AES-256.
  void strongEncryptionChoice() {
    Registry().DeleteKey("\\VEL\\Settings");
    {
      AppHarness app;
      QVERIFY(!MainForm->StrongEncryption1->isChecked());
      MainForm->StrongEncryption1->trigger();
    }
    AppHarness app;
    QVERIFY(MainForm->StrongEncryption1->isChecked());
    const auto archive = app.files / "strong.VEL";
    CalendarForm->PassWordCheckBox->setChecked(true);
    app.TypeDiary(QStringLiteral("strong secret"));
    app.ui.SaveFile(archive.string()).PasswordReply("pw-aes");
    MainForm->SaveAs1->trigger();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(QString::fromStdString(LastZipCommandLine()).startsWith("-r -D -e -E "));
    QVERIFY(ReadFile(archive).find("strong secret") == std::string::npos);
    MainForm->StrongEncryption1->trigger();
    Registry store;
    QVERIFY(store.OpenKey("\\VEL\\Settings", false));
    QCOMPARE(store.ReadString("StrongEncryption"), std::string("0"));
    QVERIFY(app.ui.unexpected.empty());
  }

  // ファイル → 最近使った日記: the last five diaries opened or saved under a name, newest
  // first, each once; a vanished one is greyed; an item opens its diary.
  void recentDiaries() {
    Registry().DeleteKey("\\VEL\\Settings");
    AppHarness app;
    const auto texts = [] {
      MainForm->FillRecentDiaries();
      QStringList texts;
      for (QAction* item : MainForm->RecentDiaries1->actions())
        texts << item->text() + (item->isEnabled() ? "" : " [grey]");
      return texts;
    };
    QCOMPARE(texts(), QStringList{"（なし） [grey]"});
    std::vector<std::filesystem::path> diaries;
    for (const char* name : {"b.VEL", "c&x.VEL", "d.VEL", "e.VEL", "a.VEL"}) {
      diaries.push_back(app.files / name);
      MakeArchive(diaries.back(), {{kToday, DayBytes(name)}});
      MainForm->OpenHandedDiary(diaries.back().string());
    }
    // Opened again, a diary moves to the front; a diary saved under a name comes in too.
    MainForm->OpenHandedDiary(diaries[2].string());
    const auto saved = app.files / "sub" / "a.VEL";
    std::filesystem::create_directories(saved.parent_path());
    app.ui.SaveFile(saved.string());
    MainForm->SaveAs1->trigger();
    QVERIFY(app.ui.ScriptDone());
    const QString folder = QString::fromStdString(app.files.path().string());
    // Two diaries of one name show their folders.
    QCOMPARE(texts(), (QStringList{"&1 a.VEL  (" + folder + "/sub)", "&2 d.VEL",
                                   "&3 a.VEL  (" + folder + ")", "&4 e.VEL", "&5 c&&x.VEL"}));
    QCOMPARE(MainForm->RecentDiaries1->actions()[1]->statusTip(), folder);
    std::filesystem::remove(diaries[3]);
    QCOMPARE(texts().at(3), QStringLiteral("&4 e.VEL [grey]"));
    // An item opens its diary.
    MainForm->RecentDiaries1->actions()[4]->trigger();
    QCOMPARE(ArchiveFileName(), diaries[1].string());
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("c&x.VEL"));
    QCOMPARE(texts().at(0), QStringLiteral("&1 c&&x.VEL"));
    QVERIFY(app.ui.unexpected.empty());
  }

  // ツール → 起動時に前回の日記を開く: off at first, as the design starts without a diary; on,
  // a start without a diary named opens the last one, and starts without one when it is gone.
  void openLastDiaryAtStart() {
    Registry().DeleteKey("\\VEL\\Settings");
    AppHarness app;
    const auto diary = app.files / "last.VEL";
    MakeArchive(diary, {{kToday, DayBytes("last")}});
    MainForm->OpenHandedDiary(diary.string());
    QVERIFY(!MainForm->OpenLastAtStart1->isChecked());
    app.Restart();
    MainForm->FormShow();
    QVERIFY(ArchiveFileName().empty());
    MainForm->OpenLastAtStart1->trigger();
    app.Restart();
    QVERIFY(MainForm->OpenLastAtStart1->isChecked());
    MainForm->FormShow();
    QCOMPARE(ArchiveFileName(), diary.string());
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("last"));
    std::filesystem::remove(diary);
    app.Restart();
    MainForm->FormShow();
    QVERIFY(ArchiveFileName().empty());
    QVERIFY(app.ui.events.empty());
    Registry().DeleteKey("\\VEL\\Settings");
  }

  void pictures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("kind");
    QTest::newRow("bmp") << "p.bmp" << QByteArray("BMP") << 1;
    QTest::newRow("upper-case JPG") << "P.JPG" << QByteArray("JPEG") << 2;
    QTest::newRow("jpeg") << "p.jpeg" << QByteArray("JPEG") << 2;
    QTest::newRow("gif is not taken") << "p.gif" << QByteArray("PNG") << 0;
  }
  void pictures() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(int, kind);
    AppHarness app;
    const auto file = WritePicture(app.files / name.toStdString(), format.constData());
    const std::string original = ReadFile(file);
    app.ui.OpenFile(file.string());
    MainForm->PictureInsert->trigger();
    QCOMPARE(app.ui.events.front().request.filter,
             std::string("画像ファイル ( *.bmp, *.jpg, *.jpeg )|*.bmp;*.jpg;*.jpeg"));
    QVERIFY(MainForm->DayModified);
    QCOMPARE(DayBook().ImageKind() * (DayBook().ImageSize() > 0), kind);
    QCOMPARE(PictureForm->HasPicture(), kind != 0);
    if (kind == 0) return;
    QCOMPARE(
        std::string(reinterpret_cast<const char*>(DayBook().ImageData()), DayBook().ImageSize()),
        original);

    // Saved out byte for byte, with the filter of its kind; an existing file is asked about.
    const auto out = app.files / "out.pic";
    app.ui.SaveFile(out.string());
    MainForm->PictureSave->trigger();
    const Event& dialog = app.ui.events.back();
    QCOMPARE(dialog.request.filter, std::string(kind == 1 ? "ビットマップ画像 ( *.bmp)|*.bmp"
                                                          : "ＪＰＥＧ画像 ( *.jpg)|*.jpg"));
    QCOMPARE(dialog.request.defaultExt, std::string(kind == 1 ? "bmp" : "jpg"));
    QCOMPARE(ReadFile(out), original);
    WriteFile(out, "keep");
    app.ui.SaveFile(out.string()).Reply(Answer::No);
    MainForm->PictureSave->trigger();
    QCOMPARE(app.ui.Messages().back(), std::string(kOverwrite));
    QCOMPARE(ReadFile(out), std::string("keep"));
    // The dialog opens in the folder used last.
    QCOMPARE(app.ui.events[app.ui.events.size() - 2].request.fileName, app.files.path().string());

    // A picture-only day is content: it is stored and comes back.
    const auto archive = app.files / "d.VEL";
    app.ui.SaveFile(archive.string());
    MainForm->SaveAs1->trigger();
    const auto member = ArchiveMember(archive, kToday);
    QVERIFY(member);
    TDayBook back;
    ReadDayFile(*member, back);
    QCOMPARE(back.ImageKind(), kind);
    QCOMPARE(std::string(reinterpret_cast<const char*>(back.ImageData()), back.ImageSize()),
             original);

    // Deleting the picture empties the record too: it is not stored again.
    MainForm->PictureDelete->trigger();
    QVERIFY(MainForm->DayModified);
    QVERIFY(!PictureForm->HasPicture());
    emit MainForm->Edit1->aboutToShow();
    QVERIFY(!MainForm->PictureSave->isEnabled());
    app.TypeDiary(QStringLiteral("text"));
    app.ui.Reply(Answer::Yes);
    app.Pick(kOther);
    app.Pick(kToday);
    QVERIFY(!PictureForm->HasPicture());
    QCOMPARE(DayBook().ImageSize(), 0);
    QVERIFY(app.ui.unexpected.empty());
  }

  // A picture that does not show is reported and never takes the place of the day's own.
  void damagedPictureKeepsTheDaysPicture() {
    AppHarness app;
    const std::string good = ReadFile(WritePicture(app.files / "good.jpg", "JPEG"));
    const auto bad = app.files / "bad.jpg";
    WriteFile(bad, "not a jpeg at all");
    app.ui.OpenFile(bad.string());
    MainForm->PictureInsert->trigger();
    QCOMPARE(app.ui.Count(Event::Type::Message), 1);
    QCOMPARE(app.ui.events.back().kind, MessageKind::Error);
    QCOMPARE(DayBook().ImageSize(), 0);
    QVERIFY(!PictureForm->HasPicture());

    app.ui.OpenFile((app.files / "good.jpg").string()).OpenFile(bad.string());
    MainForm->PictureInsert->trigger();
    MainForm->DayModified = false;
    MainForm->PictureInsert->trigger();
    QCOMPARE(app.ui.Count(Event::Type::Message), 2);
    QCOMPARE(
        std::string(reinterpret_cast<const char*>(DayBook().ImageData()), DayBook().ImageSize()),
        good);
    QCOMPARE(DayBook().ImageKind(), 2);
    QVERIFY(PictureForm->HasPicture());
    QVERIFY(!MainForm->DayModified);
  }

  // Sparse files: nothing of them is read, so they take no disk and no memory.
  void pictureOf2GiBIsRefused() {
    AppHarness app;
    const auto fits = app.files / "fits.jpg";
    const auto large = app.files / "large.jpg";
    const std::string picture = ReadFile(WritePicture(fits, "JPEG"));
    WriteFile(large, "");
    std::filesystem::resize_file(large, std::uintmax_t(1) << 31);
    app.ui.OpenFile(fits.string());
    MainForm->PictureInsert->trigger();
    MainForm->DayModified = false;

    app.ui.OpenFile(large.string());
    MainForm->PictureInsert->trigger();
    QCOMPARE(app.ui.Messages(),
             std::vector<std::string>{
                 "画像ファイル「" + large.string() +
                 "」は大きすぎて貼り付けられません。画像は 2 GB 未満にしてください。"});
    QCOMPARE(app.ui.events.back().kind, MessageKind::Error);
    // The day keeps the picture it had.
    QCOMPARE(
        std::string(reinterpret_cast<const char*>(DayBook().ImageData()), DayBook().ImageSize()),
        picture);
    QVERIFY(PictureForm->HasPicture());
    QVERIFY(!MainForm->DayModified);
  }

  void damagedDayInArchive() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    std::string damaged = DayBytes("a longer diary text that is cut short");
    damaged.resize(damaged.size() - 10);
    MakeArchive(archive, {{kToday, DayBytes("today", "9:00")}, {kOther, damaged}});
    OpenFromMenu(app, archive);
    app.Pick(kOther);
    const auto messages = app.ui.Messages();
    QCOMPARE(messages.size(), std::size_t(1));
    QVERIFY(messages[0].starts_with("2001/02/03 の日記を読み込めませんでした。"));
    QCOMPARE(app.FirstMessage().kind, MessageKind::Error);
    QVERIFY(!MainForm->DayHasContent());
    QCOMPARE(DayBook().Diary, std::string());
    QCOMPARE(CurrentDate(), kOther);
    QVERIFY(!MainForm->DayModified);
    // The captions keep their previous text.
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("今日の日記"));
    // The diary goes on working.
    app.Pick(kToday);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("today"));
  }

  // A zip that fails must not cost the day: its file stays in the working folder, is shown
  // from there, survives closing and ending, and is offered as a leftover at the next open.
  void failedZipKeepsTheDayFiles() {
    AppHarness app;
    const auto unwritable = app.files / "no such folder" / "d.VEL";
    app.TypeDiary(QStringLiteral("precious"));
    app.ui.SaveFile(unwritable.string());
    MainForm->SaveAs1->trigger();
    QCOMPARE(app.ui.Messages().size(), std::size_t(1));
    QVERIFY(app.ui.Messages().front().starts_with(kZipFailed));
    QVERIFY(fs::exists(app.WorkFile(kToday)));

    // Leaving the day: the switch writes it again and fails again; the file stays.
    app.TypeDiary(QStringLiteral("precious, more"));
    app.ui.Reply(Answer::Yes);
    app.Pick(kOther);
    QVERIFY(fs::exists(app.WorkFile(kToday)));
    app.Pick(kToday);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("precious, more"));

    // Closing and ending keep it, held for the diary it was meant for.
    MainForm->Close1->trigger();
    QCOMPARE(app.DayFilesHeld(), 1);
    MainForm->show();
    QVERIFY(MainForm->close());
    QCOMPARE(app.DayFilesHeld(), 1);

    // Another diary neither shows nor stores it.
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kOther, DayBytes("other")}});
    const std::size_t told = app.ui.Messages().size();
    app.ui.OpenFile(archive.string());
    MainForm->Open1->trigger();
    QCOMPARE(app.ui.Messages().size(), told);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QString());
    MainForm->Save1->trigger();
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("<missing>"));

    // Its own diary offers it back; saving puts it there and empties the working folder.
    fs::create_directory(unwritable.parent_path());
    app.ui.OpenFile(unwritable.string()).Reply(Answer::No);
    MainForm->Open1->trigger();
    QVERIFY(app.ui.Messages().back().starts_with(kLeftover));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("precious, more"));
    MainForm->Save1->trigger();
    QCOMPARE(ArchiveDiary(unwritable, kToday), std::string("precious, more"));
    QCOMPARE(app.DayFilesHeld(), 0);
    QVERIFY(app.ui.unexpected.empty());
  }

  // Day files of a failed save belong to their diary across runs: a later run deletes
  // none of them without the user's Yes, and offers them back with that diary.
  void heldDayFilesOutliveTheRun() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}, {kOther, DayBytes("other")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("precious"));
    // The archive cannot take the day for a moment.
    const auto away = app.files / "away.VEL";
    fs::rename(archive, away);
    fs::create_directory(archive);
    app.ui.Reply(Answer::Yes);
    app.Pick(kOther);
    QVERIFY(app.ui.Messages().at(1).starts_with(kZipFailed));
    fs::remove(archive);
    fs::rename(away, archive);
    MainForm->show();
    QVERIFY(MainForm->close());
    QCOMPARE(app.DayFilesHeld(), 1);

    // The next run opens that diary with the leftover question; No keeps the day, and
    // leaving the day, closing and ending delete nothing.
    app.Restart();
    app.ui.Reply(Answer::No);
    MainForm->FormShow();
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.Messages().back().starts_with(kLeftover));
    QCOMPARE(ArchiveFileName(), archive.string());
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("precious"));
    app.Pick(kOther);
    app.Pick(kToday);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("precious"));
    MainForm->Close1->trigger();
    MainForm->show();
    QVERIFY(MainForm->close());
    QCOMPARE(app.DayFilesHeld(), 1);

    // Held still at the run after; a save puts the day into its diary and releases it.
    app.Restart();
    app.ui.Reply(Answer::No);
    MainForm->FormShow();
    QVERIFY(app.ui.Messages().back().starts_with(kLeftover));
    MainForm->Save1->trigger();
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("precious"));
    QCOMPARE(app.DayFilesHeld(), 0);
    QVERIFY(!fs::exists(app.work / "VEL.held"));

    // Nothing held: a later run asks nothing and opens nothing.
    const std::size_t asked = app.ui.events.size();
    app.Restart();
    MainForm->FormShow();
    QCOMPARE(app.ui.events.size(), asked);
    QVERIFY(ArchiveFileName().empty());
  }

  // Yes to the leftover question is the one way held day files go without a save.
  void heldDayFilesGoOnYes() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("stored")}});
    WriteFile(app.WorkFile(kThird), DayBytes("left over"));
    app.ui.Reply(Answer::No).OpenFile(archive.string());
    MainForm->Open1->trigger();
    QVERIFY(app.ui.ScriptDone());
    app.Restart();
    app.ui.Reply(Answer::Yes);
    MainForm->FormShow();
    QCOMPARE(ArchiveFileName(), archive.string());
    // Kept in the diary's history, not deleted.
    QCOMPARE(app.DayFilesHeld(), 0);
    const std::vector<DayVersion> kept = DayVersions(archive.string(), DayName(kThird));
    QCOMPARE(kept.size(), std::size_t(1));
    std::string bytes;
    QVERIFY(ExtractVersion(kept.front(), bytes));
    QCOMPARE(bytes, DayBytes("left over"));
    QCOMPARE(app.DayFilesInWorkDir(), 0);
    QVERIFY(!fs::exists(app.work / "VEL.held"));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("stored"));
  }

  // A day that cannot be written is not left: the calendar goes back to it, edits intact.
  void storeFailureKeepsTheDayShown() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kOther, DayBytes("other")}});
    OpenFromMenu(app, archive);
    app.TypeDiary(QStringLiteral("edited"));
    fs::create_directory(app.WorkFile(kToday));  // the day file cannot take its place
    app.ui.Reply(Answer::Yes);
    app.Pick(kOther);
    QCOMPARE(app.ui.Count(Event::Type::Message), 2);
    QCOMPARE(app.ui.events.back().kind, MessageKind::Error);
    QCOMPARE(CurrentDate(), kToday);
    QCOMPARE(CalendarForm->Date(), kToday);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("edited"));
    QVERIFY(MainForm->DayModified);

    fs::remove(app.WorkFile(kToday));
    app.ui.Reply(Answer::Yes);
    app.Pick(kOther);
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("edited"));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("other"));
  }

  // A command that writes, repairs, opens or closes the archive, run while a search yields
  // between days, stops the search first: the search reads nothing more and says nothing.
  void archiveCommandsStopASearch_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("delete a day") << "DeleteDayBook";
    QTest::newRow("save") << "Save1";
    QTest::newRow("save as") << "SaveAs1";
    QTest::newRow("repair") << "ArchiveRepair";
    QTest::newRow("open") << "Open1";
    QTest::newRow("close") << "Close1";
    QTest::newRow("day switch") << "switch";
  }
  void archiveCommandsStopASearch() {
    QFETCH(QString, command);
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(
        archive,
        {{kThird, DayBytes("a word")}, {kOther, DayBytes("a word")}, {kToday, DayBytes("a word")}});
    OpenFromMenu(app, archive);
    app.Pick(kOther);
    MainForm->Find1->trigger();
    QPointer<TSearchForm> search = SearchForm;
    search->Edit1->setText(QStringLiteral("word"));
    if (command == QLatin1String("DeleteDayBook")) app.ui.Reply(Answer::Yes);
    if (command == QLatin1String("SaveAs1")) app.ui.SaveFile(archive.string()).Reply(Answer::Yes);
    if (command == QLatin1String("ArchiveRepair") || command == QLatin1String("Open1"))
      app.ui.OpenFile(archive.string());
    // The user's command arrives while the search yields after its first day.
    QTimer::singleShot(0, MainForm, [command, &app] {
      if (command == QLatin1String("switch")) {
        app.Pick(kToday);
      } else {
        MainForm->findChild<QAction*>(command)->trigger();
      }
    });
    search->StartBitBtn->click();
    QVERIFY(app.ui.ScriptDone());
    for (const std::string& text : app.ui.Messages()) {
      QVERIFY2(text.find("検索") == std::string::npos, text.c_str());
    }
    if (search) {
      QVERIFY(!search->Searching());
      QCOMPARE(search->ProgressBar1->value(), 1);
    }
    if (command == QLatin1String("Close1")) QTRY_VERIFY(!search);
  }

  void reloadDay() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kOther, DayBytes("stored")}});
    OpenFromMenu(app, archive);
    app.Pick(kOther);
    app.TypeDiary(QStringLiteral("edited"));
    MainForm->ClearViews();
    MainForm->ReloadDay();
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("stored"));
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("2001/02/03の日記  ( 記入あり )"));
    QVERIFY(!MainForm->DayModified);
  }

  // Another writer changes the open diary: the calendar's dates follow, and the shown day,
  // not edited here, shows what is stored now. An edited day keeps its edits; its save asks.
  void diaryChangedOnDisk() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("before")}});
    OpenFromMenu(app, archive);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("before"));
    MakeArchive(archive, {{kToday, DayBytes("after")}, {kOther, DayBytes("added")}});
    QTRY_COMPARE(CalendarForm->DiaryComboBox->count(), 2);
    QTRY_COMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("after"));
    QVERIFY(!MainForm->DayModified);

    app.TypeDiary(QStringLiteral("mine"));
    MakeArchive(archive, {{kToday, DayBytes("theirs")}, {kThird, DayBytes("third")}});
    QTRY_COMPARE(CalendarForm->DiaryComboBox->count(), 3);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("mine"));
    QVERIFY(MainForm->DayModified);
    app.ui.Choice(1);  // take the stored one
    MainForm->Save1->trigger();
    QCOMPARE(app.ui.Count(Event::Type::Choice), 1);
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("theirs"));
    QVERIFY(!MainForm->DayModified);
    QCOMPARE(ArchiveDiary(archive, kToday), std::string("theirs"));
    QVERIFY(app.ui.unexpected.empty());
  }
};

QTEST_MAIN(TestAppCommands)
#include "test_app_commands.moc"
