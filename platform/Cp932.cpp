/*
 * Converts text between CP932 and UTF-8 through iconv and changes line ends between CR LF and LF.
 * Convert serves both directions and gives all or nothing; the lenient conversion and the byte
 * count try the whole text first and go through it piece by piece only when that fails.
 */
#include "Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

#include "platform/AsciiText.h"

namespace vel::cp932 {
namespace {

constexpr const char* kCodePage = "CP932";

// One conversion with iconv; nullopt when a character cannot be converted.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  std::string out;
  // A first guess, not a bound: a half-width katakana grows from one byte to three, so 100 of them
  // get 216 bytes for the 300 they need and the buffer is doubled once.
  out.resize(in.size() * 2 + 16);
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (r != static_cast<size_t>(-1)) {
      if (r > 0) ok = false;  // a character replaced by iconv is not held exactly
      break;
    }
    if (errno == E2BIG) {
      // resize may move the buffer, so the place reached is kept as an offset. iconv has already
      // advanced inPtr and goes on from there.
      size_t used = static_cast<size_t>(outPtr - out.data());
      out.resize(out.size() * 2);
      outPtr = out.data() + used;
      outLeft = out.size() - used;
      continue;
    }
    ok = false;
    break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> ToUtf8(std::string_view cp932) {
  return Convert("UTF-8", kCodePage, cp932);
}

std::string ToUtf8Lenient(std::string_view cp932, bool* replaced) {
  if (replaced) *replaced = false;
  if (auto whole = ToUtf8(cp932)) return *whole;
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  for (std::size_t i = 0; i < cp932.size();) {
    const unsigned char c = static_cast<unsigned char>(cp932[i]);
    const std::size_t width = (IsLeadByte(c) && i + 1 < cp932.size()) ? 2 : 1;
    if (auto piece = ToUtf8(cp932.substr(i, width))) {
      out += *piece;
      i += width;
    } else {
      out += kReplacement;
      if (replaced) *replaced = true;
      // Only one byte is skipped even after a failed pair, so 0x81 0x0A becomes U+FFFD followed by
      // the line feed.
      ++i;
    }
  }
  return out;
}

std::optional<std::string> FromUtf8(std::string_view utf8) {
  return Convert(kCodePage, "UTF-8", utf8);
}

bool CanHold(std::string_view utf8) { return FromUtf8(utf8).has_value(); }

std::size_t ByteLength(std::string_view utf8) {
  if (auto bytes = FromUtf8(utf8)) return bytes->size();
  // Count per character so that one foreign character does not hide the rest.
  std::size_t total = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = utf8::CharLength(utf8, i);
    auto one = FromUtf8(utf8.substr(i, n));
    // For あ, an emoji and the letter a this adds up to 2 + 1 + 1 = 4.
    total += one ? one->size() : 1;
    i += n;
  }
  return total;
}

bool IsLeadByte(unsigned char byte) {
  // The gap from 0xA0 to 0xDF is left to single bytes, the half-width katakana among them.
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

}  // namespace vel::cp932

namespace vel::text {

std::string CrLfToLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string LfToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line feed that already follows a CR gets no second one, so converting twice changes
    // nothing more.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace vel::text
