#pragma once
// A file written beside its target under a temporary name and renamed over the target only
// once complete, so that a failure at any point leaves the target as it was.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vel::zip {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool Open(const std::string& target);
  bool Write(const void* data, size_t size);
  // Appends size bytes of the file fd from offset, inside the kernel where it can.
  bool CopyFrom(int fd, uint64_t offset, uint64_t size);
  uint64_t Written() const { return written_; }
  // Flushes to disk, gives the file the target's permissions (or the usual ones for a new
  // file) and renames it over the target.
  bool Commit();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  uint64_t written_ = 0;
};

}  // namespace vel::zip
