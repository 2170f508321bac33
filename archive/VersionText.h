#pragma once
// The two ZIP libraries' versions as --version prints them.
#include <string>

namespace vel {

// "Zip32 3.0\nUnZip32 6.00\n".
std::string ZipLibraryVersions();

}  // namespace vel
