/*
 * Builds the folder tree and environment for one setup test and reads registrations back through
 * Registry. The folders have to be made first, because the delivered files are written into one of
 * them.
 */
#include "SetupFixture.h"

#include <cstdlib>
#include <optional>

#include "platform/Registry.h"

namespace vel::test {

SetupHome::SetupHome() {
  for (const auto& folder : {Home(), Config(), Data(), Dist(), Parent()}) {
    std::filesystem::create_directories(folder);
  }
  ::setenv("HOME", Home().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  ::setenv("XDG_DATA_HOME", Data().c_str(), 1);
  for (const Delivered& file : kDelivered) WriteFile(Dist() / file.source, ContentsOf(file.source));
  // Added to the bits the file already has, so that a test can check that the installed copy is
  // still executable.
  std::filesystem::permissions(Dist() / "VEL", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
}

std::string SetupHome::DesktopEntry() const {
  return (Data() / "applications/VEL.desktop").string();
}

std::optional<std::string> SetupHome::Value(const std::string& key, const std::string& name) {
  Registry registry;
  if (!registry.OpenKey(key, false)) return std::nullopt;
  return registry.ReadString(name);
}

std::string ContentsOf(const char* source) { return std::string("contents of ") + source + "\n"; }

}  // namespace vel::test
