#pragma once
// What one run of the writing library works with, shared by its commands.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip32/Zip32.h"

namespace vel::zip {

struct Run {
  std::string archivePath;
  std::vector<std::string> names;
  std::string rootFolder;  // empty: the current folder
  bool encrypt = false;
  bool aes = false;  // encrypt with AES-256 instead of the traditional cipher
  bool quiet = false;
  bool junkPaths = false;
  bool deleteMembers = false;
  int recurse = 0;
  int repair = 0;
  int level = 6;
  std::string memberSource;  // an archive whose members an add run copies as they are stored
  std::optional<std::vector<std::string>> sourceMembers;  // which of them; all when none
  ZipCallbacks callbacks{};
  ZipChangeWatch watch{};
  mutable bool watchTold = false;
  // The system's reason for the failure the run returns, taken where it happened: what the
  // run undoes after it (a temporary file removed, a lock given back) sets errno again.
  mutable int systemError = 0;

  // A progress or error line for the host, unless quiet.
  void Report(const std::string& line) const;
  // Returns code, the run's failure, with error as its system reason (the first one given).
  int Fail(int code, int error) const;
  // Tells the watch, if any, what the run is about to replace or delete.
  void TellWatch(const std::vector<ZipChange>& changes) const;
};

// What an add run gathers before it takes the archive's lock: the files and source members to
// store and, for an encrypted write, the password, so that no reader or other writer of the
// archive waits while the password prompt stands open.
struct AddInput;
int PrepareAdd(const Run& run, std::shared_ptr<AddInput>& input);
int RunAdd(const Run& run, AddInput& input);
int RunDelete(const Run& run);
int RunRepair(const Run& run);

// The smallest sound archive: an end record and nothing else.
int WriteEmptyArchive(const Run& run);

}  // namespace vel::zip
