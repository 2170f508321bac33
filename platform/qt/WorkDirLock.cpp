#include "platform/qt/WorkDirLock.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace vel {
namespace {

// How long a later VEL tries to reach the running one, which may itself be starting.
constexpr int kHandOverMs = 5000;
constexpr int kRetryMs = 100;
constexpr int kReadMs = 2000;

}  // namespace

WorkDirLock::WorkDirLock(const QString& workDir, QObject* parent)
    : QObject(parent), workDir_(workDir) {}

WorkDirLock::~WorkDirLock() {
  if (server_) server_->close();
}

QString WorkDirLock::ServerName(const QString& workDir) {
  const QString folder = QFileInfo(workDir).canonicalFilePath();
  const QByteArray key =
      QByteArray::number(getuid()) + '\0' + (folder.isEmpty() ? workDir : folder).toUtf8();
  const QString name =
      QStringLiteral("VEL-") +
      QString::fromLatin1(
          QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
  // The user's own runtime folder, where no one else can take the name first.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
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
  QLocalSocket socket;
  socket.connectToServer(ServerName(workDir_));
  if (!socket.waitForConnected(kRetryMs)) return false;
  socket.write(diary.toUtf8() + '\n');
  if (!socket.waitForBytesWritten(kReadMs)) return false;
  // The running VEL answers once it has the whole path.
  return socket.waitForReadyRead(kReadMs) && socket.readAll().startsWith("ok");
}

void WorkDirLock::Serve() {
  const QString name = ServerName(workDir_);
  // A socket left by a VEL that ended abruptly: the lock says it is ours now.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) return;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
}

}  // namespace vel
