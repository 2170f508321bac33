// Start-up, the main window's menus and window commands, and opening the diary named on the
// command line.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QtTest>

#include "AppFixture.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/WorkDir.h"
#include "platform/qt/AppIcon.h"
#include "platform/qt/WindowPlacement.h"
#include "platform/qt/WorkDirLock.h"
#include "search/Search.h"
#include "support/ProcessPrivacy.h"
#include "views/About.h"

using namespace vel;
using namespace vel::test;

namespace {

// The versions in these texts match the integers AppHarness takes: 2.3 is 230 and 5.40 is 540.
// versionWarnings compares the complete text, so a change of wording has to be made here too.
const char* const kOldZip = "ZIP32.DLL のバージョンを 2.3 以上のものに変更してください。";
const char* const kOldUnZip = "UNZIP32.DLL のバージョンを 5.40 以上のものに変更してください。";

// Separators become "-", so one list comparison checks a menu's texts, their order and their
// grouping together.
QStringList Captions(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot named X_data first fills the table whose rows X
// then runs once each. The forms are reached through globals such as MainForm, so a test must have
// an AppHarness, or its own CreateForms call, before it touches them.
class TestAppMain : public QObject {
  Q_OBJECT

 private slots:
  // The state is checked twice: first with the forms created but the main window not yet shown,
  // then after the first showing has done its work.
  void startState() {
    AppHarness app;
    QCOMPARE(MainForm->windowTitle(), QStringLiteral("VELの日記 ( 開いている日記なし  )"));
    QCOMPARE(ScheduleForm->windowTitle(), QStringLiteral("今日の予定"));
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("今日の日記"));
    QVERIFY(!MainForm->DayHasContent());
    QVERIFY(!MainForm->DayModified);
    QCOMPARE(CalendarForm->Date(), QDate::currentDate());
    QCOMPARE(CurrentDate(), QDate::currentDate());
    QVERIFY(ArchiveFileName().empty());
    QVERIFY(!ArchiveOpen());
    QVERIFY(!CalendarForm->PassWordCheckBox->isChecked());
    QVERIFY(!MainForm->FindMenu->isEnabled());
    QCOMPARE(MainForm->WorkDir, app.work.path().string());
    // The three are the schedule, diary and picture windows. The calendar is not among them, and
    // the search window becomes a fourth once it is opened.
    QCOMPARE(MainForm->MdiArea->subWindowList().size(), 3);
    // Every window, the sub-windows' title bars too, shows VEL's icon rather than Qt's.
    const QImage icon = AppIcon().pixmap(16).toImage();
    // Two null images compare equal, so without this check the loop below would pass even if no
    // window had an icon.
    QVERIFY(!icon.isNull());
    for (QWidget* window : std::initializer_list<QWidget*>{MainForm, PictureForm, DiaryForm,
                                                           ScheduleForm, CalendarForm})
      QCOMPARE(window->windowIcon().pixmap(16).toImage(), icon);
    // Starting without arguments asks nothing.
    MainForm->show();
    // FirstShow is cleared only after the event loop has run, so the test waits for that. Checking
    // the events straight after show() could pass before start-up had a chance to ask anything.
    QTRY_VERIFY(!FirstShow);
    QVERIFY(app.ui.events.empty());
  }

  // The rows sit on both sides of each minimum: 230 and 540 are accepted, 220 and 539 are not.
  // When both are old, the ZIP message comes before the UNZIP one.
  void versionWarnings_data() {
    QTest::addColumn<int>("zip");
    // The column is unsigned, so the rows must write 600u and not 600: Qt Test checks the type of
    // each value against its column.
    QTest::addColumn<unsigned>("unzip");
    QTest::addColumn<QStringList>("messages");
    const QString oldZip = QString::fromUtf8(kOldZip);
    const QString oldUnZip = QString::fromUtf8(kOldUnZip);
    QTest::newRow("current") << 300 << 600u << QStringList{};
    QTest::newRow("exactly the minimums") << 230 << 540u << QStringList{};
    QTest::newRow("zip 2.2") << 220 << 540u << QStringList{oldZip};
    QTest::newRow("unzip 5.39") << 230 << 539u << QStringList{oldUnZip};
    QTest::newRow("both old") << 220 << 500u << QStringList{oldZip, oldUnZip};
  }
  void versionWarnings() {
    QFETCH(int, zip);
    QFETCH(unsigned, unzip);
    QFETCH(QStringList, messages);
    // The empty first argument means no command line, so any message that appears comes from the
    // version check alone.
    AppHarness app({}, zip, unzip);
    MainForm->show();
    QTRY_VERIFY(!FirstShow);
    QStringList shown;
    // Each warning must be an error box preceded by a beep. The texts are collected in order and
    // compared as one list, which also catches a missing or an extra message.
    for (const auto& e : app.ui.events) {
      QVERIFY(e.beepBefore);
      QCOMPARE(e.kind, MessageKind::Error);
      shown << QString::fromStdString(e.text);
    }
    QCOMPARE(shown, messages);
    // Only the first showing checks.
    MainForm->hide();
    MainForm->show();
    // The expected count already holds here, so a QTRY macro would return at once. The fixed wait
    // gives a wrongly repeated check time to add its message before the count is compared.
    QTest::qWait(20);
    QCOMPARE(app.ui.events.size(), std::size_t(messages.size()));
  }

  // Complete lists are compared, so adding, moving or renaming a menu item fails here until the
  // expected list is changed with it.
  void menuStructure() {
    AppHarness app;
    QStringList bar;
    for (QAction* a : MainForm->menuBar()->actions()) bar << a->text();
    QCOMPARE(bar, (QStringList{"ファイル", "編集", "検索", "ツール", "ウィンドウ", "ヘルプ"}));
    QCOMPARE(Captions(MainForm->File1->actions()),
             (QStringList{"日記を開く", "最近使った日記", "-", "名前を付けて保存", "上書き保存",
                          "-", "閉じる", "エクスポート…", "-", "終了"}));
    QCOMPARE(Captions(MainForm->Edit1->actions()),
             (QStringList{"画像の取り込み", "画像の保存", "-", "画像の削除", "-", "日記の削除"}));
    QCOMPARE(Captions(MainForm->Tool1->actions()),
             (QStringList{"書庫の修復", "バックアップを開く…", "以前の版…", "競合したコピーを統合…",
                          "-", "この日の過去…", "一年のグラフ…", "-",
                          "強力な暗号化（AES-256）を使う", "起動時に前回の日記を開く"}));
    QCOMPARE(Captions(MainForm->Window1->actions()),
             (QStringList{"重ねて表示", "縦に並べて表示", "横に並べて表示", "-",
                          "予定表を一番上に表示", "日記を一番上に表示", "画像を一番上に表示",
                          "検索ウィンドウ", "-", "カレンダーを表示"}));
    QCOMPARE(Captions(MainForm->Help1->actions()), (QStringList{"バージョン情報", "-", "ヘルプ"}));
    // Find1 has no submenu because it is itself a command, triggered directly by the find tests
    // below.
    QVERIFY(!MainForm->Find1->menu());
  }

  // The item column holds the action's object name, which hints() looks up with findChild.
  // Renaming an action's object therefore breaks its row even if its caption stays the same. An
  // empty hint is also an expected value, as for Close1.
  void hints_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Open1") << "Open1"
                           << "すでに保存されている日記書庫を開きます";
    QTest::newRow("SaveAs1") << "SaveAs1"
                             << "日記に名前を付けて書庫として保存します";
    QTest::newRow("Save1") << "Save1"
                           << "現在指定されている書庫の名前で保存します";
    QTest::newRow("Close1") << "Close1"
                            << "";
    QTest::newRow("Export1") << "Export1"
                             << "日記を読んだり印刷したりできる文書に書き出します";
    QTest::newRow("Exit1") << "Exit1"
                           << "終了します";
    QTest::newRow("PictureInsert") << "PictureInsert"
                                   << "指定されている日付の日記に画像を貼りつけます";
    QTest::newRow("PictureSave") << "PictureSave"
                                 << "表示されている画像をファイルに保存します。";
    QTest::newRow("PictureDelete") << "PictureDelete"
                                   << "現在指定されている日付の日記から画像を削除します";
    QTest::newRow("DeleteDayBook") << "DeleteDayBook"
                                   << "現在表示されている日記を削除します";
    QTest::newRow("ArchiveRepair") << "ArchiveRepair"
                                   << "日記書庫を選んで修復します";
    QTest::newRow("BackupOpen") << "BackupOpen"
                                << "自動で取っておいた日記のバックアップを選んで開きます";
    QTest::newRow("PreviousVersions") << "PreviousVersions"
                                      << "表示している日の以前の版を見て、選んだ版に戻します";
    QTest::newRow("MergeCopies")
        << "MergeCopies"
        << "同期ツールが日記の横に残した競合したコピーを、日ごとに日記に取り込みます";
    QTest::newRow("StrongEncryption1")
        << "StrongEncryption1"
        << "パスワードで保護する日記を AES-256 で暗号化します。7-Zip などで開けますが、unzip "
           "では開けません";
    QTest::newRow("Cascade1") << "Cascade1"
                              << "予定表、日記、画像を重ねて表示します";
    QTest::newRow("Tile1") << "Tile1"
                           << "予定表、日記、画像を水平に並べて表示します";
    QTest::newRow("ArrangeIcons1") << "ArrangeIcons1"
                                   << "";
    QTest::newRow("ScheduleTop") << "ScheduleTop"
                                 << "予定表を一番上に表示します";
    QTest::newRow("DiaryTop") << "DiaryTop"
                              << "日記を一番上に表示します";
    QTest::newRow("CalendarFormShow") << "CalendarFormShow"
                                      << "カレンダーのウィンドウを表示します";
    QTest::newRow("About1") << "About1"
                            << "バージョン情報を表示します";
    QTest::newRow("Help2") << "Help2"
                           << "";
  }
  void hints() {
    QFETCH(QString, item);
    QFETCH(QString, hint);
    AppHarness app;
    auto* action = MainForm->findChild<QAction*>(item);
    // findChild gives null for an unknown name, and QVERIFY leaves the test before the pointer is
    // used.
    QVERIFY(action);
    QCOMPARE(action->statusTip(), hint);
    // Some text must be showing first. Otherwise the rows with an empty hint would pass on a bar
    // that was empty all along, without proving that it gets cleared.
    MainForm->statusBar()->showMessage(QStringLiteral("before"));
    // This sends the same status tip event as pointing at the menu item, so the path from the
    // event to the status bar is tested as well as the stored text.
    action->showStatusText(MainForm);
    QCOMPARE(MainForm->StatusText(), hint);
  }

