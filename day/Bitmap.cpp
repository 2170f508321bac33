/*
 * Checks that a byte string is a BMP file with consistent headers and enough pixel data, and keeps
 * such a file whole. BmpProblem returns a message for the first check that fails, or an empty
 * string. LoadFromBmpFile stores the bytes only after an empty result, so a refused file leaves
 * the earlier picture in place.
 */
#include "day/Bitmap.h"

#include <cstdint>
#include <cstdlib>

namespace vel {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;
// Larger sides are not photos but attempts to make a decoder allocate gigabytes.
constexpr std::int64_t kMaxSide = 32767;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// Little-endian, without a bounds check: callers make sure of the length first. The unsigned char
// casts stop bytes from 0x80 up being sign-extended.
std::uint32_t U16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

std::uint32_t U32(std::string_view b, std::size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

bool KnownInfoHeaderSize(std::uint32_t size) {
  switch (size) {
    case kCoreHeaderSize:  // OS/2 1.x
    case 40:               // BITMAPINFOHEADER
    case 52:
    case 56:
    case 64:   // OS/2 2.x
    case 108:  // V4
    case 124:  // V5
      return true;
    default:
      return false;
  }
}

bool KnownBitCount(std::uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

std::string TBitmap::BmpProblem(std::string_view b) {
  if (b.size() < kFileHeaderSize + 4 || b[0] != 'B' || b[1] != 'M')
    return "BMP 形式ではありません。";
  const std::uint32_t offBits = U32(b, 10);
  const std::uint32_t infoSize = U32(b, 14);
  // Every header field read below lies inside infoSize, so this length check has to come first.
  if (!KnownInfoHeaderSize(infoSize) || b.size() < kFileHeaderSize + infoSize) {
    return "BMP のヘッダーが正しくありません。";
  }
  std::int64_t width, height;
  std::uint32_t planes, bits, compression = kRgb, imageSize = 0;
  if (infoSize == kCoreHeaderSize) {
    width = U16(b, 18);
    height = U16(b, 20);
    planes = U16(b, 22);
    bits = U16(b, 24);
  } else {
    width = static_cast<std::int32_t>(U32(b, 18));
    height = static_cast<std::int32_t>(U32(b, 22));
    planes = U16(b, 26);
    bits = U16(b, 28);
    compression = U32(b, 30);
    imageSize = U32(b, 34);
  }
  // A negative height is allowed and means rows stored top-down.
  const std::int64_t rows = std::llabs(height);
  if (width <= 0 || rows == 0 || width > kMaxSide || rows > kMaxSide) {
    return "BMP の大きさが正しくありません。";
  }
  if (planes != 1 || !KnownBitCount(bits)) return "BMP の色数が正しくありません。";
  if (offBits < kFileHeaderSize + infoSize || offBits > b.size()) {
    return "BMP の画素データの位置が正しくありません。";
  }
  const std::uint64_t available = b.size() - offBits;
  switch (compression) {
    case kRgb:
    case kBitFields: {
      if (compression == kBitFields && bits != 16 && bits != 32) break;
      // Rows are padded to four bytes: 3 pixels at 24 bits are 72 bits, giving a stride of 12.
      const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
      if (stride * static_cast<std::uint64_t>(rows) > available) {
        return "BMP の画素データが足りません。";
      }
      return {};
    }
    case kRle8:
    case kRle4:
      // Run-length data must be bottom-up and match its bit depth. Its runs are not decoded here;
      // only the sizes are compared.
      if (height < 0 || bits != (compression == kRle8 ? 8u : 4u)) break;
      if (available == 0 || imageSize > available) return "BMP の画素データが足りません。";
      return {};
  }
  return "BMP の圧縮形式に対応していません。";
}

bool TBitmap::LoadFromBmpFile(std::string_view bytes) {
  if (!BmpProblem(bytes).empty()) return false;
  file_.assign(bytes);
  return true;
}

// Swapping with an empty string releases the memory, which clear() may keep.
void TBitmap::Clear() { std::string().swap(file_); }

}  // namespace vel
