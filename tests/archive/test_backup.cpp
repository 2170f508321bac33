// Automatic backups taken by the archive writes: one a day per diary, the oldest beyond the
// keep count removed, and a failed backup a notice that never stops the write.
#include <sys/resource.h>

#include <QDate>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <filesystem>

#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
#include "platform/Registry.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

std::string Today() { return QDate::currentDate().toString("yyyyMMdd").toStdString(); }

std::vector<std::string> Backups(const fs::path& archive) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(BackupFolderOf(archive.string()), error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void SetKeep(const char* count) {
  Registry registry;
  QVERIFY(registry.OpenKey(kSettingsKey, true));
  registry.WriteString(kBackupKeepValue, count);
}

constexpr std::string_view kFailed =
    "日記書庫のバックアップを作れませんでした。保存はこのまま続けます。";

// The backup's notices among the zip library's progress lines.
std::vector<std::string> BackupNotices(const ScriptedDialogs& ui) {
  std::vector<std::string> notices;
  for (const Event& e : ui.events) {
    if (e.type == Event::Type::Notice && e.text.starts_with(kFailed)) notices.push_back(e.text);
  }
  return notices;
}

}  // namespace

class BackupTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  std::string workDir_;

  // Adds a day with the given diary text to the archive through ZipDay, as VEL and vel-cli do.
  bool Write(const fs::path& archive, const char* date, const char* diary) {
    TDayBook book;
    book.Diary = diary;
    WriteFile(fs::path(workDir_) / (std::string(date) + ".DAY"), WriteDayFile(book));
    return ZipDay(archive.string(), workDir_ + "/" + date + ".DAY");
  }

 private slots:
  void init() {
    fs::remove_all(BackupRoot());
    fs::remove(Registry::DefaultStorePath());
    workDir_ = (dir_ / "work").string();
    fs::create_directories(workDir_);
    SetArchiveContext({[this] { return workDir_; }, [] { return false; }});
  }

  // The first write of the day keeps the archive as it was; later ones add nothing; a new
  // archive has nothing to keep.
  void firstWriteOfTheDay() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "旅行.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    QVERIFY(Backups(archive).empty());
    const std::string before = ReadFile(archive);

    QVERIFY(Write(archive, "20010203", "two"));
    QCOMPARE(Backups(archive), std::vector<std::string>{"旅行-" + Today() + ".VEL"});
    const fs::path backup = BackupFolderOf(archive.string()) / Backups(archive)[0];
    QCOMPARE(ReadFile(backup), before);
    QCOMPARE(fs::status(backup).permissions() & fs::perms::all,
             fs::perms::owner_read | fs::perms::owner_write);
    QProcess unzip;  // a complete archive for any ZIP tool
    unzip.start("unzip", {"-tq", QString::fromStdString(backup.string())});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);

    QVERIFY(Write(archive, "20010304", "three"));
    QCOMPARE(Backups(archive).size(), std::size_t{1});
    QCOMPARE(ReadFile(backup), before);
    QVERIFY(BackupNotices(ui).empty());
  }

  // With seven older backups the eighth removes the oldest; 0 turns backups off.
  void keepCount() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "keep.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    const fs::path folder = BackupFolderOf(archive.string());
    fs::create_directories(folder);
    for (int day = 1; day <= 7; ++day)
      WriteFile(folder / ("keep-2000010" + std::to_string(day) + ".VEL"), "old");
    WriteFile(folder / "keep-notes.VEL", "not a backup");

    QVERIFY(Write(archive, "20010203", "two"));
    std::vector<std::string> expected = {
        "keep-20000102.VEL", "keep-20000103.VEL", "keep-20000104.VEL",        "keep-20000105.VEL",
        "keep-20000106.VEL", "keep-20000107.VEL", "keep-" + Today() + ".VEL", "keep-notes.VEL"};
    QCOMPARE(Backups(archive), expected);

    fs::remove_all(folder);
    SetKeep("0");
    QCOMPARE(BackupKeepCount(), 0);
    QVERIFY(Write(archive, "20010304", "three"));
    QVERIFY(!fs::exists(folder));
    QVERIFY(BackupNotices(ui).empty());
  }

  // Two diaries of one name in different folders keep their backups apart; a link to a
  // diary shares its target's.
  void sameNameElsewhere() {
    ScriptedDialogs ui;
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    const fs::path first = dir_ / "a" / "日記.VEL";
    const fs::path second = dir_ / "b" / "日記.VEL";
    const fs::path link = dir_ / "link.VEL";
    QVERIFY(Write(first, "20010105", "a"));
    QVERIFY(Write(second, "20010105", "b"));
    fs::create_symlink(first, link);
    QVERIFY(BackupFolderOf(first.string()) != BackupFolderOf(second.string()));
    QCOMPARE(BackupFolderOf(link.string()), BackupFolderOf(first.string()));

    const std::string firstBefore = ReadFile(first);
    const std::string secondBefore = ReadFile(second);
    QVERIFY(Write(first, "20010203", "a2"));
    QVERIFY(Write(second, "20010203", "b2"));
    const std::string name = "日記-" + Today() + ".VEL";
    QCOMPARE(ReadFile(BackupFolderOf(first.string()) / name), firstBefore);
    QCOMPARE(ReadFile(BackupFolderOf(second.string()) / name), secondBefore);
  }

  // A backup that cannot be made is a notice; the write goes on.
  void failedBackupIsANotice() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "blocked.VEL";
    fs::remove(archive);
    QVERIFY(Write(archive, "20010105", "one"));
    fs::create_directories(BackupRoot());
    WriteFile(BackupFolderOf(archive.string()), "a file where the folder belongs");

    QVERIFY(Write(archive, "20010203", "two"));
    QCOMPARE(BackupNotices(ui).size(), std::size_t{1});
    QVERIFY(ui.Messages().empty());
    QCOMPARE(ListArchiveDays(archive.string()), std::string("20010105.DAY\r\n20010203.DAY\r\n"));
  }

  // A full disk in the middle of the copy leaves no partial backup behind.
  void fullDiskLeavesNoPartialBackup() {
    ScriptedDialogs ui;
    const fs::path archive = dir_ / "full.VEL";
    fs::remove(archive);
    WriteFile(archive, std::string(200000, 'x'));  // only copied, never read as a ZIP file
    const fs::path folder = BackupFolderOf(archive.string());
    fs::create_directories(folder);

    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = 100000;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    BackupBeforeWrite(archive.string());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    QCOMPARE(BackupNotices(ui).size(), std::size_t{1});
    QVERIFY(BackupNotices(ui)[0].find("File too large") != std::string::npos);
    QVERIFY(fs::is_empty(folder));
  }
};

QTEST_GUILESS_MAIN(BackupTest)
#include "test_backup.moc"
