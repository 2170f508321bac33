#pragma once
// Whether JPEG file bytes decode completely. A JPEG cut short or damaged inside its scan still
// yields a partial picture from most decoders, with a warning nobody sees; pictures of a day
// are checked here so that such bytes are reported instead of shown as if whole.
#include <string_view>

namespace vel {

// 0 when every scan line decodes cleanly; otherwise the JPEG library's message number of the
// error, or of the warning that tells of missing or damaged data.
int JpegErrorNumber(std::string_view bytes);

}  // namespace vel
