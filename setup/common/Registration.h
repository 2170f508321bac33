#pragma once
// The layout of the file-type registration and of its Linux counterparts (the desktop entry
// standing for the Start-menu shortcut, the MIME type, the icon). Install writes it, Purgo
// deletes it, VEL reads InstDir (platform/WorkDir.h).
#include <filesystem>
#include <string>

#include "platform/WorkDir.h"

namespace vel::setup {

inline constexpr const char* kExtensionKey = "\\.VEL";
inline constexpr const char* kFileTypeKey = kRegistrationKey;  // "\VEL_FILE"
inline constexpr const char* kIconKey = "\\VEL_FILE\\DefaultIcon";
inline constexpr const char* kOpenCommandKey = "\\VEL_FILE\\shell\\open\\command";
inline constexpr const char* kFileTypeName = "VEL_FILE";
inline constexpr const char* kFileTypeDescription = "VEL File";
inline constexpr const char* kIconSuffix = ",0";
inline constexpr const char* kOpenCommandSuffix = " %1";

inline constexpr const char* kMimeType = "application/x-vel-diary";
inline constexpr const char* kDesktopEntryName = "VEL.desktop";
// The programs put on the PATH by links of the same names in CommandFolder().
inline constexpr const char* kCommandNames[] = {"VEL", "vel-cli"};

// The Start-menu Programs folder: $XDG_DATA_HOME/applications.
std::filesystem::path ProgramsFolder();
// The Programs folder trimmed of leading and trailing blanks and control characters, then
// "/VEL.desktop".
std::string LinkPath();
// $XDG_DATA_HOME/mime/packages/vel-diary.xml.
std::filesystem::path MimePackagePath();
// $XDG_DATA_HOME/icons/hicolor/scalable/apps/vel-diary.svg.
std::filesystem::path IconPath();
// ~/.local/bin, the user's own folder on the PATH.
std::filesystem::path CommandFolder();

}  // namespace vel::setup
