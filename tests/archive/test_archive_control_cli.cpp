// vel-cli's archive commands end to end: passwords through --password-fd, Debian's unzip as the
// independent reader, and the exit codes scripts rely on.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <map>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "support/CliRun.h"
#include "support/ProcessPrivacy.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;

namespace {

using Run = CliResult;

// Runs the built vel-cli once with these arguments. The input bytes are what the command reads on
// descriptor 0, so a test using "--password-fd 0" passes its password line here; left empty, there
// is no line to read.
Run Cli(const QStringList& args, const QByteArray& input = {}) {
  return RunCli(VEL_CLI, args, input);
}

// The diary text is converted to CP932 and the result is dereferenced unchecked, so callers must
// pass only text that CP932 can hold.
void WriteDay(const std::filesystem::path& file, const char* diaryUtf8) {
  TDayBook book;
  book.Diary = *cp932::FromUtf8(diaryUtf8);
  WriteFile(file, WriteDayFile(book));
}

// Each member's cipher as 7-Zip lists it: "AES-256", "ZipCrypto" or "none".
std::map<QString, QString> SevenZipCiphers(const std::filesystem::path& archive) {
  QProcess sevenZip;
  sevenZip.start("7z", {"l", "-slt", P(archive)});
  // A listing that does not finish gives an empty map, which the caller notices by counting the
  // entries.
  if (!sevenZip.waitForFinished(30000)) return {};
  std::map<QString, QString> methods;
  QString path;
  for (const QString& line : QString::fromUtf8(sevenZip.readAllStandardOutput()).split('\n')) {
    // A Path line comes before the details of its member, so a Method line is filed under the last
    // path seen.
    if (line.startsWith("Path = ")) path = line.mid(7).trimmed();
    if (!line.startsWith("Method = ")) continue;
    // Only the first word names the cipher: "ZipCrypto Deflate" gives "ZipCrypto", while a bare
    // "Deflate" is no cipher and becomes "none" below.
    const QString cipher = line.mid(9).trimmed().section(' ', 0, 0);
    methods[path] = cipher == "AES-256" || cipher == "ZipCrypto" ? cipher : "none";
  }
  return methods;
}

// True only when the tool ran, ended normally within a minute and exited 0. The output is stored
// before the exit code is judged, so it is also filled for a tool that reports failure, but left
// untouched after a timeout or a crash.
bool RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess process;
  // The tools take their arguments' characters from the locale: UTF-8, as on any desktop.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C.UTF-8");
  process.setProcessEnvironment(env);
  process.start(program, args);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return false;
  if (out) *out = process.readAllStandardOutput();
  return process.exitCode() == 0;
}

}  // namespace

// Each test works in its own temporary directory and runs the real program as a child process, so
// it sees only what a script would see: exit code, stdout, stderr and the files left behind. Exit
// code 0 means done, 1 a failure the operation reported, 2 arguments that were refused. Slots
// ending in _data supply the rows for the test of the same name.
class ArchiveCliTest : public QObject {
  Q_OBJECT
 private slots:
  // One archive passes through the commands in turn, so each step relies on the state the previous
  // one left; reordering them changes the expected lists.
  void putListShowDeleteRepair() {
    TempDir dir;
    const auto archive = dir / "日記.VEL";
    WriteDay(dir / "20010203.DAY", "晴れの日");
    WriteDay(dir / "20010105.DAY", "plain");

    // The newline only ends the password line: unzip below opens the member with "himitsu" alone.
    Run put = Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt", "--password-fd", "0"},
                  "himitsu\n");
    QCOMPARE(put.exitCode, 0);
    QProcess unzip;  // the independent reader takes the same password
    unzip.start("unzip", {"-p", "-P", "himitsu", P(archive), "20010203.DAY"});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QCOMPARE(unzip.readAllStandardOutput(),
             QByteArray::fromStdString(ReadFile(dir / "20010203.DAY")));

