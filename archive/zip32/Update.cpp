// Adding, replacing and deleting members. The new archive is written to a temporary file
// beside the old one and renamed over it only when complete. Members that stay are copied
// as stored, in as few and as large pieces as they lie in the old file, so that changing one
// day of a large diary costs about one copy of the file and no recompression.
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/unzip32/AesFormat.h"
#include "archive/unzip32/ZipFormat.h"
#include "archive/zip32/AtomicFile.h"
#include "archive/zip32/Records.h"
#include "archive/zip32/Run.h"

namespace vel::zip {

namespace fs = std::filesystem;

namespace {

// 80 characters and the NUL, as the program's password dialog gives them.
constexpr int kPasswordBufferSize = 81;

struct FileToAdd {
  std::string path;
  std::string memberName;
  bool operator<(const FileToAdd& other) const { return memberName < other.memberName; }
};

// A member name never climbs out of the folder it is extracted to, and never starts at "/".
std::string CleanMemberName(const std::string& relative) {
  std::string clean;
  size_t at = 0;
  while (at <= relative.size()) {
    const size_t slash = std::min(relative.find('/', at), relative.size());
    const std::string part = relative.substr(at, slash - at);
    if (!part.empty() && part != "." && part != "..") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    at = slash + 1;
  }
  return clean;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links, as reading the file will
}

void CollectName(const Run& run, const std::string& name, std::vector<FileToAdd>& files) {
  const size_t slash = name.rfind('/');
  const std::string folderPart = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::string prefix = (folderPart.empty() || folderPart[0] != '/') ? run.rootFolder : "";
  const fs::path folder = prefix + folderPart;
  const fs::path scanFolder = folder.empty() ? fs::path(".") : folder;
  auto add = [&](const fs::path& file, const std::string& relative) {
    std::string member = CleanMemberName(folderPart + relative);
    if (run.junkPaths) member = fs::path(member).filename().string();
    if (!member.empty()) files.push_back({file.string(), member});
  };
  auto matches = [&](const fs::path& file) {
    return zipfmt::MatchName(pattern, file.filename().string(), false, true);
  };
  std::error_code ec;
  if (run.recurse != 0) {
    fs::recursive_directory_iterator it(scanFolder, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (IsRegularFile(it->path()) && matches(it->path())) {
        add(it->path(), it->path().lexically_relative(scanFolder).generic_string());
      }
    }
  } else if (zipfmt::HasWildcard(pattern)) {
    fs::directory_iterator it(scanFolder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (IsRegularFile(it->path()) && matches(it->path())) {
        add(it->path(), it->path().filename().string());
      }
    }
  } else if (IsRegularFile(scanFolder / pattern)) {
    add(scanFolder / pattern, pattern);
  }
}

std::vector<FileToAdd> CollectFiles(const Run& run) {
  std::vector<FileToAdd> files;
  for (const auto& name : run.names) CollectName(run, name, files);
  std::stable_sort(files.begin(), files.end());
  files.erase(
      std::unique(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return a.memberName == b.memberName; }),
      files.end());
  return files;
}

// Asks for the password and its confirmation. Nothing of either is kept beyond `password`.
int AskPassword(const Run& run, std::string& password) {
  if (!run.callbacks.password) return ZIP32_ERROR_PASSWORD;
  char first[kPasswordBufferSize] = {};
  char second[kPasswordBufferSize] = {};
  int result = 0;
  const char* archive = run.archivePath.c_str();
  if (run.callbacks.password(first, kPasswordBufferSize, "Enter password: ", archive) != 0) {
    result = ZIP32_ERROR_PASSWORD;
  } else if ((first[kPasswordBufferSize - 1] = '\0', first[0] == '\0')) {
    result = ZIP32_ERROR_PASSWORD_EMPTY;
  } else if (run.callbacks.password(second, kPasswordBufferSize, "Verify password: ", archive) !=
             0) {
    result = ZIP32_ERROR_PASSWORD;
  } else if ((second[kPasswordBufferSize - 1] = '\0', strcmp(first, second) != 0)) {
    result = ZIP32_ERROR_PASSWORD_MISMATCH;
  } else {
    password = first;
  }
  explicit_bzero(first, sizeof first);
  explicit_bzero(second, sizeof second);
  return result;
}

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

using namespace zipfmt;

constexpr uint16_t kMadeByUnix = (3 << 8) | 20;  // Unix attributes, version 2.0
constexpr uint16_t kVersionStored = 10;
constexpr uint16_t kVersionDeflated = 20;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr size_t kCentralOffsetField = 42;
constexpr size_t kDeflateChunk = size_t(1) << 30;

const char* const kNotZipText = "not a zip archive, or too damaged to update (repair it)";
const char* const kTooLargeText = "too large for a zip archive without ZIP64";

int Refuse(const Run& run, int code, const std::string& why) {
  run.Report("zip error: " + run.archivePath + ": " + why + "\n");
  return code;
}

// A member of the archive being updated, carried over as it is stored.
struct StoredMember {
  std::string central;  // its central record with name, extra field and comment
  std::string name;
  uint64_t start = 0;  // its local header
  uint64_t end = 0;    // where the next member or the central directory starts
  uint32_t compressedSize = 0;
  size_t offsetAt = kCentralOffsetField;  // else in its ZIP64 extra field, 8 bytes wide
};

struct OldArchive {
  OldArchive() = default;
  OldArchive(const OldArchive&) = delete;
  OldArchive& operator=(const OldArchive&) = delete;
  ~OldArchive() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::vector<StoredMember> members;
  std::string comment;
};

// Each member reaches up to the next one (data descriptors included), the last one up to the
// central directory.
int MeasureExtents(const Run& run, OldArchive& old, uint64_t centralOffset) {
  std::vector<StoredMember*> byStart;
  for (StoredMember& m : old.members) byStart.push_back(&m);
  std::sort(byStart.begin(), byStart.end(),
            [](const StoredMember* a, const StoredMember* b) { return a->start < b->start; });
  for (size_t k = 0; k < byStart.size(); ++k) {
    byStart[k]->end = k + 1 < byStart.size() ? byStart[k + 1]->start : centralOffset;
    if (byStart[k]->end < byStart[k]->start + kLocalHeaderSize)
      return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  }
  return 0;
}

// Where the directory says the members end: a plain end record, or the ZIP64 one it
// points to when its own fields are full.
struct DirectoryPlace {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;  // where the directory must end
};

std::optional<DirectoryPlace> ReadZip64End(int fd, uint64_t endPosition) {
  unsigned char locator[kZip64LocatorSize];
  unsigned char end[kZip64EndSize];
  if (endPosition < kZip64LocatorSize ||
      !ReadAt(fd, locator, sizeof locator, endPosition - kZip64LocatorSize) ||
      Get32(locator) != kZip64LocatorSig)
    return std::nullopt;
  const uint64_t at = Get64(locator + 8);
  if (at > endPosition - kZip64LocatorSize || !ReadAt(fd, end, sizeof end, at) ||
      Get32(end) != kZip64EndSig || Get32(end + 16) != 0 || Get32(end + 20) != 0 ||
      Get64(end + 24) != Get64(end + 32))
    return std::nullopt;
  return DirectoryPlace{Get64(end + 32), Get64(end + 40), Get64(end + 48), at};
}

// The values a full field of a central record leaves to its ZIP64 extra field; offsetAt
// becomes where the offset sits in the record when it is there.
bool ReadZip64Extra(const unsigned char* record, uint64_t& compressed, uint64_t& offset,
                    size_t& offsetAt) {
  const size_t extraStart = kCentralHeaderSize + Get16(record + 28);
  const size_t extraEnd = extraStart + Get16(record + 30);
  for (size_t at = extraStart; at + 4 <= extraEnd;) {
    const size_t size = Get16(record + at + 2);
    if (at + 4 + size > extraEnd) return false;
    if (Get16(record + at) == kZip64ExtraId) {
      size_t field = at + 4;
      auto next = [&](uint32_t stored, uint64_t* value) {
        if (stored != kSaturated32) return true;
        if (field + 8 > at + 4 + size) return false;
        if (value) *value = Get64(record + field);
        field += 8;
        return true;
      };
      if (!next(Get32(record + 24), nullptr) || !next(Get32(record + 20), &compressed))
        return false;
      if (Get32(record + kCentralOffsetField) == kSaturated32) {
        offsetAt = field;
        return next(kSaturated32, &offset);
      }
      return true;
    }
    at += 4 + size;
  }
  return false;
}

int ReadCentralDirectory(const Run& run, OldArchive& old, const std::string& central,
                         uint64_t entries) {
  size_t at = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at + kCentralHeaderSize > central.size())
      return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
    const auto* p = reinterpret_cast<const unsigned char*>(central.data() + at);
    const size_t nameSize = Get16(p + 28);
    const size_t recordSize = kCentralHeaderSize + nameSize + Get16(p + 30) + Get16(p + 32);
    if (Get32(p) != kCentralHeaderSig || at + recordSize > central.size() || Get16(p + 34) != 0)
      return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
    StoredMember m;
    uint64_t compressed = Get32(p + 20), offset = Get32(p + kCentralOffsetField);
    const bool zip64 =
        Get32(p + 20) == kSaturated32 || Get32(p + 24) == kSaturated32 || offset == kSaturated32;
    if (zip64 && !ReadZip64Extra(p, compressed, offset, m.offsetAt))
      return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
    if (compressed >= kSaturated32 || offset > kMaxPlainOffset)
      return Refuse(run, ZIP32_ERROR_WRITE, kTooLargeText);
    m.central = central.substr(at, recordSize);
    m.name = central.substr(at + kCentralHeaderSize, nameSize);
    m.start = offset;
    m.compressedSize = uint32_t(compressed);
    old.members.push_back(std::move(m));
    at += recordSize;
  }
  return 0;
}

