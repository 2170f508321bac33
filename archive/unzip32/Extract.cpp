#include "archive/unzip32/Extract.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/unzip32/UnZip32.h"
#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/ZipFormat.h"

namespace vel::unzip {

using namespace vel::zipfmt;

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// Where a member's data lies, from its local header.
struct DataRange {
  uint64_t start = 0;
  uint64_t size = 0;
  uint16_t localFlags = 0;
  uint16_t localTime = 0;
  uint64_t extraStart = 0;
  uint16_t extraSize = 0;
};

int LocateData(int fd, const Directory& dir, const Member& m, DataRange& range) {
  unsigned char bytes[kLocalHeaderSize];
  if (m.localHeaderOffset + kLocalHeaderSize > dir.centralStart) return UNZIP_ERROR_HEADER;
  if (!ReadAt(fd, bytes, sizeof bytes, m.localHeaderOffset)) return UNZIP_ERROR_READ;
  LocalHeader header;
  if (!ParseLocalHeader(bytes, header)) return UNZIP_ERROR_HEADER;
  range.localFlags = header.flags;
  range.localTime = header.dosTime;
  range.extraStart = m.localHeaderOffset + header.extraOffset();
  range.extraSize = header.extraSize;
  range.start = m.localHeaderOffset + header.dataOffset();
  range.size = m.compressedSize;
  // A declared size that runs past the member data area is a lie; catch it before reading.
  if (range.start > dir.centralStart || range.size > dir.centralStart - range.start) {
    return UNZIP_ERROR_HEADER;
  }
  return 0;
}

// One pass over the member's data: decrypt (optionally), decompress into out, and check the
// result against the declared size and CRC.
class Decoder {
 public:
  Decoder(int fd, const Member& m, const DataRange& range, unsigned char* out)
      : fd_(fd),
        member_(m),
        range_(range),
        out_(out),
        chunk_(size_t(std::min<uint64_t>(range.size, kChunkSize))) {}

  // Each run starts clean: a wrong password tried before must leave nothing behind.
  int Run(TraditionalCipher* cipher, uint64_t skip) {
    cipher_ = cipher;
    return Decode(member_.method, skip, 0, true);
  }

  // An AES member: its data lies between the salt and verifier and the code; its CRC is
  // worth checking only where the writer kept it.
  int Run(zipaes::Cipher& aes, uint16_t method, uint64_t skip, uint64_t trailer, bool checkCrc) {
    aes_ = &aes;
    return Decode(method, skip, trailer, checkCrc);
  }

 private:
  int Decode(uint16_t method, uint64_t skip, uint64_t trailer, bool checkCrc) {
    position_ = range_.start + skip;
    remaining_ = range_.size - skip - trailer;
    crc_ = crc32(0, nullptr, 0);
    const int status = method == kMethodStored ? CopyStored() : Inflate();
    if (status != 0) return status;
    return !checkCrc || crc_ == member_.crc ? 0 : UNZIP_ERROR_CHECKSUM;
  }

  bool NextChunk(size_t& got) {
    got = size_t(std::min<uint64_t>(remaining_, chunk_.size()));
    if (!ReadAt(fd_, chunk_.data(), got, position_)) return false;
    if (cipher_) cipher_->Decrypt(chunk_.data(), got);
    if (aes_ && !aes_->Decrypt(chunk_.data(), got)) return false;
    position_ += got;
    remaining_ -= got;
    return true;
  }

  int CopyStored() {
    if (remaining_ != member_.originalSize) return UNZIP_ERROR_CHECKSUM;
    uint64_t written = 0;
    while (remaining_ > 0) {
      size_t got = 0;
      if (!NextChunk(got)) return UNZIP_ERROR_READ;
      std::memcpy(out_ + written, chunk_.data(), got);
      crc_ = crc32(crc_, chunk_.data(), uInt(got));
      written += got;
    }
    return 0;
  }

