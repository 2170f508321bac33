/*
 * Reads and writes the zip archives that keep a diary's history, and maps their file names to
 * dates and numbers. ArchiveFile opens an archive, reads its directory once, and answers look-ups
 * and member reads from that. HistoryWriter appends members, either copied with their stored bytes
 * untouched or added from memory, while collecting their directory records; Commit must come last,
 * as it writes those records behind the members. Failures on these paths are thrown as
 * HistoryError with an errno value, while the plain helpers return none or false.
 */
#include "archive/BackupFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/Methods.h"
#include "archive/zipformat/Records.h"
#include "archive/zipformat/ZipFormat.h"
#include "day/DayName.h"
#include "platform/AsciiText.h"

namespace vel::history {
namespace {

namespace fs = std::filesystem;
using namespace zipfmt;

constexpr const char* kExtension = ".VEL";
constexpr size_t kDateLength = 8;  // yyyymmdd
// A regular file's mode, readable by its owner only, in the upper 16 bits, where zip entries made
// by Unix keep it.
constexpr uint32_t kUnixFileAttributes = uint32_t(S_IFREG | 0600) << 16;
// Sizes without the optional signature: a 4-byte CRC and two sizes, 4 + 4 + 4 or, in zip64, 4 + 8
// + 8.
constexpr size_t kDescriptorSize = 12, kZip64DescriptorSize = 20;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HistoryError::HistoryError(const fs::path& path, int error)
    : std::runtime_error(path.string() + ": " + std::strerror(error)), error_(error) {}

// For the name "diary", "diary-20240131.VEL" gives number 1 and "diary-20240131-2.VEL" gives 2.
// Prefix and extension must match in case.
std::optional<HistoryName> ParseHistoryName(const std::string& fileName, const std::string& name) {
  const std::string prefix = name + "-";
  if (!fileName.starts_with(prefix) || !fileName.ends_with(kExtension)) return std::nullopt;
  // The prefix ends in "-" and the extension has none, so the two cannot overlap and this length
  // cannot wrap below zero.
  const std::string_view rest = std::string_view(fileName).substr(
      prefix.size(), fileName.size() - prefix.size() - std::strlen(kExtension));
  if (rest.size() < kDateLength || !DateOfStamp(rest.substr(0, kDateLength))) return std::nullopt;
  HistoryName parsed{std::string(rest.substr(0, kDateLength)), 1};
  if (rest.size() == kDateLength) return parsed;
  const std::string_view number = rest.substr(kDateLength + 1);
  // AllDigits refuses an empty number before number[0] is read, six digits fit an int, and without
  // leading zeros a number has one spelling.
  if (rest[kDateLength] != '-' || !AllDigits(number) || number.size() > 6 || number[0] == '0')
    return std::nullopt;
  parsed.number = std::stoi(std::string(number));
  // Number 1 is written without a suffix, so "-1" is no history name.
  if (parsed.number < 2) return std::nullopt;
  return parsed;
}

fs::path HistoryFileName(const fs::path& folder, const std::string& name, const std::string& date,
                         int number) {
  const std::string suffix = number > 1 ? "-" + std::to_string(number) : std::string();
  return folder / (name + "-" + date + suffix + kExtension);
}

// None on failure, with errno telling why; errno may be 0 when the path is no regular file, so
// callers fall back to EIO.
std::optional<std::string> ReadWholeFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string read(size_t(st.st_size), '\0');
    if (ReadAllAt(fd, read.data(), read.size(), 0)) bytes = std::move(read);
  }
  // Closing may change errno, which the caller still reads.
  const int error = errno;
  ::close(fd);
  errno = error;
  return bytes;
}

// before is the CRC of the bytes that came earlier, so a long run can be summed in parts.
uint32_t Crc32(std::string_view bytes, uint32_t before) {
  uLong crc = before;
  for (size_t at = 0; at < bytes.size();) {
    // zlib takes a 32-bit length, so longer input goes in pieces of 1 GiB.
    const size_t piece = std::min<size_t>(bytes.size() - at, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), uInt(piece));
    at += piece;
  }
  return uint32_t(crc);
}

bool IsAes(const Entry& entry) { return entry.method == zipaes::kMethodAes; }

ArchiveFile::~ArchiveFile() {
  if (fd >= 0) ::close(fd);
}

