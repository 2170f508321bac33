#pragma once
// Test fixtures on disk: a fresh folder per test, and the fixture folder.
#include <filesystem>
#include <string>

namespace vel::test {

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Makes a folder refuse new files for as long as it lives, also for root (whom permissions do
// not stop). ok() is false where the file system cannot do it.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path folder_;
  bool ok_ = true;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
// tests/data, from the VEL_TEST_DATA variable ctest sets.
std::filesystem::path DataDir();

}  // namespace vel::test
