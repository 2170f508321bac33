#pragma once
// The dialog interface for command-line tools: messages go to stderr, questions are asked on
// the terminal, passwords are read without echo from the terminal or, for scripts, one line
// per request from a file descriptor. A password is never taken from the command line.
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace vel {

class TerminalDialogs : public Dialogs {
 public:
  // passwordFd < 0: passwords come from /dev/tty.
  explicit TerminalDialogs(int passwordFd = -1);

  void Beep() override;
  // Without a terminal on stdin a question gets the answer that changes nothing: No, or
  // Cancel where there is one.
  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override;
  // The choices numbered from 1; without a terminal, or with no such number, Cancel.
  std::optional<int> Choose(MessageKind kind, const std::string& text,
                            const std::vector<std::string>& choices, int defaultChoice) override;
  std::optional<std::string> OpenFileName(const FileDialogRequest& request) override;
  std::optional<std::string> SaveFileName(const FileDialogRequest& request) override;
  std::optional<std::string> FolderName(const std::string& start) override;
  std::optional<Secret> Password() override;
  // Read from the terminal, the password is asked again to confirm it; a script's line
  // (--password-fd) is taken once.
  std::optional<Secret> NewPassword() override;
  void Notice(const std::string& line) override;

  // Whether an error box has been shown: a command's exit status depends on it.
  bool ErrorShown() const { return errorShown_; }

 private:
  std::optional<Secret> PasswordFromTerminal(bool& tooLong);
  int passwordFd_;
  bool errorShown_ = false;
};

// Reads "--password-fd N" out of args (removing it); -1 when absent. Raises vel::Error when
// N is not a file descriptor number.
int TakePasswordFd(std::vector<std::string>& args);

}  // namespace vel
