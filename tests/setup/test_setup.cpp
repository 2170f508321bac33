/*
 * Runs the installer and the remover against a temporary home and checks what they leave on disk,
 * in the registration store and in the dialogs. QtTest calls init() before each test row, which
 * gives it a new SetupHome and points HOME and the XDG variables there. Tests with dialogs create
 * a ScriptedDialogs first, queue the answers, run the code and then compare the recorded events.
 * Tests that need an existing installation get it from InstallAll(). Where an external tool is
 * missing, the checks that depend on it are left out or the test is skipped.
 */
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>

#include "SetupFixture.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/WorkDir.h"
#include "setup/install/Installer.h"
#include "setup/remove/Remover.h"
#include "support/ScriptedDialogs.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

// Comes second, after a more specific message, when the registry key cannot be created, and stands
// alone when the menu entry cannot be saved.
constexpr const char* kFailed = "インストールに失敗しました。";

// The closing messages: the design's text, and ours where the desktop's caches are refreshed
// at once.
bool AtOnce() {
  // Both tools have to be found. With only one of them installed the closing messages are expected
  // without their second line.
  return !QStandardPaths::findExecutable("update-mime-database").isEmpty() &&
         !QStandardPaths::findExecutable("update-desktop-database").isEmpty();
}
// Initialized before main() runs, so the lookup sees the PATH the test program was started with,
// and no change made by a test affects it.
const std::string kDone =
    std::string("インストールが完了しました。再起動後に、設定が有効になります。") +
    (AtOnce()
         ? "\n（メニューの VEL と .VEL ファイルの関連づけは、再起動しなくてもすぐに使えます。）"
         : "");
const std::string kRemoved =
    std::string("削除は完了しました。再起動してください。") +
    (AtOnce()
         ? "\n（メニューの VEL と .VEL ファイルの関連づけは、再起動しなくてもすでに消えています。）"
         : "");

// The folder FormCreate() proposes. It lacks the VEL level, which OKButtonClick() appends to
// whatever folder it is given.
std::string DefaultFolder(const SetupHome& home) { return (home.Home() / ".local/lib").string(); }

// Contains the full target path, so comparing the text also shows which file the question was
// about.
std::string Overwrite(const fs::path& target) {
  return target.string() + " はすでにあります。\n上書きしますか？";
}

// Runs a complete installation into the home's parent folder, answering Yes to every
// overwrite question.
void InstallAll(SetupHome& home) {
  ScriptedDialogs ui;
  // In a home without an installation these answers stay unused, since a first installation asks
  // nothing.
  for (int i = 0; i < kDeliveredCount; ++i) ui.Reply(Answer::Yes);
  Installer installer(home.Dist());
  installer.FormCreate();
  // QVERIFY in a helper leaves only the helper by default: the test is recorded as failed, but the
  // calling slot carries on.
  QVERIFY(installer.OKButtonClick(home.Parent().string()));
}

// Tests whether a value is there, not what it says, and one of the two keys is enough. After a
// removal it must therefore be false for both.
bool AnythingRegistered() {
  return SetupHome::Value("\\.VEL", "") || SetupHome::Value("\\VEL_FILE", "");
}

// Sets environment variables for one test and restores them after it; a null value unsets.
class ScopedEnv {
 public:
  // An unset variable is saved as nullopt, which keeps it apart from one set to an empty string:
  // the first is unset again afterwards, the second is set.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // The old text is copied before setenv() runs, because the pointer from getenv() may no
      // longer be valid after the change.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  // Restores in the order of saving, so each name may be listed only once. With A given as "1" and
  // then "2", the second saved value would be "1", and that would be what remains.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The working folder belongs to the whole process, so it has to be put back even when a check
// leaves the test early; the destructor does that.
class ScopedWorkingFolder {
 public:
  // The initializer reads the current folder before the body changes it.
  explicit ScopedWorkingFolder(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedWorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Folds the outcome into one string: the output when the exit code is 0, the output behind
// "failed: " for another code, and "did not finish" when the program cannot be started or takes
// longer than 60 seconds. A caller that expects an empty string thus checks for success and
// silence at once.
QString Run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(environment);
  // Error output is merged in, so a failure message shows the tool's own explanation.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return QStringLiteral("did not finish");
  const QString output = QString::fromUtf8(process.readAll());
  return process.exitCode() == 0 ? output : QStringLiteral("failed: ") + output;
}

}  // namespace

// QtTest runs each private slot as a test, except init(), cleanup() and the slots ending in _data,
// which supply the rows for the test of the same name.
class TestSetup : public QObject {
  Q_OBJECT
 private slots:
  // A new home for each row keeps one installation from reaching the next, and constructing it
  // also sets the environment variables again.
  void init() { home_ = std::make_unique<SetupHome>(); }
  void cleanup() { home_.reset(); }

