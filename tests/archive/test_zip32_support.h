#pragma once
// Drives the two ZIP libraries the way the program does, for the tests of both.
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/unzip32/UnZip32.h"
#include "archive/zip32/Zip32.h"

namespace vel::test {

// One run of the writing library.
struct ZipRun {
  std::string archive;
  std::string root;  // ends in "/"; empty for none
  std::vector<std::string> names;
  bool recurse = false;
  bool encrypt = false;
  bool aes = false;  // with encrypt: AES-256 instead of the traditional cipher
  bool deleteMembers = false;
  bool repair = false;
  bool quiet = false;
  char level = '6';
  // Answers of the password callback, in order; nullopt refuses. Runs out: refuses.
  std::deque<std::optional<std::string>> passwords;
  std::function<void()> duringPrompt;  // runs inside the password callback

  int Execute();
  // What the run asked and printed.
  int passwordRequests = 0;
  std::string printed;
};

// Answers of the reading library's password callback, shared by every extraction.
struct UnzipPasswords {
  static void Install(std::deque<std::optional<std::string>> answers);
  static int requests;
  static std::function<void()> duringPrompt;  // runs inside the callback
};

struct Extracted {
  int code = -1;
  std::string bytes;
};
// UnZipExtractMem of one member, with a buffer as the program sizes it (or bufferSize).
Extracted ExtractMember(const std::string& archive, const std::string& member,
                        std::optional<uint32_t> bufferSize = std::nullopt);
// Every member name UnZipFindFirst/Next gives for the pattern.
std::vector<std::string> ListMembers(const std::string& archive, const std::string& pattern);

// Runs a program with arguments; its exit code, output and error text in output.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output = nullptr, const std::string& workingDir = {});

std::string Quoted(const std::string& path);

}  // namespace vel::test
