#pragma once
// The Linux side of the installation: the desktop entry that stands for the Start-menu
// shortcut, its icon, the MIME type of *.VEL, and the desktop's caches of both.
#include <string>

namespace vel::setup {

// "<path> を<failure>。" and the system's reason for errno value Error, e.g.
// IoErrorText("/a/VEL", "開けませんでした", ENOENT).
std::string IoErrorText(const std::string& path, const std::string& failure, int error);

// Writes Bytes to File through a temporary file in the same folder, so a reader never sees
// half a file and an existing file is replaced whole. Returns 0 or the errno value.
int WriteFileWhole(const std::string& file, const std::string& bytes);

// The desktop entry: Exec = ExePath with %f, Path = WorkFolder, Icon = IconFile.
std::string DesktopEntryText(const std::string& exePath, const std::string& workFolder,
                             const std::string& iconFile);
// Saves the desktop entry at LinkPath (replacing one that is there), creating the Programs
// folder when missing, and its icon beside the user's icons. True when the entry was saved;
// the icon's fate is not examined, as the shortcut's icon location never was.
bool SaveDesktopEntry(const std::string& exePath, const std::string& workFolder,
                      const std::string& linkPath);
// Deletes the entry at LinkPath and the icon; nothing is examined.
void RemoveDesktopEntry(const std::string& linkPath);

// Installs the MIME type for *.VEL; throws vel::Error naming the file and the reason.
void InstallMimeType();
void RemoveMimeType();

// The SVG text of the icon.
const char* IconSvg();

}  // namespace vel::setup
