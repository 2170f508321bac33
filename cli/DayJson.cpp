/*
 * Turns a day book into a JSON object and back without losing a byte. Writing goes through
 * WriteDayJson, which builds text in one buffer and hands it to a callback; DayToJson is the same
 * with the pieces joined. Reading parses the whole document, then DayFromJson sends each member by
 * its name to the string, photo or image reader. Strings are plain text where CP932 survives the
 * round trip and {"hex": ...} elsewhere, while pictures are base64. Both directions use the
 * kDayStringEntries table, so the names agree.
 */
#include "cli/DayJson.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"

namespace vel::cli {
namespace {

constexpr const char* kHexKey = "hex";
constexpr const char* kBase64Key = "base64";
constexpr const char* kKindKey = "kind";
constexpr const char* kSizeKey = "size";
constexpr const char kHexDigits[] = "0123456789abcdef";
constexpr const char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- writing ----

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // The unsigned type matters: with a signed char, UTF-8 bytes of 0x80 and above would be negative
  // and pass the test for control characters below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 15]);
  }
  return out;
}

// Appends data as base64, in whole groups into space sized once: a picture is most of what
// show writes.
void AppendBase64(std::string& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t start = out.size();
  // Filling with "=" up front supplies the padding, as the tail below overwrites only the digits
  // it has. Four bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (size + 2) / 3 * 4, '=');
  char* to = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3, to += 4) {
    const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    to[0] = kBase64Digits[group >> 18];
    to[1] = kBase64Digits[(group >> 12) & 63];
    to[2] = kBase64Digits[(group >> 6) & 63];
    to[3] = kBase64Digits[group & 63];
  }
  // One or two bytes are left over. The single byte 0x41 gives the group 0x410000, whose top two
  // sixes of bits are 16 and 16, so "QQ" is written and "==" stays from the fill.
  if (const std::size_t left = size - i) {
    const std::uint32_t group = bytes[i] << 16 | (left > 1 ? bytes[i + 1] << 8 : 0);
    to[0] = kBase64Digits[group >> 18];
    to[1] = kBase64Digits[(group >> 12) & 63];
    if (left > 1) to[2] = kBase64Digits[(group >> 6) & 63];
  }
}

// The text form only when it encodes back to the very same bytes: CP932 has characters
// with two codes, and those must not be folded into one.
std::optional<std::string> ExactText(const std::string& bytes) {
  auto text = cp932::ToUtf8(bytes);
  if (!text) return std::nullopt;
  auto back = cp932::FromUtf8(*text);
  if (!back || *back != bytes) return std::nullopt;
  return text;
}

// Writes the braces, commas and keys of one object; the caller appends each value to the same
// string right after Key. End must come last, and gives "{}" when no key was written.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += "{"; }
  void Key(std::string_view key) {
    out_ += first_ ? "\n  " : ",\n  ";
    first_ = false;
    AppendQuoted(out_, key);
    out_ += ": ";
  }
  void End() { out_ += first_ ? "}\n" : "\n}\n"; }

 private:
  // A reference, so the caller may empty the string between pieces; whether a comma is due is
  // remembered in first_, not read from the text.
  std::string& out_;
  bool first_ = true;
};

// ---- reading ----

using Json = nlohmann::json;

[[noreturn]] void Fail(const std::string& message) { throw Error(message); }

std::string Quoted(const std::string& name) { return "「" + name + "」"; }

[[noreturn]] void BadValue(const std::string& name, const std::string& why) {
  Fail(Quoted(name) + " の値が正しくありません。" + why);
}

const Json& ObjectOf(const std::string& name, const Json& value) {
  if (!value.is_object()) BadValue(name, "オブジェクトが必要です。");
  return value;
}

// The member of an object, or null when absent.
const Json& ValueOf(const Json& object, const char* key) {
  // Static, so the returned reference outlives the call. An absent key therefore looks like an
  // explicit null, which the readers of hex, base64 and integers refuse as a wrong type.
  static const Json kAbsent;
  const auto it = object.find(key);
  return it == object.end() ? kAbsent : *it;
}