// Reads the directory of the archive at the run's path. A missing archive is a new, empty
// one when create is set; so is an empty file.
int LoadArchive(const Run& run, bool create, OldArchive& old) {
  old.fd = open(run.archivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (old.fd < 0) {
    if (errno == ENOENT && create) return 0;
    return Refuse(run, ZIP32_ERROR_OPEN, strerror(errno));
  }
  struct stat st {};
  if (fstat(old.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Refuse(run, ZIP32_ERROR_OPEN, "not a regular file");
  const auto size = uint64_t(st.st_size);
  if (size == 0) return 0;
  const size_t tailSize = size_t(std::min<uint64_t>(size, kEndSize + kMaxCommentSize));
  if (tailSize < kEndSize) return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  std::string tail(tailSize, '\0');
  if (!ReadAt(old.fd, tail.data(), tailSize, size - tailSize))
    return Refuse(run, ZIP32_ERROR_OPEN, "cannot read");
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::optional<size_t> endAt;
  for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
    if (Get32(t + i) == kEndSig && i + kEndSize + Get16(t + i + 20) <= tailSize) {
      endAt = i;
      break;
    }
  }
  if (!endAt) return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  const unsigned char* e = t + *endAt;
  const uint64_t endPosition = size - tailSize + *endAt;
  std::optional<DirectoryPlace> place =
      DirectoryPlace{Get16(e + 10), Get32(e + 12), Get32(e + 16), endPosition};
  if (Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != place->entries)
    return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  if (place->entries == kSaturated16 || place->size == kSaturated32 ||
      place->offset == kSaturated32) {
    place = ReadZip64End(old.fd, endPosition);
    if (!place) return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  }
  // The new archive has no room for more.
  if (place->entries > kMaxPlainEntries || place->offset > kMaxPlainOffset)
    return Refuse(run, ZIP32_ERROR_WRITE, kTooLargeText);
  if (place->size > place->limit || place->offset > place->limit - place->size)
    return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  old.comment.assign(tail, *endAt + kEndSize, Get16(e + 20));
  std::string central(place->size, '\0');
  if (!ReadAt(old.fd, central.data(), central.size(), place->offset))
    return Refuse(run, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  if (const int result = ReadCentralDirectory(run, old, central, place->entries); result != 0)
    return result;
  return MeasureExtents(run, old, place->offset);
}

// The local header says where the data starts; data that would run into the next member
// means the directory cannot be trusted.
bool LocalHeaderFits(const OldArchive& old, const StoredMember& m) {
  unsigned char h[kLocalHeaderSize];
  if (!ReadAt(old.fd, h, sizeof h, m.start) || Get32(h) != kLocalHeaderSig) return false;
  return m.start + kLocalHeaderSize + Get16(h + 26) + Get16(h + 28) + m.compressedSize <= m.end;
}

// One member of the new archive, in directory order.
struct Entry {
  const StoredMember* stored = nullptr;  // null once replaced, and for a new member
  const FileToAdd* file = nullptr;       // what replaces it or is new
  std::string name;
  std::string central;  // the record to write, once its place is known
  bool deleted = false;
};

std::string FoldAscii(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return name;
}

// The member a name means: the first with the same bytes, else the first the same but for
// ASCII case.
class NameIndex {
 public:
  void Add(const std::string& name, size_t index) {
    exact_.try_emplace(name, index);
    folded_.try_emplace(FoldAscii(name), index);
  }
  void Rename(const std::string& from, const std::string& to, size_t index) {
    if (auto it = exact_.find(from); it != exact_.end() && it->second == index) exact_.erase(it);
    Add(to, index);
  }
  std::optional<size_t> Locate(const std::string& name) const {
    if (auto it = exact_.find(name); it != exact_.end()) return it->second;
    if (auto it = folded_.find(FoldAscii(name)); it != folded_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::unordered_map<std::string, size_t> exact_;
  std::unordered_map<std::string, size_t> folded_;
};

struct Members {
  std::vector<Entry> entries;
  NameIndex index;

  explicit Members(const OldArchive& old) {
    entries.reserve(old.members.size());
    for (const StoredMember& m : old.members) {
      index.Add(m.name, entries.size());
      entries.push_back({&m, nullptr, m.name, {}, false});
    }
  }
  void Stage(const FileToAdd& file) {
    if (const auto at = index.Locate(file.memberName)) {
      Entry& entry = entries[*at];
      if (entry.name != file.memberName) index.Rename(entry.name, file.memberName, *at);
      entry = {nullptr, &file, file.memberName, {}, false};
      return;
    }
    index.Add(file.memberName, entries.size());
    entries.push_back({nullptr, &file, file.memberName, {}, false});
  }
  size_t Live() const {
    return size_t(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.deleted; }));
  }
};

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void DosDateTime(time_t when, uint16_t& dosTime, uint16_t& dosDate) {
  struct tm local {};
  localtime_r(&when, &local);
  if (local.tm_year < 80) {  // DOS dates start in 1980
    dosTime = 0;
    dosDate = (1 << 5) | 1;
    return;
  }
  dosTime = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  dosDate = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// A file's bytes, and its time and mode.
int ReadWholeFile(const Run& run, const FileToAdd& file, std::string& bytes, struct stat& st) {
  const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  auto fail = [&](const char* why) {
    run.Report("zip error: cannot read " + file.path + ": " + why + "\n");
    return ZIP32_ERROR_READ_FILE;
  };
  if (fd < 0) return fail(strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return fail(strerror(errno));
  if (uint64_t(st.st_size) >= kSaturated32) return Refuse(run, ZIP32_ERROR_WRITE, kTooLargeText);
  bytes.resize(size_t(st.st_size));
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(std::max<size_t>(bytes.size() * 2, 4096));
    const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(strerror(errno));
    if (n == 0) break;
    have += size_t(n);
    if (have >= kSaturated32) return Refuse(run, ZIP32_ERROR_WRITE, kTooLargeText);
  }
  bytes.resize(have);
  return 0;
}

// Raw deflate of in at level; false only when zlib cannot start.
bool Deflate(const std::string& in, int level, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&zs, uLong(in.size())));
  size_t inAt = 0, outAt = 0;
  int r = Z_OK;
  while (r == Z_OK) {
    const size_t inChunk = std::min(in.size() - inAt, kDeflateChunk);
    const size_t outChunk = std::min(out.size() - outAt, kDeflateChunk);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + inAt));
    zs.avail_in = uInt(inChunk);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + outAt);
    zs.avail_out = uInt(outChunk);
    r = deflate(&zs, inAt + inChunk == in.size() ? Z_FINISH : Z_NO_FLUSH);
    inAt += inChunk - zs.avail_in;
    outAt += outChunk - zs.avail_out;
  }
  deflateEnd(&zs);
  out.resize(outAt);
  return r == Z_STREAM_END;
}

