#pragma once
// Where per-user files live (XDG base directories).
#include <filesystem>
#include <vector>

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
// on demand as a private folder. Never the current folder, whose day files VEL would delete.
std::filesystem::path WorkDir();

// Creates dir (with its parents) when missing and makes it the user's alone (mode 0700): day
// files of an encrypted diary lie in the clear in such folders. The parents it creates get
// that mode too, and each is durable (its parent synced) before the next; created, when given,
// receives the folders it made, outermost first. False,
// with errno set, when dir is not a folder of this user or its mode cannot be set.
bool MakePrivateFolder(const std::filesystem::path& dir,
                       std::vector<std::filesystem::path>* created = nullptr);

}  // namespace vel::paths
