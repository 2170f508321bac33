#include "archive/BackupFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/ZipFormat.h"
#include "day/DayName.h"
#include "platform/AsciiText.h"

namespace vel::history {
namespace {

namespace fs = std::filesystem;
using namespace zipfmt;

constexpr const char* kExtension = ".VEL";
constexpr size_t kDateLength = 8;  // yyyymmdd
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr size_t kPlainOffsetField = 42;
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr uint16_t kVersionStored = 10;
constexpr uint32_t kUnixFileAttributes = uint32_t(S_IFREG | 0600) << 16;
constexpr size_t kDescriptorSize = 12, kZip64DescriptorSize = 20;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void DosNow(uint16_t& time, uint16_t& date) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  date = uint16_t(((std::max(local.tm_year, 80) - 80) << 9) | ((local.tm_mon + 1) << 5) |
                  local.tm_mday);
}

void Put(std::string& record, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) record[at + i] = char((value >> (8 * i)) & 0xFF);
}

}  // namespace

HistoryError::HistoryError(const fs::path& path, int error)
    : std::runtime_error(path.string() + ": " + std::strerror(error)), error_(error) {}

std::optional<HistoryName> ParseHistoryName(const std::string& fileName, const std::string& name) {
  const std::string prefix = name + "-";
  if (!fileName.starts_with(prefix) || !fileName.ends_with(kExtension)) return std::nullopt;
  const std::string_view rest = std::string_view(fileName).substr(
      prefix.size(), fileName.size() - prefix.size() - std::strlen(kExtension));
  if (rest.size() < kDateLength || !DateOfStamp(rest.substr(0, kDateLength))) return std::nullopt;
  HistoryName parsed{std::string(rest.substr(0, kDateLength)), 1};
  if (rest.size() == kDateLength) return parsed;
  const std::string_view number = rest.substr(kDateLength + 1);
  if (rest[kDateLength] != '-' || !AllDigits(number) || number.size() > 6 || number[0] == '0')
    return std::nullopt;
  parsed.number = std::stoi(std::string(number));
  if (parsed.number < 2) return std::nullopt;
  return parsed;
}

fs::path HistoryFileName(const fs::path& folder, const std::string& name, const std::string& date,
                         int number) {
  const std::string suffix = number > 1 ? "-" + std::to_string(number) : std::string();
  return folder / (name + "-" + date + suffix + kExtension);
}

std::optional<std::string> ReadWholeFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string read(size_t(st.st_size), '\0');
    if (ReadAllAt(fd, read.data(), read.size(), 0)) bytes = std::move(read);
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return bytes;
}

uint32_t Crc32(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t at = 0; at < bytes.size();) {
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
  if (st.st_size == 0) return true;
  switch (ReadStructure(fd, uint64_t(st.st_size), structure)) {
    case StructureStatus::Ok:
      return true;
    case StructureStatus::ReadFailed:
      throw HistoryError(file, errno ? errno : EIO);
    default:
      throw HistoryError(file, EILSEQ);
  }
}

const Entry* ArchiveFile::Find(const std::string& name) const {
  for (const Entry& entry : structure.entries) {
    if (entry.name == name) return &entry;
  }
  for (const Entry& entry : structure.entries) {
    if (ascii::SameFolded(entry.name, name)) return &entry;
  }
  return nullptr;
}

uint64_t ArchiveFile::StoredSize(const Entry& entry) const {
  unsigned char h[kLocalHeaderSize];
  const uint64_t start = entry.localHeaderOffset;
  if (!ReadAt(fd, h, sizeof h, start) || Get32(h) != kLocalHeaderSig)
    throw HistoryError(path, EILSEQ);
  uint64_t end = start + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28) + entry.compressedSize;
  if (Get16(h + 6) & kFlagDescriptor) {
    unsigned char sig[4];
    const bool zip64 = entry.compressedSize >= kSaturated32 || Get32(h + 18) == kSaturated32;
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
  if (at + entry.compressedSize > structure.centralStart) throw HistoryError(path, EILSEQ);
  std::string data(size_t(entry.compressedSize), '\0');
  if (!ReadAt(fd, data.data(), data.size(), at)) throw HistoryError(path, EIO);
  return data;
}

