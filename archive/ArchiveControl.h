#pragma once

#include <functional>
#include <string>

namespace vel {

// The error of an archive that cannot be opened as one.
inline constexpr const char* kNotArchiveMessage = "選んだファイルは、書庫として正しくありません。";

struct ArchiveContext {
  std::function<std::string()> WorkDir;              // the main window's WorkDir (no trailing "/")
  std::function<bool()> PasswordTicked;              // the calendar window's PassWordCheckBox
  void* Host = nullptr;                              // passed to UnZipOpenArchive / UnZipExtractMem
  std::function<bool()> StrongEncryption = nullptr;  // AES-256, not the traditional cipher
};

void SetArchiveContext(ArchiveContext context);
bool OpenArchive(const std::string& ArchivePath);
void CloseArchive();
bool ZipAllDays(const std::string& ArchivePath);
bool ZipDay(const std::string& ArchivePath, const std::string& DayFilePath);
// Appends the member's bytes to Stream (a memory stream at its end).
bool ExtractDayToStream(const std::string& ArchivePath, const std::string& DayFilePath,
                        std::string& Stream);
bool RepairArchive(const std::string& ArchivePath);
bool ArchiveHasDay(const std::string& ArchivePath, const std::string& DayFilePath);
bool DeleteDayFromArchive(const std::string& ArchivePath, const std::string& DayFilePath);
std::string ListArchiveDays(const std::string& ArchivePath);  // names, each + "\r\n"
std::string ArchiveDateList(const std::string& ArchivePath);  // yyyy/mm/dd, each + "\r\n"

}  // namespace vel