  void freshInstall_data() {
    QTest::addColumn<QString>("suffix");
    QTest::newRow("as typed") << "";
    QTest::newRow("trailing separator is kept") << "/";
  }
  void freshInstall() {
    QFETCH(QString, suffix);
    const std::string folderText = home_->Parent().string() + suffix.toStdString();
    // Joined as text on purpose: a typed "P/" gives "P//VEL", and InstallDir(), the registered
    // values and the menu entry must all repeat it unchanged. The checks that compare fs::path
    // objects do not see the doubled separator.
    const std::string instDir = folderText + "/VEL";
    const std::string exe = instDir + "/VEL";
    QVERIFY(!fs::exists(home_->Data() / "applications"));  // created, not skipped
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QCOMPARE(installer.FormCreate(), DefaultFolder(*home_));
    QVERIFY(installer.OKButtonClick(folderText));

    QVERIFY(installer.Installed());
    QCOMPARE(installer.InstallDir(), instDir);
    QCOMPARE(ui.Messages(), std::vector<std::string>{kDone});
    QCOMPARE(ui.events[0].kind, MessageKind::Information);
    QVERIFY(ui.events[0].beepBefore);
    QVERIFY(installer.FormCloseQuery());  // no question once installed
    QCOMPARE(ui.events.size(), size_t(1));

    for (const Delivered& file : kDelivered) {
      QCOMPARE(ReadFile(home_->InstallDir() / file.target), ContentsOf(file.source));
    }
    QVERIFY((fs::status(home_->InstallDir() / "VEL").permissions() & fs::perms::owner_exec) !=
            fs::perms::none);

    // The extension's key holds only the name of the file type. Folder, icon and open command are
    // registered below that type's own key.
    QCOMPARE(SetupHome::Value("\\.VEL", ""), std::optional<std::string>("VEL_FILE"));
    QCOMPARE(SetupHome::Value("\\VEL_FILE", ""), std::optional<std::string>("VEL File"));
    QCOMPARE(SetupHome::Value("\\VEL_FILE", "InstDir"), std::optional<std::string>(instDir));
    QCOMPARE(SetupHome::Value("\\VEL_FILE\\DefaultIcon", ""),
             std::optional<std::string>(exe + ",0"));
    QCOMPARE(SetupHome::Value("\\VEL_FILE\\shell\\open\\command", ""),
             std::optional<std::string>(exe + " %1"));
    // VEL's help finds the registered folder; VEL works in a folder of its own.
    QCOMPARE(RegisteredInstDir(), std::optional<fs::path>(instDir));
    QCOMPARE(paths::WorkDir(), home_->Data() / "VEL/work");
    // The programs are on the PATH through links.
    for (const char* name : {"VEL", "vel-cli"}) {
      QVERIFY(fs::is_symlink(home_->Commands() / name));
      // The link must hold the full path of the program, since a relative one would be resolved
      // from the folder of the links.
      QCOMPARE(fs::read_symlink(home_->Commands() / name), fs::path(instDir) / name);
    }

    const QString entry = QString::fromStdString(ReadFile(home_->DesktopEntry()));
    // The newlines on both sides pin down a whole line, so a stray quote or an additional argument
    // would fail the match.
    QVERIFY(entry.contains(QString::fromStdString("\nExec=" + exe + " %f\n")));
    QVERIFY(entry.contains(QString::fromStdString("\nPath=" + instDir + "\n")));
    QVERIFY(entry.contains("\nMimeType=application/x-vel-diary;\n"));
    QVERIFY(fs::exists(home_->Data() / "mime/packages/vel-diary.xml"));
    QVERIFY(fs::exists(home_->Data() / "icons/hicolor/scalable/apps/vel-diary.svg"));

    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
      QProcess process;
      process.setProcessChannelMode(QProcess::MergedChannels);
      process.start(validate, {QString::fromStdString(home_->DesktopEntry())});
      QVERIFY(process.waitForFinished());
      // The output has to be empty too, so a message printed along with exit code 0 still fails
      // the test.
      QCOMPARE(process.readAll(), QByteArray());
      QCOMPARE(process.exitCode(), 0);
    }
    // This file is generated by update-mime-database from the package file checked above, so it
    // can be expected only where that tool is installed.
    if (!QStandardPaths::findExecutable("update-mime-database").isEmpty()) {
      QVERIFY(fs::exists(home_->Data() / "mime/application/x-vel-diary.xml"));
    }
  }