// A file turned into a member: its local header and stored data, and its central record
// but for the offset.
struct NewMember {
  std::string local;
  std::string data;
  std::string centralHead;  // up to the offset field
  std::string extra;        // follows the name in both headers
  std::string report;
};

bool RandomBytes(unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= size_t(n);
  }
  return true;
}

int Encrypt(const std::string& password, uint32_t crc, std::string& data) {
  unsigned char header[kEncryptionHeaderSize];
  if (!RandomBytes(header, sizeof header - 1)) return ZIP32_ERROR_WRITE;
  header[sizeof header - 1] = static_cast<unsigned char>(crc >> 24);
  TraditionalCipher cipher(password);
  cipher.Encrypt(header, sizeof header);
  cipher.Encrypt(reinterpret_cast<unsigned char*>(data.data()), data.size());
  data.insert(0, reinterpret_cast<const char*>(header), sizeof header);
  return 0;
}

std::string AddedReport(const std::string& name, bool deflated, size_t stored, size_t size) {
  const int saved = size == 0 || stored >= size ? 0 : int(100 - uint64_t(stored) * 100 / size);
  return "  adding: " + name + (deflated ? " (deflated " : " (stored ") + std::to_string(saved) +
         "%)\n";
}

int EncodeMember(const Run& run, const FileToAdd& file, const std::string& password,
                 NewMember& member) {
  std::string bytes;
  struct stat st {};
  if (const int result = ReadWholeFile(run, file, bytes, st); result != 0) return result;
  const auto crc = uint32_t(crc32(
      crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
  std::string deflated;
  if (run.level > 0 && !Deflate(bytes, run.level, deflated)) return ZIP32_ERROR_MEMORY;
  // Data that does not shrink is stored as it is.
  const bool deflate = run.level > 0 && deflated.size() < bytes.size();
  member.data = deflate ? std::move(deflated) : bytes;
  member.report = AddedReport(file.memberName, deflate, member.data.size(), bytes.size());
  uint16_t flags = 0;
  if (!IsAscii(file.memberName) && IsValidUtf8(file.memberName)) flags |= kFlagUtf8;
  const uint16_t method = deflate ? kMethodDeflated : kMethodStored;
  uint16_t version = deflate || run.encrypt ? kVersionDeflated : kVersionStored;
  if (run.encrypt) {
    flags |= kFlagEncrypted;
    if (run.aes) {
      // The authentication code stands in for the CRC, which would tell about the plain text.
      if (!zipaes::EncryptMember(password, member.data))
        return Refuse(run, ZIP32_ERROR_WRITE, "cannot encrypt with AES");
      member.extra = zipaes::BuildExtra(method);
      version = zipaes::kVersionNeeded;
    } else if (const int result = Encrypt(password, crc, member.data); result != 0) {
      return result;
    }
  }
  const bool aes = run.encrypt && run.aes;
  uint16_t dosTime = 0, dosDate = 0;
  DosDateTime(st.st_mtime, dosTime, dosDate);
  // The fields local header and central record share, from "version needed" to the name size.
  std::string common;
  Put16(common, version);
  Put16(common, flags);
  Put16(common, aes ? zipaes::kMethodAes : method);
  Put16(common, dosTime);
  Put16(common, dosDate);
  Put32(common, aes ? 0 : crc);
  Put32(common, uint32_t(member.data.size()));
  Put32(common, uint32_t(bytes.size()));
  Put16(common, uint16_t(file.memberName.size()));
  Put16(common, uint16_t(member.extra.size()));
  if (member.data.size() >= kSaturated32) return Refuse(run, ZIP32_ERROR_WRITE, kTooLargeText);

  member.local.clear();
  Put32(member.local, kLocalHeaderSig);
  member.local += common;
  member.local += file.memberName;
  member.local += member.extra;

  member.centralHead.clear();
  Put32(member.centralHead, kCentralHeaderSig);
  Put16(member.centralHead, kMadeByUnix);
  member.centralHead += common;
  Put16(member.centralHead, 0);  // comment
  Put16(member.centralHead, 0);  // disk
  Put16(member.centralHead, 0);  // internal attributes
  Put32(member.centralHead, uint32_t(st.st_mode & 0xFFFF) << 16);
  return 0;
}

// Writes the members that stay, then the new ones, then the directory in member order.
class ArchiveWriter {
 public:
  ArchiveWriter(const Run& run, const OldArchive& old, std::vector<Entry>& entries)
      : run_(run), old_(old), entries_(entries) {}

  int Write(const std::string& password, std::vector<std::string>& report) {
    if (!out_.Open(run_.archivePath))
      return Refuse(run_, ZIP32_ERROR_WRITE,
                    std::string("cannot create a temporary file: ") + strerror(errno));
    if (const int result = CopyKept(); result != 0) return result;
    for (Entry& entry : entries_) {
      if (entry.file == nullptr || entry.deleted) continue;
      if (const int result = WriteNew(entry, password, report); result != 0) return result;
    }
    return Finish();
  }

 private:
  // Members lying back to back in the old file go over in one piece.
  int CopyKept() {
    std::vector<Entry*> kept;
    for (Entry& entry : entries_) {
      if (entry.stored && !entry.deleted) kept.push_back(&entry);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Entry* a, const Entry* b) { return a->stored->start < b->stored->start; });
    for (size_t first = 0; first < kept.size();) {
      size_t last = first;
      while (last + 1 < kept.size() && kept[last + 1]->stored->start == kept[last]->stored->end)
        ++last;
      const uint64_t from = kept[first]->stored->start, to = kept[last]->stored->end;
      for (size_t k = first; k <= last; ++k) {
        const StoredMember& m = *kept[k]->stored;
        if (!LocalHeaderFits(old_, m)) return Refuse(run_, ZIP32_ERROR_NOT_ZIP, kNotZipText);
        const uint64_t offset = out_.Written() + (m.start - from);
        if (offset > kMaxPlainOffset) return Refuse(run_, ZIP32_ERROR_WRITE, kTooLargeText);
        kept[k]->central = m.central;
        std::string field;
        Put32(field, uint32_t(offset));
        if (m.offsetAt != kCentralOffsetField) Put32(field, 0);
        kept[k]->central.replace(m.offsetAt, field.size(), field);
      }
      if (!out_.CopyFrom(old_.fd, from, to - from)) return WriteFailed();
      first = last + 1;
    }
    return 0;
  }

  int WriteNew(Entry& entry, const std::string& password, std::vector<std::string>& report) {
    NewMember member;
    if (const int result = EncodeMember(run_, *entry.file, password, member); result != 0)
      return result;
    const uint64_t offset = out_.Written();
    if (offset > kMaxPlainOffset) return Refuse(run_, ZIP32_ERROR_WRITE, kTooLargeText);
    if (!out_.Write(member.local.data(), member.local.size()) ||
        !out_.Write(member.data.data(), member.data.size()))
      return WriteFailed();
    entry.central = std::move(member.centralHead);
    Put32(entry.central, uint32_t(offset));
    entry.central += entry.name;
    entry.central += member.extra;
    report.push_back(std::move(member.report));
    return 0;
  }

  int Finish() {
    std::string central;
    size_t count = 0;
    for (const Entry& entry : entries_) {
      if (entry.deleted) continue;
      central += entry.central;
      ++count;
    }
    const uint64_t centralOffset = out_.Written();
    if (count > kMaxPlainEntries || centralOffset > kMaxPlainOffset ||
        central.size() > kMaxPlainOffset)
      return Refuse(run_, ZIP32_ERROR_WRITE, kTooLargeText);
    const std::string end = EndRecord(count, central.size(), centralOffset, old_.comment);
    if (!out_.Write(central.data(), central.size()) || !out_.Write(end.data(), end.size()) ||
        !out_.Commit())
      return WriteFailed();
    return 0;
  }

  int WriteFailed() {
    return Refuse(run_, ZIP32_ERROR_WRITE, std::string("cannot write: ") + strerror(errno));
  }

  const Run& run_;
  const OldArchive& old_;
  std::vector<Entry>& entries_;
  AtomicFile out_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

int WriteEmptyArchive(const std::string& path) {
  std::string end;
  zipfmt::Put32(end, zipfmt::kEndSig);
  end.append(zipfmt::kEndSize - 4, '\0');
  AtomicFile file;
  if (!file.Open(path) || !file.Write(end.data(), end.size()) || !file.Commit()) {
    return ZIP32_ERROR_WRITE;
  }
  return 0;
}

int RunAdd(const Run& run) {
  const std::vector<FileToAdd> files = CollectFiles(run);
  if (files.empty()) {
    // Nothing new to store: the archive keeps what it holds, and a new one starts empty.
    run.Report("  nothing to add\n");
    if (!Exists(run.archivePath)) return WriteEmptyArchive(run.archivePath);
    OldArchive old;
    return LoadArchive(run, false, old);
  }
  std::string password;
  if (run.encrypt) {
    if (const int result = AskPassword(run, password); result != 0) return result;
  }
  OldArchive old;
  std::vector<std::string> report;
  int result = LoadArchive(run, true, old);
  if (result == 0) {
    Members members(old);
    for (const FileToAdd& file : files) members.Stage(file);
    result = ArchiveWriter(run, old, members.entries).Write(password, report);
  }
  explicit_bzero(password.data(), password.size());
  if (result == 0) {
    for (const std::string& line : report) run.Report(line);
  }
  return result;
}

int RunDelete(const Run& run) {
  OldArchive old;
  if (const int result = LoadArchive(run, false, old); result != 0) return result;
  Members members(old);
  std::set<size_t> doomed;
  for (const auto& name : run.names) {
    if (!zipfmt::HasWildcard(name)) {
      if (const auto at = members.index.Locate(name)) doomed.insert(*at);
      continue;
    }
    for (size_t i = 0; i < members.entries.size(); ++i) {
      const std::string& member = members.entries[i].name;
      if (zipfmt::MatchName(name, member, true, IsValidUtf8(member))) doomed.insert(i);
    }
  }
  if (doomed.empty()) {
    run.Report("zip warning: nothing matched, nothing deleted\n");
    return ZIP32_ERROR_NO_MATCH;
  }
  for (size_t at : doomed) {
    run.Report("deleting: " + members.entries[at].name + "\n");
    members.entries[at].deleted = true;
  }
  // An empty diary is still a diary: it keeps an archive of its own.
  if (members.Live() == 0) return WriteEmptyArchive(run.archivePath);
  std::vector<std::string> report;
  return ArchiveWriter(run, old, members.entries).Write({}, report);
}

}  // namespace vel::zip
