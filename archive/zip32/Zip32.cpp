// The writing library's C interface: ZpInit and ZpSetOptions keep copies of what the host
// gives them, ZpArchive runs one command with them.
#include "archive/zip32/Zip32.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "archive/LibraryVersions.h"
#include "archive/zip32/Run.h"
#include "platform/FileWrite.h"
#include "platform/TailRewrite.h"

namespace vel::zip {
namespace {

// The most file names one run takes.
constexpr int32_t kMaxNames = 1024;
constexpr size_t kVersionBlockSize = 60;
constexpr size_t kVersionOffset = 56;

struct State {
  std::mutex mutex;
  ZipCallbacks callbacks{};
  ZipChangeWatch watch{};
  Run options;               // the option part of a run; names and archive come with ZpArchive
  std::string memberSource;  // for the next run only
  std::optional<std::vector<std::string>> sourceMembers;
  std::atomic<bool> running{false};
  std::atomic<int> lastSystemError{0};
};

State& TheState() {
  static State state;
  return state;
}

std::string Text(const char* s) { return s ? s : ""; }

bool On(int32_t flag) { return flag != 0; }

// '0'..'9'; a level nobody set means the usual 6.
int LevelOf(char level) {
  if (level == 0) return 6;
  if (level < '0' || level > '9') return -1;
  return level - '0';
}

// A diary the user made read-only is refused, as Debian's zip does; root passes access()
// whatever the mode, so the mode decides too.
bool ReadOnly(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

// What a killed writer left half-written goes back to its old state before anything else.
int RollBack(const Run& run) {
  std::filesystem::path setAside;
  switch (RollBackInterruptedWrite(run.archivePath, &setAside)) {
    case Rollback::None:
    case Rollback::RolledBack:
      return 0;
    case Rollback::SetAside:
      run.Report("警告: " + SetAsideNotice(run.archivePath, setAside) + "\n");
      return 0;
    case Rollback::Foreign:
      run.Report("エラー: " + ForeignJournalNotice(run.archivePath) + "\n");
      return run.Fail(ZIP32_ERROR_OPEN, EPERM);
    case Rollback::Failed: {
      const int error = errno;
      run.Report("エラー: " + run.archivePath +
                 " への途中で止まった書き込みを元に戻せません: " + strerror(error) + "\n");
      return run.Fail(ZIP32_ERROR_OPEN, error);
    }
    case Rollback::Damaged:
      // Repair takes the members from the file itself; the journal has nothing to add.
      if (run.repair != 0) {
        std::error_code ignored;
        std::filesystem::remove(JournalOf(run.archivePath), ignored);
        return 0;
      }
      run.Report("エラー: " + run.archivePath +
                 " への途中で止まった書き込みの記録が壊れています（書庫を修復してください）\n");
      return ZIP32_ERROR_NOT_ZIP;
  }
  return 0;
}

int Dispatch(Run& run) {
  if (run.archivePath.empty() || run.level < 0) return ZIP32_ERROR_ARGUMENTS;
  // Writes land on the file a link names, one writer at a time, from reading the old archive
  // to the rename; what a killed writer left goes first.
  run.archivePath = WriteTargetOf(run.archivePath).string();
  if (ReadOnly(run.archivePath)) {
    run.Report("エラー: " + run.archivePath + " は読み取り専用です\n");
    return run.Fail(ZIP32_ERROR_OPEN, EACCES);
  }
  // The password is asked before the lock: readers and other writers go on while the prompt
  // stands open.
  std::shared_ptr<AddInput> input;
  const bool add = run.repair == 0 && !run.deleteMembers;
  if (add) {
    if (const int result = PrepareAdd(run, input); result != 0) return result;
  }
  WriteLock lock;
  if (!lock.Acquire(run.archivePath)) {
    const int error = errno;
    run.Report("エラー: " + run.archivePath + " をロックできません: " + strerror(error) + "\n");
    return run.Fail(ZIP32_ERROR_OPEN, error);
  }
  RemoveStaleTemporaries(run.archivePath);
  RemoveStaleTemporaries(JournalOf(run.archivePath));
  if (const int result = RollBack(run); result != 0) return result;
  const int result = add ? RunAdd(run, *input) : run.repair != 0 ? RunRepair(run) : RunDelete(run);
  if (run.watchTold && run.watch.after) run.watch.after(run.watch.context, result == 0);
  return result;
}

}  // namespace

void Run::TellWatch(const std::vector<ZipChange>& changes) const {
  if (!watch.before) return;
  watchTold = true;
  watch.before(watch.context, archivePath.c_str(), changes.data(), int32_t(changes.size()));
}

int Run::Fail(int code, int error) const {
  if (systemError == 0) systemError = error;
  return code;
}

void Run::Report(const std::string& line) const {
  if (quiet || !callbacks.print) return;
  callbacks.print(line.c_str(), uint32_t(line.size()));
}

}  // namespace vel::zip

using namespace vel::zip;

extern "C" {

void ZpVersion(unsigned char* block60) {
  if (!block60) return;
  std::memset(block60, 0, kVersionBlockSize);
  block60[kVersionOffset] = VEL_ZIP32_VERSION_MAJOR;
  block60[kVersionOffset + 1] = VEL_ZIP32_VERSION_MINOR;
  block60[kVersionOffset + 2] = VEL_ZIP32_VERSION_PATCH;
}

int ZpInit(const ZipCallbacks* callbacks) {
  if (!callbacks) return 0;
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.callbacks = *callbacks;
  return 1;
}

int ZpSetOptions(const ZipOptions* options) {
  if (!options) return 0;
  try {
    Run run;
    run.rootFolder = Text(options->rootFolder);
    run.aes = On(options->aes);
    run.encrypt = On(options->encrypt) || run.aes;
    run.quiet = On(options->quiet);
    run.junkPaths = On(options->junkPaths);
    run.deleteMembers = On(options->deleteMembers);
    run.recurse = options->recurse;
    run.repair = options->repair;
    run.level = LevelOf(options->level);
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.options = std::move(run);
    return 1;
  } catch (...) {
    return 0;
  }
}

int ZpSetChangeWatch(const ZipChangeWatch* watch) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.watch = watch ? *watch : ZipChangeWatch{};
  return 1;
}

int ZpSetMemberSource(const char* sourcePath, const char* const* members, int32_t count) {
  try {
    std::optional<std::vector<std::string>> names;
    if (members) {
      names.emplace();
      for (int32_t i = 0; i < count; ++i) names->push_back(Text(members[i]));
    }
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.memberSource = Text(sourcePath);
    state.sourceMembers = std::move(names);
    return 1;
  } catch (...) {
    return 0;
  }
}

int ZpArchive(ZipFileList list) {
  State& state = TheState();
  // A callback that starts another run would find the first one half done.
  if (state.running.exchange(true)) return ZIP32_ERROR_ARGUMENTS;
  int result;
  Run run;
  try {
    {
      std::lock_guard lock(state.mutex);
      run = state.options;
      run.callbacks = state.callbacks;
      run.watch = state.watch;
      run.memberSource = std::exchange(state.memberSource, {});
      run.sourceMembers = std::exchange(state.sourceMembers, std::nullopt);
    }
    if (list.count < 0 || list.count > kMaxNames || (list.count > 0 && !list.fileNames)) {
      result = ZIP32_ERROR_ARGUMENTS;
    } else {
      run.archivePath = Text(list.archivePath);
      for (int32_t i = 0; i < list.count; ++i) {
        if (list.fileNames[i] && *list.fileNames[i]) run.names.emplace_back(list.fileNames[i]);
      }
      result = Dispatch(run);
    }
  } catch (const std::bad_alloc&) {
    result = ZIP32_ERROR_MEMORY;
  } catch (...) {
    result = ZIP32_ERROR_WRITE;
  }
  state.lastSystemError = result == 0 ? 0 : run.systemError;
  state.running.store(false);
  return result;
}

int ZpLastSystemError(void) { return TheState().lastSystemError; }

}  // extern "C"
