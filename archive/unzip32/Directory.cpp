#include "archive/unzip32/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "archive/zipformat/ZipFormat.h"
#include "platform/AsciiText.h"
#include "platform/TailRewrite.h"

namespace vel::unzip {

using namespace vel::zipfmt;

namespace {

// A handful of archives: the diary, plus whatever the user opened or repaired lately.
constexpr size_t kCachedArchives = 4;

// Look-ups of a directory that scan its names before its table of folded names is built: a
// command that reads one day looks its name up twice (find, then extract).
constexpr uint32_t kScannedLookups = 4;

struct Cache {
  std::mutex mutex;
  std::list<std::pair<std::string, std::shared_ptr<const Directory>>> entries;  // newest first
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

std::shared_ptr<const Directory> Lookup(const std::string& path, const FileIdentity& identity) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->first != path) continue;
    if (!(it->second->identity == identity)) {
      cache.entries.erase(it);
      return nullptr;
    }
    cache.entries.splice(cache.entries.begin(), cache.entries, it);
    return cache.entries.front().second;
  }
  return nullptr;
}

void Store(const std::string& path, std::shared_ptr<const Directory> directory) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.entries.remove_if([&](const auto& e) { return e.first == path; });
  cache.entries.emplace_front(path, std::move(directory));
  if (cache.entries.size() > kCachedArchives) cache.entries.pop_back();
}

// The paths an ArchiveHold holds the guard of, with the number of holds on each.
struct Holds {
  std::mutex mutex;
  std::map<std::string, int> count;
};

Holds& TheHolds() {
  static Holds holds;
  return holds;
}

bool Held(const std::string& path) {
  Holds& holds = TheHolds();
  std::lock_guard lock(holds.mutex);
  return holds.count.contains(path);
}

// The first slot to look in: the hash's high half mixed in, as FNV's low bits alone mix little.
size_t FirstSlot(uint64_t hash, size_t size) { return size_t(hash ^ (hash >> 32)) & (size - 1); }

}  // namespace

std::span<const bool> FoldingsOf(std::string_view name) {
  static constexpr bool kEither[] = {false};
  static constexpr bool kBoth[] = {false, true};
  // An ASCII name folds alike either way: one look-up finds all.
  if (ascii::IsAscii(name)) return kEither;
  return kBoth;
}

Directory::~Directory() {
  if (fd >= 0) close(fd);
}

void FoldedNameIndex::Build(const std::vector<Member>& members) const {
  size_t size = 16;
  while (size < 2 * members.size()) size *= 2;  // at most half full: probes stay short
  slots_.assign(size, 0);
  hashes_.resize(members.size());
  for (uint32_t i = 0; i < members.size(); ++i) {
    hashes_[i] = FoldedNameHash(members[i].name, members[i].utf8());
    size_t slot = FirstSlot(hashes_[i], size);
    while (slots_[slot] != 0) slot = (slot + 1) & (size - 1);
    slots_[slot] = i + 1;
  }
}

std::vector<uint32_t> FoldedNameIndex::Find(std::string_view name, bool utf8,
                                            const std::vector<Member>& members) const {
  std::vector<uint32_t> found;
  const std::string folded = FoldName(name, utf8);
  if (lookups_.fetch_add(1, std::memory_order_relaxed) < kScannedLookups) {
    // An ASCII name folds alike in both encodings, and only to names of ASCII alone.
    const bool ascii = ascii::IsAscii(name);
    for (uint32_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (ascii ? ascii::SameFolded(m.name, folded) : FoldsTo(m.name, m.utf8(), folded))
        found.push_back(i);
    }
    return found;
  }
  std::call_once(built_, [&] { Build(members); });
  const uint64_t hash = FoldedNameHash(name, utf8);
  for (size_t slot = FirstSlot(hash, slots_.size()); slots_[slot] != 0;
       slot = (slot + 1) & (slots_.size() - 1)) {
    const uint32_t i = slots_[slot] - 1;
    if (hashes_[i] == hash && FoldsTo(members[i].name, members[i].utf8(), folded))
      found.push_back(i);
  }
  std::sort(found.begin(), found.end());
  return found;
}

const Member* Directory::Find(const std::string& name, bool ignoreCase) const {
  // The index gives the names equal to this one but for ASCII case.
  const Member* caseOnly = nullptr;
  for (bool utf8 : FoldingsOf(name)) {
    for (uint32_t index : byFoldedName.Find(name, utf8, members)) {
      const Member& m = members[index];
      if (m.name == name) return &m;
      if (ignoreCase && (!caseOnly || &m < caseOnly)) caseOnly = &m;
    }
  }
  return caseOnly;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, int64_t(st.st_size),
          int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Parses the directory of the file open at fd, which the result then owns.
LoadResult ParseDirectory(int fd, const FileIdentity& identity) {
  LoadResult result;
  try {
    Structure structure;
    switch (ReadStructure(fd, uint64_t(identity.size), structure)) {
      case StructureStatus::Ok:
        // A day stored twice: which copy is the day is for a repair to settle.
        if (structure.duplicateNames) result.status = LoadStatus::Damaged;
        break;
      case StructureStatus::NotArchive:
        result.status = LoadStatus::NotArchive;
        break;
      case StructureStatus::Damaged:
      case StructureStatus::ReadFailed:
        result.status = LoadStatus::Damaged;
        break;
    }
    if (result.status == LoadStatus::OpenFailed) {
      auto dir = std::make_shared<Directory>();
      dir->identity = identity;
      dir->fd = fd;
      fd = -1;
      dir->centralStart = structure.centralStart;
      dir->members = std::move(structure.entries);
      result.status = LoadStatus::Ok;
      result.directory = std::move(dir);
    }
  } catch (const std::bad_alloc&) {
    result.status = LoadStatus::NoMemory;
  }
  if (fd >= 0) close(fd);
  return result;
}

LoadResult LoadDirectory(const std::string& path) {
  LoadResult result;
  try {
    // A write killed half-way is undone first; one under way is waited for.
    std::optional<ReadGuard> guard;
    if (!Held(path)) guard.emplace(path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    if (auto cached = Lookup(path, IdentityOf(st))) {
      result.status = LoadStatus::Ok;
      result.directory = std::move(cached);
      return result;
    }
    // Identify the file through the descriptor itself: the path may change under us.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return result;
    }
    result = ParseDirectory(fd, IdentityOf(st));
    if (result.directory) Store(path, result.directory);
  } catch (const std::bad_alloc&) {
    result = {LoadStatus::NoMemory, nullptr};
  }
  return result;
}

ArchiveHold::ArchiveHold(std::string path) : path_(std::move(path)), guard_(path_) {
  Holds& holds = TheHolds();
  std::lock_guard lock(holds.mutex);
  ++holds.count[path_];
}

ArchiveHold::~ArchiveHold() {
  Holds& holds = TheHolds();
  std::lock_guard lock(holds.mutex);
  if (--holds.count[path_] == 0) holds.count.erase(path_);
}

void ClearDirectoryCache() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace vel::unzip
