// vel-cli as a Unix tool: what it links, the conventions people type first, and its messages.
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <cerrno>
#include <cstring>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;

namespace {

struct Result {
  int exitCode = -1;
  QString out, err;
};

// Runs vel-cli in folder, in a session of its own: it has no terminal to ask on.
Result Cli(const std::filesystem::path& folder, const QStringList& args,
           const QByteArray& input = {},
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(QString::fromStdString(folder.string()));
  process.setChildProcessModifier([] { ::setsid(); });
  process.start(VEL_CLI, args);
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

// {ENOENT} and the like become the system's reason, in the language vel-cli gives it too.
QString WithReasons(QString text) {
  for (const auto& [name, number] :
       {std::pair{"ENOENT", ENOENT}, std::pair{"EISDIR", EISDIR}, std::pair{"EACCES", EACCES}}) {
    text.replace(QString("{%1}").arg(name), QString::fromLocal8Bit(std::strerror(number)));
  }
  return text;
}

// Everything below folder, by relative path.
QStringList Names(const std::filesystem::path& folder) {
  QStringList found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    found << QString::fromStdString(entry.path().lexically_relative(folder).string());
  found.sort();
  return found;
}

}  // namespace

class TestCliTool : public QObject {
  Q_OBJECT

  // a.VEL (2001/02/03, plain), enc.VEL (the same, password "pw"), h.VEL (the day replaced
  // once, so its history keeps a version), ...
  TempDir fixture_;

 private slots:
  void initTestCase() {
    const auto& dir = fixture_.path();
    TDayBook book;
    book.Diary = "diary";
    SaveDayFile(dir / "20010203.DAY", book);
    QCOMPARE(Cli(dir, {"put", "a.VEL", "20010203.DAY"}).exitCode, 0);
    QCOMPARE(Cli(dir, {"put", "enc.VEL", "20010203.DAY", "--encrypt", "--password-fd", "0"}, "pw\n")
                 .exitCode,
             0);
    QCOMPARE(Cli(dir, {"put", "h.VEL", "20010203.DAY"}).exitCode, 0);
    book.Diary = "diary, changed";
    SaveDayFile(dir / "20010203.DAY", book);
    QCOMPARE(Cli(dir, {"put", "h.VEL", "20010203.DAY"}).exitCode, 0);
    std::filesystem::create_directory(dir / "bad");
    WriteFile(dir / "bad" / "20010203.DAY", "no day file");
    WriteFile(dir / "text.VEL", "not an archive");
    std::filesystem::create_directory(dir / "folder.VEL");
    WriteFile(dir / "unreadable.VEL", "");
    std::filesystem::permissions(dir / "unreadable.VEL", std::filesystem::perms::none);
  }

  // vel-cli starts without loading Qt or ICU, nor the ZIP libraries or the C++ runtime (built
  // in), nor OpenSSL (loaded for AES members only): loading and relocating them cost most of
  // its start-up.
  void linksNoQtOrIcu() {
    QProcess ldd;
    ldd.start("ldd", {VEL_CLI});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    QVERIFY2(libraries.contains("libc.so"), qPrintable(libraries));
    for (const char* unwanted :
         {"libQt", "libicu", "libzip32", "libunzip32", "libstdc++", "libcrypto"})
      QVERIFY2(!libraries.contains(unwanted), qPrintable(libraries));
  }

