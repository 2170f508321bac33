#pragma once
// Where per-user files live (XDG base directories).
#include <filesystem>

namespace vel::paths {

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path ConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path DataHome();
// The working folder used when the registration names none: DataHome()/VEL, created on
// demand. Never the current folder, whose day files VEL would delete.
std::filesystem::path FallbackWorkDir();

}  // namespace vel::paths
