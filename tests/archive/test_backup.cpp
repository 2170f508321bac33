// The history the archive writes keep: the days a write replaces or deletes, kept once a
// date as they were stored, the days the diary held, rotation by date, and failures that
// leave nothing behind.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <random>

#include "StoredBytes.h"
#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "archive/BackupFormat.h"
#include "archive/BackupHistory.h"
#include "day/DayFile.h"
#include "platform/Registry.h"
#include "platform/TailRewrite.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Backups(const fs::path& archive) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(BackupFolderOf(archive.string()), error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path TodayFile(const fs::path& archive) {
  return BackupFolderOf(archive.string()) /
         (archive.stem().string() + "-" + HistoryToday() + ".VEL");
}

void SetKeep(const char* count) {
  Registry registry;
  QVERIFY(registry.OpenKey(kSettingsKey, true));
  registry.WriteString(kBackupKeepValue, count);
}

constexpr std::string_view kFailed =
    "日記書庫のバックアップを作れませんでした。保存はこのまま続けます。";

std::vector<std::string> BackupNotices(const ScriptedDialogs& ui) {
  std::vector<std::string> notices;
  for (const Event& e : ui.events) {
    if (e.type == Event::Type::Notice && e.text.starts_with(kFailed)) notices.push_back(e.text);
  }
  return notices;
}

std::vector<std::string> Members(const fs::path& archive) {
  history::ArchiveFile file;
  std::vector<std::string> names;
  if (file.Open(archive))
    for (const auto& entry : file.structure.entries) names.push_back(entry.name);
  return names;
}

std::string DayListOf(const fs::path& history) {
  history::ArchiveFile file;
  if (!file.Open(history) || !file.Find(kDayListMember)) return "(none)";
  return file.PlainBytes(*file.Find(kDayListMember)).value_or("(unreadable)");
}

int UnzipTest(const fs::path& archive) {
  QProcess unzip;
  unzip.start("unzip", {"-tq", QString::fromStdString(archive.string())});
  unzip.waitForFinished(30000);
  return unzip.exitCode();
}

}  // namespace

class BackupTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  std::string workDir_;

  bool Write(const fs::path& archive, const char* date, const std::string& diary) {
    TDayBook book;
    book.Diary = diary;
    WriteFile(fs::path(workDir_) / (std::string(date) + ".DAY"), WriteDayFile(book));
    return ZipDay(archive.string(), workDir_ + "/" + date + ".DAY");
  }

 private slots:
  void init() {
    fs::remove_all(fs::path(BackupRoot()).parent_path());
    fs::remove(Registry::DefaultStorePath());
    workDir_ = (dir_ / "work").string();
    fs::create_directories(workDir_);
    SetArchiveContext({[this] { return workDir_; }, [] { return false; }});
  }

  // The first write of a date keeps what it replaces and the days the diary held; later
  // writes that date add only days not kept yet; a rewrite of the same bytes keeps nothing.
  void keepsWhatAWriteReplaces() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "旅行.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    QVERIFY(Write(archive, "20010203", "two"));
    // A new diary held nothing at the start of the date.
    const fs::path today = TodayFile(archive);
    QCOMPARE(Backups(archive), std::vector<std::string>{today.filename().string()});
    QCOMPARE(DayListOf(today), std::string());
    // Earlier dates are simulated by renaming: the next write starts a new date's history.
    fs::rename(today, today.parent_path() / "旅行-20000101.VEL");

    const std::string first = Stored(archive, "20010105.DAY");
    const std::string second = Stored(archive, "20010203.DAY");
    QVERIFY(Write(archive, "20010105", "one, again"));
    QVERIFY(Write(archive, "20010105", "one, a third time"));
    QVERIFY(Write(archive, "20010203", "two"));  // the same bytes: nothing replaced
    QVERIFY(DeleteDayFromArchive(archive.string(), "20010203.DAY"));
    QCOMPARE(Members(today),
             (std::vector<std::string>{kDayListMember, "20010105.DAY", "20010203.DAY"}));
    QCOMPARE(DayListOf(today), std::string("20010105.DAY\n20010203.DAY\n"));
    QCOMPARE(Stored(today, "20010105.DAY"), first);
    QCOMPARE(Stored(today, "20010203.DAY"), second);
    QCOMPARE(UnzipTest(today), 0);
    QCOMPARE(fs::status(today).permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::owner_write);
    for (const fs::path& folder : {today.parent_path(), BackupRoot(), BackupRoot().parent_path()})
      QCOMPARE(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    QVERIFY(BackupNotices(ui).empty());
  }

  // Writes that fail leave no history and no folder: before the library writes (no archive,
  // no password, read-only) and while it writes (a full disk).
  void failedWritesLeaveNothing() {
    ScriptedDialogs ui;
    const fs::path notArchive = dir_ / "text.VEL";
    WriteFile(notArchive, std::string(100, 'x'));
    QVERIFY(!Write(notArchive, "20010105", "one"));

    const fs::path archive = dir_ / "locked.VEL";
    fs::remove(archive);
    fs::remove_all(BackupRoot().parent_path());
    QVERIFY(Write(archive, "20010105", "one"));
    fs::remove_all(BackupRoot().parent_path());
    fs::permissions(archive, fs::perms::owner_read);
    QVERIFY(!Write(archive, "20010105", "two"));
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);

    SetArchiveContext({[this] { return workDir_; }, [] { return true; }});
    ui.PasswordReply(std::nullopt);
    QVERIFY(!Write(archive, "20010105", "two"));
    SetArchiveContext({[this] { return workDir_; }, [] { return false; }});

    TDayBook book;
    std::mt19937 random(7);
    for (int i = 0; i < 40000; ++i) book.Diary += char('a' + random() % 26);
    WriteFile(fs::path(workDir_) / "20010105.DAY", WriteDayFile(book));
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = fs::file_size(archive) + 2000;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    const bool written = ZipDay(archive.string(), workDir_ + "/20010105.DAY");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    QVERIFY(!written);
    QVERIFY(!fs::exists(BackupRoot()));
    QVERIFY(BackupNotices(ui).empty());
  }

  // After a killed write the next write first rolls the diary back, then keeps the day as it
  // was: a sound archive; and what a killed history write left goes.
  void historyAfterAKilledWrite() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "killed.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    QVERIFY(Write(archive, "20010203", "two"));
    const std::string before = Stored(archive, "20010105.DAY");
    const fs::path stale = TodayFile(archive).string() + ".vel-tmp.AbC123";
    fs::remove(TodayFile(archive));
    WriteFile(stale, "torn");

    const pid_t child = fork();
    if (child == 0) {
      TailRewrite rewrite;
      if (rewrite.Begin(archive, 40)) rewrite.Write(std::string(500, 'z'));
      _exit(0);  // killed: no rollback, no commit
    }
    int status = 0;
    waitpid(child, &status, 0);
    QVERIFY(fs::exists(JournalOf(archive)));

    QVERIFY(Write(archive, "20010105", "one, again"));
    QCOMPARE(Stored(TodayFile(archive), "20010105.DAY"), before);
    QCOMPARE(UnzipTest(TodayFile(archive)), 0);
    QCOMPARE(UnzipTest(archive), 0);
    QVERIFY(!fs::exists(stale));
  }

  // Beyond the keep count the oldest dates go, with every file of theirs; older whole
  // backups count as dates; 0 turns the history off.
  void keepCount() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "keep.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    const fs::path folder = BackupFolderOf(archive.string());
    fs::remove(TodayFile(archive));
    SetKeep("3");
    for (int day = 1; day <= 3; ++day)
      WriteFile(folder / ("keep-2000010" + std::to_string(day) + ".VEL"), "old");
    WriteFile(folder / "keep-20000101-2.VEL", "old");
    WriteFile(folder / "keep-notes.VEL", "not a backup");

    QVERIFY(Write(archive, "20010203", "two"));
    QCOMPARE(Backups(archive),
             (std::vector<std::string>{"keep-20000102.VEL", "keep-20000103.VEL",
                                       TodayFile(archive).filename().string(), "keep-notes.VEL"}));
    SetKeep("0");
    fs::remove(TodayFile(archive));
    QVERIFY(Write(archive, "20010304", "three"));
    QVERIFY(!fs::exists(TodayFile(archive)));
    QVERIFY(BackupNotices(ui).empty());
  }

  // Two diaries of one name in different folders keep their histories apart; a link to a
  // diary shares the diary's.
  void diariesOfOneName() {
    ScriptedDialogs ui;
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    const fs::path first = dir_ / "a" / "日記.VEL", second = dir_ / "b" / "日記.VEL";
    const fs::path link = dir_ / "link.VEL";
    WriteFile(first, "");
    fs::create_symlink(first, link);
    QVERIFY(BackupFolderOf(first.string()) != BackupFolderOf(second.string()));
    QCOMPARE(BackupFolderOf(link.string()), BackupFolderOf(first.string()));
  }

  // A history that cannot be written is a notice; the write goes on.
  void failedHistoryIsANotice() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "blocked.VEL";
    fs::remove(archive);
    fs::create_directories(BackupRoot());
    WriteFile(BackupFolderOf(archive.string()), "a file where the folder belongs");
    QVERIFY(Write(archive, "20010105", "one"));
    QVERIFY(Write(archive, "20010203", "two"));
    QCOMPARE(BackupNotices(ui).size(), std::size_t{2});
    QVERIFY(ui.Messages().empty());
    QCOMPARE(ListArchiveDays(archive.string()), std::string("20010105.DAY\r\n20010203.DAY\r\n"));
  }

  // Writes on three dates (simulated by renaming each date's history): a day's versions
  // newest first, and the diary rebuilt as it was at the start of each date, member for
  // member as it was stored.
  void versionsAndAsOf() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "asof.VEL";
    fs::remove(archive);
    const fs::path folder = BackupFolderOf(archive.string());
    auto age = [&](const std::string& date) {
      fs::rename(TodayFile(archive), folder / ("asof-" + date + ".VEL"));
    };
    auto snapshot = [&](const std::string& name) {
      fs::copy_file(archive, dir_ / name, fs::copy_options::overwrite_existing);
      return dir_ / name;
    };
    const fs::path empty = dir_ / "empty.VEL";
    WriteFile(empty, std::string("PK\5\6") + std::string(18, '\0'));
    QVERIFY(Write(archive, "20010105", "a1"));
    QVERIFY(Write(archive, "20010203", "b1"));
    age("19990101");
    const fs::path first = snapshot("snap1.VEL");
    QVERIFY(Write(archive, "20010105", "a2"));
    QVERIFY(DeleteDayFromArchive(archive.string(), "20010203.DAY"));
    QVERIFY(Write(archive, "20010304", "c1"));
    age("19990102");
    const fs::path second = snapshot("snap2.VEL");
    QVERIFY(Write(archive, "20010105", "a3"));
    QVERIFY(Write(archive, "20010304", "c2"));
    age("19990103");
    const fs::path third = snapshot("snap3.VEL");

    const std::vector<DayVersion> versions = DayVersions(archive.string(), "20010105.DAY");
    QCOMPARE(versions.size(), std::size_t{2});
    QCOMPARE(versions[0].version, std::string("19990103"));
    QCOMPARE(Stored(versions[0].file, "20010105.DAY"), Stored(second, "20010105.DAY"));
    QCOMPARE(versions[1].version, std::string("19990102"));
    QCOMPARE(Stored(versions[1].file, "20010105.DAY"), Stored(first, "20010105.DAY"));

    const std::pair<const char*, fs::path> cases[] = {{"19990101", empty},
                                                      {"19990102", first},
                                                      {"19990103", second},
                                                      {"19990104", third},
                                                      {"20991231", third}};
    for (const auto& [date, expected] : cases) {
      const fs::path out = dir_ / (std::string("rebuilt-") + date + ".VEL");
      QCOMPARE(RebuildAsOf(archive.string(), date, out), AsOfResult::Written);
      QCOMPARE(Members(out), Members(expected));
      for (const std::string& member : Members(expected))
        QCOMPARE(Stored(out, member), Stored(expected, member));
    }
    QCOMPARE(UnzipTest(dir_ / "rebuilt-19990102.VEL"), 0);
    QCOMPARE(RebuildAsOf(archive.string(), "19981231", dir_ / "old.VEL"), AsOfResult::TooOld);
    QVERIFY(!fs::exists(dir_ / "old.VEL"));
    QVERIFY_THROWS_EXCEPTION(history::HistoryError,
                             RebuildAsOf(archive.string(), "19990102", first));
  }

  // Bytes put into the history go into a file of their own, never into the date's history: a
  // later write of the date still keeps the stored day as it was at the start of the date.
  void putDayInHistory() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "put.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    fs::remove(TodayFile(archive));
    const std::string one = Stored(archive, "20010105.DAY");
    auto put = [&](const fs::path& diary, const char* day, std::string_view bytes) {
      return PutDayInHistory(diary.string(), day, bytes, Cipher::None, Secret());
    };
    auto extra = [&](int n) {
      return BackupFolderOf(archive.string()) /
             ("put-" + HistoryToday() + "-" + std::to_string(n) + ".VEL");
    };
    QCOMPARE(put(archive, "20010105.DAY", "held"), 0);
    QCOMPARE(put(archive, "20010105.DAY", "held again"), 0);
    QVERIFY(!fs::exists(TodayFile(archive)));
    QCOMPARE(Members(extra(2)), std::vector<std::string>{"20010105.DAY"});
    QCOMPARE(Members(extra(3)), std::vector<std::string>{"20010105.DAY"});
    QCOMPARE(UnzipTest(extra(3)), 0);
    QProcess unzip;
    unzip.start("unzip", {"-p", QString::fromStdString(extra(3).string()), "20010105.DAY"});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.readAllStandardOutput(), QByteArray("held again"));

    QVERIFY(Write(archive, "20010105", "two"));
    QCOMPARE(Stored(TodayFile(archive), "20010105.DAY"), one);
    QCOMPARE(DayVersions(archive.string(), "20010105.DAY").size(), std::size_t{3});

    fs::remove_all(BackupRoot().parent_path());
    WriteFile(dir_ / "text.VEL", "no archive");
    QVERIFY(put(dir_ / "text.VEL", "20010105.DAY", "x") != 0);
    QVERIFY(!fs::exists(BackupRoot()));
  }

  // A held day put into the history is encrypted as the diary keeps its days, never weaker
  // than its strongest; a stored member goes in byte for byte; refusals leave nothing.
  void historyOfAnEncryptedDiary() {
    const struct {
      const char* name;
      bool aes;      // the diary's days
      Cipher asked;  // what the caller saves with
      bool aesKept;
    } cases[] = {{"plain", false, Cipher::Traditional, false},
                 {"trad", false, Cipher::None, false},
                 {"strong", true, Cipher::Traditional, true}};
    for (const auto& c : cases) {
      ScriptedDialogs ui;
      const fs::path archive = dir_ / (std::string(c.name) + ".VEL");
      fs::remove(archive);
      const bool encrypt = c.aes || c.asked == Cipher::None;
      SetArchiveContext({[this] { return workDir_; }, [encrypt] { return encrypt; }, nullptr,
                         [&c] { return c.aes; }});
      if (encrypt) ui.PasswordReply("pw");
      QVERIFY(Write(archive, "20010105", "stored day"));
      SetArchiveContext({[this] { return workDir_; }, [] { return false; }});
      fs::remove_all(BackupRoot().parent_path());

      if (encrypt) {
        QCOMPARE(PutDayInHistory(archive.string(), "20010203.DAY", "held", c.asked, Secret()),
                 EINVAL);
        QVERIFY(!fs::exists(BackupRoot()));
      }
      QCOMPARE(PutDayInHistory(archive.string(), "20010203.DAY", "held", c.asked, Secret("pw")), 0);
      auto extra = [&](int n) {
        return BackupFolderOf(archive.string()) /
               (std::string(c.name) + "-" + HistoryToday() + "-" + std::to_string(n) + ".VEL");
      };
      history::ArchiveFile kept;
      QVERIFY(kept.Open(extra(2)));
      const zipfmt::Entry* entry = kept.Find("20010203.DAY");
      QVERIFY(entry && (entry->flags & zipfmt::kFlagEncrypted));
      QCOMPARE(history::IsAes(*entry), c.aesKept);
      const std::vector<DayVersion> versions = DayVersions(archive.string(), "20010203.DAY");
      QCOMPARE(versions.size(), std::size_t{1});
      ui.PasswordReply("pw");
      std::string bytes;
      QVERIFY(ExtractVersion(versions[0], bytes));
      QCOMPARE(bytes, std::string("held"));

      QCOMPARE(KeepStoredDayInHistory(archive.string(), "20010105.DAY"), 0);
      QCOMPARE(KeepStoredDayInHistory(archive.string(), "20010105.DAY"), 0);
      for (const fs::path& file : {TodayFile(archive), extra(3)})
        QCOMPARE(Stored(file, "20010105.DAY"), Stored(archive, "20010105.DAY"));
      QCOMPARE(KeepStoredDayInHistory(archive.string(), "20011231.DAY"), ENOENT);
      QVERIFY(!fs::exists(extra(4)));
    }
  }

  // A repair keeps what it drops: with a sound directory the damaged members, in the date's
  // history as a write keeps them; with a damaged directory the file whole, beside it. A
  // repair that fails keeps nothing.
  void repairKeepsWhatItDrops() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "damaged.VEL";
    fs::remove(archive);
    std::string text;
    std::mt19937 random(3);
    for (int i = 0; i < 3000; ++i) text += char('a' + random() % 26);
    QVERIFY(Write(archive, "20010105", text));
    QVERIFY(Write(archive, "20010203", "two"));
    fs::remove(TodayFile(archive));
    const std::string lost = Stored(archive, "20010105.DAY");
    {
      history::ArchiveFile file;
      QVERIFY(file.Open(archive));
      const zipfmt::Entry* entry = file.Find("20010105.DAY");
      std::string bytes = ReadFile(archive);
      bytes[entry->localHeaderOffset + lost.size() - 100] ^= 0x55;  // within its data
      WriteFile(archive, bytes);
    }
    const std::string damaged = Stored(archive, "20010105.DAY");
    QVERIFY(RepairArchive(archive.string()));
    QCOMPARE(Members(archive), std::vector<std::string>{"20010203.DAY"});
    QCOMPARE(Members(TodayFile(archive)),
             (std::vector<std::string>{kDayListMember, "20010105.DAY"}));
    QCOMPARE(Stored(TodayFile(archive), "20010105.DAY"), damaged);
    QCOMPARE(DayListOf(TodayFile(archive)), std::string("20010105.DAY\n20010203.DAY\n"));

    QVERIFY(Write(archive, "20010105", "one"));
    std::string cut = ReadFile(archive);
    cut.resize(cut.size() - 10);
    WriteFile(archive, cut);
    QVERIFY(RepairArchive(archive.string()));
    QCOMPARE(ReadFile(BackupFolderOf(archive.string()) / ("damaged-" + HistoryToday() + "-2.VEL")),
             cut);
    QCOMPARE(UnzipTest(archive), 0);
    const std::vector<DayVersion> versions = DayVersions(archive.string(), "20010105.DAY");
    QCOMPARE(versions.size(), std::size_t{1});
    QVERIFY(versions[0].damaged);

    const fs::path garbage = dir_ / "garbage.VEL";
    WriteFile(garbage, std::string(500, 'x'));
    QVERIFY(!RepairArchive(garbage.string()));
    QVERIFY(!fs::exists(BackupFolderOf(garbage.string())));
    QVERIFY(BackupNotices(ui).empty());
  }
};

QTEST_GUILESS_MAIN(BackupTest)
#include "test_backup.moc"
