// Repair: rebuild an archive from whatever of it is intact. The file is scanned for local
// headers; each member whose data checks out, whether a directory lists it or not, is copied
// byte for byte into a new archive with a fresh directory. A sound directory (often what got
// cut off) only lends what it knows of its members.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/zip32/Run.h"
#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/Records.h"
#include "archive/zipformat/ZipFormat.h"
#include "archive/zipformat/ZipStructure.h"
#include "platform/FileWrite.h"

namespace vel::zip {

using namespace vel::zipfmt;

namespace {

constexpr uint16_t kMadeByDos = 20;  // version 2.0, MS-DOS attributes
constexpr size_t kScratchSize = 64 * 1024;
constexpr size_t kDescriptorSize = 12;  // CRC and the two sizes, after an optional signature

// A read-only view of the whole damaged file.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ && data_ != MAP_FAILED) munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = size_t(st.st_size);
    if (size_ == 0) return true;
    void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) return false;
    data_ = static_cast<const unsigned char*>(map);
    return true;
  }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

struct Salvaged {
  size_t start = 0;  // local header
  size_t end = 0;    // after the data and its descriptor
  std::string name;
  uint16_t versionNeeded = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0, originalSize = 0;
  bool zip64 = false;    // its local header defers its sizes to a ZIP64 field
  std::string aesField;  // readers look for an AES member's field in its central record too
};

// What a central directory record, where one survived, still tells about a member.
struct CentralInfo {
  uint16_t madeBy = kMadeByDos;
  uint32_t externalAttributes = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0, originalSize = 0;
  size_t order = 0;  // where a sound directory lists it
};

CentralInfo InfoOf(const Entry& e, size_t order = 0) {
  return {e.madeBy, e.externalAttributes, e.crc, e.compressedSize, e.originalSize, order};
}

// Names that mean one member: equal but for ASCII case, as the archive tools compare them.
bool SameMember(const Salvaged& a, const Salvaged& b) {
  return FoldName(a.name, a.flags & kFlagUtf8) == FoldName(b.name, b.flags & kFlagUtf8);
}

// A local header's ZIP64 field holds both sizes, and the full ones in the header defer to it;
// with it, a descriptor's sizes are 8 bytes wide. Writers that stream (Info-ZIP's) give the
// field only the values the header left full, in their order, as a central record does.
bool ReadLocalZip64(const unsigned char* extra, size_t extraSize, Salvaged& m) {
  ExtraBlock block;
  if (FindExtraBlock(extra, extraSize, kZip64ExtraId, block) != ExtraWalk::Found) return false;
  m.zip64 = true;
  const bool fullOriginal = m.originalSize == kSaturated32;
  const bool fullCompressed = m.compressedSize == kSaturated32;
  if (!fullOriginal && !fullCompressed) return true;
  const unsigned char* field = extra + block.at;
  if (block.size >= 16) {
    m.originalSize = Get64(field);
    m.compressedSize = Get64(field + 8);
    return true;
  }
  if (block.size < 8 * (size_t(fullOriginal) + size_t(fullCompressed))) return false;
  if (fullOriginal) {
    m.originalSize = Get64(field);
    field += 8;
  }
  if (fullCompressed) m.compressedSize = Get64(field);
  return true;
}

struct Decoded {
  size_t consumed = 0;
  uint32_t crc = 0;
  uint64_t size = 0;
};

