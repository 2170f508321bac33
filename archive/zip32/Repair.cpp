// Repair: rebuild an archive from whatever of it is intact. The file is scanned for local
// headers, ignoring its central directory (which is often what got cut off); each member
// whose data checks out is copied byte for byte into a new archive with a fresh directory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/unzip32/AesFormat.h"
#include "archive/unzip32/ZipFormat.h"
#include "archive/zip32/AtomicFile.h"
#include "archive/zip32/Records.h"
#include "archive/zip32/Run.h"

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
  uint32_t crc = 0, compressedSize = 0, originalSize = 0;
  std::string aesField;  // readers look for an AES member's field in its central record too
};

// What a central directory record, where one survived, still tells about a member.
struct CentralInfo {
  uint16_t madeBy = kMadeByDos;
  uint32_t externalAttributes = 0;
  uint32_t crc = 0;
};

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
      : data_(file.data()), size_(file.size()), run_(run) {}

  std::vector<Salvaged> Scan() {
    ReadCentralRecords();
    std::vector<Salvaged> members;
    size_t at = 0;
    while (auto found = NextSignature(kLocalHeaderSig, at)) {
      if (auto member = TryMember(*found)) {
        // Later copies of a name win: they were written later.
        std::erase_if(members, [&](const Salvaged& m) { return m.name == member->name; });
        at = member->end;
        members.push_back(std::move(*member));
      } else {
        at = *found + 1;
      }
    }
    return members;
  }

  bool SawEndRecord() const { return NextSignature(kEndSig, 0).has_value(); }
  size_t Dropped() const { return dropped_; }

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
      const unsigned char* p = data_ + *found;
      if (*found + kCentralHeaderSize > size_) break;
      const size_t nameSize = Get16(p + 28);
      if (nameSize == 0 || *found + kCentralHeaderSize + nameSize > size_) continue;
      CentralInfo info;
      info.madeBy = Get16(p + 4);
      info.crc = Get32(p + 16);
      info.externalAttributes = Get32(p + 38);
      central_[std::string(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameSize)] = info;
    }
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
    Salvaged m;
    m.start = start;
    m.versionNeeded = Get16(h + 4);
    m.flags = Get16(h + 6);
    m.method = Get16(h + 8);
    m.dosTime = Get16(h + 10);
    m.dosDate = Get16(h + 12);
    m.crc = Get32(h + 14);
    m.compressedSize = Get32(h + 18);
    m.originalSize = Get32(h + 22);
    const size_t nameSize = Get16(h + 26), extraSize = Get16(h + 28);
    const size_t dataStart = start + kLocalHeaderSize + nameSize + extraSize;
    if (nameSize == 0 || dataStart > size_) return std::nullopt;
    m.name.assign(reinterpret_cast<const char*>(h + kLocalHeaderSize), nameSize);
    if (m.method == zipaes::kMethodAes)
      m.aesField = zipaes::FindField(h + kLocalHeaderSize + nameSize, extraSize);
    const bool encrypted = m.flags & kFlagEncrypted;
    const bool verifiable =
        !encrypted && (m.method == kMethodStored || m.method == kMethodDeflated);
    std::optional<Decoded> decoded;
    size_t descriptorSize = 0;
    if (!(m.flags & kFlagDescriptor)) {
      if (m.compressedSize == 0xFFFFFFFF || m.compressedSize > size_ - dataStart)
        return std::nullopt;
      m.end = dataStart + m.compressedSize;
    } else if (verifiable && m.method == kMethodDeflated) {
      decoded = Decode(data_ + dataStart, size_ - dataStart, m.method, std::nullopt);
      if (!decoded) return std::nullopt;
      if (!ReadDescriptorAt(dataStart + decoded->consumed, dataStart, m, descriptorSize)) {
        // No descriptor survived; a directory record can still vouch for the CRC.
        const CentralInfo* info = Central(m.name);
        if (!info || info->crc != decoded->crc) return std::nullopt;
        m.crc = info->crc;
        m.compressedSize = uint32_t(decoded->consumed);
        m.originalSize = uint32_t(decoded->size);
      }
      m.end = dataStart + m.compressedSize + descriptorSize;
    } else {
      const auto at = FindDescriptor(dataStart, descriptorSize);
      if (!at || !ReadDescriptorAt(*at, dataStart, m, descriptorSize)) return std::nullopt;
      m.end = *at + descriptorSize;
    }
    if (encrypted && m.compressedSize < kEncryptionHeaderSize) return std::nullopt;
    if (verifiable) {
      if (!decoded)
        decoded = Decode(data_ + dataStart, m.compressedSize, m.method, m.compressedSize);
      if (!decoded || decoded->consumed != m.compressedSize || decoded->crc != m.crc ||
          decoded->size != m.originalSize) {
        run_.Report("  dropping damaged member: " + m.name + "\n");
        ++dropped_;
        return std::nullopt;
      }
    }
    return m;
  }

  // Takes the CRC and sizes from the descriptor at `at` when its compressed size fits.
  bool ReadDescriptorAt(size_t at, size_t dataStart, Salvaged& m, size_t& descriptorSize) const {
    size_t skip = 0;
    if (at + 4 <= size_ && Get32(data_ + at) == kDescriptorSig) skip = 4;
    if (at + skip + kDescriptorSize > size_) return false;
    const unsigned char* p = data_ + at + skip;
    if (Get32(p + 4) != at - dataStart) return false;
    m.crc = Get32(p);
    m.compressedSize = Get32(p + 4);
    m.originalSize = Get32(p + 8);
    descriptorSize = skip + kDescriptorSize;
    return true;
  }

  const unsigned char* data_;
  size_t size_;
  const Run& run_;
  std::map<std::string, CentralInfo> central_;
  mutable size_t dropped_ = 0;
};

