#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vel {

// Writes Bytes to File through a temporary file in the same folder, so a reader never sees
// half a file and an existing file is replaced whole (a full disk leaves the old one). The
// file gets Mode. Returns 0 or the errno value of the failure.
int WriteFileWhole(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

}  // namespace vel
