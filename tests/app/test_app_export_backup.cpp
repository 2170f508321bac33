// The export command, opening a backup, and the calendar that shows written days, driven
// through the menus with the scripted user.
#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QtTest>

#include "AppFixture.h"
#include "archive/Backup.h"
#include "archive/BackupHistory.h"
#include "views/HistoryDialog.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

const QDate kToday = QDate::currentDate();
const QDate kOther = QDate(2001, 2, 3);
const QDate kThird = QDate(2001, 1, 5);

// The dates the calendar draws bold.
QList<QDate> BoldDates() {
  QList<QDate> bold;
  const auto formats = CalendarForm->MonthCalendar1->dateTextFormat();
  for (auto it = formats.begin(); it != formats.end(); ++it) {
    if (it.value().fontWeight() == QFont::Bold) bold << it.key();
  }
  std::sort(bold.begin(), bold.end());
  return bold;
}

void Open(AppHarness& app, const fs::path& archive) {
  app.ui.OpenFile(archive.string());
  MainForm->Open1->trigger();
}

}  // namespace

class TestAppExportBackup : public QObject {
  Q_OBJECT

 private slots:
  // Bold dates follow the date list through open, save and close.
  void boldDatesFollowTheList() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kOther, DayBytes("other")}, {kThird, DayBytes("third")}});
    QVERIFY(BoldDates().isEmpty());
    Open(app, archive);
    QCOMPARE(BoldDates(), (QList<QDate>{kThird, kOther}));

    app.TypeDiary(QStringLiteral("today"));
    MainForm->Save1->trigger();
    QCOMPARE(BoldDates(), (QList<QDate>{kThird, kOther, kToday}));

    MainForm->Close1->trigger();
    QVERIFY(BoldDates().isEmpty());
    QVERIFY(app.ui.unexpected.empty());
  }

  // A decade's list opens at the selected day, or at the first stored day after it.
  void dateListOpensAtTheSelectedDay_data() {
    QTest::addColumn<QDate>("selected");
    QTest::addColumn<QDate>("shown");
    QTest::newRow("stored") << QDate(2005, 6, 7) << QDate(2005, 6, 7);
    QTest::newRow("not stored") << QDate(2005, 6, 8) << QDate(2005, 6, 10);
    QTest::newRow("before all") << QDate(1999, 1, 1) << QDate(2000, 1, 1);
    QTest::newRow("after all") << QDate(2030, 1, 1) << QDate(2009, 12, 31);
  }
  void dateListOpensAtTheSelectedDay() {
    QFETCH(QDate, selected);
    QFETCH(QDate, shown);
    AppHarness app;
    std::string list;
    for (QDate day(2000, 1, 1); day.year() < 2010; day = day.addDays(1)) {
      if (day != QDate(2005, 6, 8) && day != QDate(2005, 6, 9)) list += ShortDate(day) + "\r\n";
    }
    CalendarForm->SetDateList(list);
    CalendarForm->SetDate(selected);
    QComboBox* box = CalendarForm->DiaryComboBox;
    box->showPopup();
    const QModelIndex current = box->view()->currentIndex();
    box->hidePopup();
    QCOMPARE(box->itemText(current.row()), QString::fromStdString(ShortDate(shown)));
    QCOMPARE(box->currentIndex(), -1);  // nothing chosen until the user picks
  }

  void exportFromMenu() {
    AppHarness app;
    MainForm->Export1->trigger();
    QCOMPARE(app.ui.Messages(),
             std::vector<std::string>{"日記が開いていないのでエクスポートはできません。"});

    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kOther, DayBytes("other")}, {kThird, DayBytes("third")}});
    Open(app, archive);
    app.ui.events.clear();
    const fs::path document = app.files / "out" / "d.md";
    fs::create_directories(document.parent_path());
    app.ui.SaveFile(document.string());
    MainForm->Export1->trigger();
    QCOMPARE(app.ui.events.front().request.fileName, (app.files / "d.html").string());
    QCOMPARE(app.ui.Messages(), std::vector<std::string>{"2 日分の日記を書き出しました。"});
    QVERIFY(ReadFile(document).starts_with("# d\n"));

    // An existing document is replaced only on Yes; an unknown extension writes nothing.
    app.ui.events.clear();
    WriteFile(document, "kept");
    app.ui.SaveFile(document.string()).Reply(Answer::No);
    app.ui.SaveFile((app.files / "out" / "d.doc").string());
    MainForm->Export1->trigger();
    MainForm->Export1->trigger();
    QCOMPARE(ReadFile(document), std::string("kept"));
    QVERIFY(!fs::exists(app.files / "out" / "d.doc"));
    QCOMPARE(app.ui.Messages(),
             (std::vector<std::string>{
                 "すでに同名のファイルが存在します。\r\n上書き保存しますか？",
                 "書き出す形式は、ファイル名の拡張子 .html、.md、.txt で選んでください。"}));
    QVERIFY(app.ui.unexpected.empty());
  }

  // The history a save kept opens from the backup folder as any diary.
  void openBackup() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kToday, DayBytes("before")}, {kOther, DayBytes("other")}});
    Open(app, archive);
    app.TypeDiary(QStringLiteral("today"));
    MainForm->Save1->trigger();
    const fs::path backup = BackupFolderOf(archive.string()) /
                            ("d-" + kToday.toString("yyyyMMdd").toStdString() + ".VEL");
    QVERIFY(fs::exists(backup));

    app.ui.events.clear();
    app.ui.OpenFile(backup.string());
    MainForm->BackupOpen->trigger();
    QCOMPARE(app.ui.events.front().request.fileName, BackupFolderOf(archive.string()).string());
    QCOMPARE(ArchiveFileName(), backup.string());
    QCOMPARE(CalendarForm->DiaryComboBox->count(), 1);  // only the day the save replaced
    QVERIFY(app.ui.unexpected.empty());
  }

  // 以前の版… lists what the saves of each date replaced; the chosen version is shown
  // read-only, and 元に戻す puts it into the day as an edit, saved as usual.
  void previousVersions() {
    AppHarness app;
    const auto archive = app.files / "v.VEL";
    MakeArchive(archive, {{kToday, DayBytes("before\r\nmore")}});
    Open(app, archive);
    app.TypeDiary(QStringLiteral("after"));
    MainForm->Save1->trigger();

    MainForm->PreviousVersions->trigger();
    auto* form = MainForm->findChild<THistoryForm*>();
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->VersionList->count(), 1);
    QCOMPARE(form->VersionList->item(0)->text(),
             QString::fromStdString(ShortDate(kToday)) + QStringLiteral("  before"));
    QCOMPARE(form->DiaryView->toPlainText(), QStringLiteral("before\nmore"));
    QVERIFY(form->DiaryView->isReadOnly());
    form->RestoreButton->click();
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("before\nmore"));
    QVERIFY(MainForm->DayModified);
    MainForm->Save1->trigger();
    std::string stream;
    QVERIFY(ExtractDayToStream(archive.string(), DayName(kToday), stream));
    TDayBook saved;
    ReadDayFile(stream, saved);
    QCOMPARE(saved.Diary, std::string("before\r\nmore"));
    // The day it replaced is kept too, beside the version today's history already kept.
    QCOMPARE(DayVersions(archive.string(), DayName(kToday)).size(), std::size_t(2));
    QVERIFY(app.ui.unexpected.empty());
  }
};

QTEST_MAIN(TestAppExportBackup)
#include "test_app_export_backup.moc"
