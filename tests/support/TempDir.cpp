/*
 * Gives tests real folders and files to work on, and undoes on destruction what the constructors
 * did. TempDir owns its folder and deletes it with everything in it, while ReadOnlyFolder only
 * borrows a folder and blocks writing to it for a time. A ReadOnlyFolder inside a TempDir must go
 * first, or the blocked folder can keep the TempDir from being emptied.
 */
#include "TempDir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vel::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vel-test-XXXXXX").string();
  // mkdtemp overwrites the six X in the buffer itself, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights away, which would stop remove_all. The error_code
  // overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {
bool Chattr(const char* flag, const std::filesystem::path& folder) {
  const std::string command =
      std::string("chattr ") + flag + " '" + folder.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}
}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (geteuid() == 0)
    ok_ = Chattr("+i", folder_);
  else
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (geteuid() == 0) {
    // The flag is taken off only if it was set here.
    if (ok_) Chattr("-i", folder_);
  } else {
    std::error_code ec;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
  }
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::filesystem::path DataDir() {
  const char* dir = std::getenv("VEL_TEST_DATA");
  return dir ? std::filesystem::path(dir) : std::filesystem::path("tests/data");
}

}  // namespace vel::test
