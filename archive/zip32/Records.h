#pragma once
// Records the writing library builds the same way for every command. ZIP64 records are written
// only where a value passes what the plain records hold, so that small archives stay readable
// by every tool.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/unzip32/ZipFormat.h"

namespace vel::zip {

inline constexpr uint16_t kVersionZip64 = 45;

// The end of the archive after a central directory: the ZIP64 end record and its locator when
// needed, then the plain end record.
std::string EndRecord(uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                      std::string_view comment = {});

// Whether a member of these sizes needs its sizes in a ZIP64 extra field.
bool NeedsZip64Sizes(uint64_t originalSize, uint64_t compressedSize);
// That field (both sizes, as a local header must carry them).
std::string Zip64SizesField(uint64_t originalSize, uint64_t compressedSize);

// Gives a central record the offset of its local header, stored where offsetFieldAt says (the
// plain field, or within the ZIP64 extra field); past the plain limit it moves into the ZIP64
// extra field, which is added when missing.
void SetLocalHeaderOffset(std::string& record, size_t offsetFieldAt, uint64_t offset);

}  // namespace vel::zip
