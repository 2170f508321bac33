#pragma once
// A message of several lines as one, for lists that give each entry one line.
#include <string>
#include <string_view>

namespace vel::text {

// Line breaks (CR LF, LF or CR) become one blank each.
inline std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return out;
}

}  // namespace vel::text