    // The diary already holds an encrypted day, and a put without an option would follow that
    // cipher and need a password. "--encrypt=none" keeps this day plain, so no input is given.
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010105.DAY"), "--encrypt=none"}).exitCode, 0);
    Run list = Cli({"list", P(archive)});
    QCOMPARE(list.exitCode, 0);
    // The day put second is listed first: the list runs by date, not in the order of the puts.
    QCOMPARE(list.out, QByteArray("2001/01/05\n2001/02/03\n"));

    Run show = Cli({"show", P(archive), "2001/02/03", "--password-fd", "0"}, "himitsu\n");
    QCOMPARE(show.exitCode, 0);
    const QJsonObject day = QJsonDocument::fromJson(show.out).object();
    QCOMPARE(day.value("Diary").toString(), QString("晴れの日"));

    // Neither delete nor repair is given a password, although the day that remains is encrypted.
    QCOMPARE(Cli({"delete", P(archive), "2001/01/05"}).exitCode, 0);
    QCOMPARE(Cli({"list", P(archive)}).out, QByteArray("2001/02/03\n"));
    QCOMPARE(Cli({"repair", P(archive)}).exitCode, 0);
    QCOMPARE(Cli({"list", P(archive)}).out, QByteArray("2001/02/03\n"));
  }

  // Failures the operations report exit 1 with their message on stderr; nothing is written.
  void reportedFailures() {
    TempDir dir;
    const auto archive = dir / "a.VEL";
    WriteDay(dir / "20010203.DAY", "day");
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY")}).exitCode, 0);
    // The bytes of a good archive are the baseline; the failing puts below must leave them exactly
    // as they are, not merely leave a readable archive.
    const std::string before = ReadFile(archive);

    Run cancelled = Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt", "--password-fd",
                         "0"});  // no line to read: the password prompt is cancelled
    QCOMPARE(cancelled.exitCode, 1);
    QVERIFY(QString::fromUtf8(cancelled.err).contains("圧縮中にエラーが発生しました。"));
    QCOMPARE(ReadFile(archive), before);

    // 20010204.DAY is a valid day file name but was never written, so this is a failed operation
    // (1) and not a usage error (2).
    Run missing = Cli({"put", P(archive), P(dir / "20010204.DAY")});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(ReadFile(archive), before);

    // The same distinction holds for dates: 2001/02/04 is well formed but not in the archive,
    // hence exit 1.
    QCOMPARE(Cli({"show", P(archive), "2001/02/04"}).exitCode, 1);
    QCOMPARE(Cli({"delete", P(archive), "2001/02/04"}).exitCode, 1);

    WriteFile(dir / "text.VEL", "no archive");
    Run notArchive = Cli({"list", P(dir / "text.VEL")});
    QCOMPARE(notArchive.exitCode, 1);
    QVERIFY(QString::fromUtf8(notArchive.err)
                .contains("エラー: 選んだファイルは、書庫として正しくありません。"));
  }

  void wrongPasswordFailsTheShow() {
    TempDir dir;
    const auto archive = dir / "a.VEL";
    WriteDay(dir / "20010203.DAY", "day");
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt", "--password-fd", "0"},
                 "right\n")
                 .exitCode,
             0);
    // Three wrong lines are supplied and the right one never is, so asking again cannot rescue the
    // run.
    Run show = Cli({"show", P(archive), "2001/02/03", "--password-fd", "0"}, "a\nb\nc\n");
    QCOMPARE(show.exitCode, 1);
    // A script reading stdout must not receive part of a day, so the failure appears on stderr
    // only.
    QVERIFY(show.out.isEmpty());
    QVERIFY(QString::fromUtf8(show.err).contains("パスワードが違います。"));
  }

  // show prints exactly what day dump prints for the same day file.
  void showMatchesDayDump() {
    TempDir dir;
    const auto archive = dir / "a.VEL";
    WriteDay(dir / "20010203.DAY", "同じ日");
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY")}).exitCode, 0);
    const Run show = Cli({"show", P(archive), "2001/02/03"});
    const Run dump = Cli({"day", "dump", P(dir / "20010203.DAY")});
    QCOMPARE(show.exitCode, 0);
    // The raw output is compared, not the parsed JSON, so a difference in layout or key order
    // fails too.
    QCOMPARE(show.out, dump.out);
  }

  // Two puts of different days at once: both land.
  void concurrentPutsBothLand() {
    TempDir dir;
    const auto archive = dir / "a.VEL";
    // Round 0 writes days 10 and 11, round 3 days 16 and 17, so no day repeats. In round 0 the
    // archive does not exist yet, so the two processes also compete to create it.
    for (int round = 0; round < 4; ++round) {
      const std::string first = "200102" + std::to_string(10 + 2 * round) + ".DAY";
      const std::string second = "200102" + std::to_string(11 + 2 * round) + ".DAY";
      WriteDay(dir / first, "a");
      WriteDay(dir / second, "b");
      // Both processes are started before either is waited for; waiting in between would run the
      // puts one after the other and test nothing about concurrency.
      QProcess a, b;
      a.start(VEL_CLI, {"put", P(archive), P(dir / first)});
      b.start(VEL_CLI, {"put", P(archive), P(dir / second)});
      QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
      QCOMPARE(a.exitCode(), 0);
      QCOMPARE(b.exitCode(), 0);
    }
    // Four rounds of two days make eight lines. If one put overwrote the other's result, both
    // could still exit 0 but the count would fall short.
    QCOMPARE(Cli({"list", P(archive)}).out.count('\n'), 8);
  }

  // A delete that cannot be written says so, and never that it deleted.
  void failedDeleteReportsNoDeletion() {
    TempDir dir;
    const auto archive = dir / "a.VEL";
    WriteDay(dir / "20010203.DAY", "day");
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY")}).exitCode, 0);
    // Reading stays allowed, so the archive can still be opened and the final list can prove the
    // day is there.
    std::filesystem::permissions(archive, std::filesystem::perms::owner_read);
    const Run del = Cli({"delete", P(archive), "2001/02/03"});
    QCOMPARE(del.exitCode, 1);
    QVERIFY(!del.out.contains("削除しました") && !del.err.contains("削除しました"));
    QVERIFY(
        QString::fromUtf8(del.err).contains("日記書庫内の日記を削除中にエラーが発生しました。"));
    QCOMPARE(Cli({"list", P(archive)}).out, QByteArray("2001/02/03\n"));
  }

  // --encrypt=aes writes members 7-Zip opens and Info-ZIP's unzip cannot; the plain text of
  // the day never shows in the archive.
  void putWithAes() {
    TempDir dir;
    const auto archive = dir / "a.VEL";
    // The marker phrase is ASCII, which has the same bytes in CP932 and UTF-8, so the byte search
    // of the archive below looks for what the day file really contains.
    WriteDay(dir / "20010203.DAY", "晴れの日 himitsu-no-nikki");
    QCOMPARE(
        Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt=aes", "--password-fd", "0"},
            "aes-pw\n")
            .exitCode,
        0);
    QVERIFY(!QByteArray::fromStdString(ReadFile(archive)).contains("himitsu-no-nikki"));
    QProcess sevenZip;
    sevenZip.start("7z", {"x", "-paes-pw", "-o" + P(dir / "out"), P(archive)});
    QVERIFY(sevenZip.waitForFinished(30000));
    QCOMPARE(sevenZip.exitCode(), 0);
    QCOMPARE(ReadFile(dir / "out" / "20010203.DAY"), ReadFile(dir / "20010203.DAY"));
    QProcess unzip;
    // The password is the right one, so the failure comes from the cipher and not from a wrong
    // password.
    unzip.start("unzip", {"-p", "-P", "aes-pw", P(archive), "20010203.DAY"});
    QVERIFY(unzip.waitForFinished(30000));
    QVERIFY(unzip.exitCode() != 0);

    Run show = Cli({"show", P(archive), "2001/02/03", "--password-fd", "0"}, "aes-pw\n");
    QCOMPARE(show.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(show.out).object().value("Diary").toString(),
             QString("晴れの日 himitsu-no-nikki"));
  }

  // A put without --encrypt keeps the diary's strongest cipher on every day; an asked-for
  // traditional cipher never lands beside AES days; --encrypt=none is obeyed.
  void putKeepsTheDiarysCipher_data() {
    // "first" is the option of the put that creates the diary, "option" the one added to the
    // second put, and "cipher" what the second day must end up with.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<QString>("cipher");
    QTest::newRow("aes diary, no option") << "--encrypt=aes" << QStringList{} << "AES-256";
    QTest::newRow("aes diary, traditional asked")
        << "--encrypt=aes" << QStringList{"--encrypt"} << "AES-256";
    QTest::newRow("traditional diary, no option") << "--encrypt" << QStringList{} << "ZipCrypto";
    QTest::newRow("aes diary, none asked")
        << "--encrypt=aes" << QStringList{"--encrypt=none"} << "none";
    QTest::newRow("plain diary, no option") << "--encrypt=none" << QStringList{} << "none";
  }
  void putKeepsTheDiarysCipher() {
    QFETCH(QString, first);
    QFETCH(QStringList, option);
    QFETCH(QString, cipher);
    TempDir dir;
    const auto archive = dir / "a.VEL";
    WriteDay(dir / "20010203.DAY", "first");
    WriteDay(dir / "20010204.DAY", "second");
    // The password line is sent in every row, even for "--encrypt=none", so one call serves all of
    // them.
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY"), first, "--password-fd", "0"}, "pw\n")
                 .exitCode,
             0);
    QCOMPARE(
        Cli(QStringList{"put", P(archive), P(dir / "20010204.DAY"), "--password-fd", "0"} + option,
            "pw\n")
            .exitCode,
        0);
    const auto ciphers = SevenZipCiphers(archive);
    // Checked before the lookups: at() throws on a missing name, and a failed 7z run gives an
    // empty map.
    QCOMPARE(ciphers.size(), std::size_t(2));
    QCOMPARE(ciphers.at("20010204.DAY"), cipher);
    // When the second day is plain, the first may differ: in the "aes diary, none asked" row it
    // was stored with AES. When the second day is encrypted, both must carry the same cipher.
    if (cipher != "none") QCOMPARE(ciphers.at("20010203.DAY"), cipher);
  }

  // AES passwords are UTF-8, as 7-Zip takes them: members go both ways with any characters.
  void aesPasswordsAgreeWith7Zip_data() {
    QTest::addColumn<QString>("password");
    // CP932 could hold this password too, but with other bytes than UTF-8, so 7-Zip opens the
    // archive only if UTF-8 was used. The accented row covers a character CP932 lacks.
    QTest::newRow("Japanese") << QString("日記パス");
    QTest::newRow("accented") << QString("café");
  }
  void aesPasswordsAgreeWith7Zip() {
    QFETCH(QString, password);
    const QByteArray line = password.toUtf8() + "\n";
    TempDir dir;
    WriteDay(dir / "20010203.DAY", "ours");
    const auto archive = dir / "ours.VEL";
    QCOMPARE(
        Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt=aes", "--password-fd", "0"},
            line)
            .exitCode,
        0);
    QVERIFY(RunTool("7z", {"x", "-p" + password, "-o" + P(dir / "out"), P(archive)}));
    QCOMPARE(ReadFile(dir / "out" / "20010203.DAY"), ReadFile(dir / "20010203.DAY"));
    // A password without the accent must fail, which shows that "é" was neither dropped nor
    // flattened to "e" when the key was made.
    QVERIFY(!RunTool("7z", {"t", "-pcafe", P(archive)}));
    // And back: the same password reads it again. (This 7-Zip writes ZIP passwords in ASCII
    // only, so members from it with such a password cannot be made here.)
    const Run show = Cli({"show", P(archive), "2001/02/03", "--password-fd", "0"}, line);
    QCOMPARE(show.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(show.out).object().value("Diary").toString(), QString("ours"));
  }

  // The traditional cipher keeps CP932 bytes for what CP932 holds (the original program's
  // diaries) and takes UTF-8 otherwise; reading tries UTF-8 when CP932 fails, as Info-ZIP and
  // Python on Linux use it.
  void traditionalPasswordsAgreeWithInfoZipAndPython() {
    TempDir dir;
    WriteDay(dir / "20010203.DAY", "ours");
    const auto archive = dir / "ours.VEL";
    // CP932 has no "é", so this put takes the UTF-8 route, and the readers below must be given
    // UTF-8 bytes.
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY"), "--encrypt", "--password-fd", "0"},
                 "café\n")
                 .exitCode,
             0);
    QByteArray out;
    QVERIFY(RunTool("unzip", {"-p", "-P", "café", P(archive), "20010203.DAY"}, &out));
    QCOMPARE(out, QByteArray::fromStdString(ReadFile(dir / "20010203.DAY")));
    // Arguments are the archive, the member, the password and its encoding. Naming the encoding
    // lets one script check both the UTF-8 and the CP932 archive, and writing to stdout's buffer
    // keeps the day's bytes unaltered.
    const QString python =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "sys.stdout.buffer.write(z.read(sys.argv[2], pwd=sys.argv[3].encode(sys.argv[4])))\n";
    QVERIFY(RunTool("python3", {"-c", python, P(archive), "20010203.DAY", "café", "utf-8"}, &out));
    QCOMPARE(out, QByteArray::fromStdString(ReadFile(dir / "20010203.DAY")));

    // What CP932 holds is written as the original program did.
    const auto japanese = dir / "jp.VEL";
    QCOMPARE(Cli({"put", P(japanese), P(dir / "20010203.DAY"), "--encrypt", "--password-fd", "0"},
                 "日記パス\n")
                 .exitCode,
             0);
    // The same characters in UTF-8 would be a different password, so success here shows that CP932
    // bytes were used.
    QVERIFY(
        RunTool("python3", {"-c", python, P(japanese), "20010203.DAY", "日記パス", "cp932"}, &out));
    QCOMPARE(out, QByteArray::fromStdString(ReadFile(dir / "20010203.DAY")));

    // Info-ZIP's zip on Linux encrypts with the UTF-8 bytes.
    std::filesystem::create_directories(dir / "in");
    WriteDay(dir / "in" / "20010204.DAY", "theirs");
    const auto theirs = dir / "theirs.VEL";
    // "-j" drops the folder from the member's name; it is stored as 20010204.DAY, the name the
    // date below stands for.
    QVERIFY(RunTool("zip", {"-j", "-P", "日記パス", P(theirs), P(dir / "in" / "20010204.DAY")}));
    // This password fits CP932, but the member was encrypted with its UTF-8 bytes, so show
    // succeeds only by trying the second encoding.
    const Run show = Cli({"show", P(theirs), "2001/02/04", "--password-fd", "0"}, "日記パス\n");
    QCOMPARE(show.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(show.out).object().value("Diary").toString(),
             QString("theirs"));
  }

  // A password past the limit is refused with a message, never cut to another password.
  void overlongPasswordsAreRefused_data() {
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("fits");
    // The limit is 80 bytes, counted after encoding, so these two rows sit on either side of it.
    QTest::newRow("81 bytes") << "--encrypt" << QString(81, 'p') << false;
    QTest::newRow("80 bytes") << "--encrypt" << QString(80, 'p') << true;
    // This character takes two bytes in CP932: 40 of them make exactly 80 and fit, though in UTF-8
    // they would take 120.
    QTest::newRow("40 full-width, traditional")
        << "--encrypt" << QString(40, QChar(0x3042)) << true;
    // AES takes UTF-8: three bytes each.
    QTest::newRow("27 full-width, AES") << "--encrypt=aes" << QString(27, QChar(0x3042)) << false;
    // 26 characters take 78 bytes and fit; the 27 above take 81 and do not.
    QTest::newRow("26 full-width, AES") << "--encrypt=aes" << QString(26, QChar(0x3042)) << true;
  }
  void overlongPasswordsAreRefused() {
    QFETCH(QString, cipher);
    QFETCH(QString, password);
    QFETCH(bool, fits);
    TempDir dir;
    WriteDay(dir / "20010203.DAY", "day");
    const auto archive = dir / "a.VEL";
    const Run put = Cli({"put", P(archive), P(dir / "20010203.DAY"), cipher, "--password-fd", "0"},
                        password.toUtf8() + "\n");
    QCOMPARE(put.exitCode, fits ? 0 : 1);
    QCOMPARE(QString::fromUtf8(put.err).contains("パスワードが長すぎます。"), !fits);
    // A refused password must stop the put before any archive is created.
    QCOMPARE(std::filesystem::exists(archive), fits);
  }

  // Passwords and decrypted days never reach a core file or another process of the user.
  void memoryStaysPrivate() {
    QProcess cli;
    RunAsOrdinaryUser(cli);
    // The input is left open and empty, so the child stays alive to be inspected. It is killed
    // before it could write, and the output folder need not exist.
    cli.start(VEL_CLI, {"day", "write", "-", "/nonexistent/out.DAY"});  // waits for its input
    QVERIFY(cli.waitForStarted());
    // Being started does not mean the child has already set its limits, so this check is retried
    // until they show.
    QTRY_COMPARE(CoreLimit(cli.processId()), QString("0 0"));
    // Checked once, without retrying, so it relies on the program having made itself undumpable by
    // the time its core limit reads zero.
    QVERIFY(NotDumpable(cli.processId()));
    // The child would go on waiting for input, so it is killed and then waited for before its
    // QProcess is destroyed.
    cli.kill();
    cli.waitForFinished();
  }

  // The archives and day files named here are never created. Exit code 2 must therefore come from
  // checking the arguments; an attempt to open a file would end in 1.
  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no archive") << QStringList{"list"};
    QTest::newRow("not a date") << QStringList{"show", "a.VEL", "2001/13/01"};
    QTest::newRow("date without slashes") << QStringList{"delete", "a.VEL", "20010203"};
    QTest::newRow("not a day file name") << QStringList{"put", "a.VEL", "notes.txt"};
    // The name has the right shape, but February has no 30th: the digits are checked as a calendar
    // date too.
    QTest::newRow("no such date") << QStringList{"put", "a.VEL", "20010230.DAY"};
    QTest::newRow("lower-case day file") << QStringList{"put", "a.VEL", "20010203.day"};
    QTest::newRow("encrypt outside put") << QStringList{"repair", "a.VEL", "--encrypt"};
    QTest::newRow("unknown cipher") << QStringList{"put", "a.VEL", "20010203.DAY", "--encrypt=des"};
    // Contradictory options are refused rather than letting the last one win.
    QTest::newRow("none and a cipher")
        << QStringList{"put", "a.VEL", "20010203.DAY", "--encrypt=none", "--encrypt=aes"};
    QTest::newRow("bad descriptor") << QStringList{"list", "a.VEL", "--password-fd", "x"};
    QTest::newRow("descriptor missing") << QStringList{"list", "a.VEL", "--password-fd"};
  }
  void usageErrors() {
    QFETCH(QStringList, args);
    QCOMPARE(Cli(args).exitCode, 2);
  }
};

// Runs the tests without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(ArchiveCliTest)
#include "test_archive_control_cli.moc"
