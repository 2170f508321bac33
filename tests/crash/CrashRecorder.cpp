// A shim loaded with LD_PRELOAD into a program under test, never into VEL or vel-cli as
// shipped: it records every change the program makes to the files under $VEL_CRASH_ROOT into
// the log $VEL_CRASH_LOG (see CrashLog.h), and keeps every inode the program lets go of as a
// hard link in the root's keep folder. Calls pass through unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "CrashLog.h"

namespace {

namespace fs = std::filesystem;
using vel::crash::Op;

// RTLD_NEXT finds the definition that comes after this library in load order, libc's own. Calling
// the plain name from here would enter the wrapper again and record the shim's own work.
template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// What a descriptor was opened on. Data records go by the inode, so a file renamed while open
// still logs correctly; the path serves the syncs of folders.
struct Tracked {
  std::string path;
  uint64_t inode = 0;
  bool folder = false;
};

// The state that all wrappers share. Callers hold the mutex while they use the descriptor table or
// write a record, so the fields of two records never mix.
struct Recorder {
  std::string root;  // without a trailing slash; empty: record nothing
  std::string keep;
  int log = -1;
  std::map<int, Tracked> files;
  // Recursive, so that a wrapper entered again on the thread that already holds the lock does not
  // deadlock.
  std::recursive_mutex mutex;

  // The root is set only once the log is open. Each early return leaves it empty, Under then
  // refuses every path, and the program runs unrecorded.
  Recorder() {
    const char* rootVar = getenv(vel::crash::kRootVariable);
    const char* logVar = getenv(vel::crash::kLogVariable);
    if (!rootVar || !logVar) return;
    using OpenFn = int (*)(const char*, int, ...);
    // The wrapper open would call Rec() while its static is still being built, so the real one is
    // needed. O_APPEND lets several programs run in turn add to one log; O_CLOEXEC keeps the
    // descriptor from programs started by exec.
    log = Real<OpenFn>("open")(logVar, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0) return;
    root = fs::path(rootVar).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    keep = root + "/" + vel::crash::kKeepFolder;
  }

  // True strictly below the root and outside the keep folder. With root /t/r, /t/r/a passes; /t/r
  // itself fails on size, and /t/rx/a fails because the character after the prefix is x, not a
  // slash. The same boundary test lets a sibling whose name merely begins like the keep folder's
  // pass.
  bool Under(const std::string& path) const {
    return !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/' &&
           !(path.compare(0, keep.size(), keep) == 0 &&
             (path.size() == keep.size() || path[keep.size()] == '/'));
  }

  // Works on the text of the path: symbolic links in it are not resolved. A null path or a failed
  // lookup gives an empty string, which Under refuses.
  static std::string Absolute(int dirfd, const char* path) {
    if (!path) return {};
    fs::path base;
    if (path[0] == '/') return fs::path(path).lexically_normal().string();
    if (dirfd == AT_FDCWD) {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return {};
      base = cwd;
    } else {
      char link[64], target[4096];
      // The kernel shows each open descriptor as a link to its path, which turns a folder
      // descriptor back into a name.
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      // readlink writes no terminator, so one byte stays free for the zero set below.
      const ssize_t n = readlink(link, target, sizeof target - 1);
      if (n <= 0) return {};
      target[n] = 0;
      base = target;
    }
    // Normalizing makes one file have one spelling: base /t/r/data with ../diary/x gives
    // /t/r/diary/x. Replay looks names up by exact string.
    return (base / path).lexically_normal().string();
  }

  // write may take only part of the bytes, so the loop goes on from where it stopped. An error or
  // a zero ends it without a report.
  void Put(const void* p, size_t n) {
    using WriteFn = ssize_t (*)(int, const void*, size_t);
    static const WriteFn write = Real<WriteFn>("write");
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t done = write(log, at, n);
      if (done <= 0) return;
      at += done;
      n -= size_t(done);
    }
  }
  // Eight bytes, lowest first, whatever the machine's own order: 258 becomes 02 01 and six zeros.
  void Number(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = (unsigned char)(v >> (8 * i));
    Put(b, 8);
  }
  // The length goes first, so paths and file data may hold zeros or line ends without any
  // escaping.
  void Bytes(const std::string& s) {
    Number(s.size());
    Put(s.data(), s.size());
  }
  // Every operation writes the same fields in the same order, unused ones as zero or as an empty
  // string, so a reader needs no layout per operation. A record with nothing but its operation
  // takes 1 + 5 * 8 = 41 bytes.
  void Record(Op op, const std::string& path = {}, const std::string& path2 = {},
              uint64_t inode = 0, uint64_t offset = 0, const std::string& bytes = {}) {
    const auto type = static_cast<unsigned char>(op);
    Put(&type, 1);
    Bytes(path);
    Bytes(path2);
    Number(inode);
    Number(offset);
    Bytes(bytes);
  }

