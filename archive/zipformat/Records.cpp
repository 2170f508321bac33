/*
 * Builds the byte strings of ZIP headers: a member's local header and central record, and the
 * records that close an archive. Both member records take their common run of fields from
 * SharedPart, so the two cannot disagree on sizes, version or ZIP64 use. A value that reaches a
 * plain field's saturated limit is stored there as all ones and in full in a ZIP64 structure. A
 * central record gets its offset last, because that step may lengthen the finished record.
 */
#include "archive/zipformat/Records.h"

#include <algorithm>

namespace vel::zipfmt {

namespace {

constexpr uint16_t kZip64MadeBy = (3 << 8) | kVersionZip64;  // Unix

// 0xFFFFFFFF itself counts as too large, since a reader takes that value as a deferral to ZIP64.
uint32_t Plain32(uint64_t value) { return value >= kSaturated32 ? kSaturated32 : uint32_t(value); }

void Overwrite(std::string& record, size_t at, const std::string& bytes) {
  record.replace(at, bytes.size(), bytes);
}

// Original size comes first, then compressed: readers take the values by position, as
// ParseCentralRecord does. 16 counts the two values without the 4-byte block header.
std::string Zip64SizesField(uint64_t originalSize, uint64_t compressedSize) {
  std::string field;
  Put16(field, kZip64ExtraId);
  Put16(field, 16);
  Put64(field, originalSize);
  Put64(field, compressedSize);
  return field;
}

// The fields local header and central record share, from "version needed" to the extra
// field's size, and the extra field itself.
struct Shared {
  std::string fields;
  std::string extra;
};

Shared SharedPart(const RecordFields& f) {
  // One large size moves both: with 5 GiB original and 10 bytes compressed, both plain fields are
  // saturated and both values go to the extra field.
  const bool zip64 = f.zip64 || NeedsZip64Sizes(f.originalSize, f.compressedSize);
  Shared s;
  s.extra = zip64 ? Zip64SizesField(f.originalSize, f.compressedSize) : std::string();
  s.extra += f.extra;
  Put16(s.fields, zip64 ? std::max(kVersionZip64, f.versionNeeded) : f.versionNeeded);
  Put16(s.fields, f.flags);
  Put16(s.fields, f.method);
  Put16(s.fields, f.dosTime);
  Put16(s.fields, f.dosDate);
  Put32(s.fields, f.crc);
  Put32(s.fields, zip64 ? kSaturated32 : uint32_t(f.compressedSize));
  Put32(s.fields, zip64 ? kSaturated32 : uint32_t(f.originalSize));
  Put16(s.fields, uint16_t(f.name.size()));
  Put16(s.fields, uint16_t(s.extra.size()));
  return s;
}

}  // namespace

void DosDateTime(std::time_t when, uint16_t& dosTime, uint16_t& dosDate) {
  std::tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) {  // DOS dates start in 1980
    dosTime = 0;
    dosDate = (1 << 5) | 1;
    return;
  }
  // Seconds are kept in steps of two: 13:45:31 gives 26624 + 1440 + 15 = 0x6DAF, which reads back
  // as 13:45:30.
  dosTime = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dosDate = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

std::string LocalHeaderRecord(const RecordFields& fields) {
  const Shared shared = SharedPart(fields);
  std::string r;
  Put32(r, kLocalHeaderSig);
  r += shared.fields;
  r += fields.name;
  r += shared.extra;
  return r;
}

std::string CentralRecord(const RecordFields& fields, uint64_t offset) {
  const Shared shared = SharedPart(fields);
  std::string r;
  Put32(r, kCentralHeaderSig);
  Put16(r, fields.madeBy);
  r += shared.fields;
  Put16(r, 0);  // comment
  Put16(r, 0);  // disk
  Put16(r, 0);  // internal attributes
  Put32(r, fields.externalAttributes);
  Put32(r, 0);  // the offset, set below
  r += fields.name;
  r += shared.extra;
  // Name and extra field must already be in place, as this call finds the extra area through their
  // stored sizes and may insert into it.
  SetLocalHeaderOffset(r, central::kLocalHeaderOffset, offset);
  return r;
}

std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                      std::string_view comment) {
  std::string r;
  if (entries >= kSaturated16 || centralSize >= kSaturated32 || centralOffset >= kSaturated32) {
    // The ZIP64 end record is taken to follow the central directory directly, so the directory's
    // end is the position the locator stores.
    const uint64_t end64At = centralOffset + centralSize;
    Put32(r, kZip64EndSig);
    Put64(r, kZip64EndSize - 12);  // the record's size after this field
    Put16(r, kZip64MadeBy);
    Put16(r, kVersionZip64);
    Put32(r, 0);  // this disk
    Put32(r, 0);  // the disk the directory starts on
    Put64(r, entries);
    Put64(r, entries);
    Put64(r, centralSize);
    Put64(r, centralOffset);
    Put32(r, kZip64LocatorSig);
    Put32(r, 0);  // the disk of the ZIP64 end record
    Put64(r, end64At);
    Put32(r, 1);  // disks in all
  }
  Put32(r, kEndSig);
  Put16(r, 0);
  Put16(r, 0);
  const uint16_t plainEntries = entries >= kSaturated16 ? kSaturated16 : uint16_t(entries);
  Put16(r, plainEntries);
  Put16(r, plainEntries);
  Put32(r, Plain32(centralSize));
  Put32(r, Plain32(centralOffset));
  Put16(r, uint16_t(comment.size()));
  r += comment;
  return r;
}

