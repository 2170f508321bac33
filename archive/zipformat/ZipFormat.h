#pragma once
// Byte-level facts of the ZIP format shared by the reading and the writing library:
// record signatures, sizes and field offsets, the local header, the extra-field walk,
// little-endian access, the traditional cipher, and member-name matching as the archive tools
// on the original platform did it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Secret.h"

namespace vel::zipfmt {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kDescriptorSig = 0x08074b50;

inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64LocatorSize = 20;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kMaxCommentSize = 0xFFFF;
inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint32_t kSaturated32 = 0xFFFFFFFF;  // a plain field that defers to ZIP64
inline constexpr uint16_t kSaturated16 = 0xFFFF;
inline constexpr uint16_t kVersionZip64 = 45;

// Where the fields of a local header lie.
namespace local {
inline constexpr size_t kVersionNeeded = 4;
inline constexpr size_t kFlags = 6;
inline constexpr size_t kMethod = 8;
inline constexpr size_t kTime = 10;
inline constexpr size_t kDate = 12;
inline constexpr size_t kCrc = 14;
inline constexpr size_t kCompressedSize = 18;
inline constexpr size_t kOriginalSize = 22;
inline constexpr size_t kNameSize = 26;
inline constexpr size_t kExtraSize = 28;
}  // namespace local

// Where the fields of a central directory record lie.
namespace central {
inline constexpr size_t kMadeBy = 4;
inline constexpr size_t kVersionNeeded = 6;
inline constexpr size_t kFlags = 8;
inline constexpr size_t kMethod = 10;
inline constexpr size_t kTime = 12;
inline constexpr size_t kDate = 14;
inline constexpr size_t kCrc = 16;
inline constexpr size_t kCompressedSize = 20;
inline constexpr size_t kOriginalSize = 24;
inline constexpr size_t kNameSize = 28;
inline constexpr size_t kExtraSize = 30;
inline constexpr size_t kCommentSize = 32;
inline constexpr size_t kExternalAttributes = 38;
inline constexpr size_t kLocalHeaderOffset = 42;
}  // namespace central

inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDescriptor = 0x0008;
inline constexpr uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr uint16_t kFlagUtf8 = 0x0800;

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

// The random header in front of every member under the traditional cipher.
inline constexpr size_t kEncryptionHeaderSize = 12;

inline uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const unsigned char* p) { return Get32(p) | (uint64_t(Get32(p + 4)) << 32); }
inline void Put16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, uint16_t(v & 0xFFFF));
  Put16(out, uint16_t(v >> 16));
}
inline void Put64(std::string& out, uint64_t v) {
  Put32(out, uint32_t(v & 0xFFFFFFFF));
  Put32(out, uint32_t(v >> 32));
}

// A local header's fixed part, as stored (sizes may defer to a ZIP64 extra field).
struct LocalHeader {
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t originalSize = 0;
  uint16_t nameSize = 0;
  uint16_t extraSize = 0;
  // From the header's first byte: where its extra field and its data start.
  uint64_t extraOffset() const { return kLocalHeaderSize + nameSize; }
  uint64_t dataOffset() const { return extraOffset() + extraSize; }
};

// False when p (kLocalHeaderSize bytes) holds no local header signature.
bool ParseLocalHeader(const unsigned char* p, LocalHeader& header);
// The same from the file; false also when it cannot be read there.
bool ReadLocalHeader(int fd, uint64_t at, LocalHeader& header);

// One block of an extra field: its data, `size` bytes from `at` within the area.
struct ExtraBlock {
  size_t at = 0;
  size_t size = 0;
};
enum class ExtraWalk { Found, Missing, Malformed };

// Finds the block with this id. The one bounds rule for every walk: blocks follow each other
// while a 4-byte block header fits; a block whose length runs past the area makes the area
// Malformed (nothing after it can be placed); fewer than 4 bytes left over are padding.
ExtraWalk FindExtraBlock(const unsigned char* extra, size_t size, uint16_t id, ExtraBlock& block);

// The traditional PKWARE stream cipher.
class TraditionalCipher {
 public:
  explicit TraditionalCipher(std::string_view password);
  void Decrypt(unsigned char* data, size_t size);
  void Encrypt(unsigned char* data, size_t size);

 private:
  void Update(unsigned char plain);
  uint32_t keys_[3];
};

// Encrypts a member's data with the traditional cipher, its random 12-byte header in front,
// the header's last byte the high byte of the plain data's CRC (no data descriptor follows).
// The password is the UTF-8 text typed; the cipher takes it in TraditionalForm. False when no
// random bytes could be had.
bool EncryptTraditional(const Secret& password, uint32_t crc, std::string& data);

// The most a member of this compressed size can inflate to: deflate makes at most about
// 1032 bytes of one; stored data is what it is. A larger declared size is a lie.
uint64_t MaxInflatedSize(uint64_t compressedSize, uint16_t method, uint16_t flags);

// The byte the 12-byte encryption header ends with: the high byte of the CRC, or of the
// DOS time when the sizes follow in a data descriptor.
bool CheckByteMatches(unsigned char last, uint16_t flags, uint32_t crc, uint16_t dosTime);

// Member names are byte strings: UTF-8 when the member says so, else CP932, whose second
// bytes may look like ASCII letters and must not be folded or split.
// Reads exactly size bytes at offset (retrying short and interrupted reads); false at the end
// of the file or on an error.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset);

bool HasWildcard(std::string_view pattern);
bool MatchName(std::string_view pattern, std::string_view name, bool ignoreCase, bool utf8);
std::string FoldName(std::string_view name, bool utf8);
// Whether FoldName(name, utf8) == folded, without making the folded copy.
bool FoldsTo(std::string_view name, bool utf8, std::string_view folded);
// The hash of FoldName(name, utf8), without making the folded copy.
uint64_t FoldedNameHash(std::string_view name, bool utf8);

}  // namespace vel::zipfmt
