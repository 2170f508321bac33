#pragma once
// One VEL per working folder: two would take each other's day files for their own. The
// first VEL holds a lock file in the folder and listens on a local socket; a later one hands
// its command-line diary over and ends. The socket lies in a folder only the user can enter,
// and each end checks that the other runs as the same user: a diary path is never handed to
// a stranger who took the name first.
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;

namespace vel {

class WorkDirLock : public QObject {
  Q_OBJECT
 public:
  explicit WorkDirLock(const QString& workDir, QObject* parent = nullptr);
  ~WorkDirLock() override;

  enum class Outcome {
    Owner,       // this process holds the folder (also when no lock can be made there)
    HandedOver,  // the running VEL took the diary
    Unreachable  // the folder is held, but its VEL did not answer
  };
  // Takes the lock and serves, or hands `diary` (an absolute path, or empty for none) to the
  // VEL that holds it. A lock left by a process that no longer runs is taken over.
  Outcome Acquire(const QString& diary);
  // Why the owner cannot take diaries from later VELs (empty when it can): the program
  // tells the user instead of running as if it could.
  const QString& ServeError() const { return serveError_; }

  static constexpr const char* kLockFileName = "VEL.lock";
  // The socket of a working folder, the same for every VEL of this user, inside
  // SocketFolder(); nullopt (with the reason in error) when there is no private folder.
  static std::optional<QString> ServerName(const QString& workDir, QString* error = nullptr);
  // $XDG_RUNTIME_DIR when it is the user's alone, else VEL-<uid> in the temporary folder,
  // made mode 0700; nullopt when the folder there is not a folder of this user.
  static std::optional<QString> SocketFolder(QString* error = nullptr);
  // Whether the process at the other end of a connected local socket runs as this user.
  static bool PeerIsThisUser(qintptr socket);

 signals:
  // A later VEL handed over its diary (empty: none, just come to the front).
  void DiaryHandedOver(const QString& diary);

 private:
  bool Serve();
  bool HandOver(const QString& diary);

  QString workDir_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  QString serveError_;
};

}  // namespace vel