  // Every message a user meets, exactly as it reaches stderr: one prefix, the design's text,
  // then the file and the system's reason on the same line. "contains" rows check one line of
  // several, where the library adds its own.
  void messages_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("exact");
    const QString notArchive = "vel-cli: エラー: 選んだファイルは、書庫として正しくありません。";
    const QString showUsage =
        "vel-cli: 使い方: vel-cli show ARCHIVE yyyy/mm/dd [--password-fd N]\n";
    const QString seeHelp = "vel-cli: 使い方は vel-cli --help で表示します。\n";
    auto row = [](const char* name, QStringList args, int code, QString err, bool exact = true,
                  QByteArray input = {}) {
      QTest::newRow(name) << args << input << code << err << exact;
    };
    row("no command", {}, 2, "vel-cli: エラー: コマンドがありません。\n" + seeHelp);
    row("unknown command", {"frob"}, 2, "vel-cli: エラー: 不明なコマンドです: frob\n" + seeHelp);
    row("help for an unknown command", {"help", "frob"}, 2,
        "vel-cli: エラー: 不明なコマンドです: frob\n" + seeHelp);
    row("missing archive", {"list", "none.VEL"}, 1, notArchive + ": none.VEL: {ENOENT}\n");
    row("folder", {"list", "folder.VEL"}, 1, notArchive + ": folder.VEL: {EISDIR}\n");
    if (::geteuid() != 0)  // permissions do not stop root
      row("unreadable", {"list", "unreadable.VEL"}, 1, notArchive + ": unreadable.VEL: {EACCES}\n");
    row("not an archive", {"list", "text.VEL"}, 1, notArchive + ": text.VEL\n");
    row("no such date", {"show", "a.VEL", "2023/02/30"}, 2,
        "vel-cli: エラー: 2023/02/30 という日付はありません。\n" + showUsage);
    row("not a date", {"show", "a.VEL", "20230228"}, 2,
        "vel-cli: エラー: 「20230228」は yyyy/mm/dd の形の日付ではありません。\n" + showUsage);
    row("date checked before the archive", {"show", "none.VEL", "2023/02/30"}, 2,
        "vel-cli: エラー: 2023/02/30 という日付はありません。\n" + showUsage);
    row("day not stored", {"show", "a.VEL", "2001/02/04"}, 1,
        "vel-cli: エラー: 2001/02/04 の日記は書庫にありません。: a.VEL\n");
    row("password diary without a terminal", {"show", "enc.VEL", "2001/02/03"}, 1,
        "vel-cli: エラー: パスワードを尋ねる端末がありません。--password-fd N でパスワードを渡して"
        "ください。\nvel-cli: エラー: 格納ファイルにパスワードがかかっています。: enc.VEL\n");
    row("operand count", {"show", "a.VEL"}, 2,
        "vel-cli: エラー: 引数の数が合いません。\n" + showUsage);
    row("unknown option", {"show", "a.VEL", "2001/02/03", "-x"}, 2,
        "vel-cli: エラー: 不明なオプションです: -x\n" + showUsage);
    row("password descriptor not a number", {"show", "a.VEL", "2001/02/03", "--password-fd", "x"},
        2,
        "vel-cli: エラー: --password-fd にはファイル記述子の番号を指定してください。\n" +
            showUsage);
    row("put succeeds silently", {"put", "a.VEL", "20010203.DAY"}, 0, "");
    row("put -v tells the library's progress", {"put", "a.VEL", "20010203.DAY", "-v"}, 0,
        "vel-cli: 追加しました: 20010203.DAY", false);
    row("put of a missing day file", {"put", "a.VEL", "20010204.DAY"}, 1,
        "vel-cli: エラー: 日記ファイルを読めません。: 20010204.DAY: {ENOENT}\n");
    row("put of a misnamed file", {"put", "a.VEL", "notes.txt"}, 2,
        "vel-cli: エラー: 日記ファイルの名前は yyyymmdd.DAY です: notes.txt\n", false);
    row("put of a file that is no day file", {"put", "a.VEL", "bad/20010203.DAY"}, 1,
        "vel-cli: エラー: 2001/02/03 の日記を読み込めませんでした。: bad/20010203.DAY\n", false);
    row("delete of a day not stored", {"delete", "a.VEL", "2001/02/04"}, 1,
        "vel-cli: エラー: 2001/02/04 の日記は書庫にありません。: a.VEL\n");
    row("put into a missing folder", {"put", "none/a.VEL", "20010203.DAY"}, 1,
        "vel-cli: エラー: 圧縮中にエラーが発生しました。: none/a.VEL: {ENOENT}\n", false);
    row("day file missing", {"day", "dump", "none.DAY"}, 1,
        "vel-cli: エラー: ファイル「none.DAY」を開けません。({ENOENT})\n");
    row("json missing", {"day", "write", "none.json", "out.DAY"}, 1,
        "vel-cli: エラー: ファイルを開けません。: none.json: {ENOENT}\n");
  }
  void messages() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(bool, exact);
    TempDir dir;
    std::filesystem::copy(fixture_.path(), dir.path(), std::filesystem::copy_options::recursive);
    const Result run = Cli(dir.path(), args, input);
    QCOMPARE(run.exitCode, exitCode);
    if (exact)
      QCOMPARE(run.err, WithReasons(err));
    else
      QVERIFY2(run.err.contains(WithReasons(err)), qPrintable(run.err));
    for (const QString& line : run.err.split('\n', Qt::SkipEmptyParts)) {
      QVERIFY2(line.startsWith("vel-cli: "), qPrintable(line));
      // A reason goes on the line of the failure it explains, never again on one of its own.
      QVERIFY2(!line.startsWith("vel-cli: ("), qPrintable(run.err));
    }
    if (exitCode != 0) QCOMPARE(run.out, QString());
  }

  // The commands that change a diary run in a working folder of their own: whether they work
  // or fail, nothing is left in the temporary folder, VEL's folders or the diary's folder, and
  // a failure leaves the diary as it was.
  void changesLeaveNothingBehind_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("put") << QStringList{"put", "a.VEL", "20010203.DAY"} << QByteArray() << 0;
    QTest::newRow("put, password not given")
        << QStringList{"put", "enc.VEL", "20010203.DAY", "--password-fd", "0"} << QByteArray() << 1;
    QTest::newRow("put of no day file")
        << QStringList{"put", "a.VEL", "bad/20010203.DAY"} << QByteArray() << 1;
    QTest::newRow("put into no archive")
        << QStringList{"put", "text.VEL", "20010203.DAY"} << QByteArray() << 1;
    QTest::newRow("delete") << QStringList{"delete", "enc.VEL", "2001/02/03"} << QByteArray() << 0;
    QTest::newRow("delete of a day not stored")
        << QStringList{"delete", "a.VEL", "2001/02/04"} << QByteArray() << 1;
    QTest::newRow("repair") << QStringList{"repair", "a.VEL"} << QByteArray() << 0;
  }
  void changesLeaveNothingBehind() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    TempDir dir, home, temp, data;
    std::filesystem::copy(fixture_.path(), dir.path(), std::filesystem::copy_options::recursive);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
      env.insert(name, QString::fromStdString(home.path().string()));
    env.insert("TMPDIR", QString::fromStdString(temp.path().string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(data.path().string()));  // the history
    const QStringList before = Names(dir.path());
    const std::string diary = (dir / args[1].toStdString()).string();
    const std::string stored = ReadFile(diary);
    const Result run = Cli(dir.path(), args, input, env);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(Names(dir.path()), before);
    QCOMPARE(Names(home.path()), QStringList());
    QCOMPARE(Names(temp.path()), QStringList());
    if (exitCode != 0) QCOMPARE(ReadFile(diary), stored);
  }

  // Ended by a signal while it waits for the password, a put leaves no copy of the day behind.
  void endedPutLeavesNothingBehind() {
    TempDir dir, temp;
    std::filesystem::copy(fixture_.path(), dir.path(), std::filesystem::copy_options::recursive);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(temp.path().string()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    // Standard input stays open: the password is waited for.
    process.start(VEL_CLI, {"put", "enc.VEL", "20010203.DAY", "--password-fd", "0"});
    QTRY_VERIFY(Names(temp.path()).join(' ').contains("20010203.DAY"));
    process.terminate();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(Names(temp.path()), QStringList());
  }

  // A repair that lets a damaged member go, a day or not, says which, and where it is kept;
  // the others stay.
  void repairTellsTheDaysItLetGo() {
    TempDir temp;
    const std::filesystem::path& dir = temp.path();
    for (const char* date : {"20010202", "20010203", "20010204"}) {
      TDayBook book;
      book.Diary = std::string("diary of ") + date;
      SaveDayFile(dir / (std::string(date) + ".DAY"), book);
      QCOMPARE(Cli(dir, {"put", "r.VEL", std::string(date).append(".DAY").c_str()}).exitCode, 0);
    }
    WriteFile(dir / "notes.txt", std::string(200, 'n'));
    QProcess zip;
    zip.setWorkingDirectory(QString::fromStdString(dir.string()));
    zip.start("zip", {"-q", "-X", "-0", "r.VEL", "notes.txt"});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    std::string bytes = ReadFile(dir / "r.VEL");
    for (const char* member : {"20010203.DAY", "notes.txt"}) {
      const std::size_t header = bytes.find(member);
      QVERIFY(header != std::string::npos);
      // Into its data, right after the name.
      bytes.replace(header + std::strlen(member), 8, std::string(8, '\xFF'));
    }
    WriteFile(dir / "r.VEL", bytes);

    const Result repaired = Cli(dir, {"repair", "r.VEL"});
    QCOMPARE(repaired.exitCode, 0);
    QCOMPARE(repaired.err,
             QString("vel-cli: 警告: 2001/02/03 の日記は壊れていたため、書庫から外しま"
                     "した。以前の版に残しています (vel-cli history)。\n"
                     "vel-cli: 警告: 「notes.txt」は壊れていたため、書庫から外しました。"
                     "今日の履歴の書庫に残しています。\n"));
    QCOMPARE(Cli(dir, {"list", "r.VEL"}).out, QString("2001/02/02\n2001/02/04\n"));
    QVERIFY(Cli(dir, {"history", "r.VEL", "2001/02/03"}).out.contains("\"damaged\":true"));
    // Nothing more to let go: a second repair says nothing.
    QCOMPARE(Cli(dir, {"repair", "r.VEL"}).err, QString());
  }

  // Ctrl+C at the terminal's password prompt gives the terminal its echo back, and the put
  // still leaves nothing behind. The terminal is a pseudo-terminal Python makes.
  void ctrlCAtThePasswordPromptGivesEchoBack() {
    TempDir dir, temp;
    std::filesystem::copy(fixture_.path(), dir.path(), std::filesystem::copy_options::recursive);
    const char* script = R"(
import os, pty, sys, termios, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen = b''
deadline = time.time() + 30
while 'パスワード'.encode() not in seen and time.time() < deadline:
    seen += os.read(fd, 1024)
during = termios.tcgetattr(fd)[3] & termios.ECHO
os.write(fd, b'\x03')
os.waitpid(pid, 0)
after = termios.tcgetattr(fd)[3] & termios.ECHO
print('echo off while typed' if not during else 'echo on while typed')
print('echo back' if after else 'echo lost')
)";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(temp.path().string()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    process.start("python3", {"-c", script, VEL_CLI, "put", "enc.VEL", "20010203.DAY"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             QString("echo off while typed\necho back\n"));
    QCOMPARE(Names(temp.path()), QStringList());
  }

  // Help and version go to stdout and exit 0, in every form people type.
  void helpAndVersion_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("--help") << QStringList{"--help"}
                            << "使い方: vel-cli COMMAND [ARG...] [OPTION...]";
    QTest::newRow("-h") << QStringList{"-h"} << "使い方: vel-cli COMMAND [ARG...] [OPTION...]";
    QTest::newRow("help") << QStringList{"help"} << "使い方: vel-cli COMMAND [ARG...] [OPTION...]";
    QTest::newRow("help show") << QStringList{"help", "show"} << "使い方:";
    QTest::newRow("show --help") << QStringList{"show", "x", "--help"} << "使い方:";
    QTest::newRow("--version") << QStringList{"--version"} << "vel-cli " VEL_VERSION;
  }
  void helpAndVersion() {
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    const Result run = Cli(fixture_.path(), args);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out.section('\n', 0, 0), firstLine);
  }

  void versionNamesTheZipLibraries() {
    const Result run = Cli(fixture_.path(), {"--version"});
    QVERIFY2(
        QRegularExpression("^vel-cli [0-9.]+\nZip32 [0-9]+\\.[0-9]\nUnZip32 [0-9]+\\.[0-9]{2}\n$")
            .match(run.out)
            .hasMatch(),
        qPrintable(run.out));
  }

  // Each form of each command is one line "vel-cli COMMAND ..." (a long form continues on an
  // indented line, never on one that repeats "vel-cli"), and the README shows the same forms.
  void usageMatchesTheReadme() {
    const QString help = Cli(fixture_.path(), {"--help"}).out;
    const QString readme = QString::fromStdString(ReadFile(VEL_SOURCE_DIR "/README.md"));
    int forms = 0;
    for (const QString& line : help.split('\n')) {
      QVERIFY2(!QRegularExpression("vel-cli\\s{2,}").match(line).hasMatch(), qPrintable(line));
      if (!line.startsWith("  vel-cli ")) continue;
      ++forms;
      QVERIFY2(readme.contains(line.trimmed()), qPrintable(line));
    }
    QVERIFY(forms >= 8);
  }

  // The bash completion, as bash runs it when Tab is pressed after the words.
  void bashCompletion_data() {
    QTest::addColumn<QStringList>("words");  // the last one is being completed
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("command") << QStringList{"s"} << QStringList{"show", "search", "stats"};
    QTest::newRow("version") << QStringList{"--v"} << QStringList{"--version"};
    QTest::newRow("diary") << QStringList{"list", "a"} << QStringList{"a.VEL"};
    QTest::newRow("stored dates") << QStringList{"show", "a.VEL", ""} << QStringList{"2001/02/03"};
    QTest::newRow("day file") << QStringList{"put", "a.VEL", "2"} << QStringList{"20010203.DAY"};
    QTest::newRow("cipher") << QStringList{"put", "a.VEL", "20010203.DAY", "--encrypt="}
                            << QStringList{"--encrypt=traditional", "--encrypt=aes",
                                           "--encrypt=none"};
    QTest::newRow("format") << QStringList{"export", "a.VEL", "out", "--format", "m"}
                            << QStringList{"markdown"};
    QTest::newRow("stats format") << QStringList{"stats", "a.VEL", "--format", ""}
                                  << QStringList{"csv", "json"};
    QTest::newRow("this day's dates")
        << QStringList{"on-this-day", "a.VEL", ""} << QStringList{"2001/02/03"};
    QTest::newRow("help topic") << QStringList{"help", "de"} << QStringList{"delete"};
    QTest::newRow("history dates")
        << QStringList{"history", "h.VEL", ""} << QStringList{"2001/02/03"};
    QTest::newRow("restore options")
        << QStringList{"restore", "h.VEL", "--a"} << QStringList{"--as-of"};
    QTest::newRow("kept versions") << QStringList{"restore", "h.VEL", "2001/02/03", "--version", ""}
                                   << QStringList{QDate::currentDate().toString("yyyyMMdd")};
    QTest::newRow("rebuilt diary")
        << QStringList{"restore", "h.VEL", "--as-of", "2001/02/03", "h"} << QStringList{"h.VEL"};
  }
  void bashCompletion() {
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    const char* script = R"(
      source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      COMP_WORDS=(vel-cli "$@"); COMP_CWORD=$#
      COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
      _vel_cli
      printf '%s\n' "${COMPREPLY[@]}")";
    QProcess bash;
    bash.setWorkingDirectory(QString::fromStdString(fixture_.path().string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QFileInfo(VEL_CLI).absolutePath() + ":" + env.value("PATH"));
    bash.setProcessEnvironment(env);
    bash.start(
        "bash",
        QStringList{"-c", script, "bash", VEL_SOURCE_DIR "/cli/vel-cli.bash-completion"} + words);
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 0);
    QStringList got =
        QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    got.sort();
    offered.sort();
    QCOMPARE(got, offered);
  }
};

QTEST_GUILESS_MAIN(TestCliTool)
#include "test_cli_tool.moc"
