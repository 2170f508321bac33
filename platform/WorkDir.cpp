#include "WorkDir.h"

#include "Paths.h"
#include "Registry.h"

namespace vel {

std::filesystem::path WorkDirFromRegistration() {
  Registry registry;
  if (registry.OpenKey(kRegistrationKey, false)) {
    std::string dir = registry.ReadString(kInstDirValue);
    if (!dir.empty()) return std::filesystem::path(dir);
  }
  return paths::FallbackWorkDir();
}

}  // namespace vel
