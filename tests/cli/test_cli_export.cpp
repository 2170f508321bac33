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

  // One bad day never stops the diary: export and search go past it, name it with the
  // reason, count it, and exit 1; the days around it are written and searched. Python writes
  // the diary, the bad day between two good ones.
  void oneBadDayNeverStopsTheDiary_data() {
    QTest::addColumn<QString>("bad");    // Python: the middle member's bytes, from a day file
    QTest::addColumn<QString>("after");  // Python, on the archive's bytes b
    QTest::newRow("no day file") << "b\"this is not a day file\""
                                 << "";
    QTest::newRow("a broken CRC") << "day"
                                  << "b[b.index(day, b.index(b\"20010102.DAY\")) + 20] ^= 1";
  }
  void oneBadDayNeverStopsTheDiary() {
    QFETCH(QString, bad);
    QFETCH(QString, after);
    TempDir dir;
    const fs::path archive = dir / "d.VEL";
    WriteDay(dir / "day", "a good day");
    const QString script = R"(import sys, zipfile
day = open(sys.argv[2], "rb").read()
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("20010101.DAY", day)
    z.writestr("20010102.DAY", )" +
                           bad + R"()
    z.writestr("20010103.DAY", day)
b = bytearray(open(sys.argv[1], "rb").read())
)" + after + R"(
open(sys.argv[1], "wb").write(b)
)";
    QProcess python;
    python.start("python3", {"-c", script, P(archive), P(dir / "day")});
    QVERIFY(python.waitForFinished() && python.exitCode() == 0);

    const CliResult exported = Cli({"export", P(archive), P(dir / "out"), "--format", "text"});
    QCOMPARE(exported.exitCode, 1);
    const QString text = QString::fromStdString(ReadFile(dir / "out" / "d.txt"));
    QCOMPARE(text.count("a good day"), 2);
    QVERIFY2(exported.err.contains("1 日分の日記は読めないため、書き出しませんでした:\nvel-cli:   "
                                   "2001/01/02  "),
             exported.err.constData());

    const CliResult found = Cli({"search", P(archive), "good"});
    QCOMPARE(found.exitCode, 1);
    QCOMPARE(found.out, QByteArray("2001/01/01\n2001/01/03\n"));
    QVERIFY2(found.err.contains("2001/01/02 の日記を読めないため、検索しませんでした。"),
             found.err.constData());
    QVERIFY(found.err.contains("1 日分の日記を読めませんでした。"));
  }

  // As grep: search exits 0 when it found a day, 1 when it found none.
  void searchExitsOneWhenNothingIsFound() {
    TempDir dir;
    WriteDay(dir / "20010105.DAY", "snow");
    QCOMPARE(Cli({"put", P(dir / "a.VEL"), P(dir / "20010105.DAY")}).exitCode, 0);
    QCOMPARE(Cli({"search", P(dir / "a.VEL"), "snow"}).exitCode, 0);
    const CliResult none = Cli({"search", P(dir / "a.VEL"), "rain"});
    QCOMPARE(none.exitCode, 1);
    QCOMPARE(none.out, QByteArray());
  }

  // A day stored twice (names that differ only in case): reads say the diary needs repair,
  // a write leaves it as it is, and repair keeps the copy listed last, naming the other.
  void aDayStoredTwiceNeedsRepair() {
    TempDir dir;
    const fs::path archive = dir / "d.VEL";
    WriteDay(dir / "first", "first copy");
    WriteDay(dir / "second", "second copy");
    const QString script = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("20010101.DAY", open(sys.argv[2], "rb").read())
    z.writestr("20010101.day", open(sys.argv[3], "rb").read())
)";
    QProcess python;
    python.start("python3", {"-c", script, P(archive), P(dir / "first"), P(dir / "second")});
    QVERIFY(python.waitForFinished() && python.exitCode() == 0);
    const std::string before = ReadFile(archive);

    const CliResult shown = Cli({"show", P(archive), "2001/01/01"});
    QCOMPARE(shown.exitCode, 1);
    QVERIFY2(shown.err.contains("日記書庫が壊れています。"), shown.err.constData());
    const CliResult searched = Cli({"search", P(archive), "copy"});
    QCOMPARE(searched.exitCode, 1);
    QVERIFY(!searched.err.contains("検索が終わりました"));
    QCOMPARE(Cli({"delete", P(archive), "2001/01/01"}).exitCode, 1);
    QCOMPARE(ReadFile(archive), before);

    const CliResult repaired = Cli({"repair", P(archive)});
    QCOMPARE(repaired.exitCode, 0);
    QVERIFY2(repaired.err.contains("2001/01/01 の日記は書庫に二つあったため"),
             repaired.err.constData());
    QVERIFY(Cli({"show", P(archive), "2001/01/01"}).out.contains("second copy"));
    QCOMPARE(Cli({"history", P(archive), "2001/01/01"}).out.count('\n'), 1);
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
    WriteFile(archive, "no zip file");
    const CliResult run = Cli({"export", P(archive), P(dir / "out" / "sub")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.err.contains("選んだファイルは、書庫として正しくありません。"));
    QVERIFY(!fs::exists(dir / "out"));
  }
};

QTEST_GUILESS_MAIN(CliExportTest)
#include "test_cli_export.moc"
