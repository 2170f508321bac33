#include "archive/zipformat/ZipStructure.h"

#include <algorithm>
#include <optional>

namespace vel::zipfmt {

namespace {

constexpr uint32_t kSignatureRecordSig = 0x05054b50;  // may follow the last central record

struct EndValues {
  uint64_t entries = 0;
  uint64_t centralSize = 0;
  uint64_t centralOffset = 0;
};

// Most archives end in an end record with a short comment or none.
constexpr uint64_t kShortTail = 1024;

// End records whose comment reaches exactly the end of the file, tried from the end backwards:
// a comment may hold an end signature, a whole ZIP even. A file whose every such record reads
// as damaged has had a bad record appended, or a ZIP kept inside its comment; only a few are
// tried, so that a comment full of signatures costs little.
constexpr size_t kMaxEndCandidates = 8;

// The tail of a file, read once per span.
struct Tail {
  std::string bytes;
  uint64_t start = 0;
  const unsigned char* at(uint64_t fileOffset) const {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + (fileOffset - start);
  }
};

// Where an end record may stand in the tail, from the end backwards: with exact, those whose
// comment reaches exactly the end of the file; else those whose comment merely fits.
std::vector<uint64_t> EndRecordsIn(const Tail& tail, bool exact) {
  std::vector<uint64_t> found;
  const size_t size = tail.bytes.size();
  if (size < kEndSize) return found;
  const auto* t = reinterpret_cast<const unsigned char*>(tail.bytes.data());
  for (size_t i = size - kEndSize + 1; i-- > 0;) {
    if (Get32(t + i) != kEndSig) continue;
    const size_t reach = i + kEndSize + Get16(t + i + 20);
    if (exact ? reach == size : reach <= size) found.push_back(tail.start + i);
  }
  return found;
}

bool ReadTail(int fd, uint64_t fileSize, uint64_t span, Tail& tail) {
  const uint64_t size = std::min<uint64_t>(fileSize, span);
  tail.bytes.assign(size, '\0');
  tail.start = fileSize - size;
  return ReadAt(fd, tail.bytes.data(), size, tail.start);
}

// The ZIP64 end record the locator in front of the end record points to. Its stored offset
// is short by any bytes in front of the archive; then it sits right before the locator.
std::optional<uint64_t> FindZip64End(int fd, uint64_t endAt,
                                     unsigned char (&end64)[kZip64EndSize]) {
  unsigned char locator[kZip64LocatorSize];
  if (endAt < kZip64LocatorSize + kZip64EndSize ||
      !ReadAt(fd, locator, sizeof locator, endAt - kZip64LocatorSize) ||
      Get32(locator) != kZip64LocatorSig)
    return std::nullopt;
  const uint64_t limit = endAt - kZip64LocatorSize;
  for (const uint64_t at : {Get64(locator + 8), limit - kZip64EndSize}) {
    if (at <= limit - kZip64EndSize && ReadAt(fd, end64, kZip64EndSize, at) &&
        Get32(end64) == kZip64EndSig)
      return at;
  }
  return std::nullopt;
}

// A plain field that is full defers to its ZIP64 value; one that is not must agree with it.
bool Merge(uint64_t plain, uint64_t saturated, uint64_t wide, uint64_t& out) {
  if (plain == saturated) {
    out = wide;
    return true;
  }
  out = plain;
  return plain == wide;
}

// Bytes in front of an archive that start with a named member are no stub: they hold members
// this directory leaves out (an end record appended to an archive, two archives joined).
bool MembersInFront(int fd) {
  LocalHeader header;
  return ReadLocalHeader(fd, 0, header) && header.nameSize > 0;
}

// Whether two entries' names are equal but for ASCII case. Hashes first: a decade's names are
// compared without folding a copy of each.
bool HasFoldedTwins(const std::vector<Entry>& entries) {
  std::vector<std::pair<uint64_t, size_t>> hashes;
  hashes.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    hashes.emplace_back(FoldedNameHash(entries[i].name, entries[i].utf8()), i);
  std::sort(hashes.begin(), hashes.end());
  for (size_t i = 1; i < hashes.size(); ++i) {
    if (hashes[i].first != hashes[i - 1].first) continue;
    const Entry& a = entries[hashes[i - 1].second];
    const Entry& b = entries[hashes[i].second];
    if (FoldsTo(b.name, b.utf8(), FoldName(a.name, a.utf8()))) return true;
  }
  return false;
}

}  // namespace

bool Entry::utf8() const { return flags & kFlagUtf8; }

bool Entry::regularFile() const {
  constexpr uint8_t kHostUnix = 3, kHostMac = 19;
  constexpr uint32_t kDosFolder = 0x10;
  constexpr uint32_t kTypeBits = 0170000, kRegular = 0100000;
  if (name.ends_with('/') || (externalAttributes & kDosFolder)) return false;
  const uint8_t host = uint8_t(madeBy >> 8);
  if (host != kHostUnix && host != kHostMac) return true;
  const uint32_t type = (externalAttributes >> 16) & kTypeBits;
  return type == 0 || type == kRegular;
}

bool ParseCentralRecord(const unsigned char* p, size_t available, Entry& e) {
  if (available < kCentralHeaderSize || Get32(p) != kCentralHeaderSig) return false;
  const size_t nameSize = Get16(p + central::kNameSize);
  const size_t extraSize = Get16(p + central::kExtraSize);
  const size_t commentSize = Get16(p + central::kCommentSize);
  e.recordSize = kCentralHeaderSize + nameSize + extraSize + commentSize;
  if (e.recordSize > available) return false;
  e.madeBy = Get16(p + central::kMadeBy);
  e.versionNeeded = Get16(p + central::kVersionNeeded);
  e.flags = Get16(p + central::kFlags);
  e.method = Get16(p + central::kMethod);
  e.dosTime = Get16(p + central::kTime);
  e.dosDate = Get16(p + central::kDate);
  e.crc = Get32(p + central::kCrc);
  e.compressedSize = Get32(p + central::kCompressedSize);
  e.originalSize = Get32(p + central::kOriginalSize);
  e.externalAttributes = Get32(p + central::kExternalAttributes);
  e.localHeaderOffset = Get32(p + central::kLocalHeaderOffset);
  e.offsetFieldAt = central::kLocalHeaderOffset;
  e.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), nameSize);
  const bool fullOriginal = e.originalSize == kSaturated32;
  const bool fullCompressed = e.compressedSize == kSaturated32;
  const bool fullOffset = e.localHeaderOffset == kSaturated32;
  if (!fullOriginal && !fullCompressed && !fullOffset) return true;
  // Full fields without their ZIP64 values make the record unsound.
  const size_t extraStart = kCentralHeaderSize + nameSize;
  ExtraBlock block;
  if (FindExtraBlock(p + extraStart, extraSize, kZip64ExtraId, block) != ExtraWalk::Found)
    return false;
  size_t field = extraStart + block.at;
  const size_t blockEnd = field + block.size;
  auto take = [&](bool full, uint64_t& value, size_t* where = nullptr) {
    if (!full) return true;
    if (field + 8 > blockEnd) return false;
    if (where) *where = field;
    value = Get64(p + field);
    field += 8;
    return true;
  };
  return take(fullOriginal, e.originalSize) && take(fullCompressed, e.compressedSize) &&
         take(fullOffset, e.localHeaderOffset, &e.offsetFieldAt);
}

