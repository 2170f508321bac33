#pragma once
// vel-cli's side of the dialog interface. Every line it writes to stderr starts with
// "vel-cli: "; an error names the file the command works on and, where the system gave one,
// its reason. The libraries' notices are kept back unless -v, and shown when the command
// fails, so that a command that worked prints nothing but its result and the notice of a
// history it could not write.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TerminalDialogs.h"

namespace vel::cli {

inline constexpr const char* kProgramName = "vel-cli";

// Writes text to stderr, each of its lines after "vel-cli: ".
void PrintLines(std::string_view text);
// "vel-cli: エラー: text" and the like.
void PrintMessage(MessageKind kind, std::string_view text);
// text + ": " + path + ": " + the system's reason for errorNumber (in the locale's language).
std::string WithPathAndReason(std::string_view text, const std::string& path, int errorNumber);

class CliDialogs : public TerminalDialogs {
 public:
  CliDialogs(int passwordFd, bool verbose);
  ~CliDialogs() override;
  CliDialogs(const CliDialogs&) = delete;
  CliDialogs& operator=(const CliDialogs&) = delete;

  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override;
  void Notice(const std::string& line) override;
  std::optional<Secret> Password() override;
  // A command runs unattended, often from a script: the choice offered as the default (one
  // that loses nothing) is taken and told.
  std::optional<int> Choose(MessageKind kind, const std::string& text,
                            const std::vector<std::string>& choices, int defaultChoice) override;
  // At a terminal the user answers; a script is told once and waits a while, then stops.
  bool WaitOnBusyDiary(const std::string& diary) override;

  // The file errors are about, added to each error shown ("" for none), with the system's
  // reason against writing it when there is one (errorNumber).
  void SetSubject(std::string path, int errorNumber = 0);
  bool Failed() const { return failed_; }

 private:
  void ShowHeldNotices();

  int passwordFd_;
  bool verbose_;
  bool failed_ = false;
  std::string subject_;       // ": path" or ": path: reason"
  std::string subjectCause_;  // the reason as a failed write's message words it
  std::vector<std::string> held_;
  int busyAsked_ = 0;
};

}  // namespace vel::cli
