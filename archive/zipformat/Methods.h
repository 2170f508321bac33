#pragma once
// The compression methods members are read in: deflate (what VEL writes), and BZip2, LZMA, XZ
// and Zstandard, which other archive tools write. Each decompresses a piece at a time, so a
// member is never held whole for it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vel::zipfmt {

inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstd = 93;
inline constexpr uint16_t kMethodXz = 95;
// An LZMA member marks its end in the stream; without this flag its size ends it.
inline constexpr uint16_t kFlagLzmaEndMarker = 0x0002;

// The method's usual name ("Deflate", "BZip2", "Deflate64", "PPMd"...), "method N" otherwise.
std::string MethodName(uint16_t method);
// Whether members of this method can be read (stored, or one a Decompressor exists for).
bool CanReadMethod(uint16_t method);

class Decompressor {
 public:
  enum class Step {
    Going,   // all input taken, or all room filled: give more of either
    End,     // the stream ended where it says it does
    Broken,  // the data is not of this method
    NoMemory,
  };
  // A decompressor for the member's method and flags, with the size it declares; null for
  // stored data and for a method that cannot be read.
  static std::unique_ptr<Decompressor> For(uint16_t method, uint16_t flags, uint64_t size);
  virtual ~Decompressor() = default;
  // Takes input from in (advancing it and inSize) and gives output to out (advancing it and
  // outSize) until one of them runs out or the stream ends; last: in holds the data's last
  // bytes.
  virtual Step Run(const unsigned char*& in, size_t& inSize, unsigned char*& out, size_t& outSize,
                   bool last) = 0;
};

}  // namespace vel::zipfmt