  // Everything after the first bar is shown, and a hint without a bar is shown whole. "a|b|c"
  // therefore gives "b|c", and "a|" gives an empty text and does not fall back to "a".
  void statusBarShowsLongPart_data() {
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no bar") << "全部"
                            << "全部";
    QTest::newRow("short|long") << "短い|長い説明"
                                << "長い説明";
    QTest::newRow("only the first bar splits") << "a|b|c"
                                               << "b|c";
    QTest::newRow("empty long part") << "a|"
                                     << "";
  }
  void statusBarShowsLongPart() {
    QFETCH(QString, hint);
    QFETCH(QString, shown);
    AppHarness app;
    MainForm->ShowStatusHint(hint);
    QCOMPARE(MainForm->StatusText(), shown);
  }

  void editMenuEnablesPictureSaveOnlyWithAPicture() {
    AppHarness app;
    // The test opens no menu, so it emits the signal that opening would send. It is emitted again
    // after the picture is inserted, so that the enabled states are brought up to date.
    emit MainForm->Edit1->aboutToShow();
    QVERIFY(!MainForm->PictureSave->isEnabled());
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    const auto file = app.files / "p.bmp";
    QVERIFY(image.save(QString::fromStdString(file.string()), "BMP"));
    // The file dialog's answer has to be queued before the trigger, because the command asks for
    // the file while trigger() is still running.
    app.ui.OpenFile(file.string());
    MainForm->PictureInsert->trigger();
    emit MainForm->Edit1->aboutToShow();
    QVERIFY(MainForm->PictureSave->isEnabled());
    QVERIFY(MainForm->PictureInsert->isEnabled());
    QVERIFY(MainForm->PictureDelete->isEnabled());
    QVERIFY(MainForm->DeleteDayBook->isEnabled());
  }

