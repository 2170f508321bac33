// Merging another copy of a diary into it day by day: each rule on pairs of small diaries
// (plain, encrypted alike, encrypted differently, a day deleted on one side), a merge killed
// at any moment, and the names of file-sync conflict copies.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "StoredBytes.h"
#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "archive/BackupFormat.h"
#include "archive/BackupHistory.h"
#include "archive/DiaryMerge.h"
#include "day/DayFile.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/TailRewrite.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

constexpr time_t kMorning = 1765000000;  // 2025-12-06
constexpr time_t kLater = kMorning + 3600;

enum class Lock { None, Traditional, Aes };

// A day file whose diary text tells the version apart: merge takes only day files.
std::string Text(const std::string& what) {
  TDayBook book;
  for (int i = 0; i < 40; ++i) book.Diary += what + " " + std::to_string(i) + "\r\n";
  return WriteDayFile(book);
}

const zipfmt::Entry* Member(history::ArchiveFile& file, const fs::path& archive,
                            const std::string& member) {
  return file.Open(archive) ? file.Find(member) : nullptr;
}

// The day file a member holds, read through the reading library with password.
std::string Read(const fs::path& archive, const std::string& member,
                 const char* password = nullptr) {
  UnzipPasswords::Install({password ? std::optional<std::string>(password) : std::nullopt});
  const Extracted extracted = ExtractMember(archive.string(), member);
  return extracted.code == 0 ? extracted.bytes : "(code " + std::to_string(extracted.code) + ")";
}

std::string Actions(const MergePlan& plan) {
  std::string actions;
  for (const MergeStep& step : plan.steps)
    actions += step.day.substr(6, 2) + ":" + ActionName(step.action) + " ";
  return actions;
}

int UnzipTest(const fs::path& archive, const char* password = nullptr) {
  QStringList args{"-tqq"};
  if (password) args << "-P" << password;
  QProcess unzip;
  unzip.start("unzip", args << QString::fromStdString(archive.string()));
  unzip.waitForFinished(60000);
  return unzip.exitCode();
}

// Each day's name and CRC-32 as the directory gives them: a plain diary's contents.
std::map<std::string, uint32_t> Contents(const fs::path& archive) {
  std::map<std::string, uint32_t> days;
  history::ArchiveFile file;
  if (file.Open(archive))
    for (const auto& entry : file.structure.entries) days[entry.name] = entry.crc;
  return days;
}

}  // namespace

class MergeTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> dir_;
  fs::path mine_, theirs_, work_;

  // Stores the day (dd of December 2026) with text, written at when.
  void Put(const fs::path& archive, const char* dd, const std::string& text, time_t when,
           Lock lock = Lock::None, const char* password = nullptr, const char* extension = ".DAY") {
    const std::string name = std::string("202612") + dd + extension;
    const fs::path file = work_ / name;
    WriteFile(file, Text(text));
    const timespec times[2] = {{when, 0}, {when, 0}};
    QCOMPARE(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ZipRun run;
    run.archive = archive.string();
    run.root = work_.string() + "/";
    run.names = {name};
    run.encrypt = lock != Lock::None;
    run.aes = lock == Lock::Aes;
    run.quiet = true;
    if (password) run.passwords = {password, password};
    QCOMPARE(run.Execute(), 0);
    fs::remove(file);
  }

  static MergePlan Merge(const fs::path& mine, const fs::path& theirs,
                         MergePrefer prefer = MergePrefer::Newer, bool apply = true) {
    DiaryMerge merge(mine.string(), theirs.string(), prefer);
    MergePlan plan = merge.Plan();
    if (apply) merge.Apply(plan);
    return plan;
  }

  // The versions the diary's history keeps of the day, read back.
  static std::vector<std::string> History(const fs::path& archive, const char* dd,
                                          const char* password = nullptr) {
    std::vector<std::string> texts;
    for (const DayVersion& v : DayVersions(archive.string(), std::string("202612") + dd + ".DAY"))
      texts.push_back(Read(v.file, v.member, password));
    return texts;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    mine_ = *dir_ / "日記.VEL";
    theirs_ = *dir_ / "日記.sync-conflict-20261215-103000-ABCDEFG.VEL";
    work_ = *dir_ / "work";
    fs::create_directories(work_);
    SetArchiveContext({[this] { return work_.string(); }, [] { return false; }});
  }

  // Plain diaries: a day only in the other copy comes in as it is stored; the same day is left;
  // of a day different in both, the version --prefer chooses stays and the other goes into
  // the day's history; a day only in the diary stays. The other copy is only read.
  void rulesOnPlainDiaries_data() {
    QTest::addColumn<MergePrefer>("prefer");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QString>("day02");
    QTest::addColumn<QString>("day03");
    QTest::newRow("newer") << MergePrefer::Newer << "01:same 02:replace 03:keep 04:mine 05:add "
                           << "theirs 2"
                           << "mine 3";
    QTest::newRow("mine") << MergePrefer::Mine << "01:same 02:keep 03:keep 04:mine 05:add "
                          << "mine 2"
                          << "mine 3";
    QTest::newRow("theirs") << MergePrefer::Theirs
                            << "01:same 02:replace 03:replace 04:mine 05:add "
                            << "theirs 2"
                            << "theirs 3";
  }
  void rulesOnPlainDiaries() {
    QFETCH(MergePrefer, prefer);
    QFETCH(QString, actions);
    QFETCH(QString, day02);
    QFETCH(QString, day03);
    ScriptedDialogs ui;
    Put(mine_, "01", "both", kMorning);
    Put(theirs_, "01", "both", kLater);  // the same day file, written at another time
    Put(mine_, "02", "mine 2", kMorning);
    Put(theirs_, "02", "theirs 2", kLater);
    Put(mine_, "03", "mine 3", kLater);
    Put(theirs_, "03", "theirs 3", kMorning);
    Put(mine_, "04", "mine 4", kMorning);
    Put(theirs_, "05", "theirs 5", kMorning);
    const std::string theirsBefore = ReadFile(theirs_);

    const MergePlan plan = Merge(mine_, theirs_, prefer);

    QCOMPARE(QString::fromStdString(Actions(plan)), actions);
    QCOMPARE(Read(mine_, "20261201.DAY"), Text("both"));
    QCOMPARE(Read(mine_, "20261202.DAY"), Text(day02.toStdString()));
    QCOMPARE(Read(mine_, "20261203.DAY"), Text(day03.toStdString()));
    QCOMPARE(Read(mine_, "20261204.DAY"), Text("mine 4"));
    QCOMPARE(Stored(mine_, "20261205.DAY"), Stored(theirs_, "20261205.DAY"));
    // Nothing is lost: the version that left the diary, or never came in, is in the history.
    const std::string lost02 = day02.startsWith("mine") ? "theirs 2" : "mine 2";
    const std::string lost03 = day03.startsWith("mine") ? "theirs 3" : "mine 3";
    QCOMPARE(History(mine_, "02"), std::vector<std::string>{Text(lost02)});
    QCOMPARE(History(mine_, "03"), std::vector<std::string>{Text(lost03)});
    QCOMPARE(History(mine_, "01"), std::vector<std::string>{});
    const MergeCounts counts = plan.Counts();
    QCOMPARE(counts.added, size_t(1));
    QCOMPARE(counts.kept + counts.replaced, size_t(2));
    QCOMPARE(counts.history, size_t(2));
    QCOMPARE(ReadFile(theirs_), theirsBefore);
    QCOMPARE(UnzipTest(mine_), 0);
    QVERIFY(ui.unexpected.empty());

    // Merged once, the two agree: a second merge finds nothing to do and writes nothing.
    const std::string merged = ReadFile(mine_);
    const MergePlan again = Merge(mine_, theirs_, MergePrefer::Theirs);
    QVERIFY(!again.ChangesSomething() || prefer != MergePrefer::Theirs);
    if (!again.ChangesSomething()) QCOMPARE(ReadFile(mine_), merged);
  }

  // Names that differ only in case are one day, as the tools of the original platform took
  // them: paired, never added beside each other.
  void namesDifferingInCaseAreOneDay() {
    ScriptedDialogs ui;
    Put(mine_, "06", "both", kMorning);
    Put(theirs_, "06", "both", kMorning, Lock::None, nullptr, ".day");
    Put(mine_, "07", "mine 7", kMorning);
    Put(theirs_, "07", "theirs 7", kLater, Lock::None, nullptr, ".day");

    const MergePlan plan = Merge(mine_, theirs_);

    QCOMPARE(QString::fromStdString(Actions(plan)), QString("06:same 07:replace "));
    const std::map<std::string, uint32_t> days = Contents(mine_);
    QCOMPARE(days.size(), size_t(2));
    QCOMPARE(Read(mine_, days.count("20261207.DAY") ? "20261207.DAY" : "20261207.day"),
             Text("theirs 7"));
    QCOMPARE(History(mine_, "07"), std::vector<std::string>{Text("mine 7")});
  }

  // Encrypted days come over as they are stored when the diary would store them so (same
  // password, a cipher no weaker than the diary's); otherwise they are decrypted and stored
  // anew with the diary's cipher and password, keeping their time. Each diary's password is
  // asked once at most, the diary's first, and tried on the other copy.
  void encryptedPairs_data() {
    QTest::addColumn<Lock>("mineLock");
    QTest::addColumn<QString>("minePassword");
    QTest::addColumn<Lock>("theirsLock");
    QTest::addColumn<QString>("theirsPassword");
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("asStored");
    QTest::addColumn<Lock>("result");
    QTest::newRow("both traditional, one password")
        << Lock::Traditional << "pw" << Lock::Traditional << "pw" << 1 << true << Lock::Traditional;
    QTest::newRow("both AES, one password")
        << Lock::Aes << "pw" << Lock::Aes << "pw" << 1 << true << Lock::Aes;
    QTest::newRow("both AES, two passwords")
        << Lock::Aes << "pw" << Lock::Aes << "other" << 2 << false << Lock::Aes;
    QTest::newRow("both traditional, two passwords")
        << Lock::Traditional << "pw" << Lock::Traditional << "other" << 2 << false
        << Lock::Traditional;
    QTest::newRow("only the diary encrypted")
        << Lock::Traditional << "pw" << Lock::None << "" << 1 << false << Lock::Traditional;
    // Every day that comes in is read first: that needs the copy's password.
    QTest::newRow("only the other copy encrypted")
        << Lock::None << "" << Lock::Traditional << "other" << 1 << true << Lock::Traditional;
    QTest::newRow("only the other copy encrypted, AES")
        << Lock::None << "" << Lock::Aes << "other" << 1 << true << Lock::Aes;
    QTest::newRow("AES diary, traditional copy")
        << Lock::Aes << "pw" << Lock::Traditional << "pw" << 1 << false << Lock::Aes;
  }
  void encryptedPairs() {
    QFETCH(Lock, mineLock);
    QFETCH(QString, minePassword);
    QFETCH(Lock, theirsLock);
    QFETCH(QString, theirsPassword);
    QFETCH(int, asked);
    QFETCH(bool, asStored);
    QFETCH(Lock, result);
    const std::string minePw = minePassword.toStdString();
    const std::string theirsPw = theirsPassword.toStdString();
    const char* mp = minePw.empty() ? nullptr : minePw.c_str();
    const char* tp = theirsPw.empty() ? nullptr : theirsPw.c_str();
    Put(mine_, "01", "both", kMorning, mineLock, mp);
    Put(theirs_, "01", "both", kLater, theirsLock, tp);
    Put(mine_, "02", "mine 2", kMorning, mineLock, mp);
    Put(theirs_, "03", "theirs 3", kMorning, theirsLock, tp);
    Put(mine_, "04", "mine 4", kMorning, mineLock, mp);
    Put(theirs_, "04", "theirs 4", kLater, theirsLock, tp);

    ScriptedDialogs ui;
    if (mp) ui.PasswordReply(minePw);
    if (tp && asked == (mp ? 2 : 1)) ui.PasswordReply(theirsPw);
    const MergePlan plan = Merge(mine_, theirs_);

    QCOMPARE(QString::fromStdString(Actions(plan)), QString("01:same 02:mine 03:add 04:replace "));
    QCOMPARE(ui.Count(Event::Type::Password), asked);
    QVERIFY(ui.unexpected.empty());
    const char* password = mp ? mp : tp;
    for (const char* day : {"20261203.DAY", "20261204.DAY"}) {
      QCOMPARE(Stored(mine_, day) == Stored(theirs_, day), asStored);
      history::ArchiveFile file;
      const zipfmt::Entry* entry = Member(file, mine_, day);
      QVERIFY(entry);
      QCOMPARE(bool(entry->flags & zipfmt::kFlagEncrypted), result != Lock::None);
      QCOMPARE(history::IsAes(*entry), result == Lock::Aes);
      history::ArchiveFile other;
      QCOMPARE(entry->dosTime, Member(other, theirs_, day)->dosTime);
    }
    QCOMPARE(Read(mine_, "20261203.DAY", password), Text("theirs 3"));
    QCOMPARE(Read(mine_, "20261204.DAY", password), Text("theirs 4"));
    QCOMPARE(Read(mine_, "20261202.DAY", mp), Text("mine 2"));
    // The replaced day is kept as it was stored: under the diary's own password.
    QCOMPARE(History(mine_, "04", mp), std::vector<std::string>{Text("mine 4")});
  }

  // A password the user cancels stops the merge before anything is written.
  void cancelledPasswordWritesNothing() {
    Put(mine_, "01", "mine", kMorning, Lock::Aes, "pw");
    Put(theirs_, "01", "theirs", kLater, Lock::Aes, "pw");
    const std::string before = ReadFile(mine_);
    ScriptedDialogs ui;
    ui.PasswordReply(std::nullopt);
    QVERIFY_THROWS_EXCEPTION(Error, Merge(mine_, theirs_));
    QCOMPARE(ReadFile(mine_), before);
    QVERIFY(!fs::exists(BackupFolderOf(mine_.string())));
  }

  // A merge never deletes. A day deleted in the diary whose very version the other copy still
  // holds stays deleted (the history tells); one the other copy changed since comes back. A
  // day deleted in the other copy stays in the diary.
  void dayDeletedOnOneSide() {
    ScriptedDialogs ui;
    for (const char* dd : {"07", "08", "09"}) {
      Put(mine_, dd, std::string("day ") + dd, kMorning);
      Put(theirs_, dd, std::string("day ") + dd, kMorning);
    }
    QVERIFY(DeleteDayFromArchive(mine_.string(), (work_ / "20261207.DAY").string()));
    QVERIFY(DeleteDayFromArchive(mine_.string(), (work_ / "20261209.DAY").string()));
    Put(theirs_, "09", "day 09 changed", kLater);
    ZipRun drop;
    drop.archive = theirs_.string();
    drop.names = {"20261208.DAY"};
    drop.deleteMembers = true;
    QCOMPARE(drop.Execute(), 0);

    const MergePlan plan = Merge(mine_, theirs_);

    QCOMPARE(QString::fromStdString(Actions(plan)), QString("07:skip 08:mine 09:add "));
    const std::map<std::string, uint32_t> days = Contents(mine_);
    QVERIFY(!days.count("20261207.DAY"));
    QCOMPARE(Read(mine_, "20261208.DAY"), Text("day 08"));
    QCOMPARE(Read(mine_, "20261209.DAY"), Text("day 09 changed"));
    QVERIFY(ui.unexpected.empty());
  }

  // A merge killed at any moment leaves the diary as it was or as the merge makes it, once
  // the next reader or writer has rolled back what the journal holds.
  void killedMergeLeavesBeforeOrAfter() {
    ScriptedDialogs ui;
    for (int day = 1; day <= 28; ++day) {
      char dd[3];
      std::snprintf(dd, sizeof dd, "%02d", day);
      Put(mine_, dd, std::string(2000, char('a' + day % 26)) + dd, kMorning);
      if (day % 3 != 0) Put(theirs_, dd, std::string(3000, char('A' + day % 26)) + dd, kLater);
    }
    const std::string before = ReadFile(mine_);
    const auto contentsBefore = Contents(mine_);
    const fs::path copy = *dir_ / "after.VEL";
    fs::copy_file(mine_, copy);
    const auto start = std::chrono::steady_clock::now();
    Merge(copy, theirs_);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto contentsAfter = Contents(copy);
    QVERIFY(contentsAfter != contentsBefore);

    std::mt19937 random(25);
    const auto span = std::max<long>(
        1, long(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    int asBefore = 0, asAfter = 0;
    for (int kill = 0; kill < 40; ++kill) {
      WriteFile(mine_, before);
      const pid_t pid = fork();
      if (pid == 0) {
        try {
          Merge(mine_, theirs_);
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
      usleep(useconds_t(random() % (2 * span)));
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      RollBackInterruptedWrite(mine_.string());
      const auto now = Contents(mine_);
      QVERIFY(now == contentsBefore || now == contentsAfter);
      (now == contentsBefore ? asBefore : asAfter)++;
      QCOMPARE(UnzipTest(mine_), 0);
    }
    qInfo("killed merges: %d left the diary as before, %d as after", asBefore, asAfter);
    // What the killed merges left in their work folders goes with the next merge, and no lock
    // file stays in the data folder (an earlier version's goes too).
    WriteFile(mine_, before);
    WriteFile(paths::VelDataHome() / "merge.lock", "");
    Merge(mine_, theirs_);
    QCOMPARE(Contents(mine_), contentsAfter);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(paths::VelDataHome()))
      if (entry.path().filename().string().starts_with("merge.")) left.push_back(entry.path());
    QCOMPARE(left, std::vector<std::string>{});
  }

  // The writing library copies the named members of a source archive as they are stored, in
  // one run with files; a name the source lacks fails the run and leaves the archive as it was.
  void memberSourceCopiesNamedMembers() {
    Put(theirs_, "01", "one", kMorning, Lock::Aes, "pw");
    Put(theirs_, "02", "two", kMorning);
    Put(mine_, "03", "three", kMorning);
    const std::string before = ReadFile(mine_);
    ZipRun run;
    run.archive = mine_.string();
    run.quiet = true;
    const char* missing[] = {"20261201.DAY", "20261209.DAY"};
    ZpSetMemberSource(theirs_.c_str(), missing, 2);
    QCOMPARE(run.Execute(), int(ZIP32_ERROR_READ_FILE));
    QCOMPARE(ReadFile(mine_), before);

    const char* named[] = {"20261201.DAY"};
    ZpSetMemberSource(theirs_.c_str(), named, 1);
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(Stored(mine_, "20261201.DAY"), Stored(theirs_, "20261201.DAY"));
    QCOMPARE(Contents(mine_).size(), size_t(2));
    QCOMPARE(Read(mine_, "20261201.DAY", "pw"), Text("one"));
    // Taken by that run: the next one copies nothing.
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(Contents(mine_).size(), size_t(2));
  }

  void conflictCopyNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("copy");
    QTest::newRow("sync-conflict") << "日記.sync-conflict-20261215-103000-ABCDEFG.VEL" << true;
    QTest::newRow("conflicted copy") << "日記 (conflicted copy 2026-12-15).VEL" << true;
    QTest::newRow("host's conflicted copy")
        << "日記 (ノート's conflicted copy 2026-12-15).VEL" << true;
    QTest::newRow("_conflict") << "日記_conflict-20261215-103000.VEL" << true;
    QTest::newRow("extension in lower case") << "日記_conflict-20261215-103000.vel" << true;
    QTest::newRow("the diary itself") << "日記.VEL" << false;
    QTest::newRow("another diary") << "日記2.sync-conflict-20261215-103000-ABCDEFG.VEL" << false;
    QTest::newRow("short date") << "日記.sync-conflict-2026121-103000-ABCDEFG.VEL" << false;
    QTest::newRow("short device") << "日記.sync-conflict-20261215-103000-ABCDEF.VEL" << false;
    QTest::newRow("other extension") << "日記 (conflicted copy 2026-12-15).txt" << false;
    QTest::newRow("trailing suffix") << "日記_conflict-20261215-103000.VEL.tmp" << false;
    QTest::newRow("no date") << "日記 (conflicted copy).VEL" << false;
    QTest::newRow("no time") << "日記_conflict-20261215.VEL" << false;
  }
  void conflictCopyNames() {
    QFETCH(QString, name);
    QFETCH(bool, copy);
    QCOMPARE(IsConflictCopyName(name.toStdString(), "日記.VEL"), copy);
  }

  // Only files beside the diary, sorted; folders of such a name are no copies.
  void findsConflictCopiesBeside() {
    for (const char* name : {"日記.VEL", "日記_conflict-20261215-103000.VEL",
                             "日記 (conflicted copy 2026-12-15).VEL", "日記2.VEL"})
      WriteFile(*dir_ / name, "");
    fs::create_directory(*dir_ / "日記.sync-conflict-20261215-103000-ABCDEFG.VEL");
    const std::vector<fs::path> expected = {*dir_ / "日記 (conflicted copy 2026-12-15).VEL",
                                            *dir_ / "日記_conflict-20261215-103000.VEL"};
    QCOMPARE(FindConflictCopies(mine_.string()), expected);
  }
};

QTEST_GUILESS_MAIN(MergeTest)
#include "test_merge.moc"
