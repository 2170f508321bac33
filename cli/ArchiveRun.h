#pragma once
// What vel-cli's archive commands share: one command's words, its terminal dialogs and the
// context the archive operations read, and the parsing of dates and options.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/DiaryCipher.h"
#include "cli/Commands.h"
#include "day/DayName.h"
#include "platform/TerminalDialogs.h"

namespace vel::cli {

// One archive command: its words, its dialogs and the context the operations read.
class ArchiveRun {
 public:
  ArchiveRun(std::vector<std::string> args, const char* usage, std::size_t operands,
             bool encryptAllowed = false)
      : args_(std::move(args)), dialogs_(PasswordFd(args_, usage)) {
    if (encryptAllowed) TakeEncrypt(usage);
    if (args_.size() != operands) throw UsageError(usage);
    for (const std::string& word : args_) {
      if (word.starts_with("--")) throw UsageError(usage);
    }
    archive_ = std::filesystem::absolute(args_[0]).lexically_normal().string();
    previous_ = SetUi(&dialogs_);
    SetWorkDir(std::filesystem::path(archive_).parent_path());
  }
  ~ArchiveRun() {
    SetArchiveContext({});
    SetUi(previous_);
  }
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

  const std::string& Archive() const { return archive_; }
  const std::string& Operand(std::size_t i) const { return args_[i]; }
  // The cipher given on the command line, if any.
  std::optional<Cipher> ChosenCipher() const { return chosen_; }
  void UseCipher(Cipher cipher) {
    encrypt_ = cipher != Cipher::None;
    aes_ = cipher == Cipher::Aes;
  }
  void SetWorkDir(const std::filesystem::path& folder) {
    workDir_ = folder.string();
    SetArchiveContext(ArchiveContext{[this] { return workDir_; }, [this] { return encrypt_; },
                                     nullptr, [this] { return aes_; }});
  }
  std::string DayFilePath(const std::string& member) const { return workDir_ + "/" + member; }
  // The exit code: a failure the operation reported, or one it returned.
  int Exit(bool ok) const { return ok && !dialogs_.ErrorShown() ? kExitOk : kExitFailure; }

 private:
  static int PasswordFd(std::vector<std::string>& args, const char* usage) {
    try {
      return TakePasswordFd(args);
    } catch (const Error& e) {
      throw UsageError(std::string(e.what()) + "\n" + usage);
    }
  }
  void TakeEncrypt(const char* usage) {
    for (const char* flag : {"--encrypt", "--encrypt=traditional"}) {
      if (Take(flag)) chosen_ = Cipher::Traditional;
    }
    if (Take("--encrypt=aes")) chosen_ = Cipher::Aes;
    if (Take("--encrypt=none")) {
      if (chosen_) throw UsageError(usage);
      chosen_ = Cipher::None;
    }
  }
  bool Take(const std::string& flag) {
    for (auto it = args_.begin(); it != args_.end(); ++it) {
      if (*it == flag) {
        args_.erase(it);
        return true;
      }
    }
    return false;
  }

  std::vector<std::string> args_;
  TerminalDialogs dialogs_;
  Dialogs* previous_ = nullptr;
  std::string archive_;
  std::string workDir_;
  std::optional<Cipher> chosen_;
  bool encrypt_ = false;
  bool aes_ = false;
};

// yyyy/mm/dd, a real calendar date, to its member name yyyymmdd.DAY.
inline std::string MemberOf(const std::string& date, const char* usage) {
  if (const auto day = DateOfShortDate(date)) return DayFileName(*day);
  throw UsageError("'" + date + "' is not a date of the form yyyy/mm/dd\n" + usage);
}

// Takes "NAME VALUE" out of args; nullopt when NAME is absent.
inline std::optional<std::string> TakeValue(std::vector<std::string>& args, const std::string& name,
                                            const char* usage) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) throw UsageError(name + " needs a value\n" + usage);
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  return value;
}

}  // namespace vel::cli
