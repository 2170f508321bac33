#pragma once
// The files of a diary's history: their names, reading members as they are stored, and
// writing a history archive whose members are copied byte for byte.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/DiaryCipher.h"
#include "archive/zipformat/ZipStructure.h"
#include "platform/FileWrite.h"
#include "platform/Secret.h"

namespace vel::history {

inline constexpr mode_t kFileMode = 0600;

// A file of the history that cannot be read or written; error is an errno value.
class HistoryError : public std::runtime_error {
 public:
  HistoryError(const std::filesystem::path& path, int error);
  int error() const { return error_; }

 private:
  int error_;
};

// <name>-<yyyymmdd>.VEL holds a date's history (number 1); <name>-<yyyymmdd>-<n>.VEL, n from
// 2, more versions of that date.
struct HistoryName {
  std::string date;
  int number = 1;
};
std::optional<HistoryName> ParseHistoryName(const std::string& fileName, const std::string& name);
std::filesystem::path HistoryFileName(const std::filesystem::path& folder, const std::string& name,
                                      const std::string& date, int number);

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);
// The CRC of bytes; with crc, that of the bytes before them followed by these.
uint32_t Crc32(std::string_view bytes, uint32_t crc = 0);
// A member's data once its cipher is off as the size bytes it holds, in any method VEL reads
// (flags: the member's, which an LZMA member's end depends on); nothing for a method it
// cannot read or data that does not decompress to that size.
std::optional<std::string> Decompressed(std::string data, uint16_t method, uint16_t flags,
                                        uint64_t size);
// As Decompressed, handing the bytes to take a piece at a time, never held whole; false where
// Decompressed gives nothing (take may have had some pieces by then).
bool DecompressPieces(std::string_view data, uint16_t method, uint16_t flags, uint64_t size,
                      const std::function<void(std::string_view)>& take);
bool IsAes(const zipfmt::Entry& entry);

// An archive open to read its members as they are stored.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // False when there is no such file: it then reads as an empty archive, as an empty file
  // does. Throws HistoryError for a file that cannot be read or is not a ZIP archive.
  bool Open(const std::filesystem::path& path);
  // The member of that exact name, else of that name but for ASCII case; null when none.
  const zipfmt::Entry* Find(const std::string& name) const;
  // Where the member's local header, data and data descriptor lie; throws when they do not
  // fit before the next member or the directory.
  uint64_t StoredSize(const zipfmt::Entry& entry) const;
  // The member's data as stored (encrypted or compressed as it is), without its header.
  std::string StoredData(const zipfmt::Entry& entry) const;
  // The member's plain bytes, for one neither encrypted nor compressed otherwise than by
  // deflate; nothing for others.
  std::optional<std::string> PlainBytes(const zipfmt::Entry& entry) const;

  int fd = -1;
  zipfmt::Structure structure;
  std::filesystem::path path;
};

// A history archive being written beside its target; nothing of it stays unless committed.
class HistoryWriter {
 public:
  explicit HistoryWriter(const std::filesystem::path& target);
  // The member as it is stored in from: header, data, descriptor and its central record.
  void Copy(const ArchiveFile& from, const zipfmt::Entry& entry);
  void CopyAll(const ArchiveFile& from);
  // A new member holding bytes uncompressed, encrypted with cipher and password as a save
  // encrypts a day (None: as they are).
  void Add(const std::string& name, std::string_view bytes, Cipher cipher = Cipher::None,
           const Secret& password = Secret());
  void Commit();

 private:
  void Fail() const;
  std::filesystem::path target_;
  AtomicFile out_;
  std::string central_;
  uint64_t count_ = 0;
};

}  // namespace vel::history
