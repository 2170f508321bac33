#pragma once
// Day records hold text as CP932 bytes exactly as stored in day files; the screen speaks
// Unicode. These are the only conversions between the two.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vel::cp932 {

// CP932 bytes to UTF-8; nullopt when the bytes are not valid CP932.
std::optional<std::string> ToUtf8(std::string_view cp932);
// CP932 bytes to UTF-8 whatever they hold: each byte that does not decode becomes U+FFFD, so
// one bad byte spoils only itself. Replaced, when given, tells whether any byte did.
std::string ToUtf8Lenient(std::string_view cp932, bool* replaced = nullptr);
// UTF-8 to CP932 bytes; nullopt when the text holds a character CP932 cannot hold.
std::optional<std::string> FromUtf8(std::string_view utf8);
// Whether every character of a UTF-8 text can be stored in CP932.
bool CanHold(std::string_view utf8);
// Length of a UTF-8 text in CP932 bytes (a double-byte character counts two); characters
// CP932 cannot hold count as one byte each.
std::size_t ByteLength(std::string_view utf8);
// Whether a byte starts a double-byte character.
bool IsLeadByte(unsigned char byte);

}  // namespace vel::cp932

namespace vel::text {

// The record's lines end in CR LF, the widgets' in LF.
std::string CrLfToLf(std::string_view text);
std::string LfToCrLf(std::string_view text);

}  // namespace vel::text