// False means only that the file does not exist; other failures throw.
bool ArchiveFile::Open(const fs::path& file) {
  path = file;
  fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw HistoryError(file, errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw HistoryError(file, errno);
  if (!S_ISREG(st.st_mode)) throw HistoryError(file, EISDIR);
  // An empty file counts as an archive without members; there is no directory to read.
  if (st.st_size == 0) return true;
  switch (ReadStructure(fd, uint64_t(st.st_size), structure)) {
    case StructureStatus::Ok:
      return true;
    case StructureStatus::ReadFailed:
      throw HistoryError(file, errno ? errno : EIO);
    // KeepChanges tells a damaged directory by EILSEQ and then keeps the diary whole, so other
    // failures must not use it here.
    default:
      throw HistoryError(file, EILSEQ);
  }
}

// An exact name wins over one differing in case, wherever each stands. The pointer is into
// structure and lasts no longer than it.
const Entry* ArchiveFile::Find(const std::string& name) const {
  for (const Entry& entry : structure.entries) {
    if (entry.name == name) return &entry;
  }
  for (const Entry& entry : structure.entries) {
    if (ascii::SameFolded(entry.name, name)) return &entry;
  }
  return nullptr;
}

// The length from local header to the end of the data or its descriptor, which Copy moves as one
// block. A 12-byte name, no extra field, 100 data bytes and a signed short descriptor give 30 + 12
// + 100 + 16 = 158.
uint64_t ArchiveFile::StoredSize(const Entry& entry) const {
  unsigned char h[kLocalHeaderSize];
  const uint64_t start = entry.localHeaderOffset;
  if (!ReadAt(fd, h, sizeof h, start) || Get32(h) != kLocalHeaderSig)
    throw HistoryError(path, EILSEQ);
  // The name and extra lengths come from the local header, since its extra field may differ from
  // the directory's.
  uint64_t end = start + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28) + entry.compressedSize;
  if (Get16(h + 6) & kFlagDescriptor) {
    unsigned char sig[4];
    const bool zip64 = entry.compressedSize >= kSaturated32 || Get32(h + 18) == kSaturated32;
    // The descriptor's signature is optional, so its presence is looked up.
    const bool signed_ = ReadAt(fd, sig, sizeof sig, end) && Get32(sig) == kDescriptorSig;
    end += (signed_ ? 4 : 0) + (zip64 ? kZip64DescriptorSize : kDescriptorSize);
  }
  if (end > structure.centralStart) throw HistoryError(path, EILSEQ);
  return end - start;
}

std::string ArchiveFile::StoredData(const Entry& entry) const {
  unsigned char h[kLocalHeaderSize];
  if (!ReadAt(fd, h, sizeof h, entry.localHeaderOffset) || Get32(h) != kLocalHeaderSig)
    throw HistoryError(path, EILSEQ);
  const uint64_t at = entry.localHeaderOffset + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28);
  // Checked before the buffer is made, whose size comes from the directory.
  if (at + entry.compressedSize > structure.centralStart) throw HistoryError(path, EILSEQ);
  std::string data(size_t(entry.compressedSize), '\0');
  if (!ReadAt(fd, data.data(), data.size(), at)) throw HistoryError(path, EIO);
  return data;
}

