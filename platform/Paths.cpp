/*
 * Derives the per-user folders from environment variables and creates those that must be private.
 * The lookups build on one another, from the home folder through the data folder to the working
 * folder, and nothing is cached, so a changed variable takes effect on the next call.
 */
#include "Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/FileWrite.h"

namespace vel::paths {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path XdgOr(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return fallback;
}

}  // namespace

std::filesystem::path Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : std::filesystem::path("/tmp");
}

std::filesystem::path ConfigHome() { return XdgOr("XDG_CONFIG_HOME", Home() / ".config"); }

std::filesystem::path DataHome() { return XdgOr("XDG_DATA_HOME", Home() / ".local" / "share"); }

std::filesystem::path VelDataHome() { return DataHome() / "VEL"; }

std::filesystem::path WorkDir() {
  std::filesystem::path dir = VelDataHome() / "work";
  MakePrivateFolder(dir);
  return dir;
}

bool MakePrivateFolder(const std::filesystem::path& dir,
                       std::vector<std::filesystem::path>* created) {
  std::vector<std::filesystem::path> missing;
  struct stat st {};
  // Climbs from dir until something exists, so missing runs from the innermost folder outwards:
  // with only /a present, /a/b/c gives /a/b/c, then /a/b. The later loop walks it backwards
  // because mkdir needs an existing parent.
  for (std::filesystem::path at = dir; !at.empty() && lstat(at.c_str(), &st) != 0;
       at = at.parent_path()) {
    if (errno != ENOENT) return false;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), S_IRWXU) != 0) {
      if (errno != EEXIST) return false;
      continue;  // made by someone else meanwhile
    }
    if (created) created->push_back(*it);
    // The new folder's name is durable before anything is written into it.
    if (!SyncFolder(*it)) return false;
  }
  // Looked at again even after a successful loop, since another process may have made the folder;
  // lstat does not follow a link, so a link in its place fails with ENOTDIR.
  if (lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
    return false;
  }
  // The mask includes the setuid, setgid and sticky bits, so a folder of mode 02700 also goes
  // through chmod.
  return (st.st_mode & 07777) == S_IRWXU || chmod(dir.c_str(), S_IRWXU) == 0;
}

}  // namespace vel::paths
