#pragma once
// Changing the end of a file in place, safe against a kill or a power cut at any instant:
// before the first byte changes, the bytes to be overwritten, the old length and a checksum go
// to a rollback journal beside the file ("<file>.vel-journal", written atomically and synced);
// the file is synced before the journal is removed. Whoever finds a journal rolls the file
// back to its old state before anything else. Writers hold the file's WriteLock throughout.
// A journal names its file (device and inode) and the state the write found (checksums of the
// first block and of the block before the write): one that does not match the file beside it
// (a backup copied over the diary, another diary's journal) is set aside, never applied; one
// this user did not write (a link, not a regular file, another account's, writable by others)
// is left alone and reported.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/FileWrite.h"

namespace vel {

std::filesystem::path JournalOf(const std::filesystem::path& target);

class TailRewrite {
 public:
  TailRewrite() = default;
  // Not committed: the file is rolled back at once (or, failing that, at the next open).
  ~TailRewrite();
  TailRewrite(const TailRewrite&) = delete;
  TailRewrite& operator=(const TailRewrite&) = delete;

  // Journals the bytes of target from `from` to its end; then writes go there. False with
  // errno set, the file untouched.
  bool Begin(const std::filesystem::path& target, uint64_t from);
  bool Write(const void* data, size_t size);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  uint64_t Written() const { return position_; }  // where the next byte lands in the file
  // Ends the file where the writes ended, syncs it, removes the journal. False with errno set
  // (the destructor then rolls back).
  bool Commit();

 private:
  std::filesystem::path target_;
  int fd_ = -1;
  uint64_t position_ = 0;
  bool journaled_ = false;
};

enum class Rollback {
  None,        // no journal
  RolledBack,  // the file is as it was before the interrupted write
  Damaged,     // the journal fails its checks; nothing was changed
  SetAside,    // the journal is of another file or state: renamed, nothing was changed
  Foreign,     // the journal is not one this user wrote (a link, not a regular file, another
               // account's or writable by others): left alone, nothing was changed
  Failed       // the rollback could not be written; the journal stays (errno set)
};

// Undoes a write a kill or a power cut interrupted. The caller holds target's WriteLock.
// A journal set aside gets the name setAside says.
Rollback RollBackInterruptedWrite(const std::filesystem::path& target,
                                  std::filesystem::path* setAside = nullptr);

// What to tell the user of a journal set aside.
std::string SetAsideNotice(const std::filesystem::path& target,
                           const std::filesystem::path& setAside);

// What to tell the user of a journal left alone as Rollback::Foreign: its path and what makes
// it foreign (its owner, a link, ...).
std::string ForeignJournalNotice(const std::filesystem::path& target);

// Held by a reader of target while it reads the archive's structure: a journal a killed
// writer left is rolled back first, and a writer changing the file in place is waited for.
// Best effort: a reader that may not lock or roll back reads what is there.
class ReadGuard {
 public:
  explicit ReadGuard(const std::filesystem::path& target);

 private:
  WriteLock lock_;
};

}  // namespace vel
