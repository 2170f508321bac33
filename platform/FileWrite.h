#pragma once
// The one way this program replaces a file: the new bytes go to a temporary file beside the
// target, are synced, renamed over the target, and the folder is synced, so that whatever
// stops a write the target is either the old file or the new one, and a completed write
// survives a power cut. Also the one place for how such temporary files are named and for
// the lock that keeps two writers of one archive apart.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Where a write to path lands: the file a symbolic link finally names (the link stays), or
// path itself.
std::filesystem::path WriteTargetOf(const std::filesystem::path& path);

// Syncs the folder that holds file, so that a rename or removal in it survives a power cut.
// False with errno set.
bool SyncFolder(const std::filesystem::path& file);

// The whole of size bytes at offset, however pread or pwrite split them; false with errno
// set (EIO for an end of file) otherwise.
bool ReadAllAt(int fd, void* p, size_t size, uint64_t offset);
bool WriteAllAt(int fd, const void* p, size_t size, uint64_t offset);

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // an uncommitted file is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file beside WriteTargetOf(target); false with errno set.
  bool Open(const std::filesystem::path& target);
  bool Write(const void* data, size_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Appends size bytes of the file fd from offset, inside the kernel where it can.
  bool CopyFrom(int fd, uint64_t offset, uint64_t size);
  // Appends the whole regular file fd: a clone where the file system can, else as CopyFrom.
  bool CopyWhole(int fd);
  uint64_t Written() const { return written_; }
  // Gives the file mode (by default the target's, or the usual one for a new file), syncs
  // it, renames it over the target and syncs the folder. False with errno set.
  bool Commit(std::optional<mode_t> mode = std::nullopt);

 private:
  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  uint64_t written_ = 0;
};

// A new file made in the folder open at folderFd and renamed into place as name, for output
// that can be made again (an export): it never follows a link of that name (a planted link is
// replaced, not written through) and is not synced, so that many files share one sync.
class NewFileAt {
 public:
  NewFileAt() = default;
  ~NewFileAt();  // an uncommitted file is removed
  NewFileAt(const NewFileAt&) = delete;
  NewFileAt& operator=(const NewFileAt&) = delete;

  // Creates the temporary file with exactly mode; false with errno set.
  bool Open(int folderFd, const std::string& name, mode_t mode);
  bool Write(std::string_view bytes);
  // Renames it over name. False with errno set.
  bool Commit();

 private:
  int folderFd_ = -1;
  std::string name_;
  std::string temp_;
  int fd_ = -1;
  uint64_t written_ = 0;
};

// The mode a new file gets from open(): 0666 less the process's umask.
mode_t UsualFileMode();

// Writes Bytes to File through an AtomicFile; the file gets Mode. Returns 0 or the errno
// value of the failure.
int WriteFileWhole(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

// An advisory lock that serialises the writers of one target, held until destroyed; the
// kernel drops it when the holder dies. It is taken on a lock file of the target's resolved
// path in a folder of this user alone (VelDataHome()/locks), so no other account can take or
// hold it: a lock anyone who can read the diary or its folder could take would let another
// account stop every reader and writer. A rename over the target does not change its lock.
class WriteLock {
 public:
  WriteLock() = default;
  ~WriteLock();
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // Waits for the lock of target (as WriteTargetOf gives it); false with errno set. Shared
  // holders (readers) exclude only the writers. No wait is endless: every kBusyPatience the
  // program's WaitOnBusyDiary answer decides whether to wait on (without one, the wait ends
  // after kLongestUnaskedWait); one not to wait on fails with EBUSY.
  bool Acquire(const std::filesystem::path& target, bool shared = false);
  // Takes the lock only when no one holds it against us; false (errno EAGAIN) when held.
  bool TryAcquire(const std::filesystem::path& target, bool shared = false);

 private:
  bool LockOnce(bool shared);

  int fd_ = -1;
};

inline constexpr int kBusyPatienceMs = 3000;
inline constexpr int kLongestUnaskedWaitMs = 120000;

// The target of an AtomicFile's temporary file, or an empty path when file is none.
std::filesystem::path TemporaryTarget(const std::filesystem::path& file);

// Removes the temporary files an AtomicFile for target left when its writer was killed.
// Only a holder of target's WriteLock may call it: then no such file is in use.
void RemoveStaleTemporaries(const std::filesystem::path& target);

}  // namespace vel
