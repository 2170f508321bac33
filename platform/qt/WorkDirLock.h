#pragma once
// One VEL per working folder: two would take each other's day files for their own. The
// first VEL holds a lock file in the folder and listens on a local socket; a later one hands
// its command-line diary over and ends.
#include <QObject>
#include <QString>
#include <memory>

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

  static constexpr const char* kLockFileName = "VEL.lock";
  // The socket name of a working folder, the same for every VEL of this user.
  static QString ServerName(const QString& workDir);

 signals:
  // A later VEL handed over its diary (empty: none, just come to the front).
  void DiaryHandedOver(const QString& diary);

 private:
  void Serve();
  bool HandOver(const QString& diary);

  QString workDir_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace vel
