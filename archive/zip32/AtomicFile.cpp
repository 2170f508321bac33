/*
 * Builds a file under a temporary name in the target's own directory, since rename cannot cross
 * file systems, and swaps it in at the end. Open comes first, Write and CopyFrom then append at
 * the descriptor's position and count into written_, and Commit comes last. Until the rename
 * succeeds temp_ names the temporary file, and the destructor removes it; destroying the object
 * without Commit is how a write is abandoned.
 */
#include "archive/zip32/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace vel::zip {

namespace {

// Room for the copy when the kernel cannot do it between these two files.
constexpr size_t kCopyBufferSize = 1 << 20;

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
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
    written_ += uint64_t(n);
  }
  return true;
}

bool AtomicFile::CopyFrom(int fd, uint64_t offset, uint64_t size) {
  auto in = off64_t(offset);
  while (size > 0) {
    const ssize_t n = copy_file_range(fd, &in, fd_, nullptr, size, 0);
    // The kernel advances in by what it copied, so the pread loop below resumes at the right byte
    // if this way fails midway.
    if (n > 0) {
      size -= uint64_t(n);
      written_ += uint64_t(n);
      continue;
    }
    if (n == 0) return false;  // the source ended early
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
    break;
  }
  std::vector<char> buffer(size > 0 ? std::min<uint64_t>(size, kCopyBufferSize) : 0);
  while (size > 0) {
    const ssize_t n = pread(fd, buffer.data(), std::min<uint64_t>(size, buffer.size()), in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !Write(buffer.data(), size_t(n))) return false;
    in += n;
    size -= uint64_t(n);
  }
  return true;
}

bool AtomicFile::Commit() {
  struct stat st {};
  // mkostemp creates the file readable by its owner only, so the mode is set here: a new file
  // under umask 022 gets 0666 & ~022 = 0644.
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
