#include "archive/ArchiveReadGuard.h"

#include "archive/unzip32/UnZip32.h"

namespace vel {

ArchiveReadGuard::ArchiveReadGuard(std::string archive) : archive_(std::move(archive)) {
  Reacquire();
}

ArchiveReadGuard::~ArchiveReadGuard() { Release(); }

void ArchiveReadGuard::Release() {
  UnZipReleaseArchive(hold_);
  hold_ = nullptr;
}

void ArchiveReadGuard::Reacquire() {
  if (hold_) return;
  // Without a hold (no memory) each read takes its own guard, as it always could.
  hold_ = UnZipHoldArchive(("\"" + archive_ + "\"").c_str());
}

}  // namespace vel
