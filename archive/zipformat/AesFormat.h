#pragma once
// AES-encrypted members as the common ZIP tools write them (AE-1 and AE-2, method 99): the
// 0x9901 extra field, the keys and password verifier from PBKDF2-HMAC-SHA1, AES in CTR mode
// with a little-endian counter, and the 10-byte HMAC-SHA1 code over the encrypted data.
// Every secret lives in memory only and is wiped when its holder goes.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vel::zipaes {

inline constexpr uint16_t kMethodAes = 99;
inline constexpr uint16_t kExtraId = 0x9901;
inline constexpr uint16_t kVersionNeeded = 51;
inline constexpr uint16_t kVendorAe1 = 1;
inline constexpr uint16_t kVendorAe2 = 2;
inline constexpr int kStrength256 = 3;
inline constexpr size_t kVerifierSize = 2;
inline constexpr size_t kMacSize = 10;
inline constexpr size_t kMaxKeySize = 32;
inline constexpr size_t kMaxSaltSize = 16;

// 1 (AES-128), 2 (AES-192) or 3 (AES-256); 0 for any other strength.
size_t KeySize(int strength);
size_t SaltSize(int strength);

// What the 0x9901 field says about a member.
struct ExtraField {
  uint16_t vendorVersion = 0;  // kVendorAe1 or kVendorAe2
  int strength = 0;
  uint16_t method = 0;  // the compression method under the encryption
};

enum class ExtraStatus { Found, Missing, Unsupported };

// The whole 0x9901 field, header included, among a member's extra fields; empty when none.
std::string FindField(const unsigned char* extra, size_t size);

// Looks for the field in a member's extra area. Unsupported: present but of a vendor
// version, vendor or strength this code does not know.
ExtraStatus FindExtra(const unsigned char* extra, size_t size, ExtraField& field);
// The field for an AE-2, AES-256 member compressed with method.
std::string BuildExtra(uint16_t method);

// The keys one password and one salt give. Wiped on destruction.
class Keys {
 public:
  Keys() = default;
  Keys(const Keys& other);
  Keys& operator=(const Keys& other);
  ~Keys();
  // False when the strength is unknown or the derivation fails.
  bool Derive(std::string_view password, const unsigned char* salt, int strength);
  size_t keySize() const { return keySize_; }
  const unsigned char* aesKey() const { return material_; }
  const unsigned char* macKey() const { return material_ + keySize_; }
  const unsigned char* verifier() const { return material_ + 2 * keySize_; }

 private:
  unsigned char material_[2 * kMaxKeySize + kVerifierSize] = {};
  size_t keySize_ = 0;
};

// Keys per salt for the password last used, so that reading a member again (every search
// of a diary) costs no new derivation. Another password starts it afresh.
class KeyCache {
 public:
  ~KeyCache() { Clear(); }
  std::optional<Keys> Get(std::string_view password, const unsigned char* salt, int strength);
  void Clear();

 private:
  std::mutex mutex_;
  std::string password_;
  std::unordered_map<std::string, Keys> bySalt_;
};

// Encrypts or decrypts one member's data in pieces, and keeps the authentication code of the
// encrypted bytes. Does nothing unless Ok().
class Cipher {
 public:
  explicit Cipher(const Keys& keys);
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  ~Cipher();
  bool Ok() const { return ok_; }
  // Encrypts and authenticates.
  bool Encrypt(unsigned char* data, size_t size);
  // Authenticates the encrypted bytes; a reader checks the code before it decrypts anything.
  bool Authenticate(const unsigned char* data, size_t size);
  // Only decrypts: for data whose code has been checked.
  bool Decrypt(unsigned char* data, size_t size);
  // The first kMacSize bytes of the code over everything so far.
  bool Finish(unsigned char mac[kMacSize]);

 private:
  bool Crypt(unsigned char* data, size_t size);
  struct Impl;
  Impl* impl_ = nullptr;
  bool ok_ = false;
};

// Random bytes fit for a salt; false when the system has none to give.
bool RandomBytes(unsigned char* out, size_t size);
// Compares two codes in time that does not depend on where they differ.
bool SameMac(const unsigned char* a, const unsigned char* b);
void Wipe(void* data, size_t size);
void Wipe(std::string& secret);

// Encrypts data (already compressed) as one AE-2, AES-256 member: a fresh salt, the
// verifier, the encrypted bytes and the code. False when no random salt or no cipher.
bool EncryptMember(std::string_view password, std::string& data);

}  // namespace vel::zipaes
