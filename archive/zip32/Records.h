#pragma once
// Records the writing library builds the same way for every command.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/unzip32/ZipFormat.h"

namespace vel::zip {

// The largest values a plain (not ZIP64) archive can record.
inline constexpr uint64_t kMaxPlainOffset = 0xFFFFFFFF;
inline constexpr size_t kMaxPlainEntries = 0xFFFF;

inline std::string EndRecord(size_t entries, uint64_t centralSize, uint64_t centralOffset,
                             std::string_view comment = {}) {
  using namespace zipfmt;
  std::string r;
  Put32(r, kEndSig);
  Put16(r, 0);
  Put16(r, 0);
  Put16(r, uint16_t(entries));
  Put16(r, uint16_t(entries));
  Put32(r, uint32_t(centralSize));
  Put32(r, uint32_t(centralOffset));
  Put16(r, uint16_t(comment.size()));
  r += comment;
  return r;
}

}  // namespace vel::zip
