#include "archive/zipformat/ZipFormat.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "archive/zipformat/AesFormat.h"
#include "platform/AsciiText.h"
#include "platform/FileWrite.h"

namespace vel::zipfmt {

namespace {

// The CRC-32 of the cipher's key steps, a table step per byte: a call of zlib's crc32 per byte
// cost more than all the rest of the decryption.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

inline uint32_t Crc32Byte(uint32_t crc, unsigned char byte) {
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Length of the character that starts at name[i], in bytes.
size_t CharLength(std::string_view text, size_t i, bool utf8) {
  if (utf8) return utf8::CharLength(text, i);
  const auto c = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
    length = 2;
  }
  return std::min(length, text.size() - i);
}

// The character that starts at text[i] (empty at the end).
inline std::string_view CharAt(std::string_view text, size_t i, bool utf8) {
  if (i >= text.size()) return {};
  // ASCII stands alone in both encodings, and most names are nothing else.
  if (static_cast<unsigned char>(text[i]) < 0x80) return text.substr(i, 1);
  return text.substr(i, CharLength(text, i, utf8));
}

// Calls take(byte) for each byte of the name as FoldName gives it: ASCII letters in one case,
// the bytes of a character of several bytes as they are, trail bytes and all. Stops, false,
// where take returns false.
template <class Take>
bool WalkFolded(std::string_view name, bool utf8, Take take) {
  for (size_t i = 0; i < name.size();) {
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      if (!take(ascii::Fold(name[i++]))) return false;
      continue;
    }
    for (const size_t end = i + CharLength(name, i, utf8); i < end; ++i)
      if (!take(name[i])) return false;
  }
  return true;
}

bool SameChar(std::string_view a, std::string_view b, bool ignoreCase) {
  if (ignoreCase && a.size() == 1 && b.size() == 1) return ascii::Fold(a[0]) == ascii::Fold(b[0]);
  return a == b;
}

}  // namespace

TraditionalCipher::TraditionalCipher(std::string_view password)
    : keys_{0x12345678, 0x23456789, 0x34567890} {
  for (char c : password) Update(static_cast<unsigned char>(c));
}

void TraditionalCipher::Update(unsigned char plain) {
  keys_[0] = Crc32Byte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = Crc32Byte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

void TraditionalCipher::Decrypt(unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
    const auto plain = static_cast<unsigned char>(data[i] ^ (((temp * (temp ^ 1)) >> 8) & 0xFF));
    Update(plain);
    data[i] = plain;
  }
}

void TraditionalCipher::Encrypt(unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
    const unsigned char plain = data[i];
    data[i] = static_cast<unsigned char>(plain ^ (((temp * (temp ^ 1)) >> 8) & 0xFF));
    Update(plain);
  }
}

bool EncryptTraditional(const Secret& password, uint32_t crc, std::string& data) {
  unsigned char header[kEncryptionHeaderSize];
  if (!zipaes::RandomBytes(header, sizeof header - 1)) return false;
  header[sizeof header - 1] = static_cast<unsigned char>(crc >> 24);
  TraditionalCipher cipher(TraditionalForm(password).View());
  cipher.Encrypt(header, sizeof header);
  cipher.Encrypt(reinterpret_cast<unsigned char*>(data.data()), data.size());
  data.insert(0, reinterpret_cast<const char*>(header), sizeof header);
  return true;
}

uint64_t MaxInflatedSize(uint64_t compressedSize, uint16_t method, uint16_t flags) {
  constexpr uint64_t kDeflateRatio = 1032;
  constexpr uint64_t kDeflateSlack = 1024;  // a stream's smallest blocks do a little better
  if (flags & kFlagEncrypted)
    compressedSize -= std::min<uint64_t>(compressedSize, kEncryptionHeaderSize);
  if (method == kMethodStored) return compressedSize;
  if (compressedSize > (UINT64_MAX - kDeflateSlack) / kDeflateRatio) return UINT64_MAX;
  return compressedSize * kDeflateRatio + kDeflateSlack;
}

