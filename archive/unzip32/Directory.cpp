#include "archive/unzip32/Directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <new>
#include <optional>

#include "archive/unzip32/ZipFormat.h"

namespace vel::unzip {

using namespace vel::zipfmt;

namespace {

// A handful of archives: the diary, plus whatever the user opened or repaired lately.
constexpr size_t kCachedArchives = 4;

struct EndRecord {
  uint64_t entries = 0;
  uint64_t centralSize = 0;
  uint64_t centralOffset = 0;
  uint64_t position = 0;  // of the record that gave these values
};

std::optional<EndRecord> FindEnd(int fd, uint64_t fileSize) {
  if (fileSize < kEndSize) return std::nullopt;
  const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndSize + kMaxCommentSize);
  std::vector<unsigned char> tail(tailSize);
  const uint64_t tailStart = fileSize - tailSize;
  if (!ReadAt(fd, tail.data(), tailSize, tailStart)) return std::nullopt;
  for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
    const unsigned char* p = tail.data() + i;
    if (Get32(p) != kEndSig) continue;
    if (i + kEndSize + Get16(p + 20) > tailSize) continue;  // comment runs past the end
    EndRecord end;
    end.position = tailStart + i;
    end.entries = Get16(p + 10);
    end.centralSize = Get32(p + 12);
    end.centralOffset = Get32(p + 16);
    if (Get16(p + 4) != 0 || Get16(p + 6) != 0 || Get16(p + 8) != Get16(p + 10)) {
      return std::nullopt;  // spanned archives are not ours to read
    }
    const bool needs64 =
        end.entries == 0xFFFF || end.centralSize == 0xFFFFFFFF || end.centralOffset == 0xFFFFFFFF;
    if (needs64 && end.position >= kZip64LocatorSize) {
      unsigned char locator[kZip64LocatorSize];
      if (ReadAt(fd, locator, sizeof locator, end.position - kZip64LocatorSize) &&
          Get32(locator) == kZip64LocatorSig) {
        unsigned char end64[kZip64EndSize];
        const uint64_t at = Get64(locator + 8);
        if (at + kZip64EndSize <= fileSize && ReadAt(fd, end64, sizeof end64, at) &&
            Get32(end64) == kZip64EndSig) {
          end.entries = Get64(end64 + 32);
          end.centralSize = Get64(end64 + 40);
          end.centralOffset = Get64(end64 + 48);
          end.position = at;
        }
      }
    }
    return end;
  }
  return std::nullopt;
}

// Replaces the 32-bit values that say "see the ZIP64 field" by the field's values.
void ApplyZip64(Member& m, const unsigned char* extra, size_t extraSize, uint32_t diskStart) {
  for (size_t i = 0; i + 4 <= extraSize;) {
    const uint16_t id = Get16(extra + i);
    const uint16_t size = Get16(extra + i + 2);
    const unsigned char* field = extra + i + 4;
    if (i + 4 + size > extraSize) return;
    if (id == kZip64ExtraId) {
      size_t at = 0;
      auto take = [&](uint64_t& value) {
        if (value == 0xFFFFFFFF && at + 8 <= size) {
          value = Get64(field + at);
          at += 8;
        }
      };
      take(m.originalSize);
      take(m.compressedSize);
      take(m.localHeaderOffset);
      (void)diskStart;
      return;
    }
    i += 4 + size;
  }
}

LoadStatus ParseMembers(const std::vector<unsigned char>& central, uint64_t entries, uint64_t bias,
                        Directory& dir) {
  size_t at = 0;
  dir.members.reserve(entries);
  for (uint64_t n = 0; n < entries; ++n) {
    if (at + kCentralHeaderSize > central.size()) return LoadStatus::Damaged;
    const unsigned char* p = central.data() + at;
    if (Get32(p) != kCentralHeaderSig) return LoadStatus::Damaged;
    const size_t nameSize = Get16(p + 28), extraSize = Get16(p + 30), commentSize = Get16(p + 32);
    if (at + kCentralHeaderSize + nameSize + extraSize + commentSize > central.size()) {
      return LoadStatus::Damaged;
    }
    Member m;
    m.versionNeeded = Get16(p + 6);
    m.flags = Get16(p + 8);
    m.method = Get16(p + 10);
    m.dosTime = Get16(p + 12);
    m.dosDate = Get16(p + 14);
    m.crc = Get32(p + 16);
    m.compressedSize = Get32(p + 20);
    m.originalSize = Get32(p + 24);
    m.externalAttributes = Get32(p + 38);
    m.localHeaderOffset = Get32(p + 42);
    m.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameSize);
    ApplyZip64(m, p + kCentralHeaderSize + nameSize, extraSize, Get16(p + 34));
    m.localHeaderOffset += bias;
    dir.byFoldedName[FoldName(m.name, m.utf8())].push_back(uint32_t(dir.members.size()));
    dir.members.push_back(std::move(m));
    at += kCentralHeaderSize + nameSize + extraSize + commentSize;
  }
  return LoadStatus::Ok;
}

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

bool Member::utf8() const { return flags & kFlagUtf8; }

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
    const uint64_t fileSize = uint64_t(identity.size);
    const auto end = FindEnd(fd, fileSize);
    if (!end) {
      result.status = LoadStatus::NotArchive;
      return result;
    }
    if (end->centralSize > end->position || end->entries * kCentralHeaderSize > end->centralSize) {
      result.status = LoadStatus::Damaged;
      return result;
    }
    // Bytes in front of the archive (a stub, or garbage) shift every stored offset.
    const uint64_t centralStart = end->position - end->centralSize;
    if (centralStart < end->centralOffset) {
      result.status = LoadStatus::Damaged;
      return result;
    }
    const uint64_t bias = centralStart - end->centralOffset;
    std::vector<unsigned char> central(end->centralSize);
    if (!ReadAt(fd, central.data(), central.size(), centralStart)) {
      result.status = LoadStatus::Damaged;
      return result;
    }
    auto dir = std::make_shared<Directory>();
    dir->identity = identity;
    dir->fd = fd;
    fd = -1;
    dir->centralStart = centralStart;
    result.status = ParseMembers(central, end->entries, bias, *dir);
    if (result.status == LoadStatus::Ok) result.directory = std::move(dir);
  } catch (const std::bad_alloc&) {
    result.status = LoadStatus::NoMemory;
  }
  if (fd >= 0) close(fd);
  return result;
}

LoadResult LoadDirectory(const std::string& path) {
  LoadResult result;
  try {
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
