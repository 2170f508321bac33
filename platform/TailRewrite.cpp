#include "platform/TailRewrite.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/FileWrite.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// "<magic> <old length> <from> <device> <inode> <CRC of the first block> <CRC of the block
// before from> <saved length> <saved bytes> <CRC-32 of all before>". The identity and the two
// checksums cover what the interrupted write cannot have changed: a journal is applied only
// to the very file it was written for, in the state it found it.
constexpr std::string_view kJournalMagic = "VELJRNL2";
constexpr size_t kJournalHeadSize = 8 + 4 * 8 + 2 * 4 + 8;
constexpr size_t kSavedLengthAt = kJournalHeadSize - 8;
constexpr size_t kJournalCrcSize = 4;
constexpr std::string_view kJournalSuffix = ".vel-journal";
constexpr std::string_view kSetAsideInfix = ".set-aside-";
constexpr mode_t kJournalMode = 0600;
constexpr uint64_t kIdentityBlock = 4096;

void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint64_t Get(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(in[at + size_t(i)]);
  return v;
}
uint64_t Get64(const std::string& in, size_t at) { return Get(in, at, 8); }

uint32_t Crc32(std::string_view bytes) {
  return uint32_t(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// What identifies the file a journal belongs to and the state the write found it in.
struct FileMark {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t firstCrc = 0;   // of the file's first block (never past from)
  uint32_t beforeCrc = 0;  // of the block just before from
  bool operator==(const FileMark&) const = default;
};

bool CrcOfRange(int fd, uint64_t at, uint64_t size, uint32_t& crc) {
  std::string bytes(size, '\0');
  if (!ReadAllAt(fd, bytes.data(), bytes.size(), at)) return false;
  crc = Crc32(bytes);
  return true;
}

bool MarkOf(int fd, uint64_t from, FileMark& mark) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  mark.device = uint64_t(st.st_dev);
  mark.inode = uint64_t(st.st_ino);
  const uint64_t block = std::min(from, kIdentityBlock);
  return CrcOfRange(fd, 0, block, mark.firstCrc) &&
         CrcOfRange(fd, from - block, block, mark.beforeCrc);
}

// Readers that know the file by its size and times must see every change, even two within one
// tick of the file system's clock that leave the size as it was.
void MoveModificationTimeOn(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec next = st.st_mtim;
  if (++next.tv_nsec == 1000000000) {
    next.tv_nsec = 0;
    ++next.tv_sec;
  }
  if (now.tv_sec > next.tv_sec || (now.tv_sec == next.tv_sec && now.tv_nsec > next.tv_nsec))
    next = now;
  const timespec times[2] = {{0, UTIME_OMIT}, next};
  ::futimens(fd, times);
}

struct Journal {
  uint64_t oldLength = 0;
  uint64_t from = 0;
  FileMark mark;
  std::string saved;
};

// The journal's bytes, whole and checked; nullopt-like false with `damaged` when it fails its
// checks.
bool ReadJournal(int fd, Journal& journal, bool& damaged) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto size = uint64_t(st.st_size);
  damaged = true;
  if (size < kJournalHeadSize + kJournalCrcSize) return true;
  std::string head(kJournalHeadSize, '\0');
  if (!ReadAllAt(fd, head.data(), head.size(), 0)) return false;
  const uint64_t savedLength = Get64(head, kSavedLengthAt);
  // Checked before the saved bytes are allocated.
  if (head.compare(0, kJournalMagic.size(), kJournalMagic) != 0 ||
      savedLength != size - kJournalHeadSize - kJournalCrcSize)
    return true;
  std::string all(size, '\0');
  if (!ReadAllAt(fd, all.data(), all.size(), 0)) return false;
  const auto* crcAt = reinterpret_cast<const unsigned char*>(all.data() + size - kJournalCrcSize);
  const uint32_t stored = uint32_t(crcAt[0]) | (uint32_t(crcAt[1]) << 8) |
                          (uint32_t(crcAt[2]) << 16) | (uint32_t(crcAt[3]) << 24);
  if (Crc32(std::string_view(all).substr(0, size - kJournalCrcSize)) != stored) return true;
  journal.oldLength = Get64(all, 8);
  journal.from = Get64(all, 16);
  journal.mark.device = Get64(all, 24);
  journal.mark.inode = Get64(all, 32);
  journal.mark.firstCrc = uint32_t(Get(all, 40, 4));
  journal.mark.beforeCrc = uint32_t(Get(all, 44, 4));
  if (journal.from + savedLength != journal.oldLength) return true;
  journal.saved = all.substr(kJournalHeadSize, savedLength);
  damaged = false;
  return true;
}

