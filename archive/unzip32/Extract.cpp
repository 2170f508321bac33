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
// The first read of a member's data; each later one doubles, up to kChunkSize.
constexpr size_t kFirstChunk = 4 * 1024;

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

// What the extraction's own caller stopping it is reported as.
constexpr int kStopped = UNZIP_ERROR_SKIPPED;

// Where a pass over the member puts its bytes.
class Output {
 public:
  virtual ~Output() = default;
  // A pass begins; false stops the extraction.
  virtual bool Begin() = 0;
  // Room for at most limit of the next bytes, to be filled in place; size is how much.
  virtual unsigned char* Room(uint64_t limit, size_t& size) = 0;
  // The first size bytes of the last room were filled; false stops the extraction.
  virtual bool Filled(size_t size) = 0;
  // The next bytes, made elsewhere; false stops the extraction.
  virtual bool Give(const unsigned char* data, size_t size) = 0;
};

// The caller's buffer, which the directory's sizes were checked against.
class BufferOutput : public Output {
 public:
  explicit BufferOutput(unsigned char* buffer) : buffer_(buffer) {}
  bool Begin() override {
    written_ = 0;
    return true;
  }
  unsigned char* Room(uint64_t limit, size_t& size) override {
    size = size_t(std::min<uint64_t>(limit, 1u << 30));
    return buffer_ + written_;
  }
  bool Filled(size_t size) override {
    written_ += size;
    return true;
  }
  bool Give(const unsigned char* data, size_t size) override {
    if (size > 0) std::memcpy(buffer_ + written_, data, size);
    written_ += size;
    return true;
  }

 private:
  unsigned char* buffer_;
  uint64_t written_ = 0;
};

// The caller's sink, a piece at a time.
class ChunkOutput : public Output {
 public:
  ChunkOutput(UnZipChunkFn sink, void* context) : sink_(sink), context_(context) {}
  bool Begin() override {
    offset_ = 0;
    return sink_(context_, 0, nullptr, 0) == 0;
  }
  unsigned char* Room(uint64_t limit, size_t& size) override {
    if (room_.empty()) room_.resize(kChunkSize);
    size = size_t(std::min<uint64_t>(limit, room_.size()));
    return room_.data();
  }
  bool Filled(size_t size) override { return Give(room_.data(), size); }
  bool Give(const unsigned char* data, size_t size) override {
    if (size == 0) return true;
    const uint64_t at = offset_;
    offset_ += size;
    return sink_(context_, at, data, uint32_t(size)) == 0;
  }

 private:
  UnZipChunkFn sink_;
  void* context_;
  uint64_t offset_ = 0;
  std::vector<unsigned char> room_;
};

