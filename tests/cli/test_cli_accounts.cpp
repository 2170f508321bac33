// What another account on the machine can do to a diary it can reach, through vel-cli end to
// end: the tests that need a second account make one when run as root and skip otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <filesystem>

#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/TailRewrite.h"
#include "support/CliRun.h"
#include "support/OtherAccount.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

CliResult Cli(const QStringList& args) { return RunCli(VEL_CLI, args); }

std::string DayWith(const std::string& diaryUtf8) {
  TDayBook book;
  book.Diary = *cp932::FromUtf8(diaryUtf8);
  return WriteDayFile(book);
}

// A folder every account may add files to, as /tmp: the diary's folder in these tests.
struct SharedFolder {
  TempDir dir;
  fs::path path = dir / "shared";
  SharedFolder() {
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(path);
    fs::permissions(path, fs::perms(01777));
  }
};

void Put(const fs::path& archive, const fs::path& folder, const std::string& date) {
  const fs::path day = folder / (date + ".DAY");
  WriteFile(day, DayWith("day " + date));
  QCOMPARE(Cli({"put", P(archive), P(day)}).exitCode, 0);
  fs::remove(day);
}

// The journal of a write of the diary as it stands now, started and never finished: applied
// to the diary after a later write, it would roll that write back.
std::string StaleJournal(const fs::path& archive) {
  const std::string bytes = ReadFile(archive);
  const pid_t pid = fork();
  if (pid == 0) {
    auto* write = new TailRewrite;
    _exit(write->Begin(archive, bytes.find("PK\x01\x02")) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string journal = ReadFile(JournalOf(archive));
  fs::remove(JournalOf(archive));
  return journal;
}

}  // namespace

class CliAccountsTest : public QObject {
  Q_OBJECT
 private slots:
  // A journal this user did not write is never applied, by a read or a write: it is left as it
  // is and named, with what makes it foreign; a repair does not claim to fix it.
  void foreignJournalIsLeftAlone_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another account's") << "account"
                                       << "belongs to veltest";
    QTest::newRow("a link") << "link"
                            << "is a symbolic link";
    QTest::newRow("writable by others") << "writable"
                                        << "can be written by other users";
  }
  void foreignJournalIsLeftAlone() {
    QFETCH(QString, how);
    QFETCH(QString, reason);
    OtherAccount other;
    if (how == "account" && !other.ok()) QSKIP(other.skipReason());
    SharedFolder shared;
    const fs::path archive = shared.path / "diary.VEL";
    Put(archive, shared.dir.path(), "20010101");
    Put(archive, shared.dir.path(), "20010103");
    const std::string journal = StaleJournal(archive);
    Put(archive, shared.dir.path(), "20010102");
    const std::string diary = ReadFile(archive);
    const fs::path planted = JournalOf(archive);
    if (how == "account") {
      QCOMPARE(other.Run([&] {
        WriteFile(planted, journal);
        return chmod(planted.c_str(), 0600) == 0 ? 0 : 1;
      }),
               0);
    } else if (how == "link") {
      WriteFile(shared.path / "elsewhere", journal);
      fs::create_symlink("elsewhere", planted);
    } else {
      WriteFile(planted, journal);
      fs::permissions(planted, fs::perms(0620));
    }

    const CliResult list = Cli({"list", P(archive)});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(list.out, QByteArray("2001/01/01\n2001/01/02\n2001/01/03\n"));
    QVERIFY2(list.err.contains(planted.string().c_str()) && list.err.contains(reason.toUtf8()),
             list.err.constData());
    const fs::path day = shared.dir / "20010104.DAY";
    WriteFile(day, DayWith("day 4"));
    const CliResult put = Cli({"put", P(archive), P(day)});
    QCOMPARE(put.exitCode, 1);
    QVERIFY2(put.err.contains(planted.string().c_str()), put.err.constData());
    const CliResult repair = Cli({"repair", P(archive)});
    QCOMPARE(repair.exitCode, 1);
    QVERIFY2(repair.err.contains(planted.string().c_str()), repair.err.constData());
    QCOMPARE(ReadFile(archive), diary);
    QVERIFY(fs::is_symlink(planted) || ReadFile(planted) == journal);
  }

  // Another account that can read the diary and its folder takes every lock it can on them:
  // vel-cli reads and writes the diary all the same, without waiting.
  void otherAccountCannotHoldTheDiary() {
    OtherAccount other;
    if (!other.ok()) QSKIP(other.skipReason());
    SharedFolder shared;
    const fs::path archive = shared.path / "diary.VEL";
    Put(archive, shared.dir.path(), "20010101");
    fs::permissions(archive, fs::perms(0644));
    int held[2];
    QCOMPARE(pipe(held), 0);
    const pid_t holder = other.Start([&] {
      const int folder = open(shared.path.c_str(), O_RDONLY | O_DIRECTORY);
      const int file = open(archive.c_str(), O_RDONLY);
      struct flock range {};
      range.l_type = F_RDLCK;
      range.l_whence = SEEK_SET;
      if (flock(folder, LOCK_EX) != 0 || fcntl(file, F_OFD_SETLK, &range) != 0) return 1;
      if (write(held[1], "1", 1) != 1) return 1;
      pause();
      return 0;
    });
    char c = 0;
    QCOMPARE(read(held[0], &c, 1), ssize_t(1));
    const fs::path day = shared.dir / "20010102.DAY";
    WriteFile(day, DayWith("day 2"));
    const CliResult put = Cli({"put", P(archive), P(day)});
    QCOMPARE(put.exitCode, 0);
    const CliResult list = Cli({"list", P(archive)});
    QCOMPARE(list.out, QByteArray("2001/01/01\n2001/01/02\n"));
    QVERIFY(!put.err.contains(kDiaryBusy) && !list.err.contains(kDiaryBusy));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }

  // A diary vel-cli creates is its owner's alone whatever the umask; one that exists keeps the
  // mode it has.
  void newDiariesArePrivate() {
    TempDir dir;
    const fs::path archive = dir / "new.VEL";
    const mode_t saved = umask(0);
    Put(archive, dir.path(), "20010101");
    const fs::perms created = fs::status(archive).permissions();
    fs::permissions(archive, fs::perms(0644));
    Put(archive, dir.path(), "20010102");
    const fs::perms kept = fs::status(archive).permissions();
    umask(saved);
    QCOMPARE(int(created), 0600);
    QCOMPARE(int(kept), 0644);
  }
};

QTEST_GUILESS_MAIN(CliAccountsTest)
#include "test_cli_accounts.moc"
