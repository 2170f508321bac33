// Adding, replacing and deleting members. A write changes the archive in place: new and
// replaced members go where the old directory stood, then the new directory, under a
// rollback journal, so that saving one day of a large diary costs about one day. When nothing
// stays, or the dead space left by replaced and deleted members would pass a quarter of the
// file, the new archive is written whole to a temporary file beside the old one and renamed
// over it (compaction); members that stay are then copied as stored, in as few and as large
// pieces as they lie in the old file, and never recompressed.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/zip32/Run.h"
#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/Records.h"
#include "archive/zipformat/ZipFormat.h"
#include "archive/zipformat/ZipStructure.h"
#include "platform/AsciiText.h"
#include "platform/FileWrite.h"
#include "platform/Secret.h"
#include "platform/TailRewrite.h"

namespace vel::zip {

namespace fs = std::filesystem;

namespace {

struct StoredMember;

struct FileToAdd {
  std::string path;
  std::string memberName;
  const StoredMember* stored = nullptr;  // a member of the member source, copied as it is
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
int AskPassword(const Run& run, Secret& password) {
  if (!run.callbacks.password) return ZIP32_ERROR_PASSWORD;
  char first[kPasswordBufferSize] = {};
  char second[kPasswordBufferSize] = {};
  const char* archive = run.archivePath.c_str();
  if (run.callbacks.password(first, kPasswordBufferSize, "Enter password: ", archive) != 0) {
    WipeBytes(first, sizeof first);
    return ZIP32_ERROR_PASSWORD;
  }
  Secret entered = Secret::TakeFrom(first, sizeof first);
  if (entered.empty()) return ZIP32_ERROR_PASSWORD_EMPTY;
  if (run.callbacks.password(second, kPasswordBufferSize, "Verify password: ", archive) != 0) {
    WipeBytes(second, sizeof second);
    return ZIP32_ERROR_PASSWORD;
  }
  if (!(Secret::TakeFrom(second, sizeof second) == entered)) return ZIP32_ERROR_PASSWORD_MISMATCH;
  password = std::move(entered);
  return 0;
}

bool IsValidUtf8(const std::string& s) { return utf8::IsValid(s); }

using namespace zipfmt;

constexpr uint16_t kVersionDeflated = 20;
constexpr size_t kDeflateChunk = size_t(1) << 30;
constexpr size_t kBlankChunk = 1 << 20;

const char* const kNotZipText = "ZIP 書庫ではないか、壊れていて更新できません（修復してください）";

// error: the system's reason, 0 where there is none.
int RefuseAt(const Run& run, const std::string& path, int code, const std::string& why,
             int error = 0) {
  run.Report("エラー: " + path + ": " + why + "\n");
  return run.Fail(code, error);
}

int Refuse(const Run& run, int code, const std::string& why, int error = 0) {
  return RefuseAt(run, run.archivePath, code, why, error);
}

// A member of the archive being updated, carried over as it is stored.
struct StoredMember {
  std::string_view central;  // its central record with name, extra field and comment
  std::string name;
  uint64_t start = 0;  // its local header
  uint64_t end = 0;    // where the next member or the central directory starts
  uint64_t compressedSize = 0;
  size_t offsetAt = central::kLocalHeaderOffset;  // else in its ZIP64 extra field, 8 bytes wide
  uint16_t flags = 0;
  size_t nameAndExtraSize = 0;  // in its central record
};

// What a member's header, data and data descriptor take: an in-place write can leave dead
// space between it and the next member.
struct Footprint {
  bool fits = false;  // its local header and data lie within its extent
  uint64_t used = 0;
};

struct OldArchive {
  OldArchive() = default;
  OldArchive(const OldArchive&) = delete;
  OldArchive& operator=(const OldArchive&) = delete;
  ~OldArchive() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::string central;  // the records the members' views point into
  std::vector<StoredMember> members;
  std::string comment;
  // Bytes in front of the first local header (a self-extractor's stub) go over as they are;
  // dead space in front of the first live member is dead space like any other.
  uint64_t preambleEnd = 0;
  uint64_t leading = 0;  // what its stored offsets are short by; kept by an in-place write
  uint64_t size = 0;
  bool sharedFile = false;  // other names (hard links) that must keep the old archive
  bool duplicateNames = false;
};

// A name stored twice is refused until a repair settles which copy is the day: a write that
// replaced or deleted one copy would leave the other to come back.
int RefuseTwins(const Run& run, const OldArchive& old) {
  if (!old.duplicateNames) return 0;
  return RefuseAt(run, run.archivePath, ZIP32_ERROR_NOT_ZIP,
                  "a name is stored twice, differing in case at most (repair it)");
}

// Each member reaches up to the next one (data descriptors included), the last one up to the
// central directory.
int MeasureExtents(const Run& run, const std::string& path, OldArchive& old,
                   uint64_t centralOffset) {
  std::vector<StoredMember*> byStart;
  for (StoredMember& m : old.members) byStart.push_back(&m);
  std::sort(byStart.begin(), byStart.end(),
            [](const StoredMember* a, const StoredMember* b) { return a->start < b->start; });
  for (size_t k = 0; k < byStart.size(); ++k) {
    byStart[k]->end = k + 1 < byStart.size() ? byStart[k + 1]->start : centralOffset;
    if (byStart[k]->end < byStart[k]->start + kLocalHeaderSize)
      return RefuseAt(run, path, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  }
  return 0;
}

// The local header says where the data starts; data that would run into the next member
// means the directory cannot be trusted.
Footprint MeasureMember(const OldArchive& old, const StoredMember& m) {
  LocalHeader h;
  if (!ReadLocalHeader(old.fd, m.start, h)) return {};
  uint64_t end = m.start + h.dataOffset() + m.compressedSize;
  if (end > m.end) return {};
  if (h.flags & kFlagDescriptor) {
    unsigned char sig[4];
    const bool zip64 = m.compressedSize >= kSaturated32 || h.compressedSize == kSaturated32;
    const bool signed_ = ReadAt(old.fd, sig, 4, end) && Get32(sig) == kDescriptorSig;
    end = std::min(m.end, end + (signed_ ? 4 : 0) + (zip64 ? 20 : 12));
  }
  return {true, end - m.start};
}

// The same from the central record alone, for deciding on compaction without reading every
// local header (its extra field may differ a little).
uint64_t EstimatedUse(const StoredMember& m) {
  constexpr uint64_t kDescriptorAllowance = 16;
  const uint64_t used = kLocalHeaderSize + m.nameAndExtraSize + m.compressedSize +
                        (m.flags & kFlagDescriptor ? kDescriptorAllowance : 0);
  return std::min(used, m.end - m.start);
}

// Whether the archive proper starts at `at` with a local header: then nothing in front of the
// first live member but the bytes before `at` is a stub. A stub whose offsets were adjusted
// to count it (leading 0, no header there) reaches up to the first member.
bool StartsWithLocalHeader(int fd, uint64_t at) {
  unsigned char sig[4];
  return ReadAt(fd, sig, sizeof sig, at) && Get32(sig) == kLocalHeaderSig;
}

// Reads the directory of the archive at path. A missing archive is a new, empty one when
// create is set; so is an empty file.
int LoadArchive(const Run& run, const std::string& path, bool create, OldArchive& old) {
  old.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (old.fd < 0) {
    const int error = errno;
    if (error == ENOENT && create) return 0;
    return RefuseAt(run, path, ZIP32_ERROR_OPEN, strerror(error), error);
  }
  struct stat st {};
  if (fstat(old.fd, &st) != 0) {
    const int error = errno;
    return RefuseAt(run, path, ZIP32_ERROR_OPEN, strerror(error), error);
  }
  if (!S_ISREG(st.st_mode))
    return RefuseAt(run, path, ZIP32_ERROR_OPEN, "通常のファイルではありません",
                    S_ISDIR(st.st_mode) ? EISDIR : 0);
  const auto size = uint64_t(st.st_size);
  old.sharedFile = st.st_nlink > 1;
  if (size == 0) return 0;
  Structure structure;
  switch (ReadStructure(old.fd, size, structure)) {
    case StructureStatus::Ok:
      break;
    case StructureStatus::ReadFailed:
      return RefuseAt(run, path, ZIP32_ERROR_OPEN, "読み込めません", errno ? errno : EIO);
    default:
      return RefuseAt(run, path, ZIP32_ERROR_NOT_ZIP, kNotZipText);
  }
  old.size = size;
  old.duplicateNames = structure.duplicateNames;
  old.leading = structure.leading;
  old.comment = std::move(structure.comment);
  old.central = std::move(structure.central);
  old.preambleEnd = structure.centralStart;
  old.members.reserve(structure.entries.size());
  for (Entry& e : structure.entries) {
    StoredMember m;
    m.central = std::string_view(old.central).substr(e.recordAt, e.recordSize);
    m.name = std::move(e.name);
    m.start = e.localHeaderOffset;
    m.compressedSize = e.compressedSize;
    m.flags = e.flags;
    m.nameAndExtraSize =
        m.name.size() +
        Get16(reinterpret_cast<const unsigned char*>(m.central.data() + central::kExtraSize));
    m.offsetAt = e.offsetFieldAt;
    old.preambleEnd = std::min(old.preambleEnd, m.start);
    old.members.push_back(std::move(m));
  }
  if (StartsWithLocalHeader(old.fd, structure.leading)) old.preambleEnd = structure.leading;
  return MeasureExtents(run, path, old, structure.centralStart);
}

// One member of the new archive, in directory order.
struct Entry {
  const StoredMember* stored = nullptr;  // null once replaced, and for a new member
  const FileToAdd* file = nullptr;       // what replaces it or is new
  std::string name;
  std::string central;  // the record to write, once its place is known
  bool deleted = false;
};

// The member a name means: the first with the same bytes, else the first the same but for
// ASCII case. Names are held by reference: they live in the old archive's members and in the
// files to add, both of which outlast the index. The folded names are only gathered when a
// name is not found as it is, which a delete or a replace of a day never needs.
class NameIndex {
 public:
  void Reserve(size_t count) { exact_.reserve(count); }
  void Add(std::string_view name, size_t index) {
    exact_.try_emplace(name, index);
    if (foldedReady_) AddFolded(name, index);
  }
  void Rename(std::string_view from, std::string_view to, size_t index) {
    if (auto it = exact_.find(from); it != exact_.end() && it->second == index) exact_.erase(it);
    Add(to, index);
  }
  std::optional<size_t> Locate(const std::string& name) const {
    if (auto it = exact_.find(name); it != exact_.end()) return it->second;
    if (!foldedReady_) GatherFolded();
    if (auto it = folded_.find(ascii::Folded(name)); it != folded_.end()) return it->second;
    return std::nullopt;
  }

 private:
  void AddFolded(std::string_view name, size_t index) const {
    // The lowest index wins, as if every name had been folded when it came.
    auto [it, added] = folded_.try_emplace(ascii::Folded(name), index);
    if (!added) it->second = std::min(it->second, index);
  }
  void GatherFolded() const {
    folded_.reserve(exact_.size());
    for (const auto& [name, index] : exact_) AddFolded(name, index);
    foldedReady_ = true;
  }

  std::unordered_map<std::string_view, size_t> exact_;
  mutable std::unordered_map<std::string, size_t> folded_;
  mutable bool foldedReady_ = false;
};

struct Members {
  std::vector<Entry> entries;
  NameIndex index;

  explicit Members(const OldArchive& old) {
    entries.reserve(old.members.size());
    index.Reserve(old.members.size());
    for (const StoredMember& m : old.members) {
      index.Add(m.name, entries.size());
      entries.push_back({&m, nullptr, m.name, {}, false});
    }
  }
  // The stored member the file replaces, if any.
  const StoredMember* Stage(const FileToAdd& file) {
    if (const auto at = index.Locate(file.memberName)) {
      Entry& entry = entries[*at];
      if (entry.name != file.memberName) index.Rename(entry.name, file.memberName, *at);
      const StoredMember* replaced = entry.stored;
      entry = {nullptr, &file, file.memberName, {}, false};
      return replaced;
    }
    index.Add(file.memberName, entries.size());
    entries.push_back({nullptr, &file, file.memberName, {}, false});
    return nullptr;
  }
  size_t Live() const {
    return size_t(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.deleted; }));
  }
};

// A file's bytes, and its time and mode.
int ReadWholeFile(const Run& run, const FileToAdd& file, std::string& bytes, struct stat& st) {
  const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  auto fail = [&](int error) {
    run.Report("エラー: " + file.path + " を読み込めません: " + strerror(error) + "\n");
    return run.Fail(ZIP32_ERROR_READ_FILE, error);
  };
  if (fd < 0) return fail(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return fail(errno);
  // One byte to spare: the read that finds the end then needs no larger buffer.
  bytes.resize(size_t(st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) bytes.resize(std::max<size_t>(bytes.size() * 2, 4096));
    const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    have += size_t(n);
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
  std::string central;   // its local header's offset yet to be set
  std::string aesField;  // follows the name in both headers
  std::string report;
};

std::string AddedReport(const std::string& name, bool deflated, size_t stored, size_t size) {
  const int saved = size == 0 || stored >= size ? 0 : int(100 - uint64_t(stored) * 100 / size);
  return "追加しました: " + name +
         (deflated ? "（圧縮 " + std::to_string(saved) + "%）\n" : "（無圧縮）\n");
}

int EncodeMember(const Run& run, const FileToAdd& file, const Secret& password, NewMember& member) {
  std::string bytes;
  struct stat st {};
  if (const int result = ReadWholeFile(run, file, bytes, st); result != 0) return result;
  const auto crc = uint32_t(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  std::string deflated;
  if (run.level > 0 && !Deflate(bytes, run.level, deflated)) return ZIP32_ERROR_MEMORY;
  // Data that does not shrink is stored as it is.
  const size_t size = bytes.size();
  const bool deflate = run.level > 0 && deflated.size() < size;
  member.data = deflate ? std::move(deflated) : std::move(bytes);
  member.report = AddedReport(file.memberName, deflate, member.data.size(), size);
  uint16_t flags = 0;
  if (!ascii::IsAscii(file.memberName) && IsValidUtf8(file.memberName)) flags |= kFlagUtf8;
  const uint16_t method = deflate ? kMethodDeflated : kMethodStored;
  uint16_t version = deflate || run.encrypt ? kVersionDeflated : kVersionStored;
  if (run.encrypt) {
    flags |= kFlagEncrypted;
    if (run.aes) {
      // The authentication code stands in for the CRC, which would tell about the plain text.
      if (!zipaes::EncryptMember(password.View(), member.data))
        return Refuse(run, ZIP32_ERROR_WRITE, "AES で暗号化できません");
      member.aesField = zipaes::BuildExtra(method);
      version = zipaes::kVersionNeeded;
    } else if (!EncryptTraditional(password, crc, member.data)) {
      return ZIP32_ERROR_WRITE;
    }
  }
  const bool aes = run.encrypt && run.aes;
  uint16_t dosTime = 0, dosDate = 0;
  DosDateTime(st.st_mtime, dosTime, dosDate);
  RecordFields fields;
  fields.madeBy = kMadeByUnix;
  fields.versionNeeded = version;
  fields.flags = flags;
  fields.method = aes ? zipaes::kMethodAes : method;
  fields.dosTime = dosTime;
  fields.dosDate = dosDate;
  fields.crc = aes ? 0 : crc;
  fields.compressedSize = member.data.size();
  fields.originalSize = size;
  fields.externalAttributes = uint32_t(st.st_mode & 0xFFFF) << 16;
  fields.name = file.memberName;
  fields.extra = member.aesField;
  member.local = LocalHeaderRecord(fields);
  member.central = CentralRecord(fields, 0);  // its offset, once known
  return 0;
}

// A new archive is private whatever the umask (a diary is); an existing one keeps its mode.
std::optional<mode_t> ModeOfWritten(const std::string& path) {
  constexpr mode_t kNewArchiveMode = 0600;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return std::nullopt;
  return kNewArchiveMode;
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Where an in-place write starts: where the old directory stood, so that the journal holds
// no more than the directory (a replaced or deleted last member stays as dead space). Nothing
// when the archive is to be written whole: it is new or has other names, nothing of it stays,
// or the dead space the write would leave behind passes a quarter of the file (new members
// counted at their files' size). Members that stay are not read: an in-place write leaves
// them as they are.
std::optional<uint64_t> InPlaceStart(const OldArchive& old, const std::vector<Entry>& entries) {
  if (old.fd < 0 || old.size == 0 || old.sharedFile) return std::nullopt;
  uint64_t from = 0, live = 0, added = 0, central = 0;
  bool keeps = false;
  for (const StoredMember& m : old.members) from = std::max(from, m.end);
  for (const Entry& entry : entries) {
    if (entry.deleted) continue;
    if (entry.stored) {
      keeps = true;
      live += EstimatedUse(*entry.stored);
      central += entry.stored->central.size();
    } else {
      const StoredMember* copied = entry.file->stored;
      added += (copied ? copied->end - copied->start : FileSize(entry.file->path)) +
               kLocalHeaderSize + 2 * entry.name.size();
      central += kCentralHeaderSize + entry.name.size();
    }
  }
  if (!keeps) return std::nullopt;
  const uint64_t dead = from - old.preambleEnd - live;
  const uint64_t newSize = from + added + central + kEndSize;
  if (dead > newSize / 4) return std::nullopt;
  return from;
}

// Writes the new members after the ones that stay, then the directory in member order:
// in place, or as a whole new archive.
class ArchiveWriter {
 public:
  ArchiveWriter(const Run& run, const OldArchive& old, std::vector<Entry>& entries,
                const OldArchive* source = nullptr)
      : run_(run), old_(old), entries_(entries), source_(source) {}

  int Write(const Secret& password, std::vector<std::string>& report) {
    if (const auto from = InPlaceStart(old_, entries_))
      return WriteInPlace(*from, password, report);
    AtomicFile out;
    if (!out.Open(run_.archivePath)) {
      const int error = errno;
      return Refuse(run_, ZIP32_ERROR_WRITE,
                    std::string("一時ファイルを作れません: ") + strerror(error), error);
    }
    if (const int result = CopyKept(out); result != 0) return result;
    return WriteNewAndDirectory(out, 0, password, report);
  }

 private:
  // Members that stay keep their place, their records (see Record) and the shift of their
  // offsets.
  int WriteInPlace(uint64_t from, const Secret& password, std::vector<std::string>& report) {
    TailRewrite out;
    if (!out.Begin(run_.archivePath, from)) return WriteFailed();
    if (const int result = WriteNewAndDirectory(out, old_.leading, password, report); result != 0)
      return result;
    BlankDeadMembers();
    return 0;
  }

  // Deleted and replaced members stay deleted: once the new directory is durable, their bytes
  // are overwritten, all but a bare local header signature that marks where the archive starts
  // (a name of length 0 that no reader or repair takes for a member). Best effort: the write
  // itself is done, and what is left is dead space no directory lists. The old copy of a
  // replaced day is not synced: no directory a crash can leave refers to it, and repair prefers
  // the live copy of its name; those blanks reach the disk with the file's next sync or the
  // kernel's writeback. A deleted day has no live copy, and repair would bring it back after a
  // crash before writeback, so its blanks are synced.
  void BlankDeadMembers() {
    // Hashed, not ordered: a diary's directory holds thousands of members, and a save
    // replaces one.
    std::vector<const StoredMember*> dead;
    std::unordered_set<const StoredMember*> live;
    live.reserve(entries_.size());
    for (const Entry& entry : entries_) {
      if (!entry.deleted && entry.stored) live.insert(entry.stored);
    }
    for (const StoredMember& m : old_.members) {
      if (!live.count(&m)) dead.push_back(&m);
    }
    if (dead.empty()) return;
    std::unordered_set<std::string_view> liveNames;
    liveNames.reserve(entries_.size());
    for (const Entry& entry : entries_) {
      if (!entry.deleted) liveNames.insert(entry.name);
    }
    const bool deletedDay = std::any_of(
        dead.begin(), dead.end(), [&](const StoredMember* m) { return !liveNames.count(m->name); });
    const int fd = open(run_.archivePath.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat was {
    }, now{};
    bool ok = fd >= 0 && fstat(old_.fd, &was) == 0 && fstat(fd, &now) == 0 &&
              was.st_dev == now.st_dev && was.st_ino == now.st_ino;
    std::string signature;
    Put32(signature, kLocalHeaderSig);
    // Zeros for the longest extent, at most a chunk: a replaced day is a few hundred bytes.
    uint64_t longest = 0;
    for (const StoredMember* m : dead) longest = std::max(longest, m->end - m->start);
    const std::string zeros(size_t(std::min<uint64_t>(longest, kBlankChunk)), '\0');
    for (const StoredMember* m : dead) {
      // Extents are at least a local header long.
      ok = ok && WriteAllAt(fd, signature.data(), signature.size(), m->start);
      for (uint64_t at = m->start + signature.size(); ok && at < m->end;) {
        const size_t size = size_t(std::min<uint64_t>(m->end - at, zeros.size()));
        ok = WriteAllAt(fd, zeros.data(), size, at);
        at += size;
      }
    }
    if (deletedDay) ok = ok && fdatasync(fd) == 0;
    if (!ok)
      run_.Report("警告: " + run_.archivePath +
                  " から除いた日記のデータを消しきれませんでした: " + strerror(errno) + "\n");
    if (fd >= 0) close(fd);
  }

  // Members lying back to back in the old file go over in one piece.
  int CopyKept(AtomicFile& out) {
    if (old_.preambleEnd > 0 && !out.CopyFrom(old_.fd, 0, old_.preambleEnd)) return WriteFailed();
    std::vector<Entry*> kept;
    for (Entry& entry : entries_) {
      if (entry.stored && !entry.deleted) kept.push_back(&entry);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Entry* a, const Entry* b) { return a->stored->start < b->stored->start; });
    std::vector<uint64_t> usedEnd;
    for (const Entry* entry : kept) {
      const Footprint footprint = MeasureMember(old_, *entry->stored);
      if (!footprint.fits) return Refuse(run_, ZIP32_ERROR_NOT_ZIP, kNotZipText);
      usedEnd.push_back(entry->stored->start + footprint.used);
    }
    for (size_t first = 0; first < kept.size();) {
      size_t last = first;
      while (last + 1 < kept.size() && kept[last + 1]->stored->start == usedEnd[last]) ++last;
      const uint64_t from = kept[first]->stored->start, to = usedEnd[last];
      for (size_t k = first; k <= last; ++k) {
        const StoredMember& m = *kept[k]->stored;
        kept[k]->central = std::string(m.central);
        SetLocalHeaderOffset(kept[k]->central, m.offsetAt, out.Written() + (m.start - from));
      }
      if (!out.CopyFrom(old_.fd, from, to - from)) return WriteFailed();
      first = last + 1;
    }
    return 0;
  }

  // Offsets are stored short by shift, as those of the members that stay are.
  template <class Out>
  int WriteNewAndDirectory(Out& out, uint64_t shift, const Secret& password,
                           std::vector<std::string>& report) {
    for (Entry& entry : entries_) {
      if (entry.file == nullptr || entry.deleted) continue;
      if (const int result = WriteNew(out, shift, entry, password, report); result != 0)
        return result;
    }
    return Finish(out, shift);
  }

  template <class Out>
  int WriteNew(Out& out, uint64_t shift, Entry& entry, const Secret& password,
               std::vector<std::string>& report) {
    if (entry.file->stored) return CopyStored(out, shift, entry, report);
    NewMember member;
    if (const int result = EncodeMember(run_, *entry.file, password, member); result != 0)
      return result;
    const uint64_t offset = out.Written() - shift;
    if (!out.Write(member.local.data(), member.local.size()) ||
        !out.Write(member.data.data(), member.data.size()))
      return WriteFailed();
    entry.central = std::move(member.central);
    SetLocalHeaderOffset(entry.central, central::kLocalHeaderOffset, offset);
    report.push_back(std::move(member.report));
    return 0;
  }

  // A member of the member source goes over as it is stored; only its offset changes.
  template <class Out>
  int CopyStored(Out& out, uint64_t shift, Entry& entry, std::vector<std::string>& report) {
    const StoredMember& m = *entry.file->stored;
    const Footprint footprint = MeasureMember(*source_, m);
    if (!footprint.fits) return RefuseAt(run_, run_.memberSource, ZIP32_ERROR_NOT_ZIP, kNotZipText);
    std::string bytes(size_t(footprint.used), '\0');
    if (!ReadAt(source_->fd, bytes.data(), bytes.size(), m.start))
      return RefuseAt(run_, run_.memberSource, ZIP32_ERROR_READ_FILE, "読み込めません");
    const uint64_t offset = out.Written() - shift;
    if (!out.Write(bytes.data(), bytes.size())) return WriteFailed();
    entry.central = std::string(m.central);
    SetLocalHeaderOffset(entry.central, m.offsetAt, offset);
    report.push_back("  copying: " + m.name + "\n");
    return 0;
  }

  static bool Commit(TailRewrite& out) { return out.Commit(); }
  bool Commit(AtomicFile& out) const { return out.Commit(ModeOfWritten(run_.archivePath)); }

  template <class Out>
  int Finish(Out& out, uint64_t shift) {
    std::string central;
    size_t size = 0;
    for (const Entry& entry : entries_) size += entry.deleted ? 0 : Record(entry).size();
    central.reserve(size);
    size_t count = 0;
    for (const Entry& entry : entries_) {
      if (entry.deleted) continue;
      central += Record(entry);
      ++count;
    }
    const std::string end = EndRecord(count, central.size(), out.Written() - shift, old_.comment);
    if (!out.Write(central.data(), central.size()) || !out.Write(end.data(), end.size()) ||
        !Commit(out))
      return WriteFailed();
    return 0;
  }

  // A member an in-place write keeps has no record of its own: its old one stands.
  static std::string_view Record(const Entry& entry) {
    return entry.central.empty() && entry.stored ? entry.stored->central : entry.central;
  }

  int WriteFailed() {
    const int error = errno;
    return Refuse(run_, ZIP32_ERROR_WRITE, std::string("書き込めません: ") + strerror(error),
                  error);
  }

  const Run& run_;
  const OldArchive& old_;
  std::vector<Entry>& entries_;
  const OldArchive* source_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The members of the member source the run copies: those named, else all.
int CollectSourceMembers(const Run& run, const OldArchive& source, std::vector<FileToAdd>& files) {
  if (!run.sourceMembers) {
    for (const StoredMember& m : source.members) files.push_back({"", m.name, &m});
    return 0;
  }
  std::unordered_map<std::string_view, const StoredMember*> byName;
  for (const StoredMember& m : source.members) byName.try_emplace(m.name, &m);
  for (const std::string& name : *run.sourceMembers) {
    const auto found = byName.find(name);
    if (found == byName.end())
      return RefuseAt(run, run.memberSource, ZIP32_ERROR_READ_FILE, name + " がありません");
    files.push_back({"", name, found->second});
  }
  return 0;
}

}  // namespace

int WriteEmptyArchive(const Run& run) {
  std::string end;
  zipfmt::Put32(end, zipfmt::kEndSig);
  end.append(zipfmt::kEndSize - 4, '\0');
  AtomicFile file;
  if (!file.Open(run.archivePath) || !file.Write(end.data(), end.size()) ||
      !file.Commit(ModeOfWritten(run.archivePath)))
    return run.Fail(ZIP32_ERROR_WRITE, errno);
  return 0;
}

struct AddInput {
  std::vector<FileToAdd> files;
  OldArchive source;  // the member source; files point into its members
  Secret password;
};

int PrepareAdd(const Run& run, std::shared_ptr<AddInput>& input) {
  input = std::make_shared<AddInput>();
  input->files = CollectFiles(run);
  if (!run.memberSource.empty()) {
    if (const int result = LoadArchive(run, run.memberSource, false, input->source); result != 0)
      return result;
    if (const int result = CollectSourceMembers(run, input->source, input->files); result != 0)
      return result;
  }
  if (run.encrypt && !input->files.empty()) return AskPassword(run, input->password);
  return 0;
}

int RunAdd(const Run& run, AddInput& input) {
  const std::vector<FileToAdd>& files = input.files;
  if (files.empty()) {
    // Nothing new to store: the archive keeps what it holds, and a new one starts empty.
    run.Report("追加する日記はありません\n");
    if (!Exists(run.archivePath)) return WriteEmptyArchive(run);
    OldArchive old;
    return LoadArchive(run, run.archivePath, false, old);
  }
  OldArchive old;
  std::vector<std::string> report;
  int result = LoadArchive(run, run.archivePath, true, old);
  if (result == 0) result = RefuseTwins(run, old);
  if (result == 0) {
    Members members(old);
    std::vector<ZipChange> changes;
    for (const FileToAdd& file : files) {
      if (const StoredMember* replaced = members.Stage(file))
        changes.push_back({replaced->name.c_str(), file.stored ? nullptr : file.path.c_str()});
    }
    run.TellWatch(changes);
    result = ArchiveWriter(run, old, members.entries, &input.source).Write(input.password, report);
  }
  input.password.Wipe();
  if (result == 0) {
    for (const std::string& line : report) run.Report(line);
  }
  return result;
}

int RunDelete(const Run& run) {
  OldArchive old;
  if (const int result = LoadArchive(run, run.archivePath, false, old); result != 0) return result;
  if (const int result = RefuseTwins(run, old); result != 0) return result;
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
    run.Report("警告: 一致する日記がないため、何も削除しませんでした\n");
    return ZIP32_ERROR_NO_MATCH;
  }
  std::vector<ZipChange> changes;
  for (size_t at : doomed) {
    members.entries[at].deleted = true;
    changes.push_back({old.members[at].name.c_str(), nullptr});
  }
  run.TellWatch(changes);
  // An empty diary is still a diary: it keeps an archive of its own.
  std::vector<std::string> report;
  const int result = members.Live() == 0
                         ? WriteEmptyArchive(run)
                         : ArchiveWriter(run, old, members.entries).Write({}, report);
  // Only what happened is reported.
  if (result == 0) {
    for (size_t at : doomed) run.Report("削除しました: " + members.entries[at].name + "\n");
  }
  return result;
}

}  // namespace vel::zip
