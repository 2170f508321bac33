#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace vel::paths {
namespace {

std::filesystem::path Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/tmp");
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path XdgOr(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return fallback;
}

}  // namespace

std::filesystem::path ConfigHome() { return XdgOr("XDG_CONFIG_HOME", Home() / ".config"); }

std::filesystem::path DataHome() { return XdgOr("XDG_DATA_HOME", Home() / ".local" / "share"); }

std::filesystem::path FallbackWorkDir() {
  std::filesystem::path dir = DataHome() / "VEL";
  MakePrivateFolder(dir);
  return dir;
}

bool MakePrivateFolder(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  return (st.st_mode & 07777) == S_IRWXU || chmod(dir.c_str(), S_IRWXU) == 0;
}

}  // namespace vel::paths
