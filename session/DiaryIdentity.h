#pragma once
// Which diary: the path as the user gave it, the path it resolves to, and the file itself
// (device and inode), so that a diary reached by two names, or renamed, is still the one.
#include <sys/types.h>

#include <string>

namespace vel {

struct DiaryIdentity {
  std::string given;     // empty: no diary is named
  std::string resolved;  // absolute, symbolic links followed as far as they exist
  dev_t device = 0;      // both 0 while the file does not exist
  ino_t inode = 0;

  static DiaryIdentity Of(const std::string& path);
  bool Named() const { return !given.empty(); }
  bool Exists() const { return inode != 0; }
  // The same file when both exist, else the same resolved path.
  bool Same(const DiaryIdentity& other) const;
  // Reads the file's device and inode again (after a save created it).
  void Refresh();
};

}  // namespace vel