  // Null means the descriptor is not tracked, which is how callers skip files outside the root.
  // The pointer holds until the entry is erased, so use it under the mutex.
  const Tracked* File(int fd) {
    auto it = files.find(fd);
    return it == files.end() ? nullptr : &it->second;
  }

  // Before a name goes away, its inode gets a name in the keep folder.
  void KeepVictim(const std::string& path) {
    struct stat st {};
    // Only regular files are kept: a folder cannot be hard-linked and has no content to save.
    if (!Under(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    using LinkFn = int (*)(const char*, const char*);
    static const LinkFn link = Real<LinkFn>("link");
    // The name is the inode number. If that inode is kept already, link fails and the result is
    // rightly ignored. The extra link also stops the file system from giving the number to a new
    // file, so it keeps its meaning through the log.
    link(path.c_str(), (keep + "/" + std::to_string(st.st_ino)).c_str());
  }

  // Starts tracking a descriptor and logs what the open itself changed. The caller must have found
  // out whether the file existed before the open, since afterwards it always does.
  void Opened(int fd, const std::string& path, bool existed, int flags) {
    if (fd < 0 || !Under(path)) return;
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    // Folders are tracked too, although opening one changes nothing: a later fsync on the
    // descriptor must be logged as a folder sync.
    files[fd] = Tracked{path, uint64_t(st.st_ino), S_ISDIR(st.st_mode)};
    if (!S_ISREG(st.st_mode)) return;
    // A new file starts empty, so Create alone is enough; a file that was there and is opened for
    // writing with O_TRUNC is logged as cut to 0.
    if (!existed)
      Record(Op::Create, path, {}, st.st_ino);
    else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY)
      Record(Op::Truncate, {}, {}, st.st_ino, 0);
  }

  // Takes the count the call returned, not the one asked for, so a short write logs only the bytes
  // that reached the file. Errors and zero counts log nothing.
  void Written(int fd, uint64_t offset, const void* p, ssize_t n) {
    const Tracked* file = File(fd);
    if (!file || file->folder || n <= 0) return;
    Record(Op::Write, {}, {}, file->inode, offset,
           std::string(static_cast<const char*>(p), size_t(n)));
  }

  // What a copy inside the kernel left in the file, read back from it.
  void Copied(int fd, uint64_t offset, ssize_t n) {
    if (!File(fd) || n <= 0) return;
    std::string bytes(size_t(n), '\0');
    using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
    static const PreadFn pread = Real<PreadFn>("pread");
    // pread leaves the descriptor's position alone. If the bytes cannot be read back in full, a
    // marker is logged in their place, so that the replay differs from the disk and the test can
    // notice.
    if (pread(fd, bytes.data(), bytes.size(), off_t(offset)) != n) bytes = "(unreadable copy)";
    Written(fd, offset, bytes.data(), ssize_t(bytes.size()));
  }
};

// Built at the first intercepted call, however early in the program's start that comes; the
// language makes this happen once even with several threads.
Recorder& Rec() {
  static Recorder recorder;
  return recorder;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

int DoOpen(const char* fn, int dirfd, const char* path, int flags, mode_t mode) {
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  const std::string abs = r.Absolute(dirfd, path);
  // Has to be asked before the open, which may create the file. Outside the root the answer does
  // not matter, because Opened ignores such paths, so the lstat is spared.
  const bool existed = !r.Under(abs) || Exists(abs);
  using OpenatFn = int (*)(int, const char*, int, ...);
  const int fd = Real<OpenatFn>(fn)(dirfd, path, flags, mode);
  if (fd >= 0) r.Opened(fd, abs, existed, flags);
  return fd;
}

mode_t ModeArg(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

// Runs after the real call, when the pattern already holds the final name. These calls always make
// a new file, hence false for existed.
int DoMkstemp(int fd, const char* path) {
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (fd >= 0) r.Opened(fd, r.Absolute(AT_FDCWD, path), false, O_RDWR);
  return fd;
}

// The lock spans the real call and its record, so path operations stand in the log in the order
// they happened. The victim is linked before the call, while it still has a name; a failed call is
// not logged.
template <class F>
void PathOp(Op op, int dirfd, const char* path, F call, bool keep, int& result) {
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  const std::string abs = r.Absolute(dirfd, path);
  if (keep) r.KeepVictim(abs);
  result = call();
  if (result == 0 && r.Under(abs)) r.Record(op, abs);
}

template <class F>
int TwoPathOp(Op op, int dirfd1, const char* from, int dirfd2, const char* to, F call) {
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  const std::string a = r.Absolute(dirfd1, from), b = r.Absolute(dirfd2, to);
  if (op == Op::Rename) {
    struct stat sa {
    }, sb{};
    // A rename takes a name from the target's inode only if the target exists and is another file,
    // so only then is there something to keep.
    if (lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_ino != sb.st_ino)
      r.KeepVictim(b);
  }
  const int result = call();
  // One side under the root is enough, so a file moved in or out is logged as well.
  if (result == 0 && (r.Under(a) || r.Under(b))) r.Record(op, a, b);
  return result;
}

// Call it only after a sync succeeded. A folder is logged by path and a file by inode, the keys by
// which the test matches a sync to the names or the data it makes durable.
void Synced(int fd) {
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (const Tracked* file = r.File(fd)) {
    if (file->folder)
      r.Record(Op::SyncFolder, file->path);
    else
      r.Record(Op::Sync, {}, {}, file->inode);
  }
}

// On a pipe or socket lseek fails and this gives a huge number; it goes unused, since such
// descriptors are not tracked.
uint64_t Position(int fd) { return uint64_t(lseek(fd, 0, SEEK_CUR)); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return DoOpen("openat", AT_FDCWD, path, flags, mode);
}
// Programs built for 64-bit file offsets call the names ending in 64, which are symbols of their
// own and need their own wrappers.
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return DoOpen("openat64", AT_FDCWD, path, flags, mode);
}
__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return DoOpen("openat", dirfd, path, flags, mode);
}
__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArg(flags, args);
  va_end(args);
  return DoOpen("openat64", dirfd, path, flags, mode);
}
__attribute__((visibility("default"))) int creat(const char* path, mode_t mode) {
  return DoOpen("openat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
__attribute__((visibility("default"))) int mkostemp(char* pattern, int flags) {
  return DoMkstemp(Real<int (*)(char*, int)>("mkostemp")(pattern, flags), pattern);
}
__attribute__((visibility("default"))) int mkstemp(char* pattern) {
  return DoMkstemp(Real<int (*)(char*)>("mkstemp")(pattern), pattern);
}

__attribute__((visibility("default"))) int close(int fd) {
  {
    Recorder& r = Rec();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Forgotten before the real close: once closed, the number may go to another thread's open,
    // whose new entry a later erase would remove.
    r.files.erase(fd);
  }
  return Real<int (*)(int)>("close")(fd);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* p, size_t n) {
  const ssize_t done = Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, p, n);
  if (done > 0) {
    Recorder& r = Rec();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // The offset is worked out from the position after the write, which also holds for O_APPEND:
    // 10 bytes added to a file of 100 leave the position at 110, and 110 - 10 = 100.
    if (r.File(fd)) r.Written(fd, Position(fd) - uint64_t(done), p, done);
  }
  return done;
}
__attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* p, size_t n, off_t at) {
  const ssize_t done = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, p, n, at);
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.Written(fd, uint64_t(at), p, done);
  return done;
}
__attribute__((visibility("default"))) ssize_t pwrite64(int fd, const void* p, size_t n, off_t at) {
  return pwrite(fd, p, n, at);
}
__attribute__((visibility("default"))) int ftruncate(int fd, off_t length) {
  const int result = Real<int (*)(int, off_t)>("ftruncate")(fd, length);
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  // The record's offset field carries the new length, whether the file shrinks or grows.
  if (const Tracked* file = r.File(fd); result == 0 && file && !file->folder)
    r.Record(Op::Truncate, {}, {}, file->inode, uint64_t(length));
  return result;
}
__attribute__((visibility("default"))) int ftruncate64(int fd, off_t length) {
  return ftruncate(fd, length);
}
__attribute__((visibility("default"))) int fsync(int fd) {
  const int result = Real<int (*)(int)>("fsync")(fd);
  if (result == 0) Synced(fd);
  return result;
}
__attribute__((visibility("default"))) int fdatasync(int fd) {
  const int result = Real<int (*)(int)>("fdatasync")(fd);
  if (result == 0) Synced(fd);
  return result;
}

