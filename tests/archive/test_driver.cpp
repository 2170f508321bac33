// The zip command driver: tokenising and parsing command lines, the callbacks' rules, and whole
// runs against the writing library with Debian's unzip as the independent reader.
#include <QProcess>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "archive/LibraryVersions.h"
#include "archive/info_Zip_API.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;
using vel::test::Event;
using vel::test::ScriptedDialogs;
using vel::test::TempDir;

namespace {

// Ties a flag's name to a pointer to its member, so a data row can list flags as text while
// parse() reads each field through run.Options.*flag.field.
struct FlagField {
  const char* name;
  int32_t ZipOptions::*field;
};

// parse() walks this whole table for each row, so a flag that an option sets by accident fails the
// row too. A flag missing here would go unchecked. recurse, repair and level are left out because
// they take values other than 0 and -1 and have columns of their own.
const FlagField kFlags[] = {
    {"encrypt", &ZipOptions::encrypt},
    {"systemFiles", &ZipOptions::systemFiles},
    {"volumeLabel", &ZipOptions::volumeLabel},
    {"noExtraFields", &ZipOptions::noExtraFields},
    {"noFolderEntries", &ZipOptions::noFolderEntries},
    {"beforeDate", &ZipOptions::beforeDate},
    {"afterDate", &ZipOptions::afterDate},
    {"verbose", &ZipOptions::verbose},
    {"quiet", &ZipOptions::quiet},
    {"crlfToLf", &ZipOptions::crlfToLf},
    {"lfToCrlf", &ZipOptions::lfToCrlf},
    {"junkPaths", &ZipOptions::junkPaths},
    {"grow", &ZipOptions::grow},
    {"dosNames", &ZipOptions::dosNames},
    {"moveFiles", &ZipOptions::moveFiles},
    {"deleteMembers", &ZipOptions::deleteMembers},
    {"update", &ZipOptions::update},
    {"freshen", &ZipOptions::freshen},
    {"junkSfx", &ZipOptions::junkSfx},
    {"latestTime", &ZipOptions::latestTime},
    {"comment", &ZipOptions::comment},
    {"adjustOffsets", &ZipOptions::adjustOffsets},
    {"privileges", &ZipOptions::privileges},
    {"useTempFolder", &ZipOptions::useTempFolder},
    {"unused16", &ZipOptions::unused16},
    {"aes", &ZipOptions::aes},
};

// A null pointer becomes visible text, so it cannot pass for an empty string: the "empty command
// line" row therefore demands a non-null, empty archivePath.
QString Text(const char* text) { return QString::fromUtf8(text ? text : "<null>"); }

// Reads exactly count entries and does not look for a terminator after them.
QStringList Names(const ZipFileList& list) {
  QStringList names;
  for (int i = 0; i < list.count; ++i) names << QString::fromUtf8(list.fileNames[i]);
  return names;
}

// The password the run would hand the library, asked without a dialog.
std::string CachedPassword() {
  // Room for 80 characters and the terminating zero, the longest password that -P keeps.
  char buffer[81] = {};
  // No reply is scripted, so a counted Password event means the callback had no stored password
  // and turned to the dialog.
  ScriptedDialogs none;
  if (ZipPasswordCallback(buffer, sizeof buffer, "", "") != 0) return "<refused>";
  // The markers stand apart from real passwords, so a failed compare tells a refusal from a
  // prompt.
  return none.Count(Event::Type::Password) ? "<asked>" : buffer;
}

}  // namespace

class DriverTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before every test function and every data row. The password, the encrypt and
  // quiet states and the half-finished output line live outside ZipRun, so without both calls they
  // would leak from one test into the next.
  void init() {
    ResetZipRunState();
    ClearZipPendingOutput();
  }

  void cutToken_data() {
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("after");
    // Leading blanks go, the quotes are removed but the space between them stays, and the rest
    // loses the blanks on both of its sides.
    QTest::newRow("quoted with spaces") << "  \"a b\"   c "
                                        << "a b"
                                        << "c";
    QTest::newRow("last bare token") << "abc"
                                     << "abc"
                                     << "";
    QTest::newRow("bare token") << "ab   cd ef"
                                << "ab"
                                << "cd ef";
    // Only the quote ends this token: neither the inner space nor the bytes of the multi-byte
    // characters may split it.
    QTest::newRow("japanese quoted") << "\"/日記 帳/\" x"
                                     << "/日記 帳/"
                                     << "x";
    QTest::newRow("control characters trimmed") << "\t x\r\n"
                                                << "x"
                                                << "";
    // Blank input must still overwrite the token; the "stale" start value in cutToken() catches a
    // version that returns early.
    QTest::newRow("empty") << "   "
                           << ""
                           << "";
    // The closing quote is enough to end a token, with no blank needed, so b is left for the next
    // cut.
    QTest::newRow("quote ends a token") << "\"a\"b"
                                        << "a"
                                        << "b";
  }
  // CutToken works in place: r loses the token it hands out, which lets a caller loop on the same
  // string.
  void cutToken() {
    QFETCH(QString, rest);
    QFETCH(QString, token);
    QFETCH(QString, after);
    std::string r = rest.toStdString();
    std::string cut = "stale";
    CutToken(r, cut);
    QCOMPARE(QString::fromStdString(cut), token);
    QCOMPARE(QString::fromStdString(r), after);
  }

  void parse_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("recurse");
    QTest::addColumn<int>("repair");
    QTest::addColumn<char>("level");
    QTest::addColumn<QStringList>("flags");  // every other flag must stay 0

    const QString a = "/home/u/日記 帳.VEL";
    // Traced: -r gives recurse 1, -D and -e set their flags, the first token that is no option is
    // the archive, the next ends in a slash and so is the root, and the remaining one is a file
    // name. The mask is kept as written, not expanded.
    QTest::newRow("add all, encrypted")
        << "-r -D -e \"" + a + "\" \"/w d/\" \"*.DAY\"" << a << "/w d/" << QStringList{"*.DAY"} << 1
        << 0 << '6' << QStringList{"noFolderEntries", "encrypt"};
    QTest::newRow("strong encryption") << "-D -e -E \"" + a + "\" \"/w d/\" \"20010203.DAY\"" << a
                                       << "/w d/" << QStringList{"20010203.DAY"} << 0 << 0 << '6'
                                       << QStringList{"noFolderEntries", "encrypt", "aes"};
    // The -e state is switched on by -E itself, so aes is not left set without encrypt.
    QTest::newRow("strong encryption alone still encrypts")
        << "-E a"
        << "a"
        << "" << QStringList{} << 0 << 0 << '6' << QStringList{"encrypt", "aes"};
    // The number of F letters is the repair value: -FF gives 2, and -F in the next row gives 1.
    QTest::newRow("repair") << "-FF   \"" + a + "\"" << a << "" << QStringList{} << 0 << 2 << '6'
                            << QStringList{};
    QTest::newRow("single F") << "-F \"" + a + "\"" << a << "" << QStringList{} << 0 << 1 << '6'
                              << QStringList{};
    // The token after the archive has no slash at its end, so it goes straight to the file list
    // and the root stays unset.
    QTest::newRow("delete") << " -d \"" + a + "\"  \"20010203.DAY\"" << a << ""
                            << QStringList{"20010203.DAY"} << 0 << 0 << '6'
                            << QStringList{"deleteMembers"};
    // The first letter decides: -rD counts as -r, and the D is dropped without an error or a flag.
    QTest::newRow("options do not combine")
        << "-rD \"a\""
        << "a"
        << "" << QStringList{} << 1 << 0 << '6' << QStringList{};
    QTest::newRow("last level wins") << "-9 -3 \"a\""
                                     << "a"
                                     << "" << QStringList{} << 0 << 0 << '3' << QStringList{};
    // Nothing is parsed, so every default must survive, including the level '6' that parse() sets
    // beforehand.
    QTest::newRow("empty command line") << ""
                                        << ""
                                        << "" << QStringList{} << 0 << 0 << '6' << QStringList{};
    // Once "x" has opened the file list, "-x" is neither an option nor an error and "y/" is no
    // longer a root; both are plain names.
    QTest::newRow("file list takes everything after it")
        << "\"a\" \"w/\" \"x\" -x \"y/\""
        << "a"
        << "w/" << QStringList{"x", "-x", "y/"} << 0 << 0 << '6' << QStringList{};
    // A slash at the end makes a root only directly after the archive. Here n1 has already opened
    // the list, so w/ is a name.
    QTest::newRow("root only before the file list")
        << "\"a\" n1 w/"
        << "a"
        << "" << QStringList{"n1", "w/"} << 0 << 0 << '6' << QStringList{};
    QTest::newRow("unquoted tokens")
        << "-D a w/ 20010203.DAY"
        << "a"
        << "w/" << QStringList{"20010203.DAY"} << 0 << 0 << '6' << QStringList{"noFolderEntries"};
    // -R shares the recurse field with -r and stores 2 where -r stores 1.
    QTest::newRow("recurse deeper, quiet")
        << "-R -q a"
        << "a"
        << "" << QStringList{} << 2 << 0 << '6' << QStringList{"quiet"};
    // The doubled letter is a different option, not a repeat: -ll sets crlfToLf and -l sets
    // lfToCrlf.
    QTest::newRow("line ends") << "-ll -l a"
                               << "a"
                               << "" << QStringList{} << 0 << 0 << '6'
                               << QStringList{"crlfToLf", "lfToCrlf"};
    // Both options consume the token after them. If they did not, 20010101 would be taken for the
    // archive and a for a file name.
    QTest::newRow("dates") << "-tt 20010101 -t 20000101 a"
                           << "a"
                           << "" << QStringList{} << 0 << 0 << '6'
                           << QStringList{"beforeDate", "afterDate"};
    // None of these fifteen options takes a following token, so a is still read as the archive.
    QTest::newRow("passed-through flags")
        << "-! -$ -A -S -X -J -j -k -m -o -u -f -g -v -z a"
        << "a"
        << "" << QStringList{} << 0 << 0 << '6'
        << QStringList{"privileges", "volumeLabel", "adjustOffsets", "systemFiles", "noExtraFields",
                       "junkSfx",    "junkPaths",   "dosNames",      "moveFiles",   "latestTime",
                       "update",     "freshen",     "grow",          "verbose",     "comment"};
  }
  void parse() {
    QFETCH(QString, command);
    QFETCH(QString, archive);
    QFETCH(QString, root);
    QFETCH(QStringList, names);
    QFETCH(int, recurse);
    QFETCH(int, repair);
    QFETCH(char, level);
    QFETCH(QStringList, flags);
    ZipRun run;
    run.Options.level = '6';  // as RunZip sets it before parsing
    ParseZipCommand(command.toStdString(), run);
    QCOMPARE(Text(run.FileList.archivePath), archive);
    // A command line without a root leaves rootFolder null, which the rows write as an empty
    // string.
    QCOMPARE(run.Options.rootFolder ? Text(run.Options.rootFolder) : QString(), root);
    QCOMPARE(Names(run.FileList), names);
    QCOMPARE(run.Options.recurse, recurse);
    QCOMPARE(run.Options.repair, repair);
    QCOMPARE(run.Options.level, level);
    for (const FlagField& flag : kFlags) {
      // A flag that is on holds -1, not 1, so the compare is exact rather than a test for
      // non-zero.
      const int32_t expected = flags.contains(flag.name) ? -1 : 0;
      if (run.Options.*flag.field != expected) QFAIL(flag.name);
    }
    // dateText must be set when a date option was given and stay null otherwise.
    const bool dated = flags.contains("beforeDate") || flags.contains("afterDate");
    QCOMPARE(run.Options.dateText != nullptr, dated);
  }

  // parse() checks only that a date is there; this checks that its text arrives unchanged.
  void parseDates() {
    ZipRun run;
    ParseZipCommand("-tt 20010101 a", run);
    QCOMPARE(Text(run.Options.dateText), QString("20010101"));
  }

  void optionErrors_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    // t accepts nothing or a second t after it. Another letter gets this message of its own, not
    // the one for an unknown option.
    QTest::newRow("t with another letter") << "-tx a"
                                           << "ｔオプションの記述が間違えています。";
    QTest::newRow("unknown letter") << "-Y a"
                                    << "オプションに Y はありません。";
    // Options are still recognised between the archive and the first file name, so a bad one there
    // raises an error instead of becoming a name.
    QTest::newRow("unknown after archive") << "a -c"
                                           << "オプションに c はありません。";
    // The message must name the whole character. In UTF-8 it takes three bytes, and quoting the
    // first alone would give broken text.
    QTest::newRow("multi-byte letter") << "-あ a"
                                       << "オプションに あ はありません。";
  }
  void optionErrors() {
    QFETCH(QString, command);
    QFETCH(QString, message);
    ZipRun run;
    try {
      ParseZipCommand(command.toStdString(), run);
      // Reached only when parsing did not throw.
      QFAIL("no error raised");
    } catch (const Error& e) {
      QCOMPARE(QString::fromUtf8(e.what()), message);
    }
  }

  // The encrypt state decides whether the password callback answers at all.
  void passwordCallbackAsksOncePerRun() {
    ZipRun run;
    ParseZipCommand("-e a", run);
    ScriptedDialogs ui;
    // Two replies are ready, so a second prompt within the first run would show up as "pw2" below.
    ui.PasswordReply("pw1").PasswordReply("pw2");
    char buffer[81];
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "Enter", "a"), 0);
    QCOMPARE(QByteArray(buffer), QByteArray("pw1"));
    // The second request of the same run is answered from the stored password, without a dialog.
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "Verify", "a"), 0);
    QCOMPARE(QByteArray(buffer), QByteArray("pw1"));
    QCOMPARE(ui.Count(Event::Type::Password), 1);

    // Drops the stored password. Without this the second run would silently encrypt with "pw1".
    ResetZipRunState();  // the next run
    ZipRun next;
    ParseZipCommand("-e a", next);
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "Enter", "a"), 0);
    QCOMPARE(QByteArray(buffer), QByteArray("pw2"));
    QCOMPARE(ui.Count(Event::Type::Password), 2);
  }

  void passwordCallbackRefusals() {
    ScriptedDialogs ui;
    char buffer[81] = "x";
    // Without -e the callback answers no and never shows the dialog.
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "", ""), 1);
    QCOMPARE(ui.Count(Event::Type::Password), 0);

    ZipRun run;
    ParseZipCommand("-e a", run);
    // std::nullopt plays a cancelled dialog, which the callback reports as 1, the same answer as
    // without -e.
    ui.PasswordReply(std::nullopt);
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "", ""), 1);

    // An empty entry is handed over but counts as not given: the next request asks again.
    ui.PasswordReply("").PasswordReply("later");
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "", ""), 0);
    QCOMPARE(QByteArray(buffer), QByteArray());
    QCOMPARE(ZipPasswordCallback(buffer, sizeof buffer, "", ""), 0);
    QCOMPARE(QByteArray(buffer), QByteArray("later"));
    // The cancelled, the empty and the last request each showed the dialog; neither of the first
    // two left a password behind.
    QCOMPARE(ui.Count(Event::Type::Password), 3);
    QVERIFY(ui.ScriptDone());
  }

  void passwordCopyIsBounded() {
    ZipRun run;
    ParseZipCommand("-P " + std::string(100, 'p') + " a", run);
    QCOMPARE(CachedPassword(), std::string(80, 'p'));  // -P keeps the first 80 characters
    char small[8];
    // The filler makes a write beyond the size passed in visible.
    std::memset(small, '#', sizeof small);
    // Cut, it would be another password: none is given.
    QCOMPARE(ZipPasswordCallback(small, 5, "", ""), 1);
    // A refusal also empties the buffer, so no part of the password remains in it.
    QCOMPARE(small[0], '\0');
    // Five bytes were offered, indexes 0 to 4, so index 5 must still hold the filler.
    QCOMPARE(small[5], '#');
  }

  void printCallbackMovesOneLinePerCall() {
    ScriptedDialogs ui;
    // All six bytes are accepted, but one notice appears, for the first line with its blanks
    // trimmed; "b" waits for the next call.
    QCOMPARE(ZipPrintCallback("  a\nb\n", 0), 6);
    QCOMPARE(ui.Count(Event::Type::Notice), 1);
    QCOMPARE(ui.events.back().text, std::string("a"));
    // This call shows the waiting "b" and keeps "par", which has no line end yet. The next call
    // completes it to "part".
    QCOMPARE(ZipPrintCallback("par", 0), 3);
    QCOMPARE(ui.events.back().text, std::string("b"));
    QCOMPARE(ZipPrintCallback("t\n", 0), 2);
    QCOMPARE(ui.events.back().text, std::string("part"));
    QCOMPARE(ZipPendingOutput(), std::string());

    ZipRun quiet;
    ParseZipCommand("-q a", quiet);
    // With -q the callback returns 0 and neither shows nor stores the text, so the count stays at
    // the three notices from above.
    QCOMPARE(ZipPrintCallback("dropped\n", 0), 0);
    QCOMPARE(ZipPendingOutput(), std::string());
    QCOMPARE(ui.Count(Event::Type::Notice), 3);

    // Ends the quiet state, so the text printed next is taken again.
    ResetZipRunState();
    ZipPrintCallback("left over", 0);
    ClearZipPendingOutput();  // what the program does at exit
    QCOMPARE(ZipPendingOutput(), std::string());
  }

  void commentCallback() {
    ScriptedDialogs ui;
    char* none = nullptr;
    // A null comment is passed back as null, and no notice is shown.
    QCOMPARE(ZipCommentCallback(&none), static_cast<char*>(nullptr));
    QCOMPARE(ui.Count(Event::Type::Notice), 0);
    // Holds each kind of line end once: lone CR, lone LF, CR LF and LF CR. The notice shows every
    // one as a single CR LF, with the outer blanks trimmed.
    char text[] = " x\ry\nz\r\nw\n\rv \n";
    char* comment = text;
    QCOMPARE(ZipCommentCallback(&comment), text);
    QCOMPARE(ui.events.back().text, std::string("x\r\ny\r\nz\r\nw\r\nv"));
    QCOMPARE(QByteArray(text), QByteArray(" x\ry\nz\r\nw\n\rv \n"));  // never edited
  }

  void versionNumber() {
    // One decimal digit each for minor and patch: 3, 0 and 1 would give 301.
    QCOMPARE(ZipVersionNumber(), VEL_ZIP32_VERSION_MAJOR * 100 + VEL_ZIP32_VERSION_MINOR * 10 +
                                     VEL_ZIP32_VERSION_PATCH);
  }

  // Whole runs: one password prompt per run although the library asks twice, and the members
  // are readable by an independent unzip with that password.
  void encryptedRunsAskOncePerRun() {
    TempDir dir;
    WriteFileTo(dir / "20010203.DAY", "day one");
    WriteFileTo(dir / "20010204.DAY", "day two");
    const std::string archive = (dir / "a.VEL").string();
    // The slash at the end is needed: the parser takes the token after the archive as the root
    // only with it.
    const std::string root = dir.path().string() + "/";
    ScriptedDialogs ui;
    ui.PasswordReply("himitsu").PasswordReply("betsu");
    QCOMPARE(RunZip("-D -e \"" + archive + "\" \"" + root + "\" \"20010203.DAY\""), 0);
    QCOMPARE(ui.Count(Event::Type::Password), 1);
    // Adds to the same archive under another password. The first member keeps its own, which is
    // why the two Unzip calls below use different ones.
    QCOMPARE(RunZip("-D -e \"" + archive + "\" \"" + root + "\" \"20010204.DAY\""), 0);
    QCOMPARE(ui.Count(Event::Type::Password), 2);
    QCOMPARE(Unzip(archive, "20010203.DAY", "himitsu"), QByteArray("day one"));
    QCOMPARE(Unzip(archive, "20010204.DAY", "betsu"), QByteArray("day two"));
    QVERIFY(ui.unexpected.empty());
  }

  void cancelledPasswordFailsTheRun() {
    TempDir dir;
    WriteFileTo(dir / "20010203.DAY", "day");
    const std::string archive = (dir / "a.VEL").string();
    ScriptedDialogs ui;
    ui.PasswordReply(std::nullopt);
    // The refusal comes back through the library as a non-zero result, not as an exception as
    // option errors do.
    QVERIFY(RunZip("-D -e \"" + archive + "\" \"" + dir.path().string() + "/\" 20010203.DAY") != 0);
    QVERIFY(!std::filesystem::exists(archive));
  }

  void driverErrorsStopBeforeTheLibrary_data() {
    QTest::addColumn<QString>("tmpdir");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad option") << ""
                                << "-D -Y"
                                << "オプションに Y はありません。";
    QTest::newRow("bad t option") << ""
                                  << "-D -tx 2001"
                                  << "ｔオプションの記述が間違えています。";
  }
  void driverErrorsStopBeforeTheLibrary() {
    QFETCH(QString, tmpdir);
    QFETCH(QString, options);
    QFETCH(QString, message);
    TempDir dir;
    WriteFileTo(dir / "20010203.DAY", "day");
    const std::string archive = (dir / "a.VEL").string();
    const QByteArray savedTmp = qgetenv("TMPDIR");
    if (!tmpdir.isEmpty()) qputenv("TMPDIR", tmpdir.toUtf8());
    ScriptedDialogs ui;
    // Stays null when nothing is thrown, so the compare with the message fails in that case.
    QString raised;
    try {
      RunZip(options.toStdString() + " \"" + archive + "\" \"" + dir.path().string() +
             "/\" 20010203.DAY");
    } catch (const Error& e) {
      raised = QString::fromUtf8(e.what());
    }
    if (savedTmp.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", savedTmp);
    }
    QCOMPARE(raised, message);
    QVERIFY(!std::filesystem::exists(archive));
    // The message travels in the exception alone; the driver opens no dialog for it.
    QVERIFY(ui.events.empty());
  }

 private:
  static void WriteFileTo(const std::filesystem::path& file, const std::string& bytes) {
    vel::test::WriteFile(file, bytes);
  }
  static QByteArray Unzip(const std::string& archive, const std::string& member,
                          const std::string& password) {
    QProcess unzip;
    // -p writes the member's bytes to standard output and nothing else. Arguments go as a list
    // without a shell, so blanks in a path need no quoting.
    unzip.start("unzip", {"-p", "-P", QString::fromStdString(password),
                          QString::fromStdString(archive), QString::fromStdString(member)});
    // A wrong password gives a non-zero exit code. The text returned then cannot equal a member's
    // expected content, so the caller's compare fails.
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0) return "<unzip failed>";
    return unzip.readAllStandardOutput();
  }
};

// Builds a main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(DriverTest)
#include "test_driver.moc"
