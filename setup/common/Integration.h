#pragma once
// The Linux side of the installation: the desktop entry that stands for the Start-menu
// shortcut, its icon, the MIME type of *.VEL, and the desktop's caches of both.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Links each of kCommandNames in CommandFolder() to the program of that name in InstallDir,
// replacing a link that is there but never a file. Returns a message for each link that
// could not be made (empty when all were).
std::vector<std::string> CreateCommandLinks(const std::filesystem::path& installDir);
// Deletes the links of kCommandNames that lead to a program of that name in one of Folders;
// links to anything else, and files, stay.
void RemoveCommandLinks(const std::vector<std::filesystem::path>& folders);

// Whether the desktop's caches are refreshed as the entry and the MIME type change, so that
// the menu and the file type work without a restart: their tools are installed.
bool RefreshesAtOnce();

// Installs the MIME type for *.VEL; throws vel::Error naming the file and the reason.
void InstallMimeType();
void RemoveMimeType();

// The SVG text of the icon.
const char* IconSvg();
// The MIME package of *.VEL, as the system-wide installation has it.
const char* MimePackageXml();

}  // namespace vel::setup