bool CheckByteMatches(unsigned char last, uint16_t flags, uint32_t crc, uint16_t dosTime) {
  // Writers disagree on which value they use when a descriptor follows; accept either, the
  // CRC of the whole member decides in the end.
  if (last == static_cast<unsigned char>(crc >> 24)) return true;
  return (flags & kFlagDescriptor) && last == static_cast<unsigned char>(dosTime >> 8);
}

bool ParseLocalHeader(const unsigned char* p, LocalHeader& h) {
  if (Get32(p) != kLocalHeaderSig) return false;
  h.versionNeeded = Get16(p + local::kVersionNeeded);
  h.flags = Get16(p + local::kFlags);
  h.method = Get16(p + local::kMethod);
  h.dosTime = Get16(p + local::kTime);
  h.dosDate = Get16(p + local::kDate);
  h.crc = Get32(p + local::kCrc);
  h.compressedSize = Get32(p + local::kCompressedSize);
  h.originalSize = Get32(p + local::kOriginalSize);
  h.nameSize = Get16(p + local::kNameSize);
  h.extraSize = Get16(p + local::kExtraSize);
  return true;
}

bool ReadLocalHeader(int fd, uint64_t at, LocalHeader& header) {
  unsigned char bytes[kLocalHeaderSize];
  return ReadAt(fd, bytes, sizeof bytes, at) && ParseLocalHeader(bytes, header);
}

ExtraWalk FindExtraBlock(const unsigned char* extra, size_t size, uint16_t id, ExtraBlock& block) {
  for (size_t at = 0; at + 4 <= size;) {
    const size_t length = Get16(extra + at + 2);
    if (length > size - at - 4) return ExtraWalk::Malformed;
    if (Get16(extra + at) == id) {
      block = {at + 4, length};
      return ExtraWalk::Found;
    }
    at += 4 + length;
  }
  return ExtraWalk::Missing;
}

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

// Walks both texts a character at a time, by byte offsets: a directory's names are matched
// by the thousand, so nothing is allocated per name.
bool MatchName(std::string_view pattern, std::string_view name, bool ignoreCase, bool utf8) {
  // "*" and a plain ASCII tail ("*.DAY") against an ASCII name, as every listing of a diary
  // asks of each of its thousands of names: the tail at the end, each byte a character.
  if (pattern.size() > 1 && pattern[0] == '*' &&
      pattern.find_first_of("*?", 1) == std::string_view::npos && ascii::IsAscii(pattern) &&
      ascii::IsAscii(name)) {
    const std::string_view tail = pattern.substr(1);
    if (name.size() < tail.size()) return false;
    const std::string_view end = name.substr(name.size() - tail.size());
    return ignoreCase ? ascii::SameFolded(end, tail) : end == tail;
  }
  // Iterative glob with one backtracking point: linear in practice, never exponential.
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < name.size()) {
    const std::string_view p = CharAt(pattern, pi, utf8), n = CharAt(name, ni, utf8);
    if (p == "*") {
      starP = pi++;
      starN = ni;
    } else if (!p.empty() && (p == "?" || SameChar(p, n, ignoreCase))) {
      pi += p.size();
      ni += n.size();
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      starN += CharAt(name, starN, utf8).size();
      ni = starN;
    } else {
      return false;
    }
  }
  while (CharAt(pattern, pi, utf8) == "*") ++pi;
  return pi == pattern.size();
}

std::string FoldName(std::string_view name, bool utf8) {
  std::string folded;
  folded.reserve(name.size());
  WalkFolded(name, utf8, [&](char c) {
    folded.push_back(c);
    return true;
  });
  return folded;
}

bool FoldsTo(std::string_view name, bool utf8, std::string_view folded) {
  if (name.size() != folded.size()) return false;  // folding keeps the length
  size_t at = 0;
  return WalkFolded(name, utf8, [&](char c) { return c == folded[at++]; });
}

uint64_t FoldedNameHash(std::string_view name, bool utf8) {
  uint64_t hash = 0xcbf29ce484222325;  // FNV-1a
  WalkFolded(name, utf8, [&](char c) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return true;
  });
  return hash;
}

bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  return ReadAllAt(fd, buffer, size, offset);
}

}  // namespace vel::zipfmt
