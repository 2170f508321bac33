#pragma once
// Which ciphers protect a diary's days, so that a save never stores a day weaker than the
// diary already keeps its others: a traditional member beside AES ones gives away known
// plain text (every day file starts alike) and with it that cipher's keys.
#include <string>

namespace vel {

// In order of strength.
enum class Cipher { None = 0, Traditional = 1, Aes = 2 };

// A member's cipher from what its directory record says.
Cipher CipherOf(bool encrypted, bool aes);

struct DiaryCiphers {
  bool plain = false;  // some day is stored without encryption
  bool traditional = false;
  bool aes = false;

  void Note(Cipher member);
  bool Encrypted() const { return traditional || aes; }
  Cipher Strongest() const;
};

// The ciphers of the *.DAY members of the diary at ArchivePath, read from its directory: no
// password is asked and nothing is shown. A diary that does not exist or cannot be read has
// none (a save then follows what the user asked for).
DiaryCiphers CiphersOfDiary(const std::string& ArchivePath);

// The cipher a save uses: the stronger of what the diary already uses and what was asked.
Cipher SaveCipher(const DiaryCiphers& diary, Cipher asked);

}  // namespace vel
