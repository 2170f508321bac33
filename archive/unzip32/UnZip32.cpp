// The reading library's C interface. Each call is complete before it returns; the state
// kept between calls is the open handles, the directory cache and the password that worked.
#include "archive/unzip32/UnZip32.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/LibraryVersions.h"
#include "archive/unzip32/Directory.h"
#include "archive/unzip32/Extract.h"
#include "archive/zipformat/ZipFormat.h"

namespace vel::unzip {
namespace {

// The packed fields add up to 26 bytes of numbers, 513 of name, 8 of method name and 11 reserved,
// 558 in all; callers built against this layout read wrong fields if one is added or resized.
static_assert(sizeof(UnZipMemberInfo) == 558, "the member record's layout is fixed");

// Answers the user may get wrong before an extraction gives up.
constexpr int kPasswordTries = 3;

// What one handle remembers between calls. Find-first sets the pattern and both searches move
// next, so two handles on one archive enumerate independently; shared ownership keeps the
// directory alive while the handle is open.
struct OpenArchive {
  std::shared_ptr<const Directory> directory;
  void* host = nullptr;
  std::string pattern;
  size_t next = 0;
};

// The mutex guards every field but running, which is atomic so that claiming or polling it takes
// no lock. std::mutex is not recursive: a function holding it must not call another that locks it,
// such as Handle.
struct State {
  std::mutex mutex;
  std::unordered_set<OpenArchive*> handles;
  UnZipPasswordFn passwordCallback = nullptr;
  Secret password;  // the one that worked last; memory only
  int backgroundMode = 0;
  std::atomic<int> running{0};
};

State& TheState() {
  static State state;
  return state;
}

// The path out of `"path"`; a path without quotes is taken as it stands.
std::string Unquote(const char* text) {
  std::string s = text ? text : "";
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  s.erase(0, first);
  if (s.front() == '"') {
    const auto close = s.find('"', 1);
    return s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// Looks the address up before anything dereferences it, so a null or unknown handle gives nullptr.
// The lock ends with the lookup: a handle must not be closed while another call is still using it.
OpenArchive* Handle(UnZipHandle handle) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  auto* archive = static_cast<OpenArchive*>(handle);
  return state.handles.count(archive) ? archive : nullptr;
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 6:
      return "Implode";
    case 8:
      return "Deflate";
    case 9:
      return "Defl64";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 99:
      return "AES";
    default:
      return "Unknown";
  }
}

void Describe(const Member& m, UnZipMemberInfo* record) {
  if (!record) return;
  std::memset(record, 0, sizeof *record);
  record->originalSize = uint32_t(std::min<uint64_t>(m.originalSize, UINT32_MAX));
  record->compressedSize = uint32_t(std::min<uint64_t>(m.compressedSize, UINT32_MAX));
  // Per mille of the original: 300 bytes from 1200 give 300 * 1000 / 1200 = 250. An empty member
  // gives 0 instead of a division by zero, and data that grew about 65-fold or more stops at
  // 65535.
  record->ratio =
      m.originalSize == 0
          ? 0
          : uint16_t(std::min<uint64_t>(m.compressedSize * 1000 / m.originalSize, UINT16_MAX));
  record->dosDate = m.dosDate;
  record->dosTime = m.dosTime;
  record->crc = m.crc;
  record->attributes = m.externalAttributes;
  record->method = m.method;
  record->flags = m.flags;
  std::memcpy(record->name, m.name.data(), std::min(m.name.size(), sizeof record->name - 1));
  const char* method = MethodName(m.method);
  std::memcpy(record->methodName, method,
              std::min(std::strlen(method), sizeof record->methodName - 1));
}

// The next member at or after start that the handle's pattern matches.
std::optional<size_t> NextMatch(const OpenArchive& archive, size_t start) {
  const Directory& dir = *archive.directory;
  if (!zipfmt::HasWildcard(archive.pattern)) {
    // An exact name: only the members in its bucket can match, whatever the archive's size.
    std::optional<size_t> best;
    for (bool utf8 : FoldingsOf(archive.pattern)) {
      for (uint32_t index : dir.byFoldedName.Find(archive.pattern, utf8, dir.members)) {
        // Keeps the lowest index from start on, so members of equal name still come in directory
        // order whatever order the lookups give: with start 3, indices 1, 5 and 4 yield 4.
        if (index >= start && (!best || index < *best)) best = index;
      }
    }
    return best;
  }
  for (size_t i = start; i < dir.members.size(); ++i) {
    const Member& m = dir.members[i];
    if (zipfmt::MatchName(archive.pattern, m.name, true, m.utf8())) return i;
  }
  return std::nullopt;
}

int FindFrom(OpenArchive* archive, size_t start, UnZipMemberInfo* record) {
  const auto found = NextMatch(*archive, start);
  // Set on a miss too: next then lies past the last member, so further find-next calls fail until
  // a new find-first.
  archive->next = found ? *found + 1 : archive->directory->members.size();
  if (!found) return -1;
  Describe(archive->directory->members[*found], record);
  return 0;
}

// The extraction command: options, then the quoted archive, the quoted root folder (which
// ends in a slash and means nothing when extracting to memory) and the quoted member name.
struct ExtractCommand {
  std::string archive;
  std::vector<std::string> members;
  bool ignoreCase = false;
};

// Tokens take their role from their order: -x -C "a.zip" "out/" "b.txt" sets ignoreCase, then
// gives archive a.zip, a skipped root and member b.txt. A root is recognised only directly after
// the archive and by its trailing slash, so a folder member standing there with no root before it
// is taken as the root.
bool ParseCommand(const char* text, ExtractCommand& command) {
  if (!text) return false;
  std::string rest = text;
  size_t at = 0;
  bool rootSeen = false;
  while (true) {
    at = rest.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) break;
    std::string token;
    bool quoted = rest[at] == '"';
    if (quoted) {
      const auto close = rest.find('"', at + 1);
      if (close == std::string::npos) return false;
      token = rest.substr(at + 1, close - at - 1);
      at = close + 1;
    } else {
      const auto end = rest.find_first_of(" \t\r\n", at);
      token = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? rest.size() : end;
    }
    if (!quoted && token.size() > 1 && token[0] == '-') {
      if (token == "-C") command.ignoreCase = true;
      continue;  // the other options mean nothing for memory extraction
    }
    if (token.empty()) continue;
    if (command.archive.empty()) {
      command.archive = token;
    } else if (!rootSeen && command.members.empty() &&
               (token.back() == '/' || token.back() == '\\')) {
      rootSeen = true;
    } else {
      command.members.push_back(token);
    }
  }
  return !command.archive.empty() && !command.members.empty();
}

// Names are tried in command order and the first one that matches decides, so a later name serves
// as a fallback, not as a second extraction. The result may point into dir.members and is valid
// only while the directory lives.
const Member* FindForExtraction(const Directory& dir, const ExtractCommand& command) {
  for (const auto& name : command.members) {
    if (!zipfmt::HasWildcard(name)) {
      if (const Member* m = dir.Find(name, command.ignoreCase)) return m;
      continue;
    }
    for (const Member& m : dir.members) {
      if (zipfmt::MatchName(name, m.name, command.ignoreCase, m.utf8())) return &m;
    }
  }
  return nullptr;
}

// The remembered password first, then up to three answers of the user.
class CallbackPasswords : public PasswordSource {
 public:
  // Copies what it needs under the lock and lets go, so the callback later runs unlocked and may
  // call functions that take the mutex. A callback installed meanwhile counts from the next
  // extraction.
  explicit CallbackPasswords(void* host) : host_(host) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    remembered_ = state.password.Copy();
    callback_ = state.passwordCallback;
  }

