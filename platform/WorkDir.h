#pragma once
// The folder VEL works in: where Install put it, as the registration says.
#include <filesystem>
#include <optional>
#include <string>

namespace vel {

// The registration's key and value naming the installation folder.
inline constexpr const char* kRegistrationKey = "\\VEL_FILE";
inline constexpr const char* kInstDirValue = "InstDir";

// InstDir of the registration when its key opens and the value is non-empty, else
// paths::FallbackWorkDir().
std::filesystem::path WorkDirFromRegistration();

// Day files that did not reach their diary are kept in the working folder until the user
// says otherwise, also across runs. This record beside them names the diary they go with
// (empty for a diary without a name); no record means no day file is held.
inline constexpr const char* kHeldRecordName = "VEL.held";
std::optional<std::string> ReadHeldRecord(const std::filesystem::path& workDir);
// False when the record could not be written.
bool WriteHeldRecord(const std::filesystem::path& workDir, const std::string& diary);
void RemoveHeldRecord(const std::filesystem::path& workDir);

}  // namespace vel
