#include "archive/zip32/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace vel::zip {

namespace {

// The process's umask without changing it (umask() itself would race with other threads).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      std::string value;
      status >> value;
      return mode_t(std::strtoul(value.c_str(), nullptr, 8));
    }
  }
  return 022;
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

bool AtomicFile::Open(const std::string& target) {
  target_ = target;
  std::string pattern = target + ".XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  temp_ = pattern;
  return true;
}

bool AtomicFile::Write(const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0) return false;
    p += n;
    size -= size_t(n);
    written_ += uint64_t(n);
  }
  return true;
}

bool AtomicFile::Commit() {
  struct stat st {};
  const mode_t mode =
      stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return false;
  if (rename(temp_.c_str(), target_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

}  // namespace vel::zip
