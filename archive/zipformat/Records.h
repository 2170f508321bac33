#pragma once
// The records the writing library builds, the same way for every command. ZIP64 records are
// written only where a value passes what the plain records hold, so that small archives stay
// readable by every tool.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "archive/zipformat/ZipFormat.h"

namespace vel::zipfmt {

inline constexpr uint16_t kMadeByUnix = (3 << 8) | 20;  // Unix attributes, version 2.0
inline constexpr uint16_t kVersionStored = 10;

// A time in the DOS form the records hold, local time; 1980/01/01 for anything earlier.
void DosDateTime(std::time_t when, uint16_t& dosTime, uint16_t& dosDate);

// What a member's local header and central record say of it.
struct RecordFields {
  uint16_t madeBy = 0;  // central record only
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t originalSize = 0;
  uint32_t externalAttributes = 0;  // central record only
  std::string_view name;
  std::string_view extra;  // besides the ZIP64 sizes, which the records add themselves
  bool zip64 = false;      // give the sizes a ZIP64 field even where they would fit
};

// The local header; its sizes go to a ZIP64 field when they pass the plain fields.
std::string LocalHeaderRecord(const RecordFields& fields);
// The central record, its local header at offset (stored as SetLocalHeaderOffset does).
std::string CentralRecord(const RecordFields& fields, uint64_t offset);

// The end of the archive after a central directory: the ZIP64 end record and its locator when
// needed, then the plain end record.
std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                      std::string_view comment = {});

// Whether a member of these sizes needs its sizes in a ZIP64 extra field.
bool NeedsZip64Sizes(uint64_t originalSize, uint64_t compressedSize);

// Gives a central record the offset of its local header, stored where offsetFieldAt says (the
// plain field, or within the ZIP64 extra field); past the plain limit it moves into the ZIP64
// extra field, which is added when missing.
void SetLocalHeaderOffset(std::string& record, size_t offsetFieldAt, uint64_t offset);

}  // namespace vel::zipfmt
