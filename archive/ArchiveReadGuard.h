#pragma once
// One read guard of a diary for a whole command (search, export, history): its days are then
// read without a guard each. Writers of the diary wait while it is held, in this process too,
// so whatever may let a write run (a yield to the event loop) lets it go first.
#include <string>

namespace vel {

class ArchiveReadGuard {
 public:
  // Holds the guard: a write a kill left half done is undone first, one under way waited for.
  explicit ArchiveReadGuard(std::string archive);
  ~ArchiveReadGuard();
  ArchiveReadGuard(const ArchiveReadGuard&) = delete;
  ArchiveReadGuard& operator=(const ArchiveReadGuard&) = delete;

  void Release();
  void Reacquire();

 private:
  std::string archive_;
  void* hold_ = nullptr;
};

}  // namespace vel
