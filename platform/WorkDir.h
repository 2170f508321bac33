#pragma once
// The folder VEL works in: where Install put it, as the registration says.
#include <filesystem>

namespace vel {

// The registration's key and value naming the installation folder.
inline constexpr const char* kRegistrationKey = "\\VEL_FILE";
inline constexpr const char* kInstDirValue = "InstDir";

// InstDir of the registration when its key opens and the value is non-empty, else
// paths::FallbackWorkDir().
std::filesystem::path WorkDirFromRegistration();

}  // namespace vel
