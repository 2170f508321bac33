#include "platform/qt/WorkDirLock.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <cerrno>
#include <cstring>

namespace vel {
namespace {

// How long a later VEL tries to reach the running one, which may itself be starting.
constexpr int kHandOverMs = 5000;
constexpr int kRetryMs = 100;
constexpr int kReadMs = 2000;

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A real folder (not a link to one) of this user that no one else may enter.
bool IsPrivateFolder(const QString& folder, QString* why) {
  struct stat st {};
  const QByteArray path = QFile::encodeName(folder);
  if (::lstat(path.constData(), &st) != 0) {
    if (why) *why = folder + ": " + SystemError(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    if (why) *why = folder + QStringLiteral(" は、この利用者だけのフォルダではありません。");
    return false;
  }
  return true;
}

}  // namespace

WorkDirLock::WorkDirLock(const QString& workDir, QObject* parent)
    : QObject(parent), workDir_(workDir) {}

WorkDirLock::~WorkDirLock() {
  if (server_) server_->close();
}

std::optional<QString> WorkDirLock::SocketFolder(QString* error) {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && IsPrivateFolder(runtime, nullptr)) return runtime;
  // Anyone may make this name first; it is used only once it proves to be ours alone.
  const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("VEL-%1").arg(::getuid()));
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = folder + ": " + SystemError(errno);
    return std::nullopt;
  }
  if (!IsPrivateFolder(folder, error)) return std::nullopt;
  return folder;
}

std::optional<QString> WorkDirLock::ServerName(const QString& workDir, QString* error) {
  const std::optional<QString> folder = SocketFolder(error);
  if (!folder) return std::nullopt;
  const QString canonical = QFileInfo(workDir).canonicalFilePath();
  const QByteArray key = (canonical.isEmpty() ? workDir : canonical).toUtf8();
  const QString name =
      QStringLiteral("VEL-") +
      QString::fromLatin1(
          QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
  return QDir(*folder).filePath(name);
}

bool WorkDirLock::PeerIsThisUser(qintptr socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(int(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof peer && peer.uid == ::getuid();
}

WorkDirLock::Outcome WorkDirLock::Acquire(const QString& diary) {
  lock_ = std::make_unique<QLockFile>(QDir(workDir_).filePath(QString::fromLatin1(kLockFileName)));
  // Stale only when its process is gone, however old: a VEL may run for weeks.
  lock_->setStaleLockTime(0);
  const QDeadlineTimer deadline(kHandOverMs);
  while (!lock_->tryLock(0)) {
    if (lock_->error() != QLockFile::LockFailedError) {
      // No lock can be made here (a folder that is missing or read-only holds no day files
      // either): nothing to share.
      lock_.reset();
      return Outcome::Owner;
    }
    if (HandOver(diary)) return Outcome::HandedOver;
    if (deadline.hasExpired()) return Outcome::Unreachable;
    QThread::msleep(kRetryMs);
  }
  Serve();
  return Outcome::Owner;
}

bool WorkDirLock::HandOver(const QString& diary) {
  const std::optional<QString> name = ServerName(workDir_);
  if (!name) return false;
  QLocalSocket socket;
  socket.connectToServer(*name);
  if (!socket.waitForConnected(kRetryMs)) return false;
  if (!PeerIsThisUser(socket.socketDescriptor())) return false;
  socket.write(diary.toUtf8() + '\n');
  if (!socket.waitForBytesWritten(kReadMs)) return false;
  // The running VEL answers once it has the whole path.
  return socket.waitForReadyRead(kReadMs) && socket.readAll().startsWith("ok");
}

bool WorkDirLock::Serve() {
  const std::optional<QString> name = ServerName(workDir_, &serveError_);
  if (!name) return false;
  // A socket left by a VEL that ended abruptly: the lock says it is ours now, and no one
  // else can have put anything into the folder.
  QLocalServer::removeServer(*name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(*name)) {
    serveError_ = *name + ": " + server_->errorString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!PeerIsThisUser(socket->socketDescriptor())) {
        socket->abort();
        continue;
      }
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QString diary = QString::fromUtf8(socket->readLine()).chopped(1);
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        emit DiaryHandedOver(diary);
      });
    }
  });
  return true;
}

}  // namespace vel
