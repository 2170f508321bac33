#pragma once
// ASCII case folding and the length of a UTF-8 character: the one home for both, header-only
// so that the ZIP libraries, which link nothing of the platform, use them too.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vel::ascii {

// Only A-Z fold; member names, registry keys and answers are compared this way, never by locale.
constexpr char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = Fold(c);
  return folded;
}

constexpr bool SameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Fold(x) == Fold(y); });
}

constexpr bool LessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(Fold(x)) < static_cast<unsigned char>(Fold(y));
  });
}

constexpr bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct FoldedLess {
  bool operator()(std::string_view a, std::string_view b) const { return LessFolded(a, b); }
};

}  // namespace vel::ascii

namespace vel::utf8 {

// The bytes of the sequence a lead byte announces; 0 for a byte that cannot start one.
constexpr std::size_t SequenceLength(unsigned char lead) {
  return lead < 0x80   ? 1
         : lead < 0xC0 ? 0
         : lead < 0xE0 ? 2
         : lead < 0xF0 ? 3
         : lead < 0xF8 ? 4
                       : 0;
}

// The bytes of the character that starts at text[at]: a stray byte counts as one character,
// and a sequence cut short ends with the text.
constexpr std::size_t CharLength(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const std::size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
  return std::min(n == 0 ? 1 : n, text.size() - at);
}

constexpr bool IsValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace vel::utf8
