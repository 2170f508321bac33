/*
 * Encrypts, decrypts and authenticates ZIP members with AES, using OpenSSL loaded at run time. A
 * password and salt pass through Keys::Derive into one buffer holding the cipher key, the MAC key
 * and the verifier. A Cipher built from those keys XORs a counter-made keystream over the data and
 * runs a MAC over the encrypted bytes. Writing goes through EncryptMember; reading finds the extra
 * field, gets keys, then calls Authenticate, Finish and SameMac before Decrypt.
 */
#include "archive/zipformat/AesFormat.h"

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "archive/zipformat/ZipFormat.h"

namespace vel::zipaes {

namespace {

// PBKDF2 rounds are fixed by the format and stored nowhere in the member: another count gives
// other keys, and existing members no longer open.
constexpr int kIterations = 1000;
constexpr size_t kBlock = 16;
// Keystream made per call into the block cipher.
constexpr size_t kStreamBlocks = 256;
// Counts the data after the four-byte field header: version 2, vendor letters 2, strength 1,
// method 2.
constexpr size_t kExtraDataSize = 7;
// More salts than a diary has days would only be a leak of memory.
constexpr size_t kMaxCachedSalts = 1 << 16;

// Two steps, so that OPENSSL_SHLIB_VERSION is expanded to its number before # turns it into text.
#define VEL_TEXT_OF(x) #x
#define VEL_TEXT(x) VEL_TEXT_OF(x)
constexpr const char* kCryptoLibrary = "libcrypto.so." VEL_TEXT(OPENSSL_SHLIB_VERSION);

// OpenSSL's calls this format makes. The library is loaded when the first AES member is read
// or written, not when a program starts: relocating it costs a small program most of its
// start-up, and most diaries have no AES member.
struct Crypto {
// The list is expanded twice: here each name becomes a null pointer with the type OpenSSL's header
// declares, in LoadCrypto a lookup by the same name. A new call needs only a new list entry.
#define VEL_CRYPTO_CALL(name) decltype(&::name) name = nullptr;
#define VEL_CRYPTO_CALLS                            \
  VEL_CRYPTO_CALL(EVP_aes_128_ecb)                  \
  VEL_CRYPTO_CALL(EVP_aes_192_ecb)                  \
  VEL_CRYPTO_CALL(EVP_aes_256_ecb)                  \
  VEL_CRYPTO_CALL(EVP_sha1)                         \
  VEL_CRYPTO_CALL(PKCS5_PBKDF2_HMAC)                \
  VEL_CRYPTO_CALL(EVP_CIPHER_CTX_new)               \
  VEL_CRYPTO_CALL(EVP_CIPHER_CTX_free)              \
  VEL_CRYPTO_CALL(EVP_CIPHER_CTX_set_padding)       \
  VEL_CRYPTO_CALL(EVP_EncryptInit_ex)               \
  VEL_CRYPTO_CALL(EVP_EncryptUpdate)                \
  VEL_CRYPTO_CALL(EVP_MAC_fetch)                    \
  VEL_CRYPTO_CALL(EVP_MAC_CTX_new)                  \
  VEL_CRYPTO_CALL(EVP_MAC_CTX_free)                 \
  VEL_CRYPTO_CALL(EVP_MAC_init)                     \
  VEL_CRYPTO_CALL(EVP_MAC_update)                   \
  VEL_CRYPTO_CALL(EVP_MAC_final)                    \
  VEL_CRYPTO_CALL(OSSL_PARAM_construct_utf8_string) \
  VEL_CRYPTO_CALL(OSSL_PARAM_construct_end)         \
  VEL_CRYPTO_CALL(RAND_bytes)                       \
  VEL_CRYPTO_CALL(CRYPTO_memcmp)
  VEL_CRYPTO_CALLS
#undef VEL_CRYPTO_CALL
  EVP_MAC* hmac = nullptr;
};

// Null when the library or one of its calls is missing: then no AES member can be read or
// written, and the operations fail as they do for a wrong key.
const Crypto* LoadCrypto() {
  // The handle is never closed, because the pointers taken from it stay in use until the process
  // ends.
  void* library = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static Crypto crypto;
  bool complete = true;
#define VEL_CRYPTO_CALL(name)                                               \
  crypto.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  complete = complete && crypto.name != nullptr;
  VEL_CRYPTO_CALLS
#undef VEL_CRYPTO_CALL
#undef VEL_CRYPTO_CALLS
  if (!complete) return nullptr;
  // A failed fetch leaves hmac null but still returns the table: key derivation and random bytes
  // work, while the Cipher constructor sees the null and stays not Ok.
  crypto.hmac = crypto.EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return &crypto;
}

// The static is initialised once, also when threads race for it. A failed load is remembered too
// and not tried again.
const Crypto* OpenSsl() {
  static const Crypto* const crypto = LoadCrypto();
  return crypto;
}

// ECB serves as the bare block cipher; Refill builds the counter mode on it, since OpenSSL's own
// CTR mode counts big-endian.
const EVP_CIPHER* EcbFor(const Crypto& crypto, size_t keySize) {
  switch (keySize) {
    case 16:
      return crypto.EVP_aes_128_ecb();
    case 24:
      return crypto.EVP_aes_192_ecb();
    case 32:
      return crypto.EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

}  // namespace

size_t KeySize(int strength) {
  return strength >= 1 && strength <= 3 ? size_t(8 + 8 * strength) : 0;
}

// Gives 8, 12 or 16 bytes for strengths 1 to 3, and 0 for an unknown strength.
size_t SaltSize(int strength) { return KeySize(strength) / 2; }

std::string FindField(const unsigned char* extra, size_t size) {
  zipfmt::ExtraBlock block;
  if (zipfmt::FindExtraBlock(extra, size, kExtraId, block) != zipfmt::ExtraWalk::Found) return {};
  // block.at points at the field's data, so the header starts four bytes earlier.
  return std::string(reinterpret_cast<const char*>(extra + block.at - 4), 4 + block.size);
}

ExtraStatus FindExtra(const unsigned char* extra, size_t size, ExtraField& field) {
  const std::string found = FindField(extra, size);
  if (found.empty()) return ExtraStatus::Missing;
  // Guards the fixed offsets read below: fewer than 4 + 7 = 11 bytes would be read past the end. A
  // longer field is accepted and its tail ignored.
  if (found.size() < 4 + kExtraDataSize) return ExtraStatus::Unsupported;
  const auto* p = reinterpret_cast<const unsigned char*>(found.data() + 4);
  field.vendorVersion = zipfmt::Get16(p);
  field.strength = p[4];
  field.method = zipfmt::Get16(p + 5);
  const bool known = (field.vendorVersion == kVendorAe1 || field.vendorVersion == kVendorAe2) &&
                     p[2] == 'A' && p[3] == 'E' && KeySize(field.strength) != 0;
  return known ? ExtraStatus::Found : ExtraStatus::Unsupported;
}

std::string BuildExtra(uint16_t method) {
  std::string out;
  zipfmt::Put16(out, kExtraId);
  zipfmt::Put16(out, uint16_t(kExtraDataSize));
  zipfmt::Put16(out, kVendorAe2);
  out += "AE";
  out.push_back(char(kStrength256));
  zipfmt::Put16(out, method);
  return out;
}

Keys::Keys(const Keys& other) : keySize_(other.keySize_) {
  std::memcpy(material_, other.material_, sizeof material_);
}

Keys& Keys::operator=(const Keys& other) {
  if (this != &other) {
    std::memcpy(material_, other.material_, sizeof material_);
    keySize_ = other.keySize_;
  }
  return *this;
}

Keys::~Keys() { Wipe(material_, sizeof material_); }

// Strength 3 derives 2 * 32 + 2 = 66 bytes: the AES key at 0 to 31, the MAC key at 32 to 63, the
// verifier at 64 and 65. keySize_ changes even on failure, so use the accessors only after true.
bool Keys::Derive(std::string_view password, const unsigned char* salt, int strength) {
  keySize_ = KeySize(strength);
  const Crypto* crypto = OpenSsl();
  if (keySize_ == 0 || !crypto) return false;
  return crypto->PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt,
                                   int(SaltSize(strength)), kIterations, crypto->EVP_sha1(),
                                   int(2 * keySize_ + kVerifierSize), material_) == 1;
}

// The lock is held during the derivation, so a second thread asking for the same salt waits and
// then finds the keys. The result is a copy and outlives a Clear.
std::optional<Keys> KeyCache::Get(std::string_view password, const unsigned char* salt,
                                  int strength) {
  std::lock_guard lock(mutex_);
  if (password != password_.View() || bySalt_.size() >= kMaxCachedSalts) {
    bySalt_.clear();
    password_ = Secret(password);
  }
  std::string key(reinterpret_cast<const char*>(salt), SaltSize(strength));
  key.push_back(char(strength));
  if (const auto it = bySalt_.find(key); it != bySalt_.end()) return it->second;
  Keys keys;
  // A failure is not cached; the next call derives again.
  if (!keys.Derive(password, salt, strength)) return std::nullopt;
  bySalt_.emplace(std::move(key), keys);
  return keys;
}

void KeyCache::Clear() {
  std::lock_guard lock(mutex_);
  password_.Wipe();
  // Erasing the entries runs the destructor of Keys, which wipes each one.
  bySalt_.clear();
}

struct Cipher::Impl {
  const Crypto* crypto = OpenSsl();
  EVP_CIPHER_CTX* ecb = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  unsigned char counter[kBlock] = {};
  unsigned char stream[kBlock * kStreamBlocks] = {};
  // streamAt equal to streamSize means no keystream is left. Both start at 0, so the first Crypt
  // refills.
  size_t streamAt = 0;
  size_t streamSize = 0;

