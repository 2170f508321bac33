/*
 * Turns the raw reports of a file-system watcher into a Changed signal when the watched file's
 * signature differs from the last one seen. Each report restarts a short timer, and Settle, run
 * when it ends, renews the watches and compares a fresh signature with the stored one. Watch sets
 * the path and the starting signature, while Retry makes the next Settle signal even if the file
 * is unchanged.
 */
#include "app/DiaryWatch.h"

#include <sys/stat.h>

#include <QFileSystemWatcher>
#include <QStringList>
#include <QTimer>
#include <filesystem>

namespace vel {
namespace {

// Long enough for a writer's rename and its folder's updates to come as one report.
constexpr int kSettleMs = 300;
// A report the program could not take in (a dialog open, a command running) comes again.
constexpr int kRetryMs = 1000;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool DiaryWatch::Signature::operator==(const Signature& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

DiaryWatch::Signature DiaryWatch::SignatureOf(const std::string& path) {
  Signature signature;
  struct stat info {};
  // An empty path or a failed stat gives the zeroed default, so a file that vanishes and one that
  // comes back both compare as changed.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return signature;
  signature.device = info.st_dev;
  signature.inode = info.st_ino;
  signature.size = info.st_size;
  signature.modified = info.st_mtim;
  signature.changed = info.st_ctim;
  return signature;
}

DiaryWatch::DiaryWatch(QObject* parent)
    : QObject(parent), watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this)) {
  settle_->setSingleShot(true);
  connect(settle_, &QTimer::timeout, this, &DiaryWatch::Settle);
  auto poke = [this] {
    // A report during a pending retry must not restart the timer, or the wait of 1000 ms would
    // shrink to 300.
    if (!retry_) settle_->start(kSettleMs);
  };
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, poke);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, poke);
}

void DiaryWatch::WatchPaths() {
  const QStringList watched = watcher_->files() + watcher_->directories();
  QStringList wanted;
  if (!path_.empty()) {
    const std::filesystem::path file(path_);
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // A file replaced by rename is no longer the one watched: it is watched afresh.
    for (const auto& path : {file, folder}) {
      const QString name = QString::fromStdString(path.string());
      if (!watched.contains(name)) wanted << name;
    }
  }
  if (!wanted.isEmpty()) watcher_->addPaths(wanted);
}

void DiaryWatch::Watch(const std::string& path) {
  if (path == path_) return;
  if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
  if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
  // A timer still running for the old path would otherwise settle against the new one.
  settle_->stop();
  retry_ = false;
  path_ = path;
  seen_ = SignatureOf(path_);
  WatchPaths();
}

void DiaryWatch::Retry() {
  retry_ = true;
  settle_->start(kRetryMs);
}

void DiaryWatch::Settle() {
  WatchPaths();
  const Signature now = SignatureOf(path_);
  if (now == seen_ && !retry_) return;
  // Both are set before the signal, so that a receiver that calls Retry at once does not have its
  // request wiped afterwards.
  seen_ = now;
  retry_ = false;
  emit Changed();
}

}  // namespace vel
