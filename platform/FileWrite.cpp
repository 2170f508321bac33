#include "platform/FileWrite.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FileMove.h"
#include "platform/Paths.h"

// The program's answer when a diary's lock stays busy (Dialogs.cpp): 1 wait on, 0 stop, -1 no
// one to ask. Weak, so that the ZIP libraries' own copies of this file find the program's.
extern "C" __attribute__((weak)) int vel_wait_on_busy_diary(const char* target);

namespace vel {
namespace {

namespace fs = std::filesystem;

// Temporary files are "<target name>.vel-tmp.XXXXXX": recognisably ours and the target's.
constexpr std::string_view kTempInfix = ".vel-tmp.";
constexpr size_t kTempSuffixSize = 6;  // what mkstemp fills in
// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;
// sendfile moves at most this much in one call.
constexpr uint64_t kSendfileMax = 0x7ffff000;
// How often a busy lock is tried again.
constexpr int kLockPollMs = 20;
constexpr mode_t kLockFileMode = 0600;

// The lock file of a target: named by the CRC-32 of its resolved path (a target that does not
// exist yet resolves through its folder). Two paths that share a CRC only share a lock.
int OpenLockFile(const fs::path& file) {
  const fs::path folder = paths::VelDataHome() / "locks";
  if (!paths::MakePrivateFolder(folder)) return -1;
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(file, error), error);
  if (error) resolved = file;
  const std::string text = resolved.string();
  const auto crc = uint32_t(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size()));
  char name[16];
  std::snprintf(name, sizeof name, "%08x", crc);
  return ::open((folder / name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
}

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

fs::path FolderOf(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

int OpenFolder(const fs::path& file) {
  return ::open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The whole of size bytes at offset, through pread or pwrite, whatever they do in pieces.
template <typename Byte, typename Io>
bool Exactly(Io io, int fd, Byte* p, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = io(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

}  // namespace

bool ReadAllAt(int fd, void* p, size_t size, uint64_t offset) {
  return Exactly(::pread, fd, static_cast<char*>(p), size, offset);
}

bool WriteAllAt(int fd, const void* p, size_t size, uint64_t offset) {
  return Exactly(::pwrite, fd, static_cast<const char*>(p), size, offset);
}

bool SyncFolder(const fs::path& file) {
  const int fd = OpenFolder(file);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder; they have nothing to lose by it.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

fs::path WriteTargetOf(const fs::path& path) {
  fs::path target = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(target, error))) return target;
    const fs::path next = fs::read_symlink(target, error);
    if (error) return target;
    target = next.is_absolute() ? next : FolderOf(target) / next;
  }
  return target;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFile::Open(const fs::path& target) {
  target_ = WriteTargetOf(target);
  std::string pattern = target_.string() + std::string(kTempInfix) + "XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  temp_ = pattern;
  return true;
}

// Every write lands at written_, so a clone, a kernel copy and a plain write may follow each
// other in any order.
bool AtomicFile::Write(const void* data, size_t size) {
  if (!WriteAllAt(fd_, data, size, written_)) return false;
  written_ += size;
  return true;
}

bool AtomicFile::CopyFrom(int fd, uint64_t offset, uint64_t size) {
  auto in = off64_t(offset);
  // copy_file_range cannot cross some file system pairs; sendfile copies between any two.
  bool ranged = true;
  while (size > 0) {
    auto out = off64_t(written_);
    // sendfile writes at the file position, which only the kernel copies move.
    if (!ranged && ::lseek(fd_, off_t(written_), SEEK_SET) < 0) return false;
    const ssize_t n = ranged ? ::copy_file_range(fd, &in, fd_, &out, size, 0)
                             : ::sendfile(fd_, fd, &in, std::min<uint64_t>(size, kSendfileMax));
    if (n > 0) {
      size -= uint64_t(n);
      written_ += uint64_t(n);
      continue;
    }
    if (n == 0) {  // the source ended early
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (!ranged || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL))
      return false;
    ranged = false;
  }
  return true;
}

bool AtomicFile::CopyWhole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // A clone shares the blocks where the file system can; it only fits an empty file.
  if (written_ == 0 && ::ioctl(fd_, FICLONE, fd) == 0) {
    written_ = uint64_t(st.st_size);
    return true;
  }
  return CopyFrom(fd, 0, uint64_t(st.st_size));
}

bool AtomicFile::Commit(std::optional<mode_t> mode) {
  if (!mode) {
    struct stat st {};
    mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : UsualFileMode();
  }
  if (::fchmod(fd_, *mode) != 0 || ::fsync(fd_) != 0) return false;
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return false;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  temp_.clear();
  return SyncFolder(target_);
}

bool MoveDurably(const fs::path& file, const fs::path& target) {
  if (::rename(file.c_str(), target.c_str()) == 0)
    return SyncFolder(target) && (FolderOf(file) == FolderOf(target) || SyncFolder(file));
  if (errno != EXDEV) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  AtomicFile out;
  const bool copied = ::fstat(fd, &st) == 0 && out.Open(target) && out.CopyWhole(fd) &&
                      out.Commit(st.st_mode & 07777);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return copied && ::unlink(file.c_str()) == 0 && SyncFolder(file);
}

NewFileAt::~NewFileAt() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlinkat(folderFd_, temp_.c_str(), 0);
}

bool NewFileAt::Open(int folderFd, const std::string& name, mode_t mode) {
  folderFd_ = folderFd;
  name_ = name;
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = name + std::string(kTempInfix);
    for (size_t i = 0; i < kTempSuffixSize; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    // O_EXCL: a name someone put there meanwhile, link or not, is never opened.
    fd_ = ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode);
    if (fd_ >= 0) {
      temp_ = std::move(temp);
      return ::fchmod(fd_, mode) == 0;  // exactly mode, whatever the umask
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool NewFileAt::Write(std::string_view bytes) {
  if (!WriteAllAt(fd_, bytes.data(), bytes.size(), written_)) return false;
  written_ += bytes.size();
  return true;
}

bool NewFileAt::Commit() {
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return false;
  if (::renameat(folderFd_, temp_.c_str(), folderFd_, name_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

mode_t UsualFileMode() { return 0666 & ~CurrentUmask(); }

int WriteFileWhole(const fs::path& file, std::string_view bytes, mode_t mode) {
  AtomicFile out;
  if (!out.Open(file) || !out.Write(bytes) || !out.Commit(mode)) return errno ? errno : EIO;
  return 0;
}

WriteLock::~WriteLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteLock::LockOnce(bool shared) {
  struct flock lock {};
  lock.l_type = shared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EACCES) errno = EAGAIN;
  return false;
}

bool WriteLock::TryAcquire(const fs::path& target, bool shared) {
  fd_ = OpenLockFile(WriteTargetOf(target));
  return fd_ >= 0 && LockOnce(shared);
}

bool WriteLock::Acquire(const fs::path& target, bool shared) {
  fd_ = OpenLockFile(WriteTargetOf(target));
  if (fd_ < 0) return false;
  int waited = 0, unasked = 0;
  while (!LockOnce(shared)) {
    if (errno != EAGAIN && errno != EINTR) return false;
    ::usleep(kLockPollMs * 1000);
    waited += kLockPollMs;
    unasked += kLockPollMs;
    if (unasked < kBusyPatienceMs) continue;
    unasked = 0;
    const int answer = vel_wait_on_busy_diary ? vel_wait_on_busy_diary(target.c_str()) : -1;
    if (answer == 0 || (answer < 0 && waited >= kLongestUnaskedWaitMs)) {
      ::close(fd_);
      fd_ = -1;
      errno = EBUSY;
      return false;
    }
  }
  return true;
}

fs::path TemporaryTarget(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t infix = name.rfind(kTempInfix);
  if (infix == std::string::npos || infix == 0 ||
      name.size() != infix + kTempInfix.size() + kTempSuffixSize)
    return {};
  return file.parent_path() / name.substr(0, infix);
}

void RemoveStaleTemporaries(const fs::path& target) {
  const fs::path file = WriteTargetOf(target);
  const std::string prefix = file.filename().string() + std::string(kTempInfix);
  std::error_code error;
  for (fs::directory_iterator it(FolderOf(file), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kTempSuffixSize || !name.starts_with(prefix)) continue;
    std::error_code statError;
    if (!fs::is_regular_file(it->symlink_status(statError))) continue;
    fs::remove(it->path(), statError);
  }
}

}  // namespace vel