  // The next blocks of keystream: the counter, little-endian from 1, through the cipher.
  bool Refill() {
    unsigned char blocks[kBlock * kStreamBlocks];
    for (size_t b = 0; b < kStreamBlocks; ++b) {
      // Adds one with carry, stopping at the first byte that does not wrap: FF 00 becomes 00 01.
      // Counting comes before the copy, so the first block holds 1, not 0.
      for (size_t i = 0; i < kBlock && ++counter[i] == 0; ++i) {
      }
      std::memcpy(blocks + b * kBlock, counter, kBlock);
    }
    int made = 0;
    const bool ok =
        crypto->EVP_EncryptUpdate(ecb, stream, &made, blocks, int(sizeof blocks)) == 1 &&
        made == int(sizeof blocks);
    streamAt = 0;
    // After a failure the size is 0, so Crypt cannot go on with old keystream.
    streamSize = ok ? sizeof stream : 0;
    return ok;
  }
};

Cipher::Cipher(const Keys& keys) : impl_(new Impl) {
  const Crypto* crypto = impl_->crypto;
  if (!crypto) return;
  const EVP_CIPHER* ecb = EcbFor(*crypto, keys.keySize());
  impl_->ecb = crypto->EVP_CIPHER_CTX_new();
  impl_->mac = crypto->hmac ? crypto->EVP_MAC_CTX_new(crypto->hmac) : nullptr;
  // Whatever was created before an early return stays in impl_ and is freed by the destructor; the
  // OpenSSL free calls accept null.
  if (!ecb || !impl_->ecb || !impl_->mac) return;
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {
      crypto->OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      crypto->OSSL_PARAM_construct_end()};
  ok_ = crypto->EVP_EncryptInit_ex(impl_->ecb, ecb, nullptr, keys.aesKey(), nullptr) == 1 &&
        crypto->EVP_CIPHER_CTX_set_padding(impl_->ecb, 0) == 1 &&
        crypto->EVP_MAC_init(impl_->mac, keys.macKey(), keys.keySize(), params) == 1;
}

Cipher::~Cipher() {
  if (impl_->crypto) {
    impl_->crypto->EVP_CIPHER_CTX_free(impl_->ecb);
    impl_->crypto->EVP_MAC_CTX_free(impl_->mac);
  }
  // The contexts must be freed first, as this clears the pointers to them along with the
  // keystream.
  Wipe(impl_, sizeof *impl_);
  delete impl_;
}

// XOR is its own inverse, so this serves both directions. The position carries over between calls:
// pieces of 10 and 20 bytes use keystream bytes 0 to 9 and 10 to 29. A failure can leave data
// partly changed.
bool Cipher::Crypt(unsigned char* data, size_t size) {
  while (size > 0) {
    if (impl_->streamAt == impl_->streamSize && !impl_->Refill()) return false;
    const size_t n = std::min(size, impl_->streamSize - impl_->streamAt);
    const unsigned char* key = impl_->stream + impl_->streamAt;
    for (size_t i = 0; i < n; ++i) data[i] ^= key[i];
    impl_->streamAt += n;
    data += n;
    size -= n;
  }
  return true;
}

bool Cipher::Encrypt(unsigned char* data, size_t size) {
  // The order matters: the code covers the encrypted bytes, so Crypt runs before Authenticate.
  return ok_ && Crypt(data, size) && Authenticate(data, size);
}

// Leaves the MAC alone, so one Cipher can authenticate a whole member, finish, and then decrypt it
// from the start of the keystream.
bool Cipher::Decrypt(unsigned char* data, size_t size) { return ok_ && Crypt(data, size); }

bool Cipher::Authenticate(const unsigned char* data, size_t size) {
  return ok_ && (size == 0 || impl_->crypto->EVP_MAC_update(impl_->mac, data, size) == 1);
}

// Call it once, after the last piece. HMAC-SHA1 gives 20 bytes, of which the first 10 are kept;
// mac is written only on success.
bool Cipher::Finish(unsigned char mac[kMacSize]) {
  unsigned char full[EVP_MAX_MD_SIZE];
  size_t length = 0;
  const bool ok = ok_ &&
                  impl_->crypto->EVP_MAC_final(impl_->mac, full, &length, sizeof full) == 1 &&
                  length >= kMacSize;
  if (ok) std::memcpy(mac, full, kMacSize);
  Wipe(full, sizeof full);
  return ok;
}

bool RandomBytes(unsigned char* out, size_t size) {
  const Crypto* crypto = OpenSsl();
  return crypto && crypto->RAND_bytes(out, int(size)) == 1;
}

bool SameMac(const unsigned char* a, const unsigned char* b) {
  const Crypto* crypto = OpenSsl();
  // Without the library the codes count as different, so a check that could not run does not pass.
  return crypto && crypto->CRYPTO_memcmp(a, b, kMacSize) == 0;
}

// Runs without the library: keys are wiped also where none was ever derived.
void Wipe(void* data, size_t size) { explicit_bzero(data, size); }

// The member grows by 16 + 2 + 10 = 28 bytes. The counter restarts at 1 for each member, so only
// the fresh salt keeps two members under one password from sharing keystream. Encryption is in
// place: after a failure data may already be changed and must not be used as plain text.
bool EncryptMember(std::string_view password, std::string& data) {
  unsigned char salt[kMaxSaltSize];
  const size_t saltSize = SaltSize(kStrength256);
  Keys keys;
  if (!RandomBytes(salt, saltSize) || !keys.Derive(password, salt, kStrength256)) return false;
  Cipher cipher(keys);
  unsigned char mac[kMacSize];
  if (!cipher.Encrypt(reinterpret_cast<unsigned char*>(data.data()), data.size()) ||
      !cipher.Finish(mac))
    return false;
  std::string head(reinterpret_cast<const char*>(salt), saltSize);
  head.append(reinterpret_cast<const char*>(keys.verifier()), kVerifierSize);
  data.insert(0, head);
  data.append(reinterpret_cast<const char*>(mac), kMacSize);
  return true;
}

}  // namespace vel::zipaes