bool NeedsZip64Sizes(uint64_t originalSize, uint64_t compressedSize) {
  return originalSize >= kSaturated32 || compressedSize >= kSaturated32;
}

void SetLocalHeaderOffset(std::string& record, size_t offsetFieldAt, uint64_t offset) {
  std::string bytes;
  // A field inside the ZIP64 block is already 8 bytes wide, so it is replaced in place for a small
  // offset too and the record keeps its length.
  if (offsetFieldAt != central::kLocalHeaderOffset) {
    Put64(bytes, offset);
    Overwrite(record, offsetFieldAt, bytes);
    return;
  }
  Put32(bytes, Plain32(offset));
  Overwrite(record, central::kLocalHeaderOffset, bytes);
  if (offset < kSaturated32) return;
  // The offset follows whichever sizes the ZIP64 field already holds. An extra area that does
  // not walk cleanly gets a ZIP64 field of its own at its end.
  const auto* p = reinterpret_cast<const unsigned char*>(record.data());
  const size_t extraStart = kCentralHeaderSize + Get16(p + central::kNameSize);
  const size_t extraSize = Get16(p + central::kExtraSize);
  ExtraBlock block;
  const bool grow =
      FindExtraBlock(p + extraStart, extraSize, kZip64ExtraId, block) == ExtraWalk::Found;
  size_t insertAt = extraStart + extraSize;
  std::string value;
  if (grow) {
    // Only sizes whose plain fields are full have a value in the block. With a 5-byte name, the
    // block first in the extra area and both sizes full, the offset goes in at 51 + 4 + 16 = 71.
    const size_t sizes = (Get32(p + central::kOriginalSize) == kSaturated32) +
                         (Get32(p + central::kCompressedSize) == kSaturated32);
    insertAt = extraStart + block.at + 8 * sizes;
    std::string blockSize;
    Put16(blockSize, uint16_t(block.size + 8));
    // The block's length field is the two bytes just before its data.
    Overwrite(record, extraStart + block.at - 2, blockSize);
  } else {
    Put16(value, kZip64ExtraId);
    Put16(value, 8);
  }
  Put64(value, offset);
  std::string newExtraSize;
  Put16(newExtraSize, uint16_t(extraSize + value.size()));
  Overwrite(record, central::kExtraSize, newExtraSize);
  std::string version;
  Put16(version, std::max<uint16_t>(Get16(p + central::kVersionNeeded), kVersionZip64));
  Overwrite(record, central::kVersionNeeded, version);
  // The insertion comes last: it shifts all that follows, a record comment included, and may move
  // the buffer p points into.
  record.insert(insertAt, value);
}

}  // namespace vel::zipfmt