// Whether the file open at fd is the one the journal was written for, as the write found it:
// the write only changed bytes from `from` on, so everything before must be as it was.
bool Belongs(int fd, const Journal& journal, bool& belongs) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  belongs = false;
  if (uint64_t(st.st_size) < journal.from) return true;
  FileMark mark;
  if (!MarkOf(fd, journal.from, mark)) return false;
  belongs = mark == journal.mark;
  return true;
}

std::string OwnerName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return number;
  return std::string(found->pw_name) + " (" + number + ")";
}

// Why a journal may not be applied; empty for one this user wrote. A journal rewrites the file
// it names, so one planted by another account that can write the folder would forge days or
// cut the diary.
std::string ForeignReason(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to " + OwnerName(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
  return {};
}

// The journal opened for reading when it is this user's own: never through a link, never a
// FIFO or device that an open could block on or act upon. -1 with foreign set, or with errno.
int OpenOwnJournal(const fs::path& journalPath, bool& foreign) {
  foreign = false;
  struct stat named {};
  if (::lstat(journalPath.c_str(), &named) != 0) return -1;
  if (!ForeignReason(named).empty()) {
    foreign = true;
    return -1;
  }
  const int fd = ::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    foreign = errno == ELOOP;
    return -1;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
      !ForeignReason(opened).empty()) {
    foreign = true;  // replaced between the look and the open
    ::close(fd);
    return -1;
  }
  return fd;
}

