/*
 * Keeps password bytes in a move-only heap buffer that is wiped before it is freed, and turns
 * UTF-8 text into the byte forms the ciphers take. The conversions rest on Cp932Form: when it
 * comes back empty, TraditionalForm and FormsToTry go on with the UTF-8 bytes alone. Limits count
 * the bytes a cipher receives, not characters.
 */
#include "platform/Secret.h"

#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <utility>

namespace vel {

Secret::Secret(std::string_view bytes) : size_(bytes.size()) {
  if (bytes.empty()) return;
  bytes_ = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.get());
}

// The source's size goes to 0 along with its pointer, so View() on a moved-from Secret is empty
// rather than a length over null.
Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // Must come before the pointer is replaced: unique_ptr would free the old bytes without wiping
    // them.
    Wipe();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void Secret::Wipe() {
  if (bytes_) WipeBytes(bytes_.get(), size_);
  bytes_.reset();
  size_ = 0;
}

Secret Secret::TakeFrom(char* buffer, std::size_t size) {
  if (!buffer || size == 0) return {};
  Secret taken(std::string_view(buffer, strnlen(buffer, size)));
  WipeBytes(buffer, size);
  return taken;
}

bool Secret::CopyTo(char* buffer, std::size_t size) const {
  if (!buffer || size == 0) return false;
  // The NUL needs a byte too: 80 bytes fit a buffer of 81, not one of 80.
  if (size_ >= size) {
    buffer[0] = '\0';
    return false;
  }
  std::copy_n(bytes_.get(), size_, buffer);
  buffer[size_] = '\0';
  return true;
}

void WipeBytes(void* p, std::size_t size) {
  if (p) explicit_bzero(p, size);
}

Secret Cp932Form(const Secret& utf8) {
  if (utf8.empty()) return {};
  // iconv straight into memory this function wipes; the text helpers would leave copies.
  const iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // CP932 never needs more bytes than UTF-8 for the same characters.
  const std::size_t room = utf8.size();
  const std::unique_ptr<char[]> out = std::make_unique<char[]>(room);
  char* in = const_cast<char*>(utf8.View().data());
  std::size_t inLeft = utf8.size();
  char* outPtr = out.get();
  std::size_t outLeft = room;
  const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // A character iconv replaced (a non-zero count) is not held exactly.
  Secret converted;
  if (result == 0 && inLeft == 0) converted = Secret(std::string_view(out.get(), room - outLeft));
  WipeBytes(out.get(), room);
  return converted;
}

Secret TraditionalForm(const Secret& utf8) {
  Secret cp932 = Cp932Form(utf8);
  return cp932.empty() ? utf8.Copy() : std::move(cp932);
}

bool FitsTraditional(const Secret& utf8) {
  // 40 kana are 120 bytes in UTF-8 but 80 in CP932, so they fit here while FitsAes refuses them.
  return TraditionalForm(utf8).size() <= kMaxPasswordBytes;
}

bool FitsAes(const Secret& utf8) { return utf8.size() <= kMaxPasswordBytes; }

std::vector<Secret> FormsToTry(const Secret& utf8, bool aes) {
  std::vector<Secret> forms;
  Secret cp932 = Cp932Form(utf8);
  // Text with the same bytes in both encodings, such as plain letters and digits, is tried once.
  const bool differs = !cp932.empty() && !(cp932 == utf8);
  if (!aes && differs) forms.push_back(std::move(cp932));
  forms.push_back(utf8.Copy());
  if (aes && differs) forms.push_back(std::move(cp932));
  return forms;
}

}  // namespace vel
