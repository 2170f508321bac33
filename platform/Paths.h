#pragma once
// Where per-user files live (XDG base directories).
#include <filesystem>

namespace vel::paths {

// $HOME, else /tmp.
std::filesystem::path Home();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path ConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path DataHome();
// VEL's data: DataHome()/VEL (the working folder, backups). Programs live elsewhere, so that
// removing them never removes data.
std::filesystem::path VelDataHome();
// The working folder, per user and never the installation folder: VelDataHome()/work, created
// on demand. Never the current folder, whose day files VEL would delete.
std::filesystem::path WorkDir();

}  // namespace vel::paths
