#pragma once
// The parsed central directory of one archive file, and the cache that lets the program's
// open-find-extract-close cycle per day skip re-reading it while the file is unchanged.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zipformat/ZipStructure.h"
#include "platform/TailRewrite.h"

namespace vel::unzip {

// A member as the central directory describes it; its header offset is where the header lies
// in the file, bytes in front of the archive included.
using Member = zipfmt::Entry;

// What tells an unchanged file from a changed or replaced one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The members whose names are equal but for ASCII case, for exact-name look-ups: an
// open-addressing table of member numbers keyed by the folded name's hash. A diary's
// directory holds thousands of names and a command may look up only one or two: the first
// look-ups scan the names, and the table is built, once, when more come.
class FoldedNameIndex {
 public:
  // The numbers of the members whose folded name is FoldName(name, utf8), in directory order.
  std::vector<uint32_t> Find(std::string_view name, bool utf8,
                             const std::vector<zipfmt::Entry>& members) const;

 private:
  void Build(const std::vector<zipfmt::Entry>& members) const;

  mutable std::atomic<uint32_t> lookups_{0};
  mutable std::once_flag built_;
  mutable std::vector<uint32_t> slots_;   // member number + 1; 0 is a free slot
  mutable std::vector<uint64_t> hashes_;  // of each member's folded name
};

// The encodings (UTF-8 or not) to look a name up under: the members' names fold by their own.
std::span<const bool> FoldingsOf(std::string_view name);

struct Directory {
  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  FileIdentity identity;
  // The file the directory was read from, kept open while cached: checking that the path
  // still names it costs one stat, and extraction reads from it without opening anything.
  int fd = -1;
  std::vector<Member> members;
  FoldedNameIndex byFoldedName;
  uint64_t centralStart = 0;  // where member data must end

  // The member an exact name means: the first with these very bytes, else (when
  // ignoreCase) the first that differs only in ASCII case. Null when none.
  const Member* Find(const std::string& name, bool ignoreCase) const;
};

enum class LoadStatus { Ok, OpenFailed, NotArchive, Damaged, NoMemory };

struct LoadResult {
  LoadStatus status = LoadStatus::OpenFailed;
  std::shared_ptr<const Directory> directory;
};

// Returns the directory of the archive at path, from the cache when the file is unchanged.
LoadResult LoadDirectory(const std::string& path);

// Forgets every cached directory.
void ClearDirectoryCache();

// The read guard of the archive at path, held for a whole command: while one is held,
// loading that path's directory takes no guard of its own, so a command reading thousands of
// days pays for one guard instead of one per look-up.
class ArchiveHold {
 public:
  explicit ArchiveHold(std::string path);
  ~ArchiveHold();
  ArchiveHold(const ArchiveHold&) = delete;
  ArchiveHold& operator=(const ArchiveHold&) = delete;

 private:
  std::string path_;
  ReadGuard guard_;
};

}  // namespace vel::unzip
