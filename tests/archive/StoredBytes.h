#pragma once
// A member's bytes exactly as an archive stores them, for tests that check that a version
// was kept byte for byte.
#include <filesystem>
#include <string>

#include "archive/BackupFormat.h"
#include "platform/FileWrite.h"

namespace vel::test {

// Local header, data, descriptor; or a note in parentheses saying why there are none.
inline std::string Stored(const std::filesystem::path& archive, const std::string& member) {
  history::ArchiveFile file;
  if (!file.Open(archive)) return "(no archive)";
  const zipfmt::Entry* entry = file.Find(member);
  if (!entry) return "(no member)";
  std::string bytes(file.StoredSize(*entry), '\0');
  if (!ReadAllAt(file.fd, bytes.data(), bytes.size(), entry->localHeaderOffset)) return "(error)";
  return bytes;
}

}  // namespace vel::test
