/*
 * Appends ZIP records to strings field by field and patches finished ones. A value at or above the
 * plain field's maximum is written there as all ones and its true value goes to a ZIP64 record or
 * extra field; the kSaturated constants set that threshold for sizes, offsets and entry counts
 * alike. EndRecord needs the final place and size of the central directory, because it derives the
 * position of the ZIP64 end record from them.
 */
#include "archive/zip32/Records.h"

#include <algorithm>

namespace vel::zip {

namespace {

using namespace zipfmt;

constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr size_t kPlainOffsetField = 42;
constexpr uint16_t kZip64MadeBy = (3 << 8) | kVersionZip64;  // Unix

uint32_t Plain32(uint64_t value) { return value >= kSaturated32 ? kSaturated32 : uint32_t(value); }

void Overwrite(std::string& record, size_t at, const std::string& bytes) {
  record.replace(at, bytes.size(), bytes);
}

}  // namespace

std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                      std::string_view comment) {
  std::string r;
  // The comparison includes the maximum itself, because all ones in a plain field means "look in
  // ZIP64": 65534 entries still fit, 65535 do not.
  if (entries >= kSaturated16 || centralSize >= kSaturated32 || centralOffset >= kSaturated32) {
    const uint64_t end64At = centralOffset + centralSize;
    Put32(r, kZip64EndSig);
    // The 12 bytes left out are the signature (4) and this size field (8).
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

std::string Zip64SizesField(uint64_t originalSize, uint64_t compressedSize) {
  std::string field;
  Put16(field, kZip64ExtraId);
  Put16(field, 16);
  Put64(field, originalSize);
  Put64(field, compressedSize);
  return field;
}

void SetLocalHeaderOffset(std::string& record, size_t offsetFieldAt, uint64_t offset) {
  std::string bytes;
  // The offset already has its 8-byte place in the ZIP64 field, so it is replaced there and no
  // length changes.
  if (offsetFieldAt != kPlainOffsetField) {
    Put64(bytes, offset);
    Overwrite(record, offsetFieldAt, bytes);
    return;
  }
  Put32(bytes, Plain32(offset));
  Overwrite(record, kPlainOffsetField, bytes);
  if (offset < kSaturated32) return;
  // The offset follows whichever sizes the ZIP64 field already holds.
  const auto* p = reinterpret_cast<const unsigned char*>(record.data());
  const size_t extraStart = kCentralHeaderSize + Get16(p + 28);
  const size_t extraSize = Get16(p + 30);
  size_t insertAt = extraStart + extraSize;
  size_t growBlockAt = 0;
  for (size_t at = extraStart; at + 4 <= extraStart + extraSize; at += 4 + Get16(p + at + 2)) {
    if (Get16(p + at) != kZip64ExtraId) continue;
    // Each size that is all ones in the plain header has 8 bytes in the block, and the offset must
    // follow them: with both present it goes at + 4 + 16.
    const size_t sizes = (Get32(p + 24) == kSaturated32) + (Get32(p + 20) == kSaturated32);
    insertAt = at + 4 + 8 * sizes;
    growBlockAt = at + 2;
    break;
  }
  std::string value;
  if (growBlockAt == 0) {
    Put16(value, kZip64ExtraId);
    Put16(value, 8);
  }
  Put64(value, offset);
  if (growBlockAt != 0) {
    std::string blockSize;
    Put16(blockSize, uint16_t(Get16(p + growBlockAt) + 8));
    Overwrite(record, growBlockAt, blockSize);
  }
  std::string newExtraSize;
  Put16(newExtraSize, uint16_t(extraSize + value.size()));
  Overwrite(record, 30, newExtraSize);
  std::string version;
  Put16(version, std::max<uint16_t>(Get16(p + 6), kVersionZip64));
  Overwrite(record, 6, version);
  // The insertion comes last: the overwrites above keep the record's length, so p and insertAt
  // stay valid until here, while inserting may move the buffer.
  record.insert(insertAt, value);
}

}  // namespace vel::zip
