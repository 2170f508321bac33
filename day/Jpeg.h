#pragma once
// Whether JPEG file bytes decode completely. A JPEG cut short or damaged inside its scan still
// yields a partial picture from most decoders, with a warning nobody sees; pictures of a day
// are checked here so that such bytes are reported instead of shown as if whole.
#include <cstddef>
#include <functional>
#include <string_view>

namespace vel {

// 0 when every scan line decodes cleanly; otherwise the JPEG library's message number of the
// error, or of the warning that tells of missing or damaged data.
int JpegErrorNumber(std::string_view bytes);

// Where JpegPixels puts a picture of width x height: the first of height rows of 4 bytes a
// pixel, stride bytes apart; null when there is no room.
using JpegRows = std::function<unsigned char*(int width, int height, std::size_t& stride)>;

// What JpegPixels gives for a picture whose colours it does not convert (CMYK): decode it
// another way.
inline constexpr int kJpegOtherColours = -1;

// Decodes bytes into rows of 32-bit pixels (bytes B, G, R, 0xFF: a little-endian ARGB word),
// checking them as JpegErrorNumber does in the same pass: 0, its error number (the rows then
// hold what was decoded), or kJpegOtherColours.
int JpegPixels(std::string_view bytes, const JpegRows& rows);

}  // namespace vel
