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

// Creates dir (with its parents) when missing and makes it the user's alone (mode 0700): day
// files of an encrypted diary lie in the clear in such folders. False when dir is not a
// folder of this user or its mode cannot be set.
bool MakePrivateFolder(const std::filesystem::path& dir);

}  // namespace vel::paths
