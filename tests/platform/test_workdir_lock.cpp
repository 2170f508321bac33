// The hand-over between two VELs of one working folder reaches no one else: the socket lies
// in a folder only its user can enter, each end checks the other's user, and an owner that
// cannot serve says so.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QThread>
#include <QtTest>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/qt/WorkDirLock.h"
#include "support/TempDir.h"

using namespace vel;
using vel::test::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// Points the socket folder at a fresh temporary folder for as long as it lives.
class SocketHome {
 public:
  SocketHome() : runtime_(qgetenv("XDG_RUNTIME_DIR")), tmp_(qgetenv("TMPDIR")) {
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QByteArray::fromStdString(dir_.path().string()));
  }
  ~SocketHome() {
    qputenv("XDG_RUNTIME_DIR", runtime_);
    if (runtime_.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", tmp_);
    if (tmp_.isEmpty()) qunsetenv("TMPDIR");
  }
  // The folder a VEL of this user would use there.
  fs::path Folder() const { return dir_.path() / ("VEL-" + std::to_string(::getuid())); }

 private:
  TempDir dir_;
  QByteArray runtime_, tmp_;
};

// A listening socket in the abstract namespace, which any user may reach.
int Listen(const char* name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path + 1, name, sizeof address.sun_path - 2);
  const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int Connect(const char* name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path + 1, name, sizeof address.sun_path - 2);
  const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::strlen(name));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

class WorkDirLockTest : public QObject {
  Q_OBJECT

 private slots:
  // A name taken first - by a link to a folder of someone else's choosing, by a folder others
  // may enter, or by another user's folder - is not used: the owner runs and says that it
  // cannot take diaries from later VELs, and a later VEL hands nothing over there.
  void squattedNamesAreRefused_data() {
    QTest::addColumn<QString>("squat");
    QTest::newRow("link") << "link";
    QTest::newRow("folder open to others") << "open";
    QTest::newRow("another user's folder") << "other";
  }
  void squattedNamesAreRefused() {
    QFETCH(QString, squat);
    if (squat == "other" && ::geteuid() != 0) QSKIP("only root can make another user's folder");
    SocketHome home;
    TempDir elsewhere, work;
    if (squat == "link") fs::create_directory_symlink(elsewhere.path(), home.Folder());
    if (squat == "open") {
      fs::create_directory(home.Folder());
      fs::permissions(home.Folder(), fs::perms::all);
    }
    if (squat == "other") {
      fs::create_directory(home.Folder());
      fs::permissions(home.Folder(), fs::perms::owner_all);
      QCOMPARE(::chown(home.Folder().c_str(), kNobody, kNobody), 0);
    }
    QVERIFY(!WorkDirLock::SocketFolder());
    WorkDirLock owner(QString::fromStdString(work.path().string()));
    QCOMPARE(owner.Acquire({}), WorkDirLock::Outcome::Owner);
    QVERIFY(!owner.ServeError().isEmpty());
    QVERIFY(fs::is_empty(elsewhere.path()));
  }

  // Where the folder is its user's alone, the owner serves and a later VEL hands over.
  void privateFolderServes() {
    SocketHome home;
    TempDir work;
    const QString folder = QString::fromStdString(work.path().string());
    WorkDirLock owner(folder);
    QCOMPARE(owner.Acquire({}), WorkDirLock::Outcome::Owner);
    QCOMPARE(owner.ServeError(), QString());
    QCOMPARE(fs::status(home.Folder()).permissions() & fs::perms::mask, fs::perms::owner_all);
    QString received;
    connect(&owner, &WorkDirLock::DiaryHandedOver, [&](const QString& d) { received = d; });
    // The later VEL blocks while it waits for the answer, so it runs on a thread of its own.
    WorkDirLock later(folder);
    std::optional<WorkDirLock::Outcome> outcome;
    QThread* thread = QThread::create([&] { outcome = later.Acquire("/d/日記.VEL"); });
    thread->start();
    QTRY_VERIFY(thread->isFinished());
    delete thread;
    QCOMPARE(outcome, WorkDirLock::Outcome::HandedOver);
    QTRY_COMPARE(received, QString("/d/日記.VEL"));
  }

  // Each end asks who is at the other: another user is refused, both ways.
  void peerOfAnotherUserIsRefused() {
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QVERIFY(WorkDirLock::PeerIsThisUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    if (::geteuid() != 0) QSKIP("only root can run a peer as another user");
    const QByteArray name = "vel-test-" + QByteArray::number(::getpid());
    const int server = Listen(name.constData());
    QVERIFY(server >= 0);
    const pid_t child = ::fork();
    if (child == 0) {  // a stranger connects to us, then waits for us to connect to it
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
      const int theirs = Listen((name + "-x").constData());
      const int to = Connect(name.constData());
      if (theirs < 0 || to < 0) ::_exit(2);
      const int from = ::accept(theirs, nullptr, nullptr);
      ::_exit(from >= 0 ? 0 : 3);
    }
    const int accepted = ::accept(server, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    QVERIFY(!WorkDirLock::PeerIsThisUser(accepted));
    int to = -1;
    for (int i = 0; i < 100 && to < 0; ++i) {
      to = Connect((name + "-x").constData());
      if (to < 0) QThread::msleep(20);
    }
    QVERIFY(to >= 0);
    QVERIFY(!WorkDirLock::PeerIsThisUser(to));
    int status = 0;
    ::waitpid(child, &status, 0);
    QCOMPARE(WEXITSTATUS(status), 0);
    ::close(to);
    ::close(accepted);
    ::close(server);
  }
};

QTEST_GUILESS_MAIN(WorkDirLockTest)
#include "test_workdir_lock.moc"