namespace {

// The structure an end record at endAt (within tail) describes.
StructureStatus ReadStructureAt(int fd, uint64_t fileSize, const Tail& tail, uint64_t endAt,
                                Structure& out) {
  out = Structure{};
  out.fileSize = fileSize;
  const unsigned char* e = tail.at(endAt);
  out.endAt = endAt;
  out.comment.assign(reinterpret_cast<const char*>(e + kEndSize), Get16(e + 20));
  const uint16_t disk = Get16(e + 4), centralDisk = Get16(e + 6), diskEntries = Get16(e + 8);
  EndValues end{Get16(e + 10), Get32(e + 12), Get32(e + 16)};
  const bool full = end.entries == kSaturated16 || end.centralSize == kSaturated32 ||
                    end.centralOffset == kSaturated32;
  uint64_t centralEnd = out.endAt;
  unsigned char end64[kZip64EndSize];
  if (const auto at64 = FindZip64End(fd, out.endAt, end64)) {
    // Full disk fields, too, defer to the ZIP64 record; spanned archives are not ours to read.
    uint64_t ignored = 0;
    if (Get32(end64 + 16) != 0 || Get32(end64 + 20) != 0 ||
        Get64(end64 + 24) != Get64(end64 + 32) || !Merge(disk, kSaturated16, 0, ignored) ||
        !Merge(centralDisk, kSaturated16, 0, ignored) ||
        !Merge(diskEntries, kSaturated16, Get64(end64 + 24), ignored))
      return StructureStatus::NotArchive;
    if (!Merge(end.entries, kSaturated16, Get64(end64 + 32), end.entries) ||
        !Merge(end.centralSize, kSaturated32, Get64(end64 + 40), end.centralSize) ||
        !Merge(end.centralOffset, kSaturated32, Get64(end64 + 48), end.centralOffset))
      return StructureStatus::Damaged;
    out.zip64End = true;
    centralEnd = *at64;
  } else if (disk != 0 || centralDisk != 0 || diskEntries != end.entries) {
    return StructureStatus::NotArchive;
  } else if (full) {
    return StructureStatus::Damaged;
  }
  // Bytes in front of the archive (a stub, or garbage) shift every stored offset.
  if (end.centralSize > centralEnd || centralEnd - end.centralSize < end.centralOffset ||
      end.entries > end.centralSize / kCentralHeaderSize)
    return StructureStatus::Damaged;
  out.centralSize = end.centralSize;
  out.centralStart = centralEnd - end.centralSize;
  out.leading = out.centralStart - end.centralOffset;
  if (out.leading > 0 && MembersInFront(fd)) return StructureStatus::Damaged;
  out.central.assign(end.centralSize, '\0');
  if (!ReadAt(fd, out.central.data(), out.central.size(), out.centralStart))
    return StructureStatus::ReadFailed;
  const auto* c = reinterpret_cast<const unsigned char*>(out.central.data());
  out.entries.reserve(end.entries);
  size_t at = 0;
  for (uint64_t n = 0; n < end.entries; ++n) {
    Entry entry;
    if (!ParseCentralRecord(c + at, out.central.size() - at, entry))
      return StructureStatus::Damaged;
    entry.recordAt = at;
    // An offset past the file stays past it, whatever the shift.
    entry.localHeaderOffset = entry.localHeaderOffset > fileSize
                                  ? fileSize
                                  : std::min(entry.localHeaderOffset + out.leading, fileSize);
    at += entry.recordSize;
    out.entries.push_back(std::move(entry));
  }
  // The records fill the directory exactly; only a signature record may follow them.
  const size_t rest = out.central.size() - at;
  if (rest != 0 &&
      !(rest >= 6 && Get32(c + at) == kSignatureRecordSig && rest == 6 + size_t(Get16(c + at + 4))))
    return StructureStatus::Damaged;
  out.duplicateNames = HasFoldedTwins(out.entries);
  return StructureStatus::Ok;
}

}  // namespace

