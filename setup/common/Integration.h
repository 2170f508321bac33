#pragma once
// The Linux side of the installation: the desktop entry that stands for the Start-menu
// shortcut, its icon, the MIME type of *.VEL, and the desktop's caches of both.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vel::setup {

// "<path> を<failure>。" and the system's reason for errno value Error, e.g.
// IoErrorText("/a/VEL", "開けませんでした", ENOENT).
std::string IoErrorText(const std::string& path, const std::string& failure, int error);

// The desktop's own files (entry, icon, MIME package) are readable by every program.
inline constexpr mode_t kPublicFileMode = 0644;

// The desktop entry: Exec = ExePath with %f, Path = WorkFolder, Icon = IconFile.
std::string DesktopEntryText(const std::string& exePath, const std::string& workFolder,
                             const std::string& iconFile);
// Saves the desktop entry at LinkPath (replacing one that is there), creating the Programs
// folder when missing, and its icon beside the user's icons. True when the entry was saved;
// the icon's fate is not examined, as the shortcut's icon location never was.
bool SaveDesktopEntry(const std::string& exePath, const std::string& workFolder,
                      const std::string& linkPath);
// Deletes the entry at LinkPath, the icon and the icon folders it leaves empty; nothing is
// examined.
void RemoveDesktopEntry(const std::string& linkPath);
// Deletes Folder and each parent it leaves empty, up to but not including Top; stops at the
// first that holds anything, or when Folder does not lie below Top.
void RemoveEmptyFolders(const std::filesystem::path& folder, const std::filesystem::path& top);

// Installs the MIME type for *.VEL; throws vel::Error naming the file and the reason.
void InstallMimeType();
void RemoveMimeType();

// The SVG text of the icon.
const char* IconSvg();

}  // namespace vel::setup