std::optional<std::string> Decompressed(std::string data, uint16_t method, uint64_t size) {
  if (method == kMethodStored) return data;
  if (method != kMethodDeflated || size > MaxInflatedSize(data.size(), method, 0))
    return std::nullopt;
  std::string plain(size_t(size), '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(plain.data());
  z.avail_out = uInt(plain.size());
  const int result = inflate(&z, Z_FINISH);
  const bool whole = (result == Z_STREAM_END || plain.empty()) && z.avail_out == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return plain;
}

std::optional<std::string> ArchiveFile::PlainBytes(const Entry& entry) const {
  if (entry.flags & kFlagEncrypted) return std::nullopt;
  if (entry.originalSize > MaxInflatedSize(entry.compressedSize, entry.method, entry.flags))
    return std::nullopt;
  std::string data = StoredData(entry);
  if (entry.method == kMethodStored) return data;
  std::optional<std::string> plain =
      Decompressed(std::move(data), entry.method, entry.originalSize);
  if (!plain || Crc32(*plain) != entry.crc) return std::nullopt;
  return plain;
}

HistoryWriter::HistoryWriter(const fs::path& target) : target_(target) {
  if (!out_.Open(target)) Fail();
}

void HistoryWriter::Fail() const { throw HistoryError(target_, errno ? errno : EIO); }

void HistoryWriter::Copy(const ArchiveFile& from, const Entry& entry) {
  const uint64_t offset = out_.Written();
  std::string record = from.structure.central.substr(entry.recordAt, entry.recordSize);
  if (entry.offsetFieldAt == kPlainOffsetField) {
    if (offset >= kSaturated32) throw HistoryError(target_, EFBIG);
    Put(record, kPlainOffsetField, offset, 4);
  } else {
    Put(record, entry.offsetFieldAt, offset, 8);
  }
  const uint64_t size = from.StoredSize(entry);
  if (!out_.CopyFrom(from.fd, entry.localHeaderOffset, size)) Fail();
  central_ += record;
  ++count_;
}

void HistoryWriter::CopyAll(const ArchiveFile& from) {
  for (const Entry& entry : from.structure.entries) Copy(from, entry);
}

void HistoryWriter::AddStored(const std::string& name, std::string_view bytes) {
  const uint64_t offset = out_.Written();
  if (offset >= kSaturated32 || bytes.size() >= kSaturated32) throw HistoryError(target_, EFBIG);
  uint16_t time = 0, date = 0;
  DosNow(time, date);
  const uint32_t crc = Crc32(bytes);
  auto common = [&](std::string& out) {
    Put16(out, kVersionStored);
    Put16(out, 0);  // flags
    Put16(out, kMethodStored);
    Put16(out, time);
    Put16(out, date);
    Put32(out, crc);
    Put32(out, uint32_t(bytes.size()));
    Put32(out, uint32_t(bytes.size()));
    Put16(out, uint16_t(name.size()));
    Put16(out, 0);  // extra field
  };
  std::string local;
  Put32(local, kLocalHeaderSig);
  common(local);
  local += name;
  std::string record;
  Put32(record, kCentralHeaderSig);
  Put16(record, kMadeByUnix);
  common(record);
  Put16(record, 0);  // comment
  Put16(record, 0);  // disk
  Put16(record, 0);  // internal attributes
  Put32(record, kUnixFileAttributes);
  Put32(record, uint32_t(offset));
  record += name;
  if (!out_.Write(local) || !out_.Write(bytes)) Fail();
  central_ += record;
  ++count_;
}

void HistoryWriter::Commit() {
  const uint64_t centralStart = out_.Written();
  // A day's history never nears the plain records' limits; a ZIP64 end is not worth having.
  if (count_ > 0xFFFF || centralStart >= kSaturated32 || central_.size() >= kSaturated32)
    throw HistoryError(target_, EFBIG);
  std::string end;
  Put32(end, kEndSig);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, uint16_t(count_));
  Put16(end, uint16_t(count_));
  Put32(end, uint32_t(central_.size()));
  Put32(end, uint32_t(centralStart));
  Put16(end, 0);
  if (!out_.Write(central_) || !out_.Write(end) || !out_.Commit(kFileMode)) Fail();
}

}  // namespace vel::history
