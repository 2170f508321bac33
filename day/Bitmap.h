#pragma once
// The legacy photo slot of a day record. Old day files carried the picture as a bitmap
// object; it is kept only until the day is shown, then packed into the picture block.
#include <string>
#include <string_view>

namespace vel {

class TBitmap {
 public:
  bool Empty() const { return file_.empty(); }
  // Takes a complete BMP file image. Bytes that are not a plausible BMP file (signature,
  // header sizes, dimensions, pixel data present) are refused and leave the bitmap as it was.
  bool LoadFromBmpFile(std::string_view bytes);
  // The bitmap as a complete BMP file, file header included; empty when Empty().
  const std::string& BmpFile() const { return file_; }
  // Empties the bitmap and gives its memory back.
  void Clear();

  // Why bytes are not a BMP file image; empty when they are.
  static std::string BmpProblem(std::string_view bytes);

 private:
  std::string file_;
};

}  // namespace vel
