#include "archive/VersionText.h"

#include <cstdio>

#include "archive/info_Zip_API.h"
#include "archive/unzip32/UnZip32.h"

namespace vel {
namespace {

// A version number times 100 (600 is 6.00), with the decimals the about box shows.
std::string Decimal(int hundredths, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, hundredths / 100.0);
  return text;
}

}  // namespace

std::string ZipLibraryVersions() {
  return "Zip32 " + Decimal(ZipVersionNumber(), 1) + "\nUnZip32 " + Decimal(UnZipGetVersion(), 2) +
         "\n";
}

}  // namespace vel
