#pragma once
// Moving a file that may be the only copy of what it holds.
#include <filesystem>

namespace vel {

// Moves file to target, a name not in use, so that a power cut leaves it under one of the two
// names: renamed with both folders synced, or across file systems copied through an
// AtomicFile (mode kept) and only then removed. False with errno set.
bool MoveDurably(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace vel
