/*
 * Finds the ciphers a diary's days already use and picks the one for a save. CiphersOfDiary walks
 * the archive's directory and notes each day's cipher in a DiaryCiphers. SaveCipher then weighs
 * the strongest of them against the one asked for.
 */
#include "archive/DiaryCipher.h"

#include <algorithm>

#include "archive/unzip32/UnZip32.h"
#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/ZipFormat.h"

namespace vel {
namespace {

constexpr int kCheckMode = 1;
constexpr uint32_t kOpenMode = 6389778;

}  // namespace

// The AES method is tested first: it decides alone, whatever the encrypted flag says.
Cipher CipherOf(bool encrypted, bool aes) {
  if (aes) return Cipher::Aes;
  return encrypted ? Cipher::Traditional : Cipher::None;
}

void DiaryCiphers::Note(Cipher member) {
  switch (member) {
    case Cipher::Aes:
      aes = true;
      break;
    case Cipher::Traditional:
      traditional = true;
      break;
    case Cipher::None:
      plain = true;
      break;
  }
}

Cipher DiaryCiphers::Strongest() const {
  if (aes) return Cipher::Aes;
  if (traditional) return Cipher::Traditional;
  return Cipher::None;
}

DiaryCiphers CiphersOfDiary(const std::string& ArchivePath) {
  DiaryCiphers found;
  const std::string quoted = "\"" + ArchivePath + "\"";
  // A handle of its own: the archive operations' one open archive is left as it is.
  if (::UnZipCheckArchive(quoted.c_str(), kCheckMode) == 0) return found;
  const UnZipHandle archive = ::UnZipOpenArchive(nullptr, quoted.c_str(), kOpenMode);
  if (!archive) return found;
  UnZipMemberInfo record{};
  for (int more = ::UnZipFindFirst(archive, "*.DAY", &record); more == 0;
       more = ::UnZipFindNext(archive, &record)) {
    found.Note(
        CipherOf(record.flags & zipfmt::kFlagEncrypted, record.method == zipaes::kMethodAes));
    // Cleared so that no field of this member can carry over into the next one.
    record = UnZipMemberInfo{};
  }
  ::UnZipCloseArchive(archive);
  return found;
}

Cipher SaveCipher(const DiaryCiphers& diary, Cipher asked) {
  // std::max compares the enumerators' values, so their order matters: Traditional (1) with None
  // (0) asked stays Traditional.
  return std::max(diary.Strongest(), asked);
}

}  // namespace vel