StructureStatus ReadStructure(int fd, uint64_t fileSize, Structure& out) {
  out = Structure{};
  out.fileSize = fileSize;
  Tail tail;
  std::vector<uint64_t> tried;
  std::optional<StructureStatus> first;
  for (const uint64_t span : {kShortTail, kEndSize + kMaxCommentSize}) {
    if (!ReadTail(fd, fileSize, span, tail)) return StructureStatus::NotArchive;
    for (const uint64_t endAt : EndRecordsIn(tail, true)) {
      if (tried.size() == kMaxEndCandidates) break;
      if (std::find(tried.begin(), tried.end(), endAt) != tried.end()) continue;
      tried.push_back(endAt);
      const StructureStatus status = ReadStructureAt(fd, fileSize, tail, endAt, out);
      if (status == StructureStatus::Ok || status == StructureStatus::ReadFailed) return status;
      if (!first) first = status;
    }
    if (tail.start == 0) break;
  }
  if (first) {
    // The first record tried decides what is reported.
    ReadStructureAt(fd, fileSize, tail, tried.front(), out);
    return *first;
  }
  // Bytes after the last end record: the last whose comment fits.
  const std::vector<uint64_t> fitting = EndRecordsIn(tail, false);
  if (fitting.empty()) return StructureStatus::NotArchive;
  return ReadStructureAt(fd, fileSize, tail, fitting.front(), out);
}

}  // namespace vel::zipfmt
