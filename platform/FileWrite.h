#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vel {

// Writes Bytes to File through a temporary file in the same folder, so a reader never sees
// half a file and an existing file is replaced whole (a full disk leaves the old one). The
// file gets Mode. Returns 0 or the errno value of the failure.
int WriteFileWhole(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

// The same for a file built piece by piece, too large to hold in memory: the pieces go to a
// temporary file beside the target, which replaces the target only at Commit, once synced;
// the folder is synced after the rename. Destroyed uncommitted, it leaves no trace. Every
// operation returns 0 or the errno value of the failure; after a failure only destruction
// is left.
class AtomicWriter {
 public:
  AtomicWriter(std::filesystem::path target, mode_t mode);
  ~AtomicWriter();
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  int Open();
  int Write(std::string_view bytes);
  // Appends the whole regular file open at fd, copied by the kernel: a clone sharing the
  // blocks where the file system can, else an in-kernel copy; never through a buffer here.
  int CopyWhole(int fd);
  int Commit();

 private:
  std::filesystem::path target_;
  mode_t mode_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace vel
