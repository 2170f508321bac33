// The messages users met that named the wrong cause, as one table: each case runs VEL's
// windows (headless, a scripted user) or the real vel-cli, and what the user read must name
// the file and the true cause, once, in Japanese.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>
#include <cstring>
#include <functional>
#include <optional>

#include "AppFixture.h"
#include "app/Messages.h"
#include "platform/Secret.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

const QDate kDay(2001, 2, 3);
// The same day as kDay, written as vel-cli takes it on the command line; the two must change
// together.
const QString kDayArg = QStringLiteral("2001/02/03");

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }
// The system's own text for an errno value, so the table holds error numbers and not wording that
// depends on the locale.
QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct Cli {
  int exitCode = -1;
  QString err;
};

// vel-cli with its standard input, its environment changed by env, and what the child does
// before it starts (an open descriptor) in setup.
Cli RunCli(const QStringList& args, const QByteArray& input = {},
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           std::function<void()> setup = nullptr) {
  QProcess process;
  process.setProcessEnvironment(env);
  // No terminal to ask on: a password comes from --password-fd or not at all.
  process.setChildProcessModifier([setup] {
    ::setsid();
    // Runs in the child between fork and exec, so what it does to descriptors reaches vel-cli and
    // leaves the test process alone.
    if (setup) setup();
  });
  process.start(QStringLiteral(VEL_CLI), args);
  process.write(input);
  // Gives the child end of file after input; without it, a command that reads standard input to
  // its end would wait until the timeout.
  process.closeWriteChannel();
  // A child that does not start or finish gives the default Cli: exit code -1 and no text, so a
  // case that expects words fails.
  if (!process.waitForFinished(60000)) return {};
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// The texts VEL showed, messages and notices, one to a line.
QString Shown(const ScriptedDialogs& ui) {
  QStringList texts;
  for (const Event& e : ui.events) texts << QString::fromStdString(e.text);
  return texts.join('\n');
}

// A small file system of its own, full after a few kilobytes; unmounted with the object.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    // Mounting needs privileges that an ordinary user lacks. A failure is only recorded here, and
    // the case that uses the disk returns nullopt through ok().
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDisk() {
    // MNT_DETACH takes the mount out of the tree at once even if something still holds a file on
    // it, so the enclosing temporary folder can be removed afterwards.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Shows VEL's main window and waits for its start-up work.
bool Shows() {
  MainForm->show();
  return QTest::qWaitFor([] { return !FirstShow; });
}

// Text no deflate makes small.
QString Noise(int length) {
  QString text;
  // Draws from 90 characters, '!' to 'z', about 6.5 bits each. The 200000 used below therefore
  // need some 160 KB even when packed perfectly, well over the 64 KB disk.
  for (int i = 0; i < length; ++i) text += QChar('!' + QRandomGenerator::global()->bounded(90));
  return text;
}

// One row of the table. The text from run must contain every string in mustSay and none in
// mustNotSay; both are plain, case-sensitive substring tests, and an empty list checks nothing.
struct Case {
  const char* name;
  // What the user read; nullopt when this machine cannot set the case up.
  std::function<std::optional<QString>(const TempDir& dir)> run;
  QStringList mustSay;
  QStringList mustNotSay;
};

}  // namespace

class TestMessages : public QObject {
  Q_OBJECT

 private slots:
  void messagesNameTheFileAndTheTrueCause();
};

void TestMessages::messagesNameTheFileAndTheTrueCause() {
  const auto diaryIn = [](const fs::path& folder) {
    fs::create_directories(folder);
    MakeArchive(folder / "d.VEL", {{kDay, DayBytes("stored")}});
    return folder / "d.VEL";
  };
  const auto dayFile = [](const TempDir& dir) {
    WriteFile(dir / DayName(kDay), DayBytes("new"));
    return dir / DayName(kDay);
  };
  // Makes a diary with the password "right". The -j option drops the staging folder from the
  // member's name, leaving the bare day name that a diary uses.
  const auto encrypted = [](const TempDir& dir) {
    TempDir staging;
    WriteFile(staging / DayName(kDay), DayBytes("secret"));
    QProcess zip;
    zip.start(QStringLiteral("zip"),
              {"-q", "-j", "-P", "right", Q(dir / "enc.VEL"), Q(staging / DayName(kDay))});
    zip.waitForFinished();
    return dir / "enc.VEL";
  };
  // Each write command on a diary whose folder takes no new file.
  const auto readOnlyWrite = [&](const QString& command) {
    // command is copied because the returned function runs long after this parameter is gone. The
    // helper lambdas can be captured by reference, since they live until the test function ends.
    return [&, command](const TempDir& dir) -> std::optional<QString> {
      const fs::path diary = diaryIn(dir / "ro");
      const fs::path day = dayFile(dir);
      // Comes after the diary and the day file are written, as the diary could not be created in a
      // folder already closed to new files. The day file lies outside that folder.
      ReadOnlyFolder readOnly(dir / "ro");
      if (!readOnly.ok()) return std::nullopt;
      QStringList args{command, Q(diary)};
      if (command == "put") args << Q(day);
      if (command == "delete") args << kDayArg;
      return RunCli(args).err;
    };
  };

  const std::vector<Case> cases = {
      {"put, diary in a read-only folder",
       readOnlyWrite("put"),
       {"d.VEL", "書き込みが許可されていません"},
       {"Is a directory", "No such file"}},
      {"delete, diary in a read-only folder",
       readOnlyWrite("delete"),
       {"d.VEL", "書き込みが許可されていません"},
       {"Is a directory", "No such file"}},
      {"repair, diary in a read-only folder",
       readOnlyWrite("repair"),
       {"d.VEL", "書き込みが許可されていません"},
       {"Is a directory", "No such file"}},
      {"VEL save on a full disk",
       [&](const TempDir& dir) -> std::optional<QString> {
         FullDisk disk(dir / "small");
         if (!disk.ok()) return std::nullopt;
         // Created after the mount; made earlier, it would be hidden beneath the mounted file
         // system. disk is declared before app, so VEL is gone before the unmount.
         const fs::path diary = diaryIn(dir / "small");
         AppHarness app({diary.string()});
         if (!Shows()) return "no first show";
         app.TypeDiary(Noise(200000));
         MainForm->Save1Click();
         return Shown(app.ui);
       },
       {"ディスクの空き容量が足りません"},
       {"Is a directory"}},
      {"VEL missing.VEL",
       [](const TempDir& dir) -> std::optional<QString> {
         AppHarness app({(dir / "missing.VEL").string()});
         if (!Shows()) return "no first show";
         // The title shows whether VEL took the missing file for an open diary. The text returned
         // then lacks the ENOENT reason, so the case fails and its report quotes the title.
         if (MainForm->windowTitle() != QString::fromUtf8(msg::kNoDiaryTitle))
           return "shown as open: " + MainForm->windowTitle();
         return Shown(app.ui);
       },
       {"missing.VEL", Reason(ENOENT)},
       {"書庫として正しくありません"}},
      {"VEL, a missing file handed over",
       [](const TempDir& dir) -> std::optional<QString> {
         AppHarness app;
         if (!Shows()) return "no first show";
         MainForm->ReceiveDiary((dir / "missing.VEL").string());
         if (MainForm->windowTitle() != QString::fromUtf8(msg::kNoDiaryTitle))
           return "shown as open: " + MainForm->windowTitle();
         return Shown(app.ui);
       },
       {"missing.VEL", Reason(ENOENT)},
       {"書庫として正しくありません"}},
      {"show with a wrong password",
       [&](const TempDir& dir) -> std::optional<QString> {
         // RunCli feeds "wrong" to standard input, which is descriptor 0. The message must say
         // that the password is wrong, not merely that the diary has one.
         return RunCli({"show", Q(encrypted(dir)), kDayArg, "--password-fd", "0"}, "wrong\n").err;
       },
       {"enc.VEL", "パスワードが違います"},
       {"パスワードがかかっています"}},
      {"merge with a missing copy",
       [&](const TempDir& dir) -> std::optional<QString> {
         return RunCli({"merge", Q(diaryIn(dir / "a")), Q(dir / "missing.VEL")}).err;
       },
       {"missing.VEL", Reason(ENOENT)},
       {}},
      {"--password-fd closed",
       [&](const TempDir& dir) -> std::optional<QString> {
         // Closing 9 in the child makes sure it is not open there, whatever the test process had
         // open, so using it gives EBADF.
         return RunCli({"show", Q(encrypted(dir)), kDayArg, "--password-fd", "9"}, {},
                       QProcessEnvironment::systemEnvironment(), [] { ::close(9); })
             .err;
       },
       {"--password-fd 9", Reason(EBADF)},
       {}},
      {"--password-fd a directory",
       [&](const TempDir& dir) -> std::optional<QString> {
         // dup2 leaves the copy at 9 without close-on-exec, so it survives into vel-cli. Opening a
         // directory for reading works and only read fails, with EISDIR, so this takes a different
         // path from the closed descriptor.
         return RunCli({"show", Q(encrypted(dir)), kDayArg, "--password-fd", "9"}, {},
                       QProcessEnvironment::systemEnvironment(),
                       [] { ::dup2(::open("/", O_RDONLY | O_DIRECTORY), 9); })
             .err;
       },
       {"--password-fd 9", Reason(EISDIR)},
       {}},
      {"day dump of no day file",
       [](const TempDir& dir) -> std::optional<QString> {
         WriteFile(dir / "notaday", "just some text");
         return RunCli({"day", "dump", Q(dir / "notaday")}).err;
       },
       {"notaday", "日記ファイルではありません"},
       {}},
      {"put with TMPDIR naming a missing folder",
       [&](const TempDir& dir) -> std::optional<QString> {
         QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
         env.insert("TMPDIR", Q(dir / "gone"));
         const fs::path diary = dir / "new.VEL";
         const Cli put = RunCli({"put", Q(diary), Q(dayFile(dir))}, {}, env);
         const Cli show = RunCli({"show", Q(diary), kDayArg});
         // "not stored" also contains "stored", so mustSay alone would accept both results; the
         // "not stored" entry in mustNotSay tells them apart. show runs with the normal
         // environment, so only put meets the missing TMPDIR.
         return put.err + (show.exitCode == 0 ? "stored" : "not stored");
       },
       {"stored"},
       {"filesystem error", "not stored"}},
      {"vel-cli on a damaged diary",
       [&](const TempDir& dir) -> std::optional<QString> {
         const fs::path diary = diaryIn(dir / "a");
         // Appends 4 + 18 = 22 bytes, a ZIP end record that lists no members, behind a complete
         // diary. The explicit length 4 fixes how many bytes of the literal are taken. The advice
         // must name the command-line repair, not the window's menu.
         WriteFile(diary, ReadFile(diary) + std::string("PK\x05\x06", 4) + std::string(18, '\0'));
         return RunCli({"list", Q(diary)}).err;
       },
       {"d.VEL", "vel-cli repair"},
       {"ツール"}},
      {"VEL save as with no diary open",
       [](const TempDir& dir) -> std::optional<QString> {
         AppHarness app;
         if (!Shows()) return "no first show";
         // The file name is queued first because SaveAs1Click asks for it while it runs.
         app.ui.SaveFile((dir / "new.VEL").string());
         MainForm->SaveAs1Click();
         // Everything shown but the path is in Japanese.
         return Shown(app.ui).remove(Q(dir / "new.VEL"));
       },
       {},
       {"nothing", "add"}},
      {"the notice window after a save",
       [&](const TempDir& dir) -> std::optional<QString> {
         AppHarness app({diaryIn(dir / "a").string()});
         if (!Shows()) return "no first show";
         // The diary holds only the 2001 day, so text typed on today's page is saved as a new
         // member and the notice must say it was added. The forbidden words are those of zip's own
         // English output.
         app.TypeDiary(QStringLiteral("今日"));
         MainForm->Save1Click();
         return Shown(app.ui);
       },
       {"追加しました: " + QString::fromStdString(DayName(QDate::currentDate()))},
       {"adding", "deflated"}},
      {"a password over the limit",
       [&](const TempDir& dir) -> std::optional<QString> {
         // Within the traditional cipher's limit in CP932, over AES's in UTF-8.
         const QByteArray password = QString(30, QChar(0x3042)).toUtf8() + "\n";
         // The password is 30 hiragana: 30 × 2 = 60 bytes in CP932, but 30 × 3 = 90 in UTF-8. A
         // length check made on the CP932 form would let it through.
         return RunCli({"put", Q(dir / "new.VEL"), Q(dayFile(dir)), "--encrypt=aes",
                        "--password-fd", "0"},
                       password)
             .err;
       },
       {kPasswordTooLong},
       {"圧縮中にエラーが発生しました"}},
  };

  for (const Case& c : cases) {
    TempDir dir;
    const std::optional<QString> said = c.run(dir);
    if (!said) {
      // A case that cannot be set up is logged and passed over, so a green run does not show that
      // the read-only and full-disk cases ran.
      qInfo("%s: cannot be set up here", c.name);
      continue;
    }
    // QVERIFY2 returns from the whole test function when it fails, so the first wrong message ends
    // the run and later cases are not tried.
    for (const QString& text : c.mustSay)
      QVERIFY2(said->contains(text),
               qPrintable(QString("%1: no \"%2\" in:\n%3").arg(c.name, text, *said)));
    for (const QString& text : c.mustNotSay)
      QVERIFY2(!said->contains(text),
               qPrintable(QString("%1: \"%2\" in:\n%3").arg(c.name, text, *said)));
  }
}

QTEST_MAIN(TestMessages)
#include "test_messages.moc"
