#pragma once
// Tells when the open diary's file changes on disk: another VEL, vel-cli or a file-sync tool
// wrote it. Writers replace the file by rename, so its folder is watched beside it, and only a
// change of the file itself counts (device, inode, size, times). A burst of changes is one
// report, once they settle.
#include <sys/types.h>

#include <QObject>
#include <ctime>
#include <string>

class QFileSystemWatcher;
class QTimer;

namespace vel {

class DiaryWatch : public QObject {
  Q_OBJECT
 public:
  explicit DiaryWatch(QObject* parent);
  // Watches the file at path (empty: none); the file as it is now is no change.
  void Watch(const std::string& path);
  // The last change could not be taken in yet: it is reported again a little later.
  void Retry();

 signals:
  void Changed();

 private:
  struct Signature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Signature& other) const;
  };
  static Signature SignatureOf(const std::string& path);
  void Settle();
  void WatchPaths();

  QFileSystemWatcher* watcher_;
  QTimer* settle_;
  std::string path_;
  Signature seen_;
  bool retry_ = false;
};

}  // namespace vel