int HexValue(char c) {
  // Capitals are folded to small letters first, so "C" is found as "c" at index 12. strchr also
  // finds the closing NUL of the digits, so a NUL in the input has to be ruled out separately.
  const char* at = std::strchr(kHexDigits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return c != '\0' && at ? static_cast<int>(at - kHexDigits) : -1;
}

std::string FromHex(const std::string& name, const Json& value) {
  const std::string* hex = value.get_ptr<const std::string*>();
  // get_ptr gives null for anything but a string. The even length is what makes reading the
  // character at i + 1 below valid.
  if (!hex || hex->size() % 2 != 0) BadValue(name, "16 進の文字列が必要です。");
  std::string bytes;
  bytes.reserve(hex->size() / 2);
  for (std::size_t i = 0; i < hex->size(); i += 2) {
    const int high = HexValue((*hex)[i]), low = HexValue((*hex)[i + 1]);
    if (high < 0 || low < 0) BadValue(name, "16 進の文字列が必要です。");
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

// Base64 with or without its closing "=" padding; any other stray character is refused.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.ends_with('=')) {
    // Padding is accepted only if it completes a group of four: "QQ==" and "QQ" both pass, "QQ="
    // does not.
    if (text.size() % 4 != 0) return std::nullopt;
    text.remove_suffix(text.ends_with("==") ? 2 : 1);
  }
  // A single character beyond whole groups carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const char* at = std::strchr(kBase64Digits, c);
    if (c == '\0' || !at) return std::nullopt;
    // Bits already used stay above the waiting ones and in time fall off the top; the mask below
    // ignores them. For "QQ" the group goes 16, then 16 * 64 + 16 = 1040 with 12 bits, and 1040 >>
    // 4 is 65, the byte 0x41.
    group = group << 6 | static_cast<std::uint32_t>(at - kBase64Digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  return bytes;
}

std::string FromBase64(const std::string& name, const Json& value) {
  const std::string* text = value.get_ptr<const std::string*>();
  std::optional<std::string> decoded;
  if (text) decoded = DecodeBase64(*text);
  // Covers a missing member, a value that is not a string and bad base64 alike.
  if (!decoded) BadValue(name, "base64 の文字列が必要です。");
  return std::move(*decoded);
}

std::int32_t Int32Of(const std::string& name, const Json& value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (value.is_number_integer()) {
    // The parser stores non-negative integers as unsigned. They are compared as such, since
    // 18446744073709551615 read as a signed number would turn into -1 and pass.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int32_t>(n);
    } else {
      const auto n = value.get<std::int64_t>();
      if (n >= kMin && n <= kMax) return static_cast<std::int32_t>(n);
    }
  } else if (value.is_number_float()) {
    // 2.0 is the integer 2, as JSON numbers have no separate integer type.
    const double d = value.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d >= kMin && d <= kMax)
      return static_cast<std::int32_t>(d);
  }
  BadValue(name, "32 ビットの整数が必要です。");
}

void ReadStringEntry(const std::string& name, const Json& value, std::string& field) {
  if (value.is_string()) {
    // The field is assigned only after the conversion has worked; a character without a CP932 code
    // is an error, not replaced.
    auto bytes = cp932::FromUtf8(value.get_ref<const std::string&>());
    if (!bytes) Fail(Quoted(name) + " に CP932 で表せない文字があります。");
    field = std::move(*bytes);
  } else if (value.is_object()) {
    // An object without "hex" yields the null of ValueOf, which FromHex refuses.
    field = FromHex(name, ValueOf(value, kHexKey));
  } else {
    BadValue(name, "文字列か {\"hex\": ...} が必要です。");
  }
}

void ReadPhotoEntry(const std::string& name, const Json& value, TDayBook& book) {
  const std::string bmp = FromBase64(name, ValueOf(ObjectOf(name, value), kBase64Key));
  // The bitmap decides whether the bytes load; the reason is worked out only after it has refused
  // them.
  if (!book.GetPhoto().LoadFromBmpFile(bmp)) BadValue(name, TBitmap::BmpProblem(bmp));
}

