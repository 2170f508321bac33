// vel-cli merge end to end: the plan of --dry-run, the write and its summary, passwords from
// --password-fd, and command lines that do not fit.
#include <fcntl.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "StoredBytes.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

constexpr time_t kMorning = 1765000000;
constexpr time_t kLater = kMorning + 3600;

CliResult Cli(const QStringList& args, const QByteArray& input = {}) {
  return RunCli(VEL_CLI, args, input);
}

QList<QJsonObject> Lines(const QByteArray& out) {
  QList<QJsonObject> lines;
  for (const QByteArray& line : out.split('\n')) {
    if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
  }
  return lines;
}

QJsonObject Summary(int added, int kept, int replaced, int history, int refused = 0) {
  return {{"added", added},
          {"kept", kept},
          {"replaced", replaced},
          {"history", history},
          {"refused", refused}};
}

// A day file whose diary text tells the version apart: merge takes only day files.
std::string Day(const std::string& text) {
  TDayBook book;
  book.Diary = text;
  return WriteDayFile(book);
}

QJsonObject Step(const char* date, const char* action, const char* reason) {
  return {{"date", date}, {"action", action}, {"reason", reason}};
}

}  // namespace

class CliMergeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> dir_;
  fs::path mine_, theirs_, work_;

  void Put(const fs::path& archive, const char* dd, const std::string& text, time_t when,
           const char* password = nullptr) {
    const std::string name = std::string("202612") + dd + ".DAY";
    WriteFile(work_ / name, Day(text));
    const timespec times[2] = {{when, 0}, {when, 0}};
    QCOMPARE(utimensat(AT_FDCWD, (work_ / name).c_str(), times, 0), 0);
    ZipRun run;
    run.archive = archive.string();
    run.root = work_.string() + "/";
    run.names = {name};
    run.encrypt = run.aes = password != nullptr;
    run.quiet = true;
    if (password) run.passwords = {password, password};
    QCOMPARE(run.Execute(), 0);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    mine_ = *dir_ / "diary.VEL";
    theirs_ = *dir_ / "diary_conflict-20261215-103000.VEL";
    work_ = *dir_ / "work";
    fs::create_directories(work_);
  }

  void dryRunThenMerge() {
    Put(mine_, "01", "both", kMorning);
    Put(theirs_, "01", "both", kLater);
    Put(mine_, "02", "mine", kMorning);
    Put(theirs_, "02", "theirs", kLater);
    Put(theirs_, "03", "theirs only", kMorning);
    const std::string before = ReadFile(mine_);

    CliResult dry = Cli({"merge", P(mine_), P(theirs_), "--dry-run"});
    QCOMPARE(dry.exitCode, 0);
    const QList<QJsonObject> plan = {
        Step("2026/12/01", "same", "the same day in both"),
        Step("2026/12/02", "replace", "the other copy's version is newer"),
        Step("2026/12/03", "add", "only in the other copy"), Summary(1, 0, 1, 1)};
    QCOMPARE(Lines(dry.out), plan);
    QCOMPARE(ReadFile(mine_), before);
    QVERIFY(!fs::exists(BackupFolderOf(mine_.string())));

    CliResult merged = Cli({"merge", P(mine_), P(theirs_)});
    QCOMPARE(merged.exitCode, 0);
    QCOMPARE(Lines(merged.out), QList<QJsonObject>{Summary(1, 0, 1, 1)});
    QCOMPARE(merged.err, QByteArray());
    QCOMPARE(Cli({"history", P(mine_), "2026/12/02"}).out.count('\n'), 1);

    // Merged, the two agree: another merge changes nothing.
    const std::string after = ReadFile(mine_);
    CliResult again = Cli({"merge", P(mine_), P(theirs_), "--prefer", "mine"});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(Lines(again.out), QList<QJsonObject>{Summary(0, 0, 0, 0)});
    QCOMPARE(ReadFile(mine_), after);
  }

  // One line per diary: the diary's, then the copy's, which its own does not open.
  void passwordsFromFd() {
    Put(mine_, "01", "mine", kMorning, "pw");
    Put(theirs_, "01", "theirs", kLater, "other");
    Put(theirs_, "02", "theirs only", kMorning, "other");
    const std::string before = ReadFile(mine_);

    CliResult short_ = Cli({"merge", P(mine_), P(theirs_), "--password-fd", "0"}, "pw\n");
    QCOMPARE(short_.exitCode, 1);
    QVERIFY(short_.err.contains("エラー"));
    QCOMPARE(ReadFile(mine_), before);

    // The plan says that the copy's days come in under the diary's password.
    CliResult dry =
        Cli({"merge", P(mine_), P(theirs_), "--dry-run", "--password-fd", "0"}, "pw\nother\n");
    QCOMPARE(dry.exitCode, 0);
    QVERIFY2(Lines(dry.out)[1]["reason"].toString().endsWith("it comes in under this diary's"),
             dry.out.constData());

    CliResult merged = Cli({"merge", P(mine_), P(theirs_), "--password-fd", "0"}, "pw\nother\n");
    QCOMPARE(merged.exitCode, 0);
    QCOMPARE(Lines(merged.out), QList<QJsonObject>{Summary(1, 0, 1, 1)});
    UnzipPasswords::Install({"pw"});
    QCOMPARE(ExtractMember(mine_.string(), "20261201.DAY").bytes, Day("theirs"));
    QCOMPARE(ExtractMember(mine_.string(), "20261202.DAY").bytes, Day("theirs only"));
  }

  // What the other copy holds under a day's name but is no day VEL reads never reaches the
  // diary: the merge names it with its reason, takes the rest, and exits 1. Python writes
  // the other copy: a good day only it has, and the bad member, newer than the diary's day.
  void refusesMembersThatAreNoDay_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("bytes");  // Python, with the good day file as day
    QTest::addColumn<QString>("after");  // Python, on the archive's bytes b
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a day file") << 0100644 << "b\"this is not a day file\""
                                    << ""
                                    << "not a day file: ";
    QTest::newRow("a day cut short") << 0100644 << "day[:-3]"
                                     << ""
                                     << "not a day file: ";
    QTest::newRow("a symbolic link") << 0120777 << "b\"20261203.DAY\""
                                     << ""
                                     << "not a regular file";
    QTest::newRow("a broken CRC") << 0100644 << "day"
                                  << "b[b.rindex(day) + 20] ^= 1"
                                  << "damaged";
    // Refused at its first bytes: read through, the damage at its end would be told instead.
    QTest::newRow("no day file, damaged at its end") << 0100644 << "bytes(1 << 22)"
                                                     << "b[b.index(b\"PK\\x01\\x02\") - 10] ^= 1"
                                                     << "not a day file: ";
  }
  void refusesMembersThatAreNoDay() {
    QFETCH(int, mode);
    QFETCH(QString, bytes);
    QFETCH(QString, after);
    QFETCH(QString, reason);
    Put(mine_, "01", "mine", kMorning);
    const std::string before = Stored(mine_, "20261201.DAY");
    WriteFile(work_ / "good.DAY", Day("theirs only"));
    const std::string script = R"(import sys, zipfile
day = open(sys.argv[2], "rb").read()
def info(name, mode):
    i = zipfile.ZipInfo(name, (2026, 12, 31, 12, 0, 0))
    i.create_system, i.external_attr = 3, mode << 16
    return i
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(info("20261203.DAY", 0o100644), day)
    z.writestr(info("20261201.DAY", )" +
                               std::to_string(mode) + "), " + bytes.toStdString() +
                               R"()
b = bytearray(open(sys.argv[1], "rb").read())
)" + after.toStdString() + R"(
open(sys.argv[1], "wb").write(b)
)";
    QCOMPARE(RunProgram("python3", {"-c", script, theirs_.string(), (work_ / "good.DAY").string()}),
             0);

    const CliResult merged = Cli({"merge", P(mine_), P(theirs_)});
    QCOMPARE(merged.exitCode, 1);
    const QList<QJsonObject> lines = Lines(merged.out);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0]["date"].toString(), QString("2026/12/01"));
    QCOMPARE(lines[0]["action"].toString(), QString("refuse"));
    QVERIFY2(lines[0]["reason"].toString().startsWith(reason), merged.out.constData());
    QCOMPARE(lines[1], Summary(1, 0, 0, 0, 1));
    QVERIFY(!merged.err.isEmpty());
    QCOMPARE(Stored(mine_, "20261201.DAY"), before);
    QCOMPARE(ExtractMember(mine_.string(), "20261203.DAY").bytes, Day("theirs only"));
    QCOMPARE(RunProgram("unzip", {"-tqq", mine_.string()}), 0);
  }

  // Days another tool compressed with BZip2 or LZMA (Python's zipfile writes them) are read,
  // checked and taken like deflated ones.
  void takesDaysOtherToolsCompressed() {
    Put(mine_, "01", "mine", kMorning);
    WriteFile(work_ / "bzip2.DAY", Day("bzip2"));
    WriteFile(work_ / "lzma.DAY", Day("lzma"));
    const std::string script = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.write(sys.argv[2], "20261202.DAY", zipfile.ZIP_BZIP2)
    z.write(sys.argv[3], "20261203.DAY", zipfile.ZIP_LZMA)
)";
    QCOMPARE(RunProgram("python3", {"-c", script, theirs_.string(), (work_ / "bzip2.DAY").string(),
                                    (work_ / "lzma.DAY").string()}),
             0);
    const CliResult merged = Cli({"merge", P(mine_), P(theirs_)});
    QCOMPARE(merged.exitCode, 0);
    QCOMPARE(Lines(merged.out), QList<QJsonObject>{Summary(2, 0, 0, 0)});
    QCOMPARE(ExtractMember(mine_.string(), "20261202.DAY").bytes, Day("bzip2"));
    QCOMPARE(ExtractMember(mine_.string(), "20261203.DAY").bytes, Day("lzma"));
  }

  // A day another tool followed with hundreds of MB of zeros is checked through without
  // holding them: the merge runs in a small address space, and the day comes in.
  void checksADayWithoutHoldingIt() {
    Put(mine_, "01", "mine", kMorning);
    WriteFile(work_ / "day", Day("followed by zeros"));
    const std::string script = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("20261202.DAY", "w") as f:
        f.write(open(sys.argv[2], "rb").read())
        for _ in range(256): f.write(bytes(1 << 20))
)";
    QCOMPARE(RunProgram("python3", {"-c", script, theirs_.string(), (work_ / "day").string()}), 0);
    // 128 MB of address space: what vel-cli needs, without room for the zeros.
    const CliResult merged =
        RunCli("prlimit", {"--as=134217728", VEL_CLI, "merge", P(mine_), P(theirs_)});
    QCOMPARE(merged.exitCode, 0);
    QCOMPARE(Lines(merged.out), QList<QJsonObject>{Summary(1, 0, 0, 0)});
    const CliResult shown = Cli({"show", P(mine_), "2026/12/02"});
    QVERIFY2(shown.out.contains("followed by zeros"), shown.err.constData());
  }

  void commandLinesThatDoNotFit_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("one operand") << QStringList{"merge", "MINE"} << 2;
    QTest::newRow("bad --prefer") << QStringList{"merge", "MINE", "OTHER", "--prefer", "old"} << 2;
    QTest::newRow("other not an archive") << QStringList{"merge", "MINE", "NOTES"} << 1;
    QTest::newRow("the diary twice") << QStringList{"merge", "MINE", "MINE"} << 1;
  }
  void commandLinesThatDoNotFit() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    Put(mine_, "01", "mine", kMorning);
    WriteFile(*dir_ / "notes.txt", "not a diary");
    const std::string before = ReadFile(mine_);
    args.replaceInStrings("MINE", P(mine_)).replaceInStrings("NOTES", P(*dir_ / "notes.txt"));
    const CliResult result = Cli(args);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY(!result.err.isEmpty());
    QCOMPARE(ReadFile(mine_), before);
  }
};

QTEST_GUILESS_MAIN(CliMergeTest)
#include "test_cli_merge.moc"
