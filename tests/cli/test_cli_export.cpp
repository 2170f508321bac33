// vel-cli export end to end, and the backup a vel-cli write keeps.
#include <QProcess>
#include <QtTest>
#include <filesystem>

#include "archive/Backup.h"
#include "archive/DiaryExport.h"
#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

CliResult Cli(const QStringList& args, const QByteArray& input = {}) {
  return RunCli(VEL_CLI, args, input);
}

void WriteDay(const fs::path& file, const std::string& diary) {
  TDayBook book;
  book.Diary = diary;
  WriteFile(file, WriteDayFile(book));
}

}  // namespace

class CliExportTest : public QObject {
  Q_OBJECT
 private slots:
  void exportWithPasswordAndRange() {
    TempDir dir;
    const fs::path archive = dir / "日記.VEL";
    WriteDay(dir / "20010105.DAY", *cp932::FromUtf8("一月"));
    WriteDay(dir / "20010203.DAY", *cp932::FromUtf8("秘密"));
    WriteDay(dir / "20010304.DAY", "bad \x82");
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010105.DAY")}).exitCode, 0);
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt", "--password-fd", "0"},
                 "himitsu\n")
                 .exitCode,
             0);
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010304.DAY"), "--encrypt=none"}).exitCode, 0);
    // Writes of one date keep their history in one file.
    const fs::path backups = BackupFolderOf(archive.string());
    QCOMPARE(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);

    const CliResult run = Cli({"export", P(archive), P(dir / "out"), "--format", "markdown",
                               "--from", "2001/02/01", "--to", "2001/12/31", "--password-fd", "0"},
                              "himitsu\n");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray::fromStdString((dir / "out" / "日記.md").string() + "\n"));
    QVERIFY(
        run.err.contains("vel-cli: 情報: 2 日分の日記を書き出しました。\nvel-cli: 1 "
                         "日分の日記に読めない文字があり"));
    const QString text = QString::fromStdString(ReadFile(dir / "out" / "日記.md"));
    QVERIFY(text.contains("秘密") && text.contains("bad \uFFFD") && !text.contains("一月"));
    // The diary is protected and its export is not: said once, readable by its owner only.
    QCOMPARE(run.err.count(kExportNotEncrypted), 1);
    QCOMPARE(fs::status(dir / "out" / "日記.md").permissions() & fs::perms::mask,
             fs::perms::owner_read | fs::perms::owner_write);
  }

  void refusedCommandLines_data() {
    QTest::addColumn<QStringList>("options");
    QTest::newRow("unknown format") << QStringList{"--format", "pdf"};
    QTest::newRow("not a date") << QStringList{"--from", "2001/02/30"};
    QTest::newRow("from after to") << QStringList{"--from", "2001/02/02", "--to", "2001/02/01"};
    QTest::newRow("option without value") << QStringList{"--to"};
  }
  void refusedCommandLines() {
    QFETCH(QStringList, options);
    TempDir dir;
    const CliResult run = Cli(QStringList{"export", P(dir / "a.VEL"), P(dir / "out")} + options);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!fs::exists(dir / "out"));
  }

  void missingArchiveWritesNothing() {
    TempDir dir;
    const CliResult run = Cli({"export", P(dir / "none.VEL"), P(dir / "out")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("選んだファイルは、書庫として正しくありません。"));
    QVERIFY(!fs::exists(dir / "out"));
  }

  // A failed export leaves no folder it made, however deep.
  void failedExportLeavesNoFolder() {
    TempDir dir;
    const fs::path archive = dir / "a.VEL";
    WriteFile(dir / "20010102.DAY", "TPF0 cut off");
    QProcess zip;
    zip.start("zip", {"-q", "-j", P(archive), P(dir / "20010102.DAY")});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    const CliResult run = Cli({"export", P(archive), P(dir / "out" / "sub")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("2001/01/02 の日記を読み込めませんでした。"));
    QVERIFY(!fs::exists(dir / "out"));
  }
};

QTEST_GUILESS_MAIN(CliExportTest)
#include "test_cli_export.moc"
