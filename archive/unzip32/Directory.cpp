#include "archive/unzip32/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <new>

#include "archive/zipformat/ZipFormat.h"
#include "platform/TailRewrite.h"

namespace vel::unzip {

using namespace vel::zipfmt;

namespace {

// A handful of archives: the diary, plus whatever the user opened or repaired lately.
constexpr size_t kCachedArchives = 4;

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

}  // namespace

Directory::~Directory() {
  if (fd >= 0) close(fd);
}

const Member* Directory::Find(const std::string& name, bool ignoreCase) const {
  // A bucket holds the names equal to this one but for ASCII case.
  const Member* caseOnly = nullptr;
  for (bool utf8 : {false, true}) {
    const auto bucket = byFoldedName.find(FoldName(name, utf8));
    if (bucket == byFoldedName.end()) continue;
    for (uint32_t index : bucket->second) {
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
      for (uint32_t i = 0; i < dir->members.size(); ++i) {
        const Member& m = dir->members[i];
        dir->byFoldedName[FoldName(m.name, m.utf8())].push_back(i);
      }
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
    const ReadGuard guard(path);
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

void ClearDirectoryCache() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace vel::unzip
