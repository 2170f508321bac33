#include "platform/TailRewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/FileWrite.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// "<magic> <old length> <from> <saved length> <saved bytes> <CRC-32 of all before>"
constexpr std::string_view kJournalMagic = "VELJRNL1";
constexpr size_t kJournalHeadSize = 8 + 3 * 8;
constexpr size_t kJournalCrcSize = 4;
constexpr std::string_view kJournalSuffix = ".vel-journal";
constexpr mode_t kJournalMode = 0600;

void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint64_t Get64(const std::string& in, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + size_t(i)]);
  return v;
}

uint32_t Crc32(std::string_view bytes) {
  return uint32_t(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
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
  const uint64_t savedLength = Get64(head, 24);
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
  if (journal.from + savedLength != journal.oldLength) return true;
  journal.saved = all.substr(kJournalHeadSize, savedLength);
  damaged = false;
  return true;
}

// Puts the saved bytes back, gives the file its old length, syncs it, then drops the journal.
bool Restore(const fs::path& file, const fs::path& journalPath, const Journal& journal) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAllAt(fd, journal.saved.data(), journal.saved.size(), journal.from) &&
                  ::ftruncate(fd, off_t(journal.oldLength)) == 0 && ::fsync(fd) == 0;
  if (ok) MoveModificationTimeOn(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok && ::unlink(journalPath.c_str()) == 0 && SyncFolder(journalPath);
}

}  // namespace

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
  journal += kJournalMagic;
  Put64(journal, length);
  Put64(journal, from);
  Put64(journal, length - from);
  journal.resize(kJournalHeadSize + (length - from));
  if (!ReadAllAt(fd_, journal.data() + kJournalHeadSize, length - from, from)) return false;
  const uint32_t crc = Crc32(journal);
  for (int i = 0; i < 4; ++i) journal.push_back(char((crc >> (8 * i)) & 0xFF));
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

Rollback RollBackInterruptedWrite(const fs::path& target) {
  const fs::path file = WriteTargetOf(target);
  const fs::path journalPath = JournalOf(file);
  const int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Rollback::None : Rollback::Failed;
  Journal journal;
  bool damaged = false;
  const bool read = ReadJournal(fd, journal, damaged);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!read) return Rollback::Failed;
  if (damaged) return Rollback::Damaged;
  return Restore(file, journalPath, journal) ? Rollback::RolledBack : Rollback::Failed;
}

ReadGuard::ReadGuard(const fs::path& target) {
  std::error_code error;
  if (fs::exists(JournalOf(target), error)) {
    WriteLock writer;
    if (writer.Acquire(target)) RollBackInterruptedWrite(target);
  }
  lock_.Acquire(target, true);
}

}  // namespace vel