// One pass over the member's data: decrypt (optionally), decompress into the output, and check
// the result against the declared size and CRC.
class Decoder {
 public:
  Decoder(int fd, const Member& m, const DataRange& range, Output& out)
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
    reads_ = 0;
    crc_ = crc32(0, nullptr, 0);
    if (!out_.Begin()) return kStopped;
    const int status = method == kMethodStored ? CopyStored() : Inflate();
    if (status != 0) return status;
    return !checkCrc || crc_ == member_.crc ? 0 : UNZIP_ERROR_CHECKSUM;
  }

  bool NextChunk(size_t& got) {
    // Small at first, growing to the whole chunk: a search stops at a day's picture a few KB
    // in, and every byte read before then would be decrypted for nothing.
    got = size_t(std::min<uint64_t>({remaining_, chunk_.size(), uint64_t(kFirstChunk) << reads_}));
    if (uint64_t(kFirstChunk) << reads_ < chunk_.size()) ++reads_;
    if (!ReadAt(fd_, chunk_.data(), got, position_)) return false;
    if (cipher_) cipher_->Decrypt(chunk_.data(), got);
    if (aes_ && !aes_->Decrypt(chunk_.data(), got)) return false;
    position_ += got;
    remaining_ -= got;
    return true;
  }

  int CopyStored() {
    if (remaining_ != member_.originalSize) return UNZIP_ERROR_CHECKSUM;
    while (remaining_ > 0) {
      size_t got = 0;
      if (!NextChunk(got)) return UNZIP_ERROR_READ;
      crc_ = crc32(crc_, chunk_.data(), uInt(got));
      if (!out_.Give(chunk_.data(), got)) return kStopped;
    }
    return 0;
  }

  int Inflate() {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return UNZIP_ERROR_MEMORY;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    // Output goes to the output's room up to the declared size, then into one spare byte
    // whose use proves the data longer than declared.
    unsigned char spare = 0;
    uint64_t produced = 0;
    const uint64_t expected = member_.originalSize;
    unsigned char* room = nullptr;
    auto setOutput = [&] {
      const uint64_t left = expected - produced;
      if (left == 0) {
        room = nullptr;
        zs.next_out = &spare;
        zs.avail_out = 1;
      } else {
        size_t size = 0;
        room = out_.Room(left, size);
        zs.next_out = room;
        zs.avail_out = uInt(size);
      }
    };
    // Hands on what the room holds.
    auto flush = [&] { return !room || out_.Filled(size_t(zs.next_out - room)); };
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
      if (!room && made > 0) return UNZIP_ERROR_CHECKSUM;
      if (room) {
        crc_ = crc32(crc_, before, uInt(made));
        produced += made;
      }
      if (r == Z_STREAM_END) {
        if (!flush()) return kStopped;
        break;
      }
      if (r == Z_MEM_ERROR) return UNZIP_ERROR_MEMORY;
      if (r != Z_OK && r != Z_BUF_ERROR) return UNZIP_ERROR_HUFFMAN;
      if (zs.avail_in == 0 && remaining_ == 0 && made == 0) return UNZIP_ERROR_HUFFMAN;
      if (zs.avail_out == 0) {
        if (!flush()) return kStopped;
        setOutput();
      }
    }
    return produced == expected ? 0 : UNZIP_ERROR_CHECKSUM;
  }

  int fd_;
  const Member& member_;
  const DataRange& range_;
  Output& out_;
  std::vector<unsigned char> chunk_;
  TraditionalCipher* cipher_ = nullptr;
  zipaes::Cipher* aes_ = nullptr;
  uint64_t position_ = 0;
  uint64_t remaining_ = 0;
  int reads_ = 0;  // reads of this pass so far, while they still grow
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
  std::vector<Secret> passedCheck;
  int dataError = 0;
  while (auto password = passwords.Next(m.name)) {
    if (std::find(passedCheck.begin(), passedCheck.end(), *password) != passedCheck.end())
      return dataError;
    bool passed = false;
    for (const Secret& bytes : FormsToTry(*password, false)) {
      TraditionalCipher cipher(bytes.View());
      unsigned char header[kEncryptionHeaderSize];
      std::memcpy(header, stored, sizeof header);
      cipher.Decrypt(header, sizeof header);
      if (!CheckByteMatches(header[kEncryptionHeaderSize - 1], range.localFlags, m.crc,
                            range.localTime)) {
        continue;
      }
      const int status = decoder.Run(&cipher, kEncryptionHeaderSize);
      // A caller that stopped early took the bytes this password gave: it is tried first for
      // the next member too, instead of being asked for again at every picture a search skips.
      if (status == 0 || status == kStopped) {
        passwords.Worked(*password);
        return status;
      }
      if (status == UNZIP_ERROR_READ || status == UNZIP_ERROR_MEMORY) return status;
      passed = true;
      dataError = status;
    }
    if (passed) passedCheck.push_back(std::move(*password));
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
    for (const Secret& bytes : FormsToTry(*password, true)) {
      const std::optional<zipaes::Keys> keys = AesKeys().Get(bytes.View(), head, field.strength);
      // Two bytes let one wrong password in 65536 through; the code then calls the data
      // damaged, as nothing can tell the two apart.
      if (keys && std::memcmp(keys->verifier(), head + saltSize, zipaes::kVerifierSize) != 0)
        continue;
      int status = keys ? CheckAesCode(fd, range, skip, *keys) : UNZIP_ERROR_MEMORY;
      if (status == 0) {
        zipaes::Cipher cipher(*keys);
        status = cipher.Ok() ? decoder.Run(cipher, field.method, skip, zipaes::kMacSize,
                                           field.vendorVersion == zipaes::kVendorAe1)
                             : UNZIP_ERROR_MEMORY;
      }
      // Stopped early, the data had passed its authentication code already.
      if (status == 0 || status == kStopped) passwords.Worked(*password);
      return status;
    }
  }
  return UNZIP_ERROR_PASSWORD;
}

}  // namespace

namespace {

// Refuses what cannot be extracted at all; 0 otherwise.
int CheckMember(const Member& m) {
  const bool aes = m.method == zipaes::kMethodAes && (m.flags & kFlagEncrypted);
  if ((m.flags & kFlagStrongEncryption) ||
      (m.method != kMethodStored && m.method != kMethodDeflated && !aes)) {
    return UNZIP_ERROR_METHOD;
  }
  if (m.originalSize > MaxInflatedSize(m.compressedSize, m.method, m.flags))
    return UNZIP_ERROR_HEADER;
  return 0;
}

int Extract(const Directory& dir, const Member& m, Output& output, PasswordSource& passwords) {
  const int fd = dir.fd;
  DataRange range;
  if (const int status = LocateData(fd, dir, m, range); status != 0) return status;
  Decoder decoder(fd, m, range, output);
  if (m.method == zipaes::kMethodAes) return ExtractAes(fd, m, range, decoder, passwords);
  if (m.flags & kFlagEncrypted) return ExtractEncrypted(fd, m, range, decoder, passwords);
  return decoder.Run(nullptr, 0);
}

}  // namespace

int ExtractMember(const Directory& dir, const Member& m, unsigned char* buffer, uint32_t bufferSize,
                  PasswordSource& passwords) {
  try {
    if (const int status = CheckMember(m); status != 0) return status;
    if (m.originalSize > bufferSize) return UNZIP_ERROR_DISK_FULL;
    if (!buffer && m.originalSize > 0) return UNZIP_ERROR_COMMAND;
    unsigned char empty = 0;
    BufferOutput output(buffer ? buffer : &empty);
    return Extract(dir, m, output, passwords);
  } catch (const std::bad_alloc&) {
    return UNZIP_ERROR_MEMORY;
  }
}

int ExtractMemberChunks(const Directory& dir, const Member& m, UnZipChunkFn sink, void* context,
                        PasswordSource& passwords) {
  try {
    if (const int status = CheckMember(m); status != 0) return status;
    ChunkOutput output(sink, context);
    return Extract(dir, m, output, passwords);
  } catch (const std::bad_alloc&) {
    return UNZIP_ERROR_MEMORY;
  }
}

}  // namespace vel::unzip
