#pragma once
// What every vel-cli command on a diary archive shares: its options (--password-fd, -v, and
// --encrypt where the command writes days), the checks of the archive before the operation
// runs, the dialogs the operation talks through, and the archive context it reads.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/DiaryCipher.h"
#include "cli/CliDialogs.h"
#include "session/DiarySession.h"
#include "session/Result.h"

namespace vel::cli {

// How a command uses its archive, for the checks made before the operation runs.
enum class ArchiveUse {
  Read,    // it must be there, a file, readable
  Change,  // as Read; it is written in place
  Create,  // as Change when it is there, else it is made in its folder
};

struct ArchiveRunOptions {
  std::size_t minOperands = 1;
  std::size_t maxOperands = 1;
  ArchiveUse use = ArchiveUse::Read;
  bool encryptAllowed = false;
  // Raises UsageError for operands that do not fit, before the archive is looked at.
  std::function<void(const std::vector<std::string>& operands)> checkOperands = nullptr;
};

class ArchiveRun {
 public:
  // Takes the options out of args; the first operand is the archive. Throws UsageError for a
  // command line that does not fit, vel::Error when the archive cannot be used as asked.
  ArchiveRun(std::vector<std::string> args, const ArchiveRunOptions& options);
  ~ArchiveRun();
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  const std::string& Archive() const { return archive_; }  // absolute
  const std::string& Operand(std::size_t i) const { return args_[i]; }
  std::size_t Operands() const { return args_.size(); }
  // The cipher given on the command line (--encrypt...), if any.
  std::optional<Cipher> ChosenCipher() const { return chosen_; }
  void UseCipher(Cipher cipher);
  void SetWorkDir(const std::filesystem::path& folder);
  std::string DayFilePath(const std::string& member) const { return workDir_ + "/" + member; }
  // The exit code: a failure the operation reported, or one it returned.
  int Exit(bool ok) const;
  // The exit code of a step of the diary session; its failure is told as the operations tell
  // theirs, naming the file errors are about.
  int Exit(const Result& result);
  // The file errors are about from now on, as typed (until then the archive).
  void SetSubject(const std::string& path) { dialogs_.SetSubject(path); }

 private:
  void TakeEncrypt();

  std::vector<std::string> args_;
  CliDialogs dialogs_;
  Dialogs* previous_ = nullptr;
  std::string archive_;
  std::string workDir_;
  std::optional<Cipher> chosen_;
  bool encrypt_ = false;
  bool aes_ = false;
};

// A private folder (0700) in the temporary folder, removed with the object, also when the
// command fails.
class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The diary session a command that changes days drives, in a working folder of the run's
// own: nothing is held for VEL or left behind, and no leftover day is offered.
struct SessionRun {
  explicit SessionRun(DayDate date) : session(folder.path().string(), date) {}
  // Writes the day file's bytes over the day of date (the session attached to the archive);
  // an error about the bytes names source.
  // restoring: the version put back replaces the stored one whole, which is kept in today's
  // history even when that already keeps the day.
  int Put(ArchiveRun& run, DayDate date, std::string_view dayFile, const std::string& source,
          bool restoring = false);

  ScratchFolder folder{"vel-cli-"};
  DiarySession session;
};

// yyyy/mm/dd, a real calendar date, to its member name yyyymmdd.DAY; UsageError otherwise.
std::string MemberOf(const std::string& date);
// For ArchiveRun's operand check: the second operand is a date.
void CheckDate(const std::vector<std::string>& operands);
// Takes "NAME VALUE" out of args; nullopt when NAME is absent.
std::optional<std::string> TakeValue(std::vector<std::string>& args, const std::string& name);
// Takes every one of the names out of args; whether there was one.
bool TakeFlag(std::vector<std::string>& args, std::initializer_list<const char*> names);

}  // namespace vel::cli