// Moves a journal that must not be applied out of the way, under a name nothing reads.
bool SetAside(const fs::path& journalPath, fs::path& setAside) {
  for (int n = 1; n < 1000; ++n) {
    fs::path candidate = journalPath;
    candidate += std::string(kSetAsideInfix) + std::to_string(n);
    if (::link(journalPath.c_str(), candidate.c_str()) == 0) {
      setAside = candidate;
      return ::unlink(journalPath.c_str()) == 0 && SyncFolder(journalPath);
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Puts the saved bytes back, gives the file its old length, syncs it, then drops the journal.
bool Restore(const fs::path& file, const fs::path& journalPath, const Journal& journal,
             bool& belongs) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool checked = Belongs(fd, journal, belongs);
  if (!checked || !belongs) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return checked;
  }
  const bool ok = WriteAllAt(fd, journal.saved.data(), journal.saved.size(), journal.from) &&
                  ::ftruncate(fd, off_t(journal.oldLength)) == 0 && ::fsync(fd) == 0;
  if (ok) MoveModificationTimeOn(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok && ::unlink(journalPath.c_str()) == 0 && SyncFolder(journalPath);
}

// A journal left alone stays: a command reads the diary more than once and says so once.
void TellOnce(const std::string& notice) {
  static std::mutex mutex;
  static std::unordered_set<std::string> told;
  const std::lock_guard<std::mutex> lock(mutex);
  if (told.insert(notice).second) std::fprintf(stderr, "%s\n", notice.c_str());
}

}  // namespace

std::string SetAsideNotice(const fs::path& target, const fs::path& setAside) {
  return target.string() + " の横にある書き込みの記録は、別のファイルか以前の状態のものなので、" +
         "適用せずに " + setAside.string() + " として残しました";
}

std::string ForeignJournalNotice(const fs::path& target) {
  const fs::path journal = JournalOf(target);
  struct stat st {};
  const std::string reason =
      ::lstat(journal.c_str(), &st) == 0 ? ForeignReason(st) : "cannot be checked";
  return "the journal " + journal.string() + " " +
         (reason.empty() ? "was replaced while it was checked" : reason) +
         "; it was not applied and " + WriteTargetOf(target).string() + " was not changed";
}

fs::path JournalOf(const fs::path& target) {
  fs::path journal = WriteTargetOf(target);
  journal += std::string(kJournalSuffix);
  return journal;
}

TailRewrite::~TailRewrite() {
  if (fd_ >= 0) ::close(fd_);
  if (journaled_) RollBackInterruptedWrite(target_);
}

bool TailRewrite::Begin(const fs::path& target, uint64_t from) {
  target_ = WriteTargetOf(target);
  fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  const auto length = uint64_t(st.st_size);
  if (from > length) {
    errno = EINVAL;
    return false;
  }
  std::string journal;
  journal.reserve(kJournalHeadSize + (length - from) + kJournalCrcSize);
  // The marks are of bytes on the disk: an earlier write's changes still in the cache (the
  // blanks over dead members) would be fingerprinted, and a power cut that lost them would
  // leave a journal that no longer matches its file.
  FileMark mark;
  if (::fdatasync(fd_) != 0 || !MarkOf(fd_, from, mark)) return false;
  journal += kJournalMagic;
  Put64(journal, length);
  Put64(journal, from);
  Put64(journal, mark.device);
  Put64(journal, mark.inode);
  Put32(journal, mark.firstCrc);
  Put32(journal, mark.beforeCrc);
  Put64(journal, length - from);
  journal.resize(kJournalHeadSize + (length - from));
  if (!ReadAllAt(fd_, journal.data() + kJournalHeadSize, length - from, from)) return false;
  Put32(journal, Crc32(journal));
  if (const int error = WriteFileWhole(JournalOf(target_), journal, kJournalMode); error != 0) {
    errno = error;
    return false;
  }
  journaled_ = true;
  position_ = from;
  return true;
}

bool TailRewrite::Write(const void* data, size_t size) {
  if (!WriteAllAt(fd_, static_cast<const char*>(data), size, position_)) return false;
  position_ += size;
  return true;
}

bool TailRewrite::Commit() {
  if (::ftruncate(fd_, off_t(position_)) != 0 || ::fsync(fd_) != 0) return false;
  MoveModificationTimeOn(fd_);
  const fs::path journal = JournalOf(target_);
  if (::unlink(journal.c_str()) != 0) return false;
  journaled_ = false;
  // The new state is complete and synced: a power cut that undid the removal would only roll
  // back to the old state, which is sound too.
  SyncFolder(journal);
  return true;
}

Rollback RollBackInterruptedWrite(const fs::path& target, fs::path* setAside) {
  const fs::path file = WriteTargetOf(target);
  const fs::path journalPath = JournalOf(file);
  bool foreign = false;
  const int fd = OpenOwnJournal(journalPath, foreign);
  if (foreign) return Rollback::Foreign;
  if (fd < 0) return errno == ENOENT ? Rollback::None : Rollback::Failed;
  Journal journal;
  bool damaged = false;
  const bool read = ReadJournal(fd, journal, damaged);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!read) return Rollback::Failed;
  if (damaged) return Rollback::Damaged;
  bool belongs = true;
  if (!Restore(file, journalPath, journal, belongs)) return Rollback::Failed;
  if (belongs) return Rollback::RolledBack;
  fs::path moved;
  if (!SetAside(journalPath, moved)) return Rollback::Failed;
  if (setAside) *setAside = moved;
  return Rollback::SetAside;
}

ReadGuard::ReadGuard(const fs::path& target) {
  struct stat st {};
  if (::lstat(JournalOf(target).c_str(), &st) == 0) {
    WriteLock writer;
    fs::path setAside;
    if (writer.Acquire(target)) {
      const Rollback done = RollBackInterruptedWrite(target, &setAside);
      if (done == Rollback::SetAside)
        std::fprintf(stderr, "%s\n", SetAsideNotice(target, setAside).c_str());
      else if (done == Rollback::Foreign)
        TellOnce(ForeignJournalNotice(target));
    }
  }
  lock_.Acquire(target, true);
}

}  // namespace vel