  std::optional<Secret> Next(const std::string& memberName) override {
    // The remembered password is offered once and does not count as an answer, so one extraction
    // can try four passwords: this one and three typed.
    if (!rememberedTried_ && !remembered_.empty()) {
      rememberedTried_ = true;
      return remembered_.Copy();
    }
    if (!callback_ || asked_ >= kPasswordTries) return std::nullopt;
    ++asked_;
    char buffer[kPasswordBufferSize] = {};
    const int refused = callback_(host_, buffer, kPasswordBufferSize, memberName.c_str());
    buffer[kPasswordBufferSize - 1] = '\0';
    Secret answer = Secret::TakeFrom(buffer, sizeof buffer);
    if (refused != 0) return std::nullopt;
    return answer;
  }

  void Worked(const Secret& password) override {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.password == password) return;
    state.password = password.Copy();
  }

 private:
  void* host_;
  UnZipPasswordFn callback_ = nullptr;
  Secret remembered_;
  bool rememberedTried_ = false;
  int asked_ = 0;
};

int LoadStatusCode(LoadStatus status) {
  switch (status) {
    case LoadStatus::Ok:
      return 0;
    case LoadStatus::OpenFailed:
      return UNZIP_ERROR_ARCHIVE_OPEN;
    case LoadStatus::NotArchive:
      return UNZIP_ERROR_NOT_ARCHIVE;
    case LoadStatus::Damaged:
      return UNZIP_ERROR_HEADER;
    case LoadStatus::NoMemory:
      return UNZIP_ERROR_MEMORY;
  }
  return UNZIP_ERROR_NOT_ARCHIVE;
}

// Finds the member the command names and hands it to extract; 0 or one of the codes.
template <class Extraction>
int Extract(void* host, const char* text, const Extraction& extract) {
  ExtractCommand command;
  if (!ParseCommand(text, command)) return UNZIP_ERROR_COMMAND;
  // loaded shares ownership of the directory until extract returns; member may point into it, so
  // loaded must not go out of scope earlier.
  const LoadResult loaded = LoadDirectory(command.archive);
  if (!loaded.directory) return LoadStatusCode(loaded.status);
  const Member* member = FindForExtraction(*loaded.directory, command);
  if (!member) return UNZIP_ERROR_NOT_FOUND;
  CallbackPasswords passwords(host);
  return extract(*loaded.directory, *member, passwords);
}