  int Inflate() {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return UNZIP_ERROR_MEMORY;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    // Output goes to the caller's buffer up to the declared size, then into one spare byte
    // whose use proves the data longer than declared.
    unsigned char spare = 0;
    uint64_t produced = 0;
    const uint64_t expected = member_.originalSize;
    bool inSpare = false;
    auto setOutput = [&] {
      const uint64_t left = expected - produced;
      if (left == 0) {
        inSpare = true;
        zs.next_out = &spare;
        zs.avail_out = 1;
      } else {
        zs.next_out = out_ + produced;
        zs.avail_out = uInt(std::min<uint64_t>(left, 1u << 30));
      }
    };
    setOutput();
    for (;;) {
      if (zs.avail_in == 0 && remaining_ > 0) {
        size_t got = 0;
        if (!NextChunk(got)) return UNZIP_ERROR_READ;
        zs.next_in = chunk_.data();
        zs.avail_in = uInt(got);
      }
      unsigned char* before = zs.next_out;
      const int r = inflate(&zs, Z_NO_FLUSH);
      const size_t made = size_t(zs.next_out - before);
      if (inSpare && made > 0) return UNZIP_ERROR_CHECKSUM;
      if (!inSpare) {
        crc_ = crc32(crc_, before, uInt(made));
        produced += made;
      }
      if (r == Z_STREAM_END) break;
      if (r == Z_MEM_ERROR) return UNZIP_ERROR_MEMORY;
      if (r != Z_OK && r != Z_BUF_ERROR) return UNZIP_ERROR_HUFFMAN;
      if (zs.avail_in == 0 && remaining_ == 0 && made == 0) return UNZIP_ERROR_HUFFMAN;
      if (zs.avail_out == 0) setOutput();
    }
    return produced == expected ? 0 : UNZIP_ERROR_CHECKSUM;
  }