  // With no diary open the command must stop at its message: no search window is created and the
  // search menu stays disabled.
  void findWithoutDiary() {
    AppHarness app;
    MainForm->Find1->trigger();
    QCOMPARE(app.ui.Messages(),
             std::vector<std::string>{"日記が開いていないので検索はできません。"});
    QVERIFY(app.ui.events.front().beepBefore);
    QVERIFY(!SearchForm);
    QVERIFY(!MainForm->FindMenu->isEnabled());
  }

  void findTwiceShowsTheOneSearchWindow() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{QDate(2001, 2, 3), DayBytes("x")}});
    // The session is given the archive's name directly, which is enough for Find1 to go ahead
    // without scripting the open dialog.
    MainForm->Session().Rename(archive.string());
    MainForm->Find1->trigger();
    QVERIFY(SearchForm);
    TSearchForm* first = SearchForm;
    QVERIFY(MainForm->FindMenu->isEnabled());
    MainForm->Find1->trigger();
    // Comparing pointers shows that the second command reused the window. The count of 4, three
    // day windows and one search window, shows that no other was added beside it.
    QCOMPARE(SearchForm, first);
    QCOMPARE(MainForm->MdiArea->subWindowList().size(), 4);
    // Closing the diary closes the search window.
    MainForm->Close1->trigger();
    // The search window need not be gone when the close command returns, so the event loop runs
    // until the global is null.
    QTRY_VERIFY(!SearchForm);
    QVERIFY(!MainForm->FindMenu->isEnabled());
  }

  // An error raised inside a menu command must end that command and appear as a single error box
  // naming the file, leaving the day unmodified.
  void handlerErrorsReachTheErrorBox() {
    AppHarness app;
    // A "picture" that cannot be read: a folder with a picture's name.
    const auto folder = app.files / "folder.bmp";
    std::filesystem::create_directory(folder);
    app.ui.OpenFile(folder.string());
    MainForm->PictureInsert->trigger();
    const auto messages = app.ui.Messages();
    // A failed QCOMPARE returns from the test, so this also guards the uses of back() and
    // messages[0] below against an empty list.
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(app.ui.events.back().kind, MessageKind::Error);
    QVERIFY2(messages[0].find("folder.bmp") != std::string::npos, messages[0].c_str());
    // The command ended there.
    QVERIFY(!MainForm->DayModified);
  }

  // At the design size the three child windows do not fit: the area scrolls to each edge.
  void childWindowsStayInReach() {
    // The window keeps its initial size here; a resize could make the children fit and the scroll
    // bars disappear.
    AppHarness app;
    MainForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainForm));
    QMdiArea* area = MainForm->MdiArea;
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(area->horizontalScrollBar()->isVisible());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    // Sub-window geometry is relative to the viewport and shifts as the area scrolls. With both
    // bars at their maximum, each right and bottom edge must therefore lie inside the viewport.
    const QRect viewport = area->viewport()->rect();
    for (QMdiSubWindow* w : area->subWindowList()) {
      QVERIFY(w->geometry().right() <= viewport.right());
      QVERIFY(w->geometry().bottom() <= viewport.bottom());
    }
  }

  void windowCommands() {
    AppHarness app;
    MainForm->resize(800, 600);
    MainForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainForm));
    const QRect area = MainForm->MdiArea->viewport()->rect();
    MainForm->Tile1->trigger();
    for (QMdiSubWindow* w : MainForm->MdiArea->subWindowList()) {
      QCOMPARE(w->width(), area.width());
      // The extra 1 allows for rounding. A viewport 500 high gives 500 / 3 = 166, yet three
      // windows that fill it need heights of 167, 167 and 166.
      QVERIFY(w->height() <= area.height() / 3 + 1);
    }
    // Despite its name, this action sets the windows side by side: each has the full height and
    // about a third of the width, the reverse of Tile1.
    MainForm->ArrangeIcons1->trigger();
    for (QMdiSubWindow* w : MainForm->MdiArea->subWindowList()) {
      QCOMPARE(w->height(), area.height());
      QVERIFY(w->width() <= area.width() / 3 + 1);
    }
    for (auto [action, form] :
         {std::pair<QAction*, QMdiSubWindow*>{MainForm->ScheduleTop, ScheduleForm},
          {MainForm->DiaryTop, DiaryForm},
          {MainForm->PictureTop, PictureForm}}) {
      // Minimizing first makes the command do both jobs, restoring the window and activating it. A
      // window that was already open would test only the second.
      form->showMinimized();
      action->trigger();
      QCOMPARE(MainForm->MdiArea->activeSubWindow(), form);
      QVERIFY(!form->isMinimized());
    }
    // Closing must only hide the calendar, since the same object is used again straight afterwards
    // and has to become visible.
    CalendarForm->close();
    QVERIFY(!CalendarForm->isVisible());
    MainForm->CalendarFormShow->trigger();
    QVERIFY(CalendarForm->isVisible());
    MainForm->Cascade1->trigger();
    QVERIFY(app.ui.events.empty());
  }

  // The diary named on the command line, with and without day files left in the working
  // folder, and the answer to the leftover question.
  void commandLineOpen_data() {
    // Yes deletes the leftover file, so the archive's day is shown. No keeps it, and the leftover
    // text is shown in place of the stored one. In the clean row no question is asked, so its
    // answer goes unused.
    QTest::addColumn<bool>("leftover");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("shownDiary");
    QTest::addColumn<int>("filesLeft");
    QTest::newRow("clean folder") << false << int(Answer::No) << "stored" << 0;
    QTest::newRow("leftover, delete") << true << int(Answer::Yes) << "stored" << 0;
    QTest::newRow("leftover, keep") << true << int(Answer::No) << "leftover" << 1;
  }
  void commandLineOpen() {
    QFETCH(bool, leftover);
    QFETCH(int, answer);
    QFETCH(QString, shownDiary);
    QFETCH(int, filesLeft);
    TempDir folder;
    const auto archive = folder / "my diary.VEL";
    const QDate today = QDate::currentDate();
    MakeArchive(archive, {{today, DayBytes("stored", "9:00 meeting")},
                          {QDate(2001, 2, 3), DayBytes("old")}});
    AppHarness app({archive.string()});
    // The leftover file is written after the harness exists, because the harness supplies the
    // working folder, and before show(), because the first showing opens the diary and asks the
    // question.
    if (leftover) {
      WriteFile(app.WorkFile(today), DayBytes("leftover"));
      app.ui.Reply(Answer(answer));
    }
    MainForm->show();
    QTRY_VERIFY(!FirstShow);
    QVERIFY(app.ui.unexpected.empty());
    // Exactly one question is expected with a leftover file and none without. This also makes sure
    // that Messages()[0] exists below.
    QCOMPARE(app.ui.Messages().size(), std::size_t(leftover ? 1 : 0));
    if (leftover) {
      QVERIFY(app.ui.Messages()[0].starts_with("すでに日記が解凍されていますが、削除しますか？"));
      QVERIFY(app.ui.events[0].beepBefore);
    }
    QCOMPARE(MainForm->windowTitle(),
             QString::fromStdString("VELの日記 ( " + archive.string() + " )"));
    QVERIFY(ArchiveOpen());
    QCOMPARE(ArchiveFileName(), archive.string());
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), shownDiary);
    QCOMPARE(app.DayFilesInWorkDir(), filesLeft);
    // Today and 2001/02/03 are listed in every row, whatever becomes of the leftover file, with
    // the oldest date first.
    QCOMPARE(CalendarForm->DiaryComboBox->count(), 2);
    QCOMPARE(CalendarForm->DiaryComboBox->itemText(0), QStringLiteral("2001/02/03"));
    QVERIFY(!MainForm->DayModified);
    // Opening leaves the captions as they were.
    QCOMPARE(DiaryForm->windowTitle(), QStringLiteral("今日の日記"));
  }

  // One VEL per working folder. A VEL killed mid-run leaves its lock and socket: both are
  // recognised as stale. A later VEL hands its diary (made absolute) to the running one and
  // ends; the running one opens it as a command-line diary, with every question.
  void secondVelHandsItsDiaryOver() {
    // Both work where the real VEL does.
    AppHarness app;
    // The VEL processes started below cannot see the harness's own folder, so the harness is moved
    // to the real one. Restart() is needed for the changed option to take effect.
    const std::filesystem::path work = paths::WorkDir();
    app.options.WorkDirSource = [work] { return work; };
    app.Restart();
    const QString lockFile = QString::fromStdString((work / WorkDirLock::kLockFileName).string());

    QProcess crashed;
    crashed.start(QStringLiteral(VEL_PROGRAM), {});
    QVERIFY(crashed.waitForStarted());
    // The lock file shows that the process has got far enough to own the folder. Killing it
    // earlier would leave nothing stale to recognise.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile), 20000);
    QCOMPARE(CoreLimit(crashed.processId()), QString("0 0"));  // and it leaves no core file
    crashed.kill();
    QVERIFY(crashed.waitForFinished());

    WorkDirLock lock(QString::fromStdString(work.string()));
    // The killed process's lock must not count as held, so this test becomes the owner and plays
    // the running VEL. The handler is connected before the second process starts, so its diary
    // cannot be missed.
    QCOMPARE(lock.Acquire({}), WorkDirLock::Outcome::Owner);
    connect(&lock, &WorkDirLock::DiaryHandedOver, MainForm,
            [](const QString& path) { MainForm->ReceiveDiary(path.toStdString()); });
    MainForm->FormShow();
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{QDate::currentDate(), DayBytes("stored")}});
    // The leftover day forces the question, which shows that a handed-over diary is opened with
    // the same checks as one from the command line.
    WriteFile(work / DayName(QDate(2001, 2, 3)), DayBytes("left over"));
    app.ui.Reply(Answer::Yes);

    QProcess second;
    // The second process gets a bare file name and a folder of its own to start in. The owner can
    // find the diary only if the sender makes the path absolute first.
    second.setWorkingDirectory(QString::fromStdString(app.files.path().string()));
    second.start(QStringLiteral(VEL_PROGRAM), {QStringLiteral("d.VEL")});
    // Polling keeps this process's event loop turning while the other runs, so the hand-over can
    // be received. Blocking in waitForFinished would hold it up.
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The sender may end before the owner has finished opening the diary, so this is polled as
    // well.
    QTRY_COMPARE(ArchiveFileName(), archive.string());
    QCOMPARE(app.ui.Messages().size(), std::size_t(1));
    QVERIFY(app.ui.Messages()[0].starts_with("すでに日記が解凍されていますが、削除しますか？"));
    QVERIFY(!std::filesystem::exists(work / DayName(QDate(2001, 2, 3))));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("stored"));
  }

  // Passwords and decrypted days never reach a core file or another process of the user.
  void memoryStaysPrivate() {
    TempDir home;
    // The folder is opened to everyone because the child may run under a different account from
    // the one that created it.
    std::filesystem::permissions(home.path(), std::filesystem::perms::all);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All four variables point into the temporary folder, so the child neither reads nor changes
    // the real user's settings and data.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
      env.insert(name, QString::fromStdString(home.path().string()));
    QProcess vel;
    vel.setProcessEnvironment(env);
    RunAsOrdinaryUser(vel);
    vel.start(QStringLiteral(VEL_PROGRAM), {});
    QVERIFY(vel.waitForStarted());
    // The program sets the limit itself during start-up, so a process that has only just started
    // may not show it yet.
    QTRY_COMPARE_WITH_TIMEOUT(CoreLimit(vel.processId()), QString("0 0"), 20000);
    QVERIFY(NotDumpable(vel.processId()));
    vel.kill();
    vel.waitForFinished();
  }

  void commandLinePathWithQuoteIsRefused() {
    AppHarness app({"/tmp/a\" -d \"b.VEL"});
    MainForm->show();
    QTRY_VERIFY(!FirstShow);
    // A refusal is one error box, after which neither an archive name nor an open archive remains.
    QCOMPARE(app.ui.events.size(), std::size_t(1));
    QCOMPARE(app.ui.events[0].kind, MessageKind::Error);
    QVERIFY(ArchiveFileName().empty());
    QVERIFY(!ArchiveOpen());
  }

  // The main window's size and place, the day windows' arrangement and the calendar's place
  // come back next run.
  void windowLayoutIsRemembered() {
    AppHarness app;
    // Each window gets different numbers, so a layout restored to the wrong window cannot pass by
    // chance.
    MainForm->setGeometry(70, 90, 700, 500);
    DiaryForm->setGeometry(10, 20, 300, 200);
    ScheduleForm->setGeometry(40, 30, 350, 250);
    PictureForm->showMinimized();
    CalendarForm->setGeometry(300, 40, 230, 380);
    SaveWindowLayout(*MainForm, *MainForm->MdiArea, CalendarForm);
    // The layout has to be saved before this call and restored after it, as the restart replaces
    // the forms. The globals are read afresh below for the same reason.
    app.Restart();
    RestoreWindowLayout(*MainForm, *MainForm->MdiArea, CalendarForm);
    QCOMPARE(MainForm->geometry(), QRect(70, 90, 700, 500));
    QCOMPARE(DiaryForm->geometry(), QRect(10, 20, 300, 200));
    QCOMPARE(ScheduleForm->geometry(), QRect(40, 30, 350, 250));
    QVERIFY(PictureForm->isMinimized());
    QCOMPARE(CalendarForm->geometry(), QRect(300, 40, 230, 380));
  }

  void workDirWithQuoteFallsBack() {
    TempDir odd;
    const auto quoted = odd / "a\" -d \"b";
    // The folder really exists, so falling back to the default can only be due to its name and not
    // to a missing folder.
    std::filesystem::create_directories(quoted);
    ScriptedDialogs ui;
    StartupOptions options;
    options.WorkDirSource = [quoted] { return quoted; };
    // The forms are created here without AppHarness, so the test must also destroy them itself.
    CreateForms(std::move(options));
    // The value is copied because MainForm is gone after DestroyForms(). Comparing only afterwards
    // means that a failed check, which returns at once, still leaves no forms behind.
    const std::string workDir = MainForm->WorkDir;
    DestroyForms();
    QCOMPARE(workDir, paths::WorkDir().string());
  }

  void aboutShowsBothLibraryVersions() {
    AppHarness app({}, 230, 540);
    MainForm->show();
    QString zip, unzip;
    // The About box is modal, so trigger() returns only once it is closed. The timer is set
    // beforehand and fires inside the dialog's own event loop, where it reads the labels and
    // presses OK.
    QTimer::singleShot(0, [&] {
      QVERIFY(AboutForm);
      QVERIFY(AboutForm->isModal());
      zip = AboutForm->ZipVersionLabel->text();
      unzip = AboutForm->UnZipVersionLabel->text();
      AboutForm->OKButton->click();
    });
    MainForm->About1->trigger();
    // The minor part drops its trailing zero for ZIP but keeps two digits for UNZIP: 230 is shown
    // as 2.3 and 540 as 5.40.
    QCOMPARE(zip, QStringLiteral("ZipVersion : 2.3"));
    QCOMPARE(unzip, QStringLiteral("UnZipVersion : 5.40"));
    QVERIFY(!AboutForm);
  }

  void f1OpensHelpWithoutError() {
    AppHarness app;
    MainForm->show();
    QTest::keyClick(MainForm, Qt::Key_F1);
    // Only the absence of a message is checked; whether a help page appeared is not.
    QVERIFY(app.ui.events.empty());
  }
};

// This supplies main() with a QApplication. The .moc file is included after it because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestAppMain)
#include "test_app_main.moc"