std::string CentralRecord(const Salvaged& m, const CentralInfo* info, uint32_t offset) {
  std::string r;
  Put32(r, kCentralHeaderSig);
  Put16(r, info ? info->madeBy : kMadeByDos);
  Put16(r, m.versionNeeded);
  Put16(r, m.flags);
  Put16(r, m.method);
  Put16(r, m.dosTime);
  Put16(r, m.dosDate);
  Put32(r, m.crc);
  Put32(r, m.compressedSize);
  Put32(r, m.originalSize);
  Put16(r, uint16_t(m.name.size()));
  Put16(r, uint16_t(m.aesField.size()));
  Put16(r, 0);  // comment
  Put16(r, 0);  // disk
  Put16(r, 0);  // internal attributes
  Put32(r, info ? info->externalAttributes : 0);
  Put32(r, offset);
  r += m.name;
  r += m.aesField;
  return r;
}

int WriteRepaired(const Run& run, const MappedFile& file, const Salvager& salvager,
                  const std::vector<Salvaged>& members) {
  AtomicFile out;
  if (!out.Open(run.archivePath)) return ZIP32_ERROR_WRITE;
  std::string central;
  for (const Salvaged& m : members) {
    const uint64_t offset = out.Written();
    if (offset > kMaxPlainOffset)
      return ZIP32_ERROR_WRITE;  // past what a plain archive can address
    if (!out.Write(file.data() + m.start, m.end - m.start)) return ZIP32_ERROR_WRITE;
    central += CentralRecord(m, salvager.Central(m.name), uint32_t(offset));
    run.Report("  salvaged: " + m.name + "\n");
  }
  const uint64_t centralOffset = out.Written();
  if (members.size() > kMaxPlainEntries || centralOffset > kMaxPlainOffset)
    return ZIP32_ERROR_WRITE;
  const std::string end = EndRecord(members.size(), central.size(), centralOffset);
  if (!out.Write(central.data(), central.size()) || !out.Write(end.data(), end.size()) ||
      !out.Commit()) {
    return ZIP32_ERROR_WRITE;
  }
  return 0;
}

}  // namespace

int RunRepair(const Run& run) {
  MappedFile file;
  if (!file.Open(run.archivePath)) {
    run.Report("zip error: cannot open " + run.archivePath + "\n");
    return ZIP32_ERROR_OPEN;
  }
  Salvager salvager(file, run);
  const std::vector<Salvaged> members = salvager.Scan();
  // With nothing intact, the damaged file is worth more than an empty archive.
  if (members.empty() && (salvager.Dropped() > 0 || !salvager.SawEndRecord())) {
    run.Report("zip error: nothing to salvage in " + run.archivePath + "\n");
    return ZIP32_ERROR_NOT_ZIP;
  }
  return WriteRepaired(run, file, salvager, members);
}

}  // namespace vel::zip