  int fd_;
  const Member& member_;
  const DataRange& range_;
  unsigned char* out_;
  std::vector<unsigned char> chunk_;
  TraditionalCipher* cipher_ = nullptr;
  zipaes::Cipher* aes_ = nullptr;
  uint64_t position_ = 0;
  uint64_t remaining_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

int ExtractEncrypted(int fd, const Member& m, const DataRange& range, Decoder& decoder,
                     PasswordSource& passwords) {
  if (range.size < kEncryptionHeaderSize) return UNZIP_ERROR_HEADER;
  unsigned char stored[kEncryptionHeaderSize];
  if (!ReadAt(fd, stored, sizeof stored, range.start)) return UNZIP_ERROR_READ;
  // A password that passes the check byte and still gives bad data is one wrong password in
  // 256, or the right one on damaged data; given again, it is the damage that is reported.
  // Otherwise the answers ran out or were cancelled: a password problem, as for any other.
  struct Tried {
    std::vector<std::string> passwords;
    ~Tried() {
      for (std::string& p : passwords) explicit_bzero(p.data(), p.size());
    }
  } passedCheck;
  int dataError = 0;
  while (auto password = passwords.Next(m.name)) {
    if (std::find(passedCheck.passwords.begin(), passedCheck.passwords.end(), *password) !=
        passedCheck.passwords.end())
      return dataError;
    TraditionalCipher cipher(*password);
    unsigned char header[kEncryptionHeaderSize];
    std::memcpy(header, stored, sizeof header);
    cipher.Decrypt(header, sizeof header);
    if (!CheckByteMatches(header[kEncryptionHeaderSize - 1], range.localFlags, m.crc,
                          range.localTime)) {
      continue;
    }
    const int status = decoder.Run(&cipher, kEncryptionHeaderSize);
    if (status == 0) {
      passwords.Worked(*password);
      return 0;
    }
    if (status == UNZIP_ERROR_READ || status == UNZIP_ERROR_MEMORY) return status;
    passedCheck.passwords.push_back(std::move(*password));
    dataError = status;
  }
  return UNZIP_ERROR_PASSWORD;
}

// Derived once per salt for the remembered password: every search reads every member.
zipaes::KeyCache& AesKeys() {
  static zipaes::KeyCache cache;
  return cache;
}

// The code over the encrypted bytes, computed before a single byte is decrypted.
int CheckAesCode(int fd, const DataRange& range, uint64_t skip, const zipaes::Keys& keys) {
  zipaes::Cipher check(keys);
  if (!check.Ok()) return UNZIP_ERROR_MEMORY;
  std::vector<unsigned char> chunk(kChunkSize);
  uint64_t position = range.start + skip;
  uint64_t remaining = range.size - skip - zipaes::kMacSize;
  while (remaining > 0) {
    const size_t got = size_t(std::min<uint64_t>(remaining, chunk.size()));
    if (!ReadAt(fd, chunk.data(), got, position)) return UNZIP_ERROR_READ;
    if (!check.Authenticate(chunk.data(), got)) return UNZIP_ERROR_MEMORY;
    position += got;
    remaining -= got;
  }
  unsigned char stored[zipaes::kMacSize], computed[zipaes::kMacSize];
  if (!ReadAt(fd, stored, sizeof stored, position)) return UNZIP_ERROR_READ;
  if (!check.Finish(computed)) return UNZIP_ERROR_MEMORY;
  return zipaes::SameMac(stored, computed) ? 0 : UNZIP_ERROR_CHECKSUM;
}

int ExtractAes(int fd, const Member& m, const DataRange& range, Decoder& decoder,
               PasswordSource& passwords) {
  std::vector<unsigned char> extra(range.extraSize);
  if (!ReadAt(fd, extra.data(), extra.size(), range.extraStart)) return UNZIP_ERROR_READ;
  zipaes::ExtraField field;
  if (zipaes::FindExtra(extra.data(), extra.size(), field) != zipaes::ExtraStatus::Found ||
      (field.method != kMethodStored && field.method != kMethodDeflated)) {
    return UNZIP_ERROR_METHOD;
  }
  const size_t saltSize = zipaes::SaltSize(field.strength);
  const uint64_t skip = saltSize + zipaes::kVerifierSize;
  if (range.size < skip + zipaes::kMacSize) return UNZIP_ERROR_HEADER;
  unsigned char head[zipaes::kMaxSaltSize + zipaes::kVerifierSize];
  if (!ReadAt(fd, head, size_t(skip), range.start)) return UNZIP_ERROR_READ;
  while (auto password = passwords.Next(m.name)) {
    const std::optional<zipaes::Keys> keys = AesKeys().Get(*password, head, field.strength);
    // Two bytes let one wrong password in 65536 through; the code then calls the data
    // damaged, as nothing can tell the two apart.
    if (keys && std::memcmp(keys->verifier(), head + saltSize, zipaes::kVerifierSize) != 0) {
      zipaes::Wipe(*password);
      continue;
    }
    int status = keys ? CheckAesCode(fd, range, skip, *keys) : UNZIP_ERROR_MEMORY;
    if (status == 0) {
      zipaes::Cipher cipher(*keys);
      status = cipher.Ok() ? decoder.Run(cipher, field.method, skip, zipaes::kMacSize,
                                         field.vendorVersion == zipaes::kVendorAe1)
                           : UNZIP_ERROR_MEMORY;
    }
    if (status == 0) passwords.Worked(*password);
    zipaes::Wipe(*password);
    return status;
  }
  return UNZIP_ERROR_PASSWORD;
}

}  // namespace

int ExtractMember(const Directory& dir, const Member& m, unsigned char* buffer, uint32_t bufferSize,
                  PasswordSource& passwords) {
  const int fd = dir.fd;
  try {
    const bool aes = m.method == zipaes::kMethodAes && (m.flags & kFlagEncrypted);
    if ((m.flags & kFlagStrongEncryption) ||
        (m.method != kMethodStored && m.method != kMethodDeflated && !aes)) {
      return UNZIP_ERROR_METHOD;
    }
    if (m.originalSize > MaxInflatedSize(m.compressedSize, m.method, m.flags))
      return UNZIP_ERROR_HEADER;
    if (m.originalSize > bufferSize) return UNZIP_ERROR_DISK_FULL;
    if (!buffer && m.originalSize > 0) return UNZIP_ERROR_COMMAND;
    DataRange range;
    if (const int status = LocateData(fd, dir, m, range); status != 0) return status;
    unsigned char empty = 0;
    Decoder decoder(fd, m, range, buffer ? buffer : &empty);
    if (aes) return ExtractAes(fd, m, range, decoder, passwords);
    if (m.flags & kFlagEncrypted) return ExtractEncrypted(fd, m, range, decoder, passwords);
    return decoder.Run(nullptr, 0);
  } catch (const std::bad_alloc&) {
    return UNZIP_ERROR_MEMORY;
  }
}

}  // namespace vel::unzip
