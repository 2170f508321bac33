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

// The last end record whose comment fits in the file. The search runs back from the end, so a
// short read finds the same record the whole span would; only a long comment needs the span.
std::optional<uint64_t> FindEndRecord(int fd, uint64_t fileSize, std::string& tail,
                                      uint64_t& tailStart) {
  if (fileSize < kEndSize) return std::nullopt;
  for (const uint64_t span : {kShortTail, kEndSize + kMaxCommentSize}) {
    const uint64_t tailSize = std::min<uint64_t>(fileSize, span);
    tail.assign(tailSize, '\0');
    tailStart = fileSize - tailSize;
    if (!ReadAt(fd, tail.data(), tailSize, tailStart)) return std::nullopt;
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
      if (Get32(t + i) == kEndSig && i + kEndSize + Get16(t + i + 20) <= tailSize) return i;
    }
    if (tailSize == fileSize) break;
  }
  return std::nullopt;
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

}  // namespace

bool Entry::utf8() const { return flags & kFlagUtf8; }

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

StructureStatus ReadStructure(int fd, uint64_t fileSize, Structure& out) {
  out = Structure{};
  out.fileSize = fileSize;
  std::string tail;
  uint64_t tailStart = 0;
  const auto endIndex = FindEndRecord(fd, fileSize, tail, tailStart);
  if (!endIndex) return StructureStatus::NotArchive;
  const auto* e = reinterpret_cast<const unsigned char*>(tail.data()) + *endIndex;
  out.endAt = tailStart + *endIndex;
  out.comment.assign(tail, *endIndex + kEndSize, Get16(e + 20));
  // Spanned archives are not ours to read.
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10))
    return StructureStatus::NotArchive;
  EndValues end{Get16(e + 10), Get32(e + 12), Get32(e + 16)};
  const bool full = end.entries == kSaturated16 || end.centralSize == kSaturated32 ||
                    end.centralOffset == kSaturated32;
  uint64_t centralEnd = out.endAt;
  unsigned char end64[kZip64EndSize];
  if (const auto at64 = FindZip64End(fd, out.endAt, end64)) {
    if (Get32(end64 + 16) != 0 || Get32(end64 + 20) != 0 || Get64(end64 + 24) != Get64(end64 + 32))
      return StructureStatus::NotArchive;
    if (!Merge(end.entries, kSaturated16, Get64(end64 + 32), end.entries) ||
        !Merge(end.centralSize, kSaturated32, Get64(end64 + 40), end.centralSize) ||
        !Merge(end.centralOffset, kSaturated32, Get64(end64 + 48), end.centralOffset))
      return StructureStatus::Damaged;
    out.zip64End = true;
    centralEnd = *at64;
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
  return StructureStatus::Ok;
}

}  // namespace vel::zipfmt