// One extraction at a time, and no exception leaves the library.
template <class Extraction>
int RunExclusive(const Extraction& extract) {
  State& state = TheState();
  // exchange sets the flag and gives its old value in one step, so of two callers only one sees 0.
  // The other returns at once and leaves the flag to its owner; an extraction started from within
  // a password callback or a sink also ends here.
  if (state.running.exchange(1) != 0) return UNZIP_ERROR_BUSY;
  int status;
  // Catching here also makes sure the store below is reached; an exception passing it would leave
  // every later extraction busy.
  try {
    status = extract();
  } catch (const std::bad_alloc&) {
    status = UNZIP_ERROR_MEMORY;
  } catch (...) {
    status = UNZIP_ERROR_READ;
  }
  state.running.store(0);
  return status;
}

}  // namespace
}  // namespace vel::unzip

using namespace vel::unzip;

extern "C" {

uint16_t UnZipGetVersion(void) { return VEL_UNZIP32_VERSION; }

int UnZipGetBackGroundMode(void) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.backgroundMode;
}

int UnZipSetBackGroundMode(int mode) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.backgroundMode = mode;
  return 1;
}

void UnZipSetPasswordCallback(UnZipPasswordFn callback) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.passwordCallback = callback;
}

int UnZipCheckArchive(const char* quotedPath, int /*mode*/) {
  try {
    const std::string path = Unquote(quotedPath);
    return !path.empty() && LoadDirectory(path).directory ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

UnZipHold UnZipHoldArchive(const char* quotedPath) {
  try {
    std::string path = Unquote(quotedPath);
    if (path.empty()) return nullptr;
    return new ArchiveHold(std::move(path));
  } catch (...) {
    return nullptr;
  }
}

// A hold is not registered as handles are, so it must come from UnZipHoldArchive and be released
// once; null does nothing. The cast restores the allocated type, which delete needs to run the
// destructor.
void UnZipReleaseArchive(UnZipHold hold) { delete static_cast<ArchiveHold*>(hold); }

UnZipHandle UnZipOpenArchive(void* host, const char* quotedPath, uint32_t /*mode*/) {
  try {
    const std::string path = Unquote(quotedPath);
    if (path.empty()) return nullptr;
    LoadResult loaded = LoadDirectory(path);
    if (!loaded.directory) return nullptr;
    auto archive = std::make_unique<OpenArchive>();
    archive->directory = std::move(loaded.directory);
    archive->host = host;
    State& state = TheState();
    // Locked only after loading, so reading a file does not hold up other calls. The unique_ptr
    // still owns the archive during insert, so nothing leaks if that throws.
    std::lock_guard lock(state.mutex);
    state.handles.insert(archive.get());
    return archive.release();
  } catch (...) {
    return nullptr;
  }
}

int UnZipFindFirst(UnZipHandle handle, const char* pattern, UnZipMemberInfo* record) {
  OpenArchive* archive = Handle(handle);
  if (!archive || !pattern) return -1;
  try {
    archive->pattern = pattern;
    return FindFrom(archive, 0, record);
  } catch (...) {
    return -1;
  }
}

int UnZipFindNext(UnZipHandle handle, UnZipMemberInfo* record) {
  OpenArchive* archive = Handle(handle);
  if (!archive || archive->pattern.empty()) return -1;
  return FindFrom(archive, archive->next, record);
}

int UnZipCloseArchive(UnZipHandle handle) {
  State& state = TheState();
  std::unique_lock lock(state.mutex);
  auto* archive = static_cast<OpenArchive*>(handle);
  // erase both checks the handle and makes it unknown to later calls before its memory goes; the
  // delete then runs unlocked, as freeing a large directory can take time.
  if (!state.handles.erase(archive)) return -1;
  lock.unlock();
  delete archive;
  return 0;
}

int UnZipGetRunning(void) { return TheState().running.load(); }

int UnZipExtractMem(void* host, const char* command, unsigned char* buffer, uint32_t bufferSize,
                    void* /*reserved1*/, void* /*reserved2*/, void* /*reserved3*/) {
  return RunExclusive([&] {
    return Extract(host, command, [&](const Directory& dir, const Member& m, PasswordSource& p) {
      return ExtractMember(dir, m, buffer, bufferSize, p);
    });
  });
}

int UnZipExtractChunks(void* host, const char* command, UnZipChunkFn sink, void* context) {
  // Refused before the busy flag is claimed, so a null sink reports COMMAND even while another
  // extraction runs.
  if (!sink) return UNZIP_ERROR_COMMAND;
  return RunExclusive([&] {
    return Extract(host, command, [&](const Directory& dir, const Member& m, PasswordSource& p) {
      return ExtractMemberChunks(dir, m, sink, context, p);
    });
  });
}

}  // extern "C"