// True only when the data yields exactly size bytes. Pieces may have reached take before a false,
// so the caller must then discard them.
bool DecompressPieces(std::string_view data, uint16_t method, uint16_t flags, uint64_t size,
                      const std::function<void(std::string_view)>& take) {
  constexpr size_t kPiece = 64 * 1024;
  if (method == kMethodStored) {
    if (data.size() != size) return false;
    for (size_t at = 0; at < data.size(); at += kPiece) take(data.substr(at, kPiece));
    return true;
  }
  const std::unique_ptr<Decompressor> decompressor = Decompressor::For(method, flags, size);
  if (!decompressor || size > MaxInflatedSize(data.size(), method, 0)) return false;
  std::string piece(size_t(std::min<uint64_t>(size, kPiece)), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t inSize = data.size();
  uint64_t left = size;
  unsigned char spare = 0;  // its use proves the data longer than declared
  for (;;) {
    // With size 100000, pieces fill until left is 0; the decoder then gets one spare byte of room
    // to reach its end, and a byte made there means failure.
    auto* room = left > 0 ? reinterpret_cast<unsigned char*>(piece.data()) : &spare;
    const size_t roomSize = left > 0 ? size_t(std::min<uint64_t>(left, piece.size())) : 1;
    unsigned char* out = room;
    size_t outSize = roomSize;
    const size_t inBefore = inSize;
    const Decompressor::Step step = decompressor->Run(in, inSize, out, outSize, true);
    const size_t made = roomSize - outSize;
    if (left == 0 && made > 0) return false;
    if (made > 0) {
      take(std::string_view(piece.data(), made));
      left -= made;
    }
    if (step == Decompressor::Step::End) return left == 0;
    // A step that neither reads nor makes anything would repeat forever: the data is cut short.
    if (step != Decompressor::Step::Going || (made == 0 && inSize == inBefore)) return false;
  }
}

std::optional<std::string> Decompressed(std::string data, uint16_t method, uint16_t flags,
                                        uint64_t size) {
  if (method == kMethodStored) return data;
  std::string plain;
  plain.reserve(size_t(std::min<uint64_t>(size, MaxInflatedSize(data.size(), method, 0))));
  if (!DecompressPieces(data, method, flags, size,
                        [&](std::string_view piece) { plain.append(piece); }))
    return std::nullopt;
  return plain;
}

// None for an encrypted member or one whose size or CRC does not fit; a damaged local header
// throws instead.
std::optional<std::string> ArchiveFile::PlainBytes(const Entry& entry) const {
  if (entry.flags & kFlagEncrypted) return std::nullopt;
  if (entry.originalSize > MaxInflatedSize(entry.compressedSize, entry.method, entry.flags))
    return std::nullopt;
  std::optional<std::string> plain =
      Decompressed(StoredData(entry), entry.method, entry.flags, entry.originalSize);
  if (!plain || Crc32(*plain) != entry.crc) return std::nullopt;
  return plain;
}

HistoryWriter::HistoryWriter(const fs::path& target) : target_(target) {
  if (!out_.Open(target)) Fail();
}

void HistoryWriter::Fail() const { throw HistoryError(target_, errno ? errno : EIO); }

// Needs no password, as an encrypted member moves without being decoded.
void HistoryWriter::Copy(const ArchiveFile& from, const Entry& entry) {
  std::string record = from.structure.central.substr(entry.recordAt, entry.recordSize);
  // Written() is the member's new offset only until its bytes are copied, so the record is patched
  // first.
  SetLocalHeaderOffset(record, entry.offsetFieldAt, out_.Written());
  if (!out_.CopyFrom(from.fd, entry.localHeaderOffset, from.StoredSize(entry))) Fail();
  central_ += record;
  ++count_;
}

void HistoryWriter::CopyAll(const ArchiveFile& from) {
  for (const Entry& entry : from.structure.entries) Copy(from, entry);
}

// Stores the bytes uncompressed, encrypted unless cipher is None.
void HistoryWriter::Add(const std::string& name, std::string_view bytes, Cipher cipher,
                        const Secret& password) {
  RecordFields fields;
  fields.madeBy = kMadeByUnix;
  fields.versionNeeded = kVersionStored;
  fields.method = kMethodStored;
  DosDateTime(std::time(nullptr), fields.dosTime, fields.dosDate);
  // Taken over the plain bytes, before data is encrypted; the traditional cipher needs it too.
  fields.crc = Crc32(bytes);
  fields.originalSize = bytes.size();
  fields.externalAttributes = kUnixFileAttributes;
  fields.name = name;
  std::string data(bytes);
  std::string aesField;
  if (cipher != Cipher::None) {
    if (password.empty()) throw HistoryError(target_, EINVAL);
    fields.flags = kFlagEncrypted;
    if (cipher == Cipher::Aes) {
      if (!zipaes::EncryptMember(password.View(), data)) throw HistoryError(target_, EIO);
      aesField = zipaes::BuildExtra(kMethodStored);
      fields.method = zipaes::kMethodAes;
      fields.versionNeeded = zipaes::kVersionNeeded;
      fields.crc = 0;  // AE-2: the authentication code stands in for it
      fields.extra = aesField;
    } else if (!EncryptTraditional(password, fields.crc, data)) {
      throw HistoryError(target_, EIO);
    }
  }
  // Set after encryption, which can lengthen data; originalSize keeps the plain length.
  fields.compressedSize = data.size();
  const std::string record = CentralRecord(fields, out_.Written());
  if (!out_.Write(LocalHeaderRecord(fields)) || !out_.Write(data)) Fail();
  central_ += record;
  ++count_;
}

// The directory starts where the members end: after two of 158 and 200 bytes, at 358. That offset
// is taken before the directory itself is written.
void HistoryWriter::Commit() {
  const uint64_t centralStart = out_.Written();
  if (!out_.Write(central_) || !out_.Write(EndRecord(count_, central_.size(), centralStart)) ||
      !out_.Commit(kFileMode))
    Fail();
}

}  // namespace vel::history
