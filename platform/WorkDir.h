#pragma once
// The folder VEL works in (paths::WorkDir()), the day files in it, and the working folders of
// earlier versions.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The registration's key and value naming the installation folder.
inline constexpr const char* kRegistrationKey = "\\VEL_FILE";
inline constexpr const char* kInstDirValue = "InstDir";

// InstDir of the registration when its key opens and the value is non-empty. Only where the
// programs are: earlier versions also worked there.
std::optional<std::filesystem::path> RegisteredInstDir();

// Earlier versions worked in the installation folder, or in the data folder itself. When the
// working folder holds no day file and no record, the day files and the record of the first
// old folder that has day files move into it, where VEL offers them as it offers its own;
// moved, they are offered once. Whatever cannot move stays where it was. IsDayFile tells a day
// file's name (the day library's rule).
void AdoptOldWorkDirs(const std::filesystem::path& workDir,
                      bool (*isDayFile)(std::string_view name));

// Day files that did not reach their diary are kept in the working folder until the user
// says otherwise, also across runs. This record beside them names the diary they go with
// (empty for a diary without a name); no record means no day file is held.
inline constexpr const char* kHeldRecordName = "VEL.held";
std::optional<std::string> ReadHeldRecord(const std::filesystem::path& workDir);
// False when the record could not be written.
bool WriteHeldRecord(const std::filesystem::path& workDir, const std::string& diary);
void RemoveHeldRecord(const std::filesystem::path& workDir);

}  // namespace vel