// Decompresses data[0..available) as the method says; for deflate the stream's own end
// tells where it stops. Nullopt when the data is broken or cut short.
std::optional<Decoded> Decode(const unsigned char* data, size_t available, uint16_t method,
                              std::optional<size_t> storedLength) {
  Decoded decoded;
  uLong crc = crc32(0, nullptr, 0);
  if (method == kMethodStored) {
    if (!storedLength || *storedLength > available) return std::nullopt;
    decoded.consumed = decoded.size = *storedLength;
    for (size_t at = 0; at < *storedLength; at += kScratchSize) {
      crc = crc32(crc, data + at, uInt(std::min(kScratchSize, *storedLength - at)));
    }
    decoded.crc = uint32_t(crc);
    return decoded;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::vector<unsigned char> scratch(kScratchSize);
  size_t fed = 0;
  int r = Z_OK;
  while (r == Z_OK) {
    if (zs.avail_in == 0) {
      const size_t chunk = std::min<size_t>(available - fed, 1u << 30);
      if (chunk == 0) break;
      zs.next_in = const_cast<unsigned char*>(data + fed);
      zs.avail_in = uInt(chunk);
      fed += chunk;
    }
    zs.next_out = scratch.data();
    zs.avail_out = uInt(scratch.size());
    r = inflate(&zs, Z_NO_FLUSH);
    const size_t made = scratch.size() - zs.avail_out;
    crc = crc32(crc, scratch.data(), uInt(made));
    decoded.size += made;
    if (r == Z_BUF_ERROR && zs.avail_in == 0 && fed < available) r = Z_OK;
  }
  decoded.consumed = size_t(zs.total_in);
  inflateEnd(&zs);
  if (r != Z_STREAM_END) return std::nullopt;
  decoded.crc = uint32_t(crc);
  return decoded;
}

class Salvager {
 public:
  Salvager(const MappedFile& file, const Run& run)
      : data_(file.data()), size_(file.size()), fd_(file.fd()), run_(run) {}

  std::vector<Salvaged> Scan() {
    ReadCentralRecords();
    ReadDirectory();
    std::vector<Salvaged> members;
    size_t at = 0;
    while (auto found = NextSignature(kLocalHeaderSig, at)) {
      std::optional<Salvaged> candidate = TryMember(*found);
      // Every intact member is kept, listed or not (deleted members leave no intact bytes
      // behind); an unlisted one never reaches into a listed one.
      if (!candidate || (!Listed(*found) && candidate->end > NextListed(*found))) {
        at = *found + 1;
        continue;
      }
      Salvaged member = std::move(*candidate);
      at = member.end;
      // A listed copy of a name wins over unlisted ones, and of two listed ones the one the
      // directory lists last (the other is let go as a second copy); else later copies win:
      // they were written later.
      const auto same = std::find_if(members.begin(), members.end(),
                                     [&](const Salvaged& m) { return SameMember(m, member); });
      if (same != members.end()) {
        const CentralInfo* listedBefore = Listed(same->start);
        const CentralInfo* listedNow = Listed(member.start);
        if (listedBefore && listedNow) {
          const bool keepNow = listedNow->order > listedBefore->order;
          SecondCopy(keepNow ? *same : member);
          if (!keepNow) continue;
        } else if (listedBefore) {
          continue;
        }
        members.erase(same);
      }
      members.push_back(std::move(member));
    }
    return members;
  }

  bool SawEndRecord() const { return NextSignature(kEndSig, 0).has_value(); }

  // A member the sound directory lists that is intact but was not salvaged: carrying on
  // would lose it.
  std::optional<std::string> Uncarried(const std::vector<Salvaged>& members) const {
    std::set<size_t> carried;
    for (const Salvaged& m : members) carried.insert(m.start);
    for (const auto& [offset, info] : listed_) {
      if (carried.count(offset) || secondStarts_.count(offset)) continue;
      if (auto member = TryMember(offset)) return member->name;
    }
    return std::nullopt;
  }
  size_t Dropped() const { return dropped_; }
  // The members a sound directory lists that are dropped as damaged: the diary's, lost.
  const std::vector<std::string>& DroppedListed() const { return droppedListed_; }
  // The listed copies of a name a later-listed copy replaces.
  const std::vector<std::string>& SecondCopies() const { return secondCopies_; }

  const CentralInfo* Central(const std::string& name) const {
    const auto it = central_.find(name);
    return it == central_.end() ? nullptr : &it->second;
  }

 private:
  std::optional<size_t> NextSignature(uint32_t signature, size_t from) const {
    unsigned char sig[4];
    for (int i = 0; i < 4; ++i) sig[i] = static_cast<unsigned char>(signature >> (8 * i));
    if (from >= size_) return std::nullopt;
    const void* hit = memmem(data_ + from, size_ - from, sig, sizeof sig);
    if (!hit) return std::nullopt;
    return size_t(static_cast<const unsigned char*>(hit) - data_);
  }

  void ReadCentralRecords() {
    size_t at = 0;
    while (auto found = NextSignature(kCentralHeaderSig, at)) {
      at = *found + 1;
      Entry entry;
      if (!ParseCentralRecord(data_ + *found, size_ - *found, entry) || entry.name.empty())
        continue;
      central_[entry.name] = InfoOf(entry);
    }
  }

  // When the directory is sound, what it says of each member, by where the member starts.
  void ReadDirectory() {
    Structure structure;
    if (ReadStructure(fd_, size_, structure) != StructureStatus::Ok) return;
    for (size_t i = 0; i < structure.entries.size(); ++i) {
      const Entry& e = structure.entries[i];
      if (e.localHeaderOffset < size_) listed_[size_t(e.localHeaderOffset)] = InfoOf(e, i);
    }
  }

  const CentralInfo* Listed(size_t start) const {
    const auto it = listed_.find(start);
    return it == listed_.end() ? nullptr : &it->second;
  }

  // Where the first listed member after `start` begins; the file's end when none.
  size_t NextListed(size_t start) const {
    const auto it = listed_.upper_bound(start);
    return it == listed_.end() ? size_ : it->first;
  }

  // The descriptor after data that starts at dataStart, found by its recorded compressed
  // size matching the distance to it.
  std::optional<size_t> FindDescriptor(size_t dataStart, size_t& descriptorSize) const {
    for (size_t q = dataStart; q + kDescriptorSize <= size_; ++q) {
      const unsigned char* p = data_ + q;
      if (q + 4 + kDescriptorSize <= size_ && Get32(p) == kDescriptorSig &&
          Get32(p + 8) == q - dataStart) {
        descriptorSize = 4 + kDescriptorSize;
        return q;
      }
      if (Get32(p + 4) == q - dataStart) {
        const size_t after = q + kDescriptorSize;
        if (after == size_ || (after + 4 <= size_ && Get16(data_ + after) == 0x4b50)) {
          descriptorSize = kDescriptorSize;
          return q;
        }
      }
    }
    return std::nullopt;
  }

  std::optional<Salvaged> TryMember(size_t start) const {
    if (start + kLocalHeaderSize > size_) return std::nullopt;
    const unsigned char* h = data_ + start;
    LocalHeader header;
    if (!ParseLocalHeader(h, header)) return std::nullopt;
    Salvaged m;
    m.start = start;
    m.versionNeeded = header.versionNeeded;
    m.flags = header.flags;
    m.method = header.method;
    m.dosTime = header.dosTime;
    m.dosDate = header.dosDate;
    m.crc = header.crc;
    m.compressedSize = header.compressedSize;
    m.originalSize = header.originalSize;
    const size_t dataStart = start + header.dataOffset();
    if (header.nameSize == 0 || dataStart > size_) return std::nullopt;
    m.name.assign(reinterpret_cast<const char*>(h + kLocalHeaderSize), header.nameSize);
    const unsigned char* extra = h + header.extraOffset();
    const bool full = m.compressedSize == kSaturated32 || m.originalSize == kSaturated32;
    if (!ReadLocalZip64(extra, header.extraSize, m) && full) return std::nullopt;
    if (m.method == zipaes::kMethodAes) m.aesField = zipaes::FindField(extra, header.extraSize);
    const CentralInfo* listed = Listed(start);
    const bool encrypted = m.flags & kFlagEncrypted;
    const bool verifiable =
        !encrypted && (m.method == kMethodStored || m.method == kMethodDeflated);
    std::optional<Decoded> decoded;
    size_t descriptorSize = 0;
    if (!(m.flags & kFlagDescriptor)) {
      if (m.compressedSize > size_ - dataStart) return std::nullopt;
      m.end = dataStart + size_t(m.compressedSize);
    } else if (verifiable && m.method == kMethodDeflated) {
      decoded = Decode(data_ + dataStart, size_ - dataStart, m.method, std::nullopt);
      if (!decoded) return std::nullopt;
      if (!ReadDescriptorAt(dataStart + decoded->consumed, dataStart, m, descriptorSize)) {
        // No descriptor survived; a directory record can still vouch for the CRC.
        const CentralInfo* info = Central(m.name);
        if (!info || info->crc != decoded->crc) return std::nullopt;
        m.crc = info->crc;
        m.compressedSize = decoded->consumed;
        m.originalSize = decoded->size;
      }
      m.end = dataStart + size_t(m.compressedSize) + descriptorSize;
    } else if (listed && listed->compressedSize <= size_ - dataStart) {
      // The sound directory knows where the data ends; a descriptor may follow it.
      m.crc = listed->crc;
      m.compressedSize = listed->compressedSize;
      m.originalSize = listed->originalSize;
      m.end = dataStart + size_t(m.compressedSize);
      ReadDescriptorAt(m.end, dataStart, m, descriptorSize);
      m.end += descriptorSize;
    } else {
      const auto at = FindDescriptor(dataStart, descriptorSize);
      if (!at || !ReadDescriptorAt(*at, dataStart, m, descriptorSize)) return std::nullopt;
      m.end = *at + descriptorSize;
    }
    if (encrypted && m.compressedSize < kEncryptionHeaderSize) return std::nullopt;
    // What cannot be checked must at least be possible: no reader would extract more than
    // its data can make.
    if (m.originalSize > MaxInflatedSize(m.compressedSize, m.method, m.flags)) return Drop(m);
    if (verifiable) {
      if (!decoded)
        decoded =
            Decode(data_ + dataStart, size_t(m.compressedSize), m.method, size_t(m.compressedSize));
      if (!decoded || decoded->consumed != m.compressedSize || decoded->crc != m.crc ||
          decoded->size != m.originalSize)
        return Drop(m);
    }
    return m;
  }

  void SecondCopy(const Salvaged& m) {
    run_.Report("  dropping a second copy: " + m.name + "\n");
    secondStarts_.insert(m.start);
    secondCopies_.push_back(m.name);
  }

  std::optional<Salvaged> Drop(const Salvaged& m) const {
    run_.Report("壊れた日記を除きます: " + m.name + "\n");
    ++dropped_;
    if (Listed(m.start) &&
        std::find(droppedListed_.begin(), droppedListed_.end(), m.name) == droppedListed_.end())
      droppedListed_.push_back(m.name);
    return std::nullopt;
  }

  // Takes the CRC and sizes from the descriptor at `at` when its compressed size fits.
  // A member with ZIP64 sizes has them 8 bytes wide in its descriptor too.
  bool ReadDescriptorAt(size_t at, size_t dataStart, Salvaged& m, size_t& descriptorSize) const {
    size_t skip = 0;
    if (at + 4 <= size_ && Get32(data_ + at) == kDescriptorSig) skip = 4;
    const size_t wide = m.zip64 ? 8 : 4;
    const size_t size = 4 + 2 * wide;
    if (at + skip + size > size_) return false;
    const unsigned char* p = data_ + at + skip;
    auto value = [&](size_t offset) { return wide == 8 ? Get64(p + offset) : Get32(p + offset); };
    if (value(4) != at - dataStart) return false;
    m.crc = Get32(p);
    m.compressedSize = value(4);
    m.originalSize = value(4 + wide);
    descriptorSize = skip + size;
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  int fd_;
  const Run& run_;
  std::map<std::string, CentralInfo> central_;
  std::map<size_t, CentralInfo> listed_;
  mutable size_t dropped_ = 0;
  mutable std::vector<std::string> droppedListed_;
  std::set<size_t> secondStarts_;
  std::vector<std::string> secondCopies_;
};

std::string RepairedRecord(const Salvaged& m, const CentralInfo* info, uint64_t offset) {
  RecordFields fields;
  fields.madeBy = info ? info->madeBy : kMadeByDos;
  fields.versionNeeded = m.versionNeeded;
  fields.flags = m.flags;
  fields.method = m.method;
  fields.dosTime = m.dosTime;
  fields.dosDate = m.dosDate;
  fields.crc = m.crc;
  fields.compressedSize = m.compressedSize;
  fields.originalSize = m.originalSize;
  fields.externalAttributes = info ? info->externalAttributes : 0;
  fields.name = m.name;
  fields.extra = m.aesField;
  // Sizes the local header left to ZIP64 go to the directory's ZIP64 field as well.
  fields.zip64 = m.zip64;
  return CentralRecord(fields, offset);
}

int WriteRepaired(const Run& run, const MappedFile& file, const Salvager& salvager,
                  const std::vector<Salvaged>& members) {
  auto failed = [&] {
    const int error = errno;
    run.Report("エラー: " + run.archivePath + " に書き込めません: " + strerror(error) + "\n");
    return run.Fail(ZIP32_ERROR_WRITE, error);
  };
  AtomicFile out;
  if (!out.Open(run.archivePath)) return failed();
  std::string central;
  for (const Salvaged& m : members) {
    const uint64_t offset = out.Written();
    if (!out.Write(file.data() + m.start, m.end - m.start)) return failed();
    central += RepairedRecord(m, salvager.Central(m.name), offset);
    run.Report("修復しました: " + m.name + "\n");
  }
  const uint64_t centralOffset = out.Written();
  const std::string end = EndRecord(members.size(), central.size(), centralOffset);
  if (!out.Write(central.data(), central.size()) || !out.Write(end.data(), end.size()) ||
      !out.Commit()) {
    return failed();
  }
  return 0;
}

}  // namespace

int RunRepair(const Run& run) {
  MappedFile file;
  if (!file.Open(run.archivePath)) {
    const int error = errno;
    run.Report("エラー: " + run.archivePath + " を開けません\n");
    return run.Fail(ZIP32_ERROR_OPEN, error);
  }
  Salvager salvager(file, run);
  const std::vector<Salvaged> members = salvager.Scan();
  // With nothing intact, the damaged file is worth more than an empty archive.
  if (members.empty() && (salvager.Dropped() > 0 || !salvager.SawEndRecord())) {
    run.Report("エラー: " + run.archivePath + " には修復できる日記がありません\n");
    return ZIP32_ERROR_NOT_ZIP;
  }
  // A repair never writes fewer intact members than the archive holds.
  if (const auto lost = salvager.Uncarried(members)) {
    run.Report("エラー: " + *lost + " を移せないため、" + run.archivePath + " はそのままです\n");
    return ZIP32_ERROR_WRITE;
  }
  // What the diary's directory lists and the repair drops is what it loses; with a damaged
  // directory nothing tells the diary's members from dead copies, and the watch is told none.
  std::vector<ZipChange> changes;
  for (const std::string& name : salvager.DroppedListed())
    changes.push_back({name.c_str(), nullptr});
  for (const std::string& name : salvager.SecondCopies())
    changes.push_back({name.c_str(), nullptr});
  run.TellWatch(changes);
  return WriteRepaired(run, file, salvager, members);
}

}  // namespace vel::zip
