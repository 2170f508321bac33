#pragma once
// What the fuzzers and the corpus replay demand of any file the ZIP libraries are given:
// reading it (check, open, list, extract every member) and repairing it never crash, and
// their answers agree. Returns false on a disagreement; a crash is a fault of its own.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/unzip32/UnZip32.h"
#include "archive/zip32/Zip32.h"
#include "archive/zipformat/ZipFormat.h"

namespace vel::fuzz {

// Reading stops short of members larger than this; the library must refuse them cleanly.
inline constexpr uint32_t kLargestBuffer = 1u << 16;

inline std::string QuotedPath(const std::string& path) { return "\"" + path + "\""; }

inline int FuzzPassword(void*, char* buffer, int size, const char*) {
  std::strncpy(buffer, "pw", size_t(size) - 1);
  buffer[size - 1] = '\0';
  return 0;
}

// What a member that repair vouched for must never give.
inline bool BrokenData(int code) {
  return code == UNZIP_ERROR_HUFFMAN || code == UNZIP_ERROR_CHECKSUM ||
         code == UNZIP_ERROR_HEADER || code == UNZIP_ERROR_READ;
}

// Keeps what an extraction in pieces gave, and stops it past the largest buffer.
inline int KeepPiece(void* context, uint64_t offset, const unsigned char* data, uint32_t size) {
  auto& kept = *static_cast<std::string*>(context);
  if (offset == 0 && size == 0) kept.clear();
  if (offset != kept.size()) __builtin_trap();  // pieces out of order
  kept.append(reinterpret_cast<const char*>(data), size);
  return kept.size() > kLargestBuffer ? 1 : 0;
}

// The extraction in pieces agrees with the one into a buffer: the same code, the same bytes.
inline bool SamePieces(const std::string& command, const UnZipMemberInfo& m, int code,
                       const std::vector<unsigned char>& buffer) {
  std::string kept;
  const int chunked = UnZipExtractChunks(nullptr, command.c_str(), &KeepPiece, &kept);
  if (m.originalSize >= kLargestBuffer) return true;  // stopped, or refused by the buffer
  if (chunked != code) return false;
  return code != 0 || kept == std::string(buffer.begin(), buffer.begin() + m.originalSize);
}

// Lists and extracts every member. unencryptedIntact: no member that is not encrypted may
// turn out damaged.
inline bool CheckRead(const std::string& path, bool unencryptedIntact = false) {
  UnZipSetPasswordCallback(&FuzzPassword);
  const std::string quoted = QuotedPath(path);
  const bool usable = UnZipCheckArchive(quoted.c_str(), 1) != 0;
  UnZipHandle handle = UnZipOpenArchive(nullptr, quoted.c_str(), 6389778);
  if (usable != (handle != nullptr)) return false;
  if (!handle) return !unencryptedIntact;
  std::vector<UnZipMemberInfo> members;
  UnZipMemberInfo record{};
  for (int found = UnZipFindFirst(handle, "*", &record); found == 0;
       found = UnZipFindNext(handle, &record)) {
    if (record.name[sizeof record.name - 1] != '\0') return false;
    members.push_back(record);
  }
  UnZipCloseArchive(handle);
  // A stored name cut short by a NUL, repeated, or differing only in ASCII case names
  // whichever member the library finds first, which need not be this record's.
  const auto key = [](const UnZipMemberInfo& m) {
    return zipfmt::FoldName(m.name, m.flags & zipfmt::kFlagUtf8);
  };
  std::map<std::string, int> uses;
  for (const UnZipMemberInfo& m : members) ++uses[key(m)];
  std::vector<unsigned char> buffer;
  for (const UnZipMemberInfo& m : members) {
    // Names with quotes cannot be put into an extraction command; ones with wildcards would
    // name whatever member they match first.
    if (std::strpbrk(m.name, "\"*?") || m.name[0] == '\0' || uses[key(m)] > 1) continue;
    const uint32_t size = m.originalSize < kLargestBuffer ? m.originalSize : kLargestBuffer;
    buffer.assign(size_t(size / 128 + 1) * 128, 0);
    const std::string command = " -x -s --i -C   " + quoted + "   \"/w/\"  " + QuotedPath(m.name);
    const int code = UnZipExtractMem(nullptr, command.c_str(), buffer.data(),
                                     uint32_t(buffer.size()), nullptr, nullptr, nullptr);
    if (unencryptedIntact && !(m.flags & 1) && BrokenData(code)) return false;
    if (!SamePieces(command, m, code, buffer)) return false;
  }
  return true;
}

inline int QuietPrint(const char*, uint32_t size) { return int(size); }

// Repairs the archive at path (whose bytes are original): a failed repair leaves them as they
// were; a successful one writes an archive whose plain members all read back intact.
inline bool CheckRepair(const std::string& path, const std::string& original) {
  ZipCallbacks callbacks{&QuietPrint, nullptr, nullptr, nullptr};
  ZpInit(&callbacks);
  ZipOptions options{};
  options.level = '6';
  options.repair = 2;
  ZpSetOptions(&options);
  std::string archive = path;
  const int result = ZpArchive(ZipFileList{0, archive.data(), nullptr});
  if (result == 0) return CheckRead(path, true);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {}) == original;
}

}  // namespace vel::fuzz