  // Names with blanks, quotes, "$" and "%" stay one argument of the menu entry's command.
  void desktopEntryQuotesTheProgramPath() {
    const fs::path parent = home_->root / "my \"diary\" $HOME 100%";
    fs::create_directories(parent);
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QVERIFY(installer.OKButtonClick(parent.string()));
    const QString entry = QString::fromStdString(ReadFile(home_->DesktopEntry()));
    // The desktop entry format escapes twice. Inside a quoted argument, " and $ take a backslash,
    // and then each backslash is doubled as in any string value, so " ends up as \\" and $ as \\$.
    // The % becomes %%, because a single one would start a field code such as the %f that follows.
    const std::string quoted =
        (home_->root / "my \\\\\"diary\\\\\" \\\\$HOME 100%%/VEL/VEL").string();
    QVERIFY2(entry.contains(QString::fromStdString("\nExec=\"" + quoted + "\" %f\n")),
             qPrintable(entry));
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
      QCOMPARE(QProcess::execute(validate, {QString::fromStdString(home_->DesktopEntry())}), 0);
    }
  }

  // Install started in the folder it installs into (the distribution unpacked as the default
  // installation folder) finds every file in place: nothing is asked, nothing is emptied.
  void selfInstallKeepsTheDistribution_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("the default folder") << false;
    QTest::newRow("the same folder through a link") << true;
  }
  void selfInstallKeepsTheDistribution() {
    QFETCH(bool, throughLink);
    const fs::path unpacked = fs::path(DefaultFolder(*home_)) / "VEL";
    // Only the parent is made here: fs::copy creates the last level itself, but not missing levels
    // above it.
    fs::create_directories(unpacked.parent_path());
    fs::copy(VEL_DIST_DIR, unpacked, fs::copy_options::recursive);
    const auto delivered = FolderContents(unpacked);
    std::string folder = DefaultFolder(*home_);
    // Through the link, source and target have different paths although they are the same files,
    // so comparing path texts would not be enough to notice that everything is in place.
    if (throughLink) {
      fs::create_directory_symlink(folder, home_->root / "link");
      folder = (home_->root / "link").string();
    }
    ScriptedDialogs ui;
    Installer installer(unpacked);
    QCOMPARE(installer.FormCreate(), DefaultFolder(*home_));
    QVERIFY(installer.OKButtonClick(folder));
    QCOMPARE(ui.Messages(), std::vector<std::string>{kDone});
    auto installed = FolderContents(unpacked);
    // The one file whose installed name differs is the only new one.
    QVERIFY(installed.extract("VEL.TXT").mapped() == delivered.at("VEL.txt"));
    QVERIFY(installed == delivered);
    // The folder is registered as it was typed: in the second row this is the path through the
    // link, not the folder the link leads to.
    QCOMPARE(RegisteredInstDir(), std::optional<fs::path>(fs::path(folder) / "VEL"));

    // Installed again from there: "VEL.txt" is found as the "VEL.TXT" the folder holds.
    fs::remove(unpacked / "VEL.txt");
    // The newest ScriptedDialogs records the events, even though the earlier one still exists, so
    // the second run is judged by its own messages alone.
    ScriptedDialogs again;
    Installer fromInstalled(unpacked);
    QVERIFY(fromInstalled.OKButtonClick(folder));
    QCOMPARE(again.Messages(), std::vector<std::string>{kDone});
    auto second = FolderContents(unpacked);
    QVERIFY(second.extract("VEL.TXT").mapped() == delivered.at("VEL.txt"));
    // VEL.TXT has already left this map through extract(). Dropping VEL.txt, which was deleted
    // from the folder, makes the two snapshots comparable.
    installed.erase("VEL.txt");
    QVERIFY(second == installed);
  }

  // A source name is looked up without regard to case; the target keeps the installed name.
  void sourceNamesIgnoreCase() {
    fs::rename(home_->Dist() / "VEL.txt", home_->Dist() / "vel.TXT");
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QVERIFY(installer.OKButtonClick(home_->Parent().string()));
    QCOMPARE(ReadFile(home_->InstallDir() / "VEL.TXT"), ContentsOf("VEL.txt"));
    // Needs a file system that tells upper from lower case; elsewhere both spellings would name
    // the same file.
    QVERIFY(!fs::exists(home_->InstallDir() / "vel.TXT"));
  }

  // The copy replaces a program that is running (Linux refuses to write into one: "Text file
  // busy"), and a copy that fails leaves the installed file whole, with no leftovers.
  void copiesReplaceWholeFiles() {
    InstallAll(*home_);
    const fs::path running = home_->InstallDir() / "VEL";
    // The delivered files hold plain text, so a real program takes the place of the installed VEL
    // in order to have something that can be kept running.
    fs::copy_file("/bin/sleep", running, fs::copy_options::overwrite_existing);
    QProcess program;
    // Thirty seconds of sleep are meant to outlast the copying; the process is killed as soon as
    // the installer returns.
    program.start(QString::fromStdString(running.string()), {"30"});
    QVERIFY(program.waitForStarted());
    ScriptedDialogs ui;
    for (int i = 0; i < kDeliveredCount; ++i) ui.Reply(Answer::Yes);
    Installer installer(home_->Dist());
    // The result is kept and checked later, because a failing QVERIFY here would leave the test
    // before the process is killed.
    const bool installed = installer.OKButtonClick(home_->Parent().string());
    program.kill();
    program.waitForFinished();
    QVERIFY2(installed, ui.Messages().back().c_str());
    QCOMPARE(ReadFile(running), ContentsOf("VEL"));

    ScriptedDialogs failing;
    failing.Reply(Answer::Yes);
    const auto before = FolderContents(home_->InstallDir());
    const std::string unreadable = (home_->Dist()).string();  // a folder reads as an error
    // CopyOneFile() is called without the button handler around it, so RunGuarded() stands in for
    // that: the failure has to end in a false result and an error dialog.
    QVERIFY(!RunGuarded([&] { installer.CopyOneFile(running.string(), unreadable); }));
    QCOMPARE(failing.events.back().kind, MessageKind::Error);
    // Comparing the whole folder finds a damaged VEL as well as a temporary file left behind.
    QCOMPARE(FolderContents(home_->InstallDir()), before);
  }

  // The distributed programs load the ZIP libraries beside them, never the build tree's, and
  // carry no debug information.
  void distributionRunsFromItsOwnFolder() {
    const QString readelf = QStandardPaths::findExecutable("readelf");
    if (readelf.isEmpty()) QSKIP("needs readelf");
    for (const char* name :
         {"VEL", "vel-cli", "Install", "Purgo", "libzip32.so", "libunzip32.so"}) {
      const QString program = QString::fromStdString((fs::path(VEL_DIST_DIR) / name).string());
      const QString dynamic = Run(readelf, {"-d", program});
      QVERIFY2(!dynamic.startsWith("failed"), qPrintable(dynamic));
      for (const QString& line : dynamic.split('\n')) {
        // A file with neither entry passes, since it names no search folder. Where there is one,
        // the bracketed list must be $ORIGIN alone, the folder of the file itself; with a build
        // folder listed beside it the line would end differently.
        if (line.contains("RPATH") || line.contains("RUNPATH"))
          QVERIFY2(line.endsWith("[$ORIGIN]"), qPrintable(program + ": " + line));
      }
      // Looks for section names that start with .debug_, where compilers put debug information in
      // ELF files.
      const QString sections = Run(readelf, {"-S", "-W", program});
      QVERIFY2(!sections.contains(".debug_"), qPrintable(program + " keeps debug information"));
    }
  }

  // A new account has no ~/.local/lib yet: the default folder is made, privately.
  void newAccountInstallsIntoTheDefaultFolder() {
    const fs::path account = home_->root / "newcomer";
    fs::create_directories(account);
    // With both XDG variables unset, the code has to fall back to .local/share and .config below
    // HOME, which is where the checks after the removal look.
    ScopedEnv env{
        {"HOME", account.c_str()}, {"XDG_DATA_HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}};
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    const std::string folder = installer.FormCreate();
    QCOMPARE(folder, (account / ".local/lib").string());
    QVERIFY(installer.OKButtonClick(folder));
    QCOMPARE(ui.Messages(), std::vector<std::string>{kDone});
    QCOMPARE(ReadFile(account / ".local/lib/VEL/VEL"), ContentsOf("VEL"));
    // Compared for equality with owner_all, so a permission for group or others on either level
    // fails, and so does a missing one for the owner.
    for (const char* level : {".local", ".local/lib"}) {
      QCOMPARE(fs::status(account / level).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    QCOMPARE(RegisteredInstDir(), std::optional<fs::path>(account / ".local/lib/VEL"));
    QCOMPARE(fs::read_symlink(account / ".local/bin/VEL"), account / ".local/lib/VEL/VEL");

    // Purgo takes back the store, icon folders and links; the desktop's caches stay its own.
    ui.Reply(Answer::Yes);
    QVERIFY(Remover().OKButtonClick());
    QVERIFY(!fs::exists(account / ".config/VEL"));
    QVERIFY(!fs::exists(account / ".local/share/icons"));
    // symlink_status() looks at the link itself. A plain exists() would follow it and report a
    // dangling link as missing, although it is still there.
    QVERIFY(!fs::exists(fs::symlink_status(account / ".local/bin/VEL")));
    QVERIFY(!fs::exists(fs::symlink_status(account / ".local/bin/vel-cli")));
    QVERIFY(!AnythingRegistered());
  }

  // A relative folder is taken against Install's working folder: VEL, started from anywhere,
  // must find what was registered.
  void relativeFolderIsRegisteredWhole_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("parent");  // below the working folder
    QTest::newRow("the working folder") << "."
                                        << "";
    // The typed folder is always the parent, even when it is called VEL itself: this row expects
    // the files in parent/VEL/VEL.
    QTest::newRow("a folder in it") << "VEL"
                                    << "VEL";
    QTest::newRow("with a trailing separator") << "sub/"
                                               << "sub";
    // The working folder is Parent() itself, so this leads back into it and must be registered as
    // parent/sub/VEL, without the dots.
    QTest::newRow("up and down again") << "../parent/sub"
                                       << "sub";
  }
  void relativeFolderIsRegisteredWhole() {
    QFETCH(QString, typed);
    QFETCH(QString, parent);
    // The system reports the working folder with links resolved, so the expected path has to start
    // from the resolved form too, in case the temporary folder lies behind a link.
    const fs::path working = fs::canonical(home_->Parent());
    fs::create_directories(working / parent.toStdString());
    const std::string instDir =
        (working / parent.toStdString() / "VEL").lexically_normal().string();
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    {
      // The working folder is changed only for the installation. The checks below run from the
      // previous one, where a path registered as relative would no longer lead to the files.
      ScopedWorkingFolder cwd(working);
      QVERIFY(installer.OKButtonClick(typed.toStdString()));
    }
    QCOMPARE(installer.InstallDir(), instDir);
    QCOMPARE(SetupHome::Value("\\VEL_FILE", "InstDir"), std::optional<std::string>(instDir));
    QCOMPARE(SetupHome::Value("\\VEL_FILE\\shell\\open\\command", ""),
             std::optional<std::string>(instDir + "/VEL %1"));
    QVERIFY(QString::fromStdString(ReadFile(home_->DesktopEntry()))
                .contains(QString::fromStdString("\nExec=" + instDir + "/VEL %f\n")));
    QCOMPARE(ReadFile(fs::path(instDir) / "Purgo"), ContentsOf("Purgo"));
  }

  // xdg-open without a known desktop takes the menu entry's first word as the program: a
  // double-clicked diary reaches the installed VEL with its path.
  void genericXdgOpenStartsTheInstalledProgram() {
    const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
    if (xdgOpen.isEmpty() || QStandardPaths::findExecutable("mimetype").isEmpty() ||
        QStandardPaths::findExecutable("update-desktop-database").isEmpty())
      QSKIP("needs xdg-utils, libfile-mimeinfo-perl and desktop-file-utils");
    // A stand-in VEL that notes how it was started.
    const fs::path started = home_->root / "started";
    WriteFile(home_->Dist() / "VEL",
              "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + started.string() + "'\n");
    fs::permissions(home_->Dist() / "VEL", fs::perms::owner_all);
    InstallAll(*home_);
    // The blank in the name shows whether the path arrives as one argument: the script prints each
    // argument on its own line, so a split path would add a line.
    const fs::path diary = home_->root / "日記 2026.VEL";
    // An empty ZIP archive: a 4-byte signature and 18 zero bytes, 22 in all. The length 4 is
    // passed explicitly, and the zeros come from the count, as a literal would end at the first of
    // them.
    WriteFile(diary, std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    QProcessEnvironment env;  // no desktop session of any kind
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", QString::fromStdString(home_->root.path().string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home_->Data().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home_->Config().string()));
    // Nothing has to answer on this display, since the program started in the end is a shell
    // script.
    env.insert("DISPLAY", ":99");
    env.insert("LANG", "C.UTF-8");
    const QString output = Run(xdgOpen, {QString::fromStdString(diary.string())}, env);
    QVERIFY2(output.isEmpty(), qPrintable(output));
    QCOMPARE(ReadFile(started),
             (home_->InstallDir() / "VEL").string() + "\n" + diary.string() + "\n");
  }

  // The read-me changes between the two installations, so its contents at the end prove that the
  // file was replaced and not merely asked about. The questions must come in the order of
  // kDelivered, with the closing message last.
  void secondInstallAsksForEachFile() {
    InstallAll(*home_);
    WriteFile(home_->Dist() / "VEL.txt", "newer read-me\n");
    ScriptedDialogs ui;
    for (int i = 0; i < kDeliveredCount; ++i) ui.Reply(Answer::Yes);
    Installer installer(home_->Dist());
    QVERIFY(installer.OKButtonClick(home_->Parent().string()));

    std::vector<std::string> expected;
    for (const Delivered& file : kDelivered) {
      expected.push_back(Overwrite(home_->InstallDir() / file.target));
    }
    expected.push_back(kDone);
    QCOMPARE(ui.Messages(), expected);
    for (int i = 0; i < kDeliveredCount; ++i) {
      QCOMPARE(ui.events[i].kind, MessageKind::Warning);
      QCOMPARE(ui.events[i].buttons, Buttons::YesNo);
      QVERIFY(!ui.events[i].beepBefore);
    }
    QVERIFY(ui.ScriptDone());
    QCOMPARE(ReadFile(home_->InstallDir() / "VEL.TXT"), std::string("newer read-me\n"));
    QVERIFY(installer.Installed());
  }

  // VEL is the first entry of kDelivered, so this No comes before anything has been copied. The
  // attempt must end there: no further file, no registration and no menu entry, and the existing
  // file keeps its contents.
  void noForTheFirstFileStopsEverything() {
    fs::create_directories(home_->InstallDir());
    WriteFile(home_->InstallDir() / "VEL", "the user's own\n");
    ScriptedDialogs ui;
    ui.Reply(Answer::No);
    Installer installer(home_->Dist());
    QVERIFY(!installer.OKButtonClick(home_->Parent().string()));

    QCOMPARE(ui.Messages(), (std::vector<std::string>{Overwrite(home_->InstallDir() / "VEL"),
                                                      "VEL はコピーされませんでした。"}));
    QVERIFY(ui.events[1].beepBefore);
    QCOMPARE(ReadFile(home_->InstallDir() / "VEL"), std::string("the user's own\n"));
    QVERIFY(!fs::exists(home_->InstallDir() / "Purgo"));
    QVERIFY(!AnythingRegistered());
    QVERIFY(!fs::exists(home_->DesktopEntry()));
    QVERIFY(!installer.Installed());
  }

  // Only the last level, VEL, is ever created: a missing parent is a mistyped folder.
  void missingParentFolder() {
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QVERIFY(!installer.OKButtonClick((home_->Parent() / "no/such").string()));
    QCOMPARE(ui.Messages(), std::vector<std::string>{"ディレクトリーの作成に失敗しました。"});
    QCOMPARE(ui.events[0].kind, MessageKind::Error);
    QVERIFY(ui.events[0].beepBefore);
    QVERIFY(!fs::exists(home_->Parent() / "no"));
    QVERIFY(!AnythingRegistered());
  }

  // A missing source ends the attempt with the reason, before the target is touched.
  void missingSourceFile() {
    InstallAll(*home_);
    fs::remove(home_->Dist() / "Vel.hlp");
    WriteFile(home_->InstallDir() / "Vel.hlp", "installed help\n");
    // Removed beforehand, so that finding no entry at the end shows that the failed attempt never
    // got as far as writing one.
    fs::remove(home_->DesktopEntry());
    ScriptedDialogs ui;
    // Vel.hlp is fifth in kDelivered, after VEL, Purgo, vel-cli and VEL.txt. Its overwrite
    // question is asked before the source turns out to be missing, hence five answers and not
    // four.
    for (int i = 0; i < 5; ++i) ui.Reply(Answer::Yes);
    Installer installer(home_->Dist());
    QVERIFY(!installer.OKButtonClick(home_->Parent().string()));

    // five overwrite questions, then the error on the fifth file
    QCOMPARE(ui.events.size(), size_t(6));
    const Event& error = ui.events.back();
    QCOMPARE(error.kind, MessageKind::Error);
    const std::string source = (home_->Dist() / "Vel.hlp").string();
    QVERIFY2(error.text.find(source) != std::string::npos, error.text.c_str());
    // The expected reason is taken from the system and not written out, because its wording
    // depends on the C library and the locale.
    QVERIFY2(error.text.find(std::strerror(ENOENT)) != std::string::npos, error.text.c_str());
    QCOMPARE(ReadFile(home_->InstallDir() / "Vel.hlp"), std::string("installed help\n"));
    QVERIFY(!fs::exists(home_->DesktopEntry()));
    QVERIFY(!installer.Installed());
  }

  void copiesEveryByte_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    // The sizes sit at and just past a block of 32768 bytes, where a copying loop is most likely
    // to lose or repeat data. 100000 bytes make three full blocks and a rest of 1696.
    QTest::newRow("one buffer") << 32768;
    QTest::newRow("one buffer and a byte") << 32769;
    QTest::newRow("several buffers") << 100000;
  }
  void copiesEveryByte() {
    QFETCH(int, size);
    std::string bytes(static_cast<size_t>(size), '\0');
    // i * 7 alone repeats every 256 bytes, which would make all blocks of 32768 alike. The slow
    // term i / 251 shifts the pattern: byte 0 is 0, but byte 32768 is 130, so a block copied twice
    // or out of order is noticed.
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    const fs::path source = home_->Dist() / "source";
    // The VEL folder does not exist yet, so CopyOneFile() also has to create it.
    const fs::path target = home_->Parent() / "VEL/target";
    WriteFile(source, bytes);
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QVERIFY(installer.CopyOneFile(target.string(), source.string()));
    QCOMPARE(ReadFile(target), bytes);
    QVERIFY(ui.events.empty());
  }

  // Registration follows the copying and precedes the menu entry, so a failure here leaves the
  // copied files in place and no entry.
  void registryKeyCannotBeCreated() {
    // A folder that takes no new file blocks every save of the store.
    fs::create_directories(home_->Config() / "VEL");
    ReadOnlyFolder readOnly(home_->Config() / "VEL");
    // Permission bits may not hold back a privileged user such as root, and then the failure
    // cannot be provoked.
    if (!readOnly.ok()) QSKIP("cannot make a folder read-only here");
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QVERIFY(!installer.OKButtonClick(home_->Parent().string()));
    QCOMPARE(ui.Messages(),
             (std::vector<std::string>{"レジストりーの操作に失敗しました。", kFailed}));
    QVERIFY(ui.events[0].beepBefore && ui.events[1].beepBefore);
    QVERIFY(fs::exists(home_->InstallDir() / "Vel.cnt"));  // the copies stay
    QVERIFY(!fs::exists(home_->DesktopEntry()));
    QVERIFY(!installer.Installed());
  }

  // The keys exist from the first installation, so the failure comes only when a value is saved.
  // Its message must name the store file, unlike the fixed text shown when the key cannot be
  // created.
  void registryValueCannotBeWritten() {
    InstallAll(*home_);
    ReadOnlyFolder readOnly(home_->Config() / "VEL");
    if (!readOnly.ok()) QSKIP("cannot make a folder read-only here");
    ScriptedDialogs ui;
    for (int i = 0; i < kDeliveredCount; ++i) ui.Reply(Answer::Yes);
    Installer installer(home_->Dist());
    QVERIFY(!installer.OKButtonClick(home_->Parent().string()));
    const Event& error = ui.events.back();
    QCOMPARE(error.kind, MessageKind::Error);
    QVERIFY2(error.text.find((home_->Config() / "VEL/registry").string()) != std::string::npos,
             error.text.c_str());
    QVERIFY(!installer.Installed());
  }

  // The Programs folder is created when missing; when it cannot hold the entry the
  // installation fails and the window stays.
  void desktopEntryCannotBeSaved() {
    // A plain file where the folder belongs: the folder can neither be found nor created, whatever
    // the user's permissions are.
    WriteFile(home_->Data() / "applications", "not a folder");
    ScriptedDialogs ui;
    // Meant for the question FormCloseQuery() asks at the end; the installation itself asks
    // nothing here.
    ui.Reply(Answer::No);
    Installer installer(home_->Dist());
    QVERIFY(!installer.OKButtonClick(home_->Parent().string()));
    QCOMPARE(ui.Messages(), std::vector<std::string>{kFailed});
    QVERIFY(ui.events[0].beepBefore);
    // The registration is written before the menu entry and is not taken back when the entry
    // fails.
    QCOMPARE(SetupHome::Value("\\VEL_FILE", "InstDir"),
             std::optional<std::string>(home_->InstallDir().string()));
    QVERIFY(!installer.Installed());
    QVERIFY(!installer.FormCloseQuery());
  }

  void closeQuestion_data() {
    // The answer travels as an int and is cast back in the test, so the Answer type needs no
    // meta-type registration for the data table.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("yes") << int(Answer::Yes) << true;
    QTest::newRow("no") << int(Answer::No) << false;
  }
  void closeQuestion() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    ScriptedDialogs ui;
    ui.Reply(Answer(answer));
    Installer installer(home_->Dist());
    installer.FormCreate();
    QCOMPARE(installer.FormCloseQuery(), closes);
    QCOMPARE(ui.Messages(),
             std::vector<std::string>{"インストールが終わっていませんが、終了していいですか？"});
    QCOMPARE(ui.events[0].kind, MessageKind::Warning);
    QVERIFY(!ui.events[0].beepBefore);
  }

  void browse() {
    ScriptedDialogs ui;
    // The first dialog is cancelled and the second one answered. Cancelling must come back as no
    // value at all, so that a caller can tell it from a chosen folder.
    ui.Folder(std::nullopt).Folder("/chosen");
    Installer installer(home_->Dist());
    QCOMPARE(installer.BrowseButtonClick(), std::optional<std::string>());
    QCOMPARE(installer.BrowseButtonClick(), std::optional<std::string>("/chosen"));
    QCOMPARE(ui.events[0].text, std::string());  // no preset folder
  }

  // Everything the installation registered goes, with the store and icon folders it made;
  // the installation folder stays whole, and so does what others keep beside it.
  void purgoAfterInstall_data() {
    QTest::addColumn<bool>("othersThere");
    QTest::newRow("nothing else") << false;
    QTest::newRow("other keys and an icon cache") << true;
  }
  void purgoAfterInstall() {
    QFETCH(bool, othersThere);
    InstallAll(*home_);
    // Written before the snapshot is taken, so the later comparison also proves that a user's
    // diary survives the removal.
    WriteFile(home_->InstallDir() / "diary.VEL", "a diary");
    const fs::path iconCache = home_->Data() / "icons/hicolor/icon-theme.cache";
    // The foreign key must keep the store file and its folder alive, and the foreign cache the
    // icon folders above it. Without them the same folders are expected to disappear, so the
    // removal has to look at what is left before deleting a folder.
    if (othersThere) {
      Registry registry;
      QVERIFY(registry.OpenKey("\\.other", true));
      registry.WriteString("", "other_file");
      WriteFile(iconCache, "the desktop's");
    }
    const auto before = FolderContents(home_->InstallDir());
    ScriptedDialogs ui;
    ui.Reply(Answer::Yes);
    QVERIFY(Remover().OKButtonClick());

    QCOMPARE(ui.Messages(),
             (std::vector<std::string>{"VELの関連づけのすべてを削除しますか？", kRemoved}));
    QVERIFY(!ui.events[0].beepBefore);
    QCOMPARE(ui.events[1].kind, MessageKind::Information);
    QVERIFY(ui.events[1].beepBefore);
    QVERIFY(!AnythingRegistered());
    QVERIFY(!fs::exists(home_->DesktopEntry()));
    QVERIFY(!fs::exists(home_->Data() / "mime/packages/vel-diary.xml"));
    QVERIFY(!fs::exists(home_->Data() / "mime/application/x-vel-diary.xml"));
    QVERIFY(!fs::exists(home_->Data() / "icons/hicolor/scalable/apps/vel-diary.svg"));
    QCOMPARE(FolderContents(home_->InstallDir()), before);
    // This branch held only the installed icon, so it goes in both rows, while the folders above
    // it depend on the cache file.
    QVERIFY(!fs::exists(home_->Data() / "icons/hicolor/scalable"));
    QCOMPARE(fs::exists(iconCache), othersThere);
    QCOMPARE(fs::exists(home_->Data() / "icons"), othersThere);
    QCOMPARE(fs::exists(Registry::DefaultStorePath()), othersThere);
    QCOMPARE(fs::exists(home_->Config() / "VEL"), othersThere);
    if (othersThere)
      QCOMPARE(SetupHome::Value("\\.other", ""), std::optional<std::string>("other_file"));
    QCOMPARE(RegisteredInstDir(), std::nullopt);
  }

  // Links are the user's PATH: only those leading into this installation go, and a file of
  // that name is never replaced.
  void commandLinksLeaveOthersAlone() {
    fs::create_directories(home_->Commands());
    // An ordinary file in the place of a link costs only a warning: the installation still
    // succeeds, which makes two messages with the closing one, and the other link is made as
    // usual.
    WriteFile(home_->Commands() / "vel-cli", "the user's own script\n");
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    QVERIFY(installer.OKButtonClick(home_->Parent().string()));
    QCOMPARE(ui.Messages().size(), size_t(2));
    QCOMPARE(ui.events[0].kind, MessageKind::Warning);
    QVERIFY2(ui.events[0].text.find((home_->Commands() / "vel-cli").string()) != std::string::npos,
             ui.events[0].text.c_str());
    QCOMPARE(ReadFile(home_->Commands() / "vel-cli"), std::string("the user's own script\n"));
    QCOMPARE(fs::read_symlink(home_->Commands() / "VEL"), home_->InstallDir() / "VEL");

    // A link made again over the old one; a link elsewhere survives Purgo.
    fs::remove(home_->Commands() / "vel-cli");
    // This link has the expected name but leads outside the installation, so the removal has to
    // judge links by their target.
    fs::create_symlink("/usr/bin/true", home_->Commands() / "vel-cli");
    ScriptedDialogs purgo;
    purgo.Reply(Answer::Yes);
    QVERIFY(Remover().OKButtonClick());
    QVERIFY(!fs::exists(fs::symlink_status(home_->Commands() / "VEL")));
    QCOMPARE(fs::read_symlink(home_->Commands() / "vel-cli"), fs::path("/usr/bin/true"));
  }

  // Purgo run from an installation whose registration is gone still takes its own links.
  void purgoTakesItsOwnFoldersLinks() {
    InstallAll(*home_);
    Registry registry;
    // With this key gone the registered folder can no longer be looked up, so the path passed to
    // Remover is what identifies the links as its own.
    registry.DeleteKey("\\VEL_FILE");
    ScriptedDialogs ui;
    ui.Reply(Answer::Yes);
    QVERIFY(Remover(home_->InstallDir()).OKButtonClick());
    QVERIFY(!fs::exists(fs::symlink_status(home_->Commands() / "VEL")));
    QVERIFY(!fs::exists(fs::symlink_status(home_->Commands() / "vel-cli")));
  }

  // Removing what is not there counts as success and ends with the usual closing message, both
  // times. The empty folders at the end show that the removal creates nothing of its own, such as
  // a store file.
  void purgoOnACleanSystemTwice() {
    for (int run = 0; run < 2; ++run) {
      ScriptedDialogs ui;
      ui.Reply(Answer::Yes);
      QVERIFY(Remover().OKButtonClick());
      QCOMPARE(ui.Messages().back(), std::string(kRemoved));
      QVERIFY(ui.unexpected.empty());
    }
    QVERIFY(fs::is_empty(home_->Data()));
    QVERIFY(fs::is_empty(home_->Config()));
  }

  // The single event is the question itself: after a No there is no closing message, and the click
  // handler returns false.
  void purgoAnsweredNoChangesNothing() {
    InstallAll(*home_);
    ScriptedDialogs ui;
    ui.Reply(Answer::No);
    QVERIFY(!Remover().OKButtonClick());
    QCOMPARE(ui.events.size(), size_t(1));
    QVERIFY(AnythingRegistered());
    QVERIFY(fs::exists(home_->DesktopEntry()));
  }

  void noInstDirWhenTheValueIsEmpty() {
    QCOMPARE(RegisteredInstDir(), std::nullopt);
    Registry registry;
    // Passing true creates the key, so the second check goes beyond the missing key already
    // covered by the first.
    QVERIFY(registry.OpenKey("\\VEL_FILE", true));
    registry.WriteString("InstDir", "");
    QCOMPARE(RegisteredInstDir(), std::nullopt);
  }

 private:
  // Maps each file name to its contents, so comparing two snapshots finds added, lost and changed
  // files alike. It does not descend into subfolders and does not record permissions, which need a
  // check of their own.
  static std::map<std::string, std::string> FolderContents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return files;
  }

  // Set from init() to cleanup(), so the test slots use it without checking for null.
  std::unique_ptr<SetupHome> home_;
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSetup)
#include "test_setup.moc"
