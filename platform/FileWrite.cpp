#include "FileWrite.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vel {
namespace {

int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies count bytes from in to out inside the kernel. copy_file_range cannot cross some file
// system pairs; sendfile copies between any two.
int KernelCopy(int in, int out, off_t count) {
  bool ranged = true;
  while (count > 0) {
    const ssize_t n = ranged ? ::copy_file_range(in, nullptr, out, nullptr, std::size_t(count), 0)
                             : ::sendfile(out, in, nullptr, std::size_t(count));
    if (n > 0) {
      count -= n;
      continue;
    }
    if (n == 0) return EIO;  // the source ended early
    if (errno == EINTR) continue;
    if (ranged && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
      ranged = false;
      continue;
    }
    return errno;
  }
  return 0;
}

int SyncFolderOf(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

AtomicWriter::AtomicWriter(std::filesystem::path target, mode_t mode)
    : target_(std::move(target)), mode_(mode) {}

AtomicWriter::~AtomicWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

int AtomicWriter::Open() {
  std::string pattern = target_.string() + ".XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return errno;
  temp_ = pattern;
  return ::fchmod(fd_, mode_) == 0 ? 0 : errno;
}

int AtomicWriter::Write(std::string_view bytes) { return WriteAll(fd_, bytes); }

int AtomicWriter::CopyWhole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  struct stat mine {};
  if (::fstat(fd_, &mine) != 0) return errno;
  if (mine.st_size == 0 && ::ioctl(fd_, FICLONE, fd) == 0) return 0;
  return KernelCopy(fd, fd_, st.st_size);
}

int AtomicWriter::Commit() {
  if (::fsync(fd_) != 0) return errno;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errno;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  temp_.clear();
  return SyncFolderOf(target_);
}

int WriteFileWhole(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  int error = WriteAll(fd, bytes);
  if (!error && ::fchmod(fd, mode) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace vel