void ReadImageEntry(const std::string& name, const Json& value, TDayBook& book) {
  const Json& image = ObjectOf(name, value);
  const std::int32_t kind = Int32Of(name, ValueOf(image, kKindKey));
  const std::string bytes = FromBase64(name, ValueOf(image, kBase64Key));
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    BadValue(name, "画像が大きすぎます。");
  const auto size = static_cast<std::int32_t>(bytes.size());
  // size may be left out, since the length follows from the data. When given it has to match, so a
  // picture cut short in editing is noticed.
  if (image.contains(kSizeKey) && Int32Of(name, ValueOf(image, kSizeKey)) != size) {
    BadValue(name, "size が base64 の長さと合いません。");
  }
  book.SetImage(bytes.data(), size, kind);
}

}  // namespace

std::string DayToJson(const TDayBook& book, bool hex) {
  std::string out;
  // The pieces arrive in order, so appending them gives the whole document.
  WriteDayJson(
      book, [&out](std::string_view piece) { out += piece; }, hex);
  return out;
}

void WriteDayJson(const TDayBook& book, const std::function<void(std::string_view)>& write,
                  bool hex) {
  // A whole number of base64 groups, so that only the last piece is padded.
  constexpr std::size_t kPictureBytesPerPiece = 3 << 14;
  std::string out;
  ObjectWriter object(out);
  for (const auto& entry : kDayStringEntries) {
    const std::string& bytes = book.*entry.field;
    // Empty fields are left out, and DayFromJson does not touch fields it finds no member for, so
    // a fresh book is what brings the same day back.
    if (bytes.empty()) continue;
    object.Key(entry.name);
    // With hex set, each string is written as hex, even one that would survive as text.
    auto text = hex ? std::nullopt : ExactText(bytes);
    if (text) {
      AppendQuoted(out, *text);
    } else {
      out += "{\"hex\": ";
      AppendQuoted(out, Hex(bytes));
      out += "}";
    }
  }
  if (!book.GetPhoto().Empty()) {
    const std::string& bmp = book.GetPhoto().BmpFile();
    object.Key(kPhotoEntry);
    out += "{\"base64\": \"";
    AppendBase64(out, bmp.data(), bmp.size());
    out += "\"}";
  }
  if (book.ImageData()) {
    object.Key(kImageEntry);
    out += "{\"kind\": " + std::to_string(book.ImageKind()) +
           ", \"size\": " + std::to_string(book.ImageSize()) + ", \"base64\": \"";
    // Sends everything built so far, including the opening of the base64 string, so the image that
    // follows need not be held in memory as text in full.
    write(out);
    const auto size = static_cast<std::size_t>(book.ImageSize());
    // An image of 100000 bytes goes out as 49152, 49152 and 1696 bytes. The first two are
    // divisible by 3 and give 65536 characters each without padding; only the last ends in "==".
    for (std::size_t at = 0; at < size; at += kPictureBytesPerPiece) {
      out.clear();  // its room is kept for the next piece
      AppendBase64(out, book.ImageData() + at, std::min(kPictureBytesPerPiece, size - at));
      write(out);
    }
    // The last piece has been written already; without this the final write would send it again.
    out.clear();
    out += "\"}";
  }
  object.End();
  write(out);
}

void DayFromJson(std::string_view json, TDayBook& book) {
  Json document;
  try {
    document = Json::parse(json);
  } catch (const Json::parse_error& e) {
    Fail("JSON を読めません。(位置 " + std::to_string(e.byte) + ")");
  }
  if (!document.is_object()) Fail("JSON の一番外側がオブジェクトではありません。");
  // Members are stored in the book as they are met, so an error part way leaves it partly filled
  // and the caller should discard it.
  for (const auto& [name, value] : document.items()) {
    auto entry = std::find_if(kDayStringEntries.begin(), kDayStringEntries.end(),
                              [&](const DayStringEntry& e) { return name == e.name; });
    if (entry != kDayStringEntries.end()) {
      ReadStringEntry(name, value, book.*entry->field);
    } else if (name == kPhotoEntry) {
      ReadPhotoEntry(name, value, book);
    } else if (name == kImageEntry) {
      ReadImageEntry(name, value, book);
    } else {
      // An unknown name stops the reading, so a misspelt key cannot silently lose its text.
      Fail("不明な項目" + Quoted(name) + "があります。");
    }
  }
}

}  // namespace vel::cli
