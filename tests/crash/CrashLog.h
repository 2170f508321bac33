#pragma once
// The log the recording shim writes and the crash-state explorer reads: every change a
// program makes to the files under one folder, in the order it made them, with the inode each
// data change lands on. Records: a type byte, then the fields of its type, each a 64-bit
// little-endian number or a byte string (its length as such a number, then its bytes).
#include <cstdint>
#include <string>
#include <vector>

namespace vel::crash {

enum class Op : uint8_t {
  Create = 1,  // path, inode: a new empty file under a new name
  Write,       // inode, offset, bytes
  Truncate,    // inode, length
  Sync,        // inode: fsync or fdatasync of a file
  SyncFolder,  // path: fsync of a folder
  MakeFolder,  // path
  RemoveFolder,
  Rename,  // path, path
  Link,    // path, path
  Unlink,  // path
};

struct Record {
  Op op{};
  std::string path, path2;
  uint64_t inode = 0, offset = 0;
  std::string bytes;
};

// The folder that keeps every inode the recorded program let go (hard links named by inode
// number), so that crash states can be built on the very inodes the program wrote.
inline constexpr const char* kKeepFolder = ".keep";
// Environment: the log file, and the folder whose changes are recorded.
inline constexpr const char* kLogVariable = "VEL_CRASH_LOG";
inline constexpr const char* kRootVariable = "VEL_CRASH_ROOT";

std::vector<Record> ReadLog(const std::string& file);

}  // namespace vel::crash
