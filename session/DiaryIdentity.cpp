/*
 * Resolves a diary path once, then reads device and inode through it; comparisons use these stored
 * values without touching the disk, so they are only as fresh as the last Refresh.
 */
#include "session/DiaryIdentity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace vel {

namespace fs = std::filesystem;

DiaryIdentity DiaryIdentity::Of(const std::string& path) {
  DiaryIdentity identity;
  identity.given = path;
  if (path.empty()) return identity;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  // On failure, such as a symbolic link loop, links stay unresolved.
  identity.resolved = (error ? absolute.lexically_normal() : resolved).string();
  identity.Refresh();
  return identity;
}

void DiaryIdentity::Refresh() {
  struct stat status {};
  if (!resolved.empty() && ::stat(resolved.c_str(), &status) == 0) {
    device = status.st_dev;
    inode = status.st_ino;
  } else {
    // Any stat failure lands here and makes Same compare paths.
    device = 0;
    inode = 0;
  }
}

bool DiaryIdentity::Same(const DiaryIdentity& other) const {
  if (Named() != other.Named()) return false;
  if (!Named()) return true;
  // Two hard links to one file match here despite different paths.
  if (Exists() && other.Exists()) return device == other.device && inode == other.inode;
  return resolved == other.resolved;
}

}  // namespace vel
