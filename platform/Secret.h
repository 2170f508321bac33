#pragma once
// A password in memory. It has one owner at a time (move-only, no accidental copies) and wipes
// its bytes when it goes; copies are made on purpose, with Copy().
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vel {

// The longest password, in the bytes its cipher takes: the password dialog held 80 CP932
// bytes, and the diaries written with it are read with exactly those bytes.
inline constexpr std::size_t kMaxPasswordBytes = 80;
// Room for any password the dialog gives, in UTF-8 (a one-byte CP932 character can take
// three, a character CP932 cannot hold four) and its NUL: what a password callback's buffer
// must hold so that nothing is cut.
inline constexpr std::size_t kPasswordBufferSize = 4 * kMaxPasswordBytes + 1;

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view bytes);
  ~Secret() { Wipe(); }
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Takes the NUL-terminated text of a callback's buffer (at most size bytes) and wipes the
  // whole buffer.
  static Secret TakeFrom(char* buffer, std::size_t size);
  // Copies the bytes and their NUL into buffer of size bytes; false (buffer left empty)
  // when they do not fit.
  bool CopyTo(char* buffer, std::size_t size) const;

  Secret Copy() const { return Secret(View()); }
  std::string_view View() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(const Secret& other) const { return View() == other.View(); }
  void Wipe();

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// Wipes memory that held a secret, in a way the compiler does not leave out.
void WipeBytes(void* p, std::size_t size);

// A password, given as the UTF-8 text the user typed, in CP932 bytes: the traditional
// cipher's form, as the original program wrote its diaries. Empty when CP932 cannot hold
// one of its characters.
Secret Cp932Form(const Secret& utf8);
// The bytes the traditional cipher takes for a new member: the CP932 form, else the UTF-8
// bytes (as Info-ZIP on Linux takes them). AES takes the UTF-8 bytes, as 7-Zip and WinZip do.
Secret TraditionalForm(const Secret& utf8);
// Whether a password fits the limit for the cipher that takes it.
bool FitsTraditional(const Secret& utf8);
bool FitsAes(const Secret& utf8);
// What a dialog may hand over: a password that fits at least one cipher.
inline bool PasswordFits(const Secret& utf8) { return FitsTraditional(utf8); }
// The bytes to try, in order, when reading a member: the form its cipher takes first, then
// the other one (traditional diaries written by tools that use UTF-8, AES members written
// with CP932 bytes by earlier versions of this program).
std::vector<Secret> FormsToTry(const Secret& utf8, bool aes);

inline constexpr const char* kPasswordTooLong =
    "パスワードが長すぎます。80 バイトまでにしてください。";
inline constexpr const char* kPasswordMismatch =
    "確認のために入力したパスワードが一致しません。もう一度入力してください。";

}  // namespace vel