__attribute__((visibility("default"))) ssize_t copy_file_range(int in, off_t* inAt, int out,
                                                               off_t* outAt, size_t n,
                                                               unsigned flags) {
  // Read before the call, which moves *outAt or the descriptor's position past the copied bytes.
  const uint64_t at = outAt ? uint64_t(*outAt) : Position(out);
  const ssize_t done = Real<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>(
      "copy_file_range")(in, inAt, out, outAt, n, flags);
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.Copied(out, at, done);
  return done;
}
__attribute__((visibility("default"))) ssize_t sendfile(int out, int in, off_t* inAt, size_t n) {
  const uint64_t at = Position(out);
  const ssize_t done = Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile")(out, in, inAt, n);
  Recorder& r = Rec();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  r.Copied(out, at, done);
  return done;
}
__attribute__((visibility("default"))) ssize_t sendfile64(int out, int in, off_t* inAt, size_t n) {
  return sendfile(out, in, inAt, n);
}
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const int result = Real<int (*)(int, unsigned long, void*)>("ioctl")(fd, request, arg);
  // A clone replaces the file's whole content but returns 0 rather than a count, so the size comes
  // from fstat and everything from offset 0 is logged as one write.
  if (result == 0 && request == FICLONE) {
    Recorder& r = Rec();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    struct stat st {};
    if (fstat(fd, &st) == 0) r.Copied(fd, 0, ssize_t(st.st_size));
  }
  return result;
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  return TwoPathOp(Op::Rename, AT_FDCWD, from, AT_FDCWD, to,
                   [&] { return Real<int (*)(const char*, const char*)>("rename")(from, to); });
}
__attribute__((visibility("default"))) int renameat(int d1, const char* from, int d2,
                                                    const char* to) {
  return TwoPathOp(Op::Rename, d1, from, d2, to, [&] {
    return Real<int (*)(int, const char*, int, const char*)>("renameat")(d1, from, d2, to);
  });
}
__attribute__((visibility("default"))) int renameat2(int d1, const char* from, int d2,
                                                     const char* to, unsigned flags) {
  return TwoPathOp(Op::Rename, d1, from, d2, to, [&] {
    return Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(d1, from, d2,
                                                                                    to, flags);
  });
}
// link fails if the new name exists, so unlike a rename it has no victim to keep.
__attribute__((visibility("default"))) int link(const char* from, const char* to) {
  return TwoPathOp(Op::Link, AT_FDCWD, from, AT_FDCWD, to,
                   [&] { return Real<int (*)(const char*, const char*)>("link")(from, to); });
}
__attribute__((visibility("default"))) int linkat(int d1, const char* from, int d2, const char* to,
                                                  int flags) {
  return TwoPathOp(Op::Link, d1, from, d2, to, [&] {
    return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(d1, from, d2, to,
                                                                            flags);
  });
}
__attribute__((visibility("default"))) int unlink(const char* path) {
  int result = -1;
  PathOp(
      Op::Unlink, AT_FDCWD, path, [&] { return Real<int (*)(const char*)>("unlink")(path); }, true,
      result);
  return result;
}
__attribute__((visibility("default"))) int unlinkat(int dirfd, const char* path, int flags) {
  int result = -1;
  // One call does the work of both unlink and rmdir; the flag picks the operation, and only a file
  // is kept.
  PathOp((flags & AT_REMOVEDIR) ? Op::RemoveFolder : Op::Unlink, dirfd, path,
         [&] { return Real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags); },
         !(flags & AT_REMOVEDIR), result);
  return result;
}
__attribute__((visibility("default"))) int rmdir(const char* path) {
  int result = -1;
  PathOp(
      Op::RemoveFolder, AT_FDCWD, path, [&] { return Real<int (*)(const char*)>("rmdir")(path); },
      false, result);
  return result;
}
__attribute__((visibility("default"))) int remove(const char* path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder is unlinked, not treated as a
  // folder. Going through the wrappers below gets the removal recorded; for a missing path, unlink
  // reports the error.
  const bool folder = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
  return folder ? rmdir(path) : unlink(path);
}
__attribute__((visibility("default"))) int mkdir(const char* path, mode_t mode) {
  int result = -1;
  PathOp(
      Op::MakeFolder, AT_FDCWD, path,
      [&] { return Real<int (*)(const char*, mode_t)>("mkdir")(path, mode); }, false, result);
  return result;
}
__attribute__((visibility("default"))) int mkdirat(int dirfd, const char* path, mode_t mode) {
  int result = -1;
  PathOp(
      Op::MakeFolder, dirfd, path,
      [&] { return Real<int (*)(int, const char*, mode_t)>("mkdirat")(dirfd, path, mode); }, false,
      result);
  return result;
}

}  // extern "C"
