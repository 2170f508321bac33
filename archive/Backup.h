#pragma once
// Automatic backups: before the first change of the day to a diary archive, the archive as it
// was is kept under $XDG_DATA_HOME/VEL/backups/, a few per diary. Each diary has a folder of
// its own there, named after the archive and the CRC-32 of its resolved path, so two diaries
// of one name in different folders never share backups.
#include <filesystem>
#include <string>

namespace vel {

// The per-user store's key and value holding how many backups of each diary to keep.
inline constexpr const char* kSettingsKey = "\\Software\\VEL";
inline constexpr const char* kBackupKeepValue = "BackupKeep";
inline constexpr int kDefaultBackupKeep = 7;

// $XDG_DATA_HOME/VEL/backups.
std::filesystem::path BackupRoot();
// The folder of one diary's backups: BackupRoot()/<name>.<crc32 of the resolved path>.
std::filesystem::path BackupFolderOf(const std::string& ArchivePath);
// The setting, kDefaultBackupKeep when missing or not a number; 0 turns backups off.
int BackupKeepCount();

// Keeps a copy of the archive as <name>-<yyyymmdd>.VEL (today's date) unless today's copy
// exists, then removes the oldest copies beyond the keep count. Nothing happens for an
// archive that does not exist yet. A failure is told as a notice and never raised: the
// write that follows must go on.
void BackupBeforeWrite(const std::string& ArchivePath);

}  // namespace vel
