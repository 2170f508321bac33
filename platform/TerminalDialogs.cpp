#include "platform/TerminalDialogs.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/AsciiText.h"
#include "platform/Cp932.h"

namespace vel {
namespace {

constexpr std::size_t kMaxPasswordBytes = 80;  // CP932 bytes, as the password dialog allows
constexpr const char* kPasswordPrompt = "パスワードの入力 : ";
constexpr const char* kBadPassword = "パスワードに使えない文字が含まれています。";
constexpr const char* kPasswordFdOption = "--password-fd";

// One line from fd, without its line end; nullopt at end of input with nothing read.
std::optional<std::string> ReadLine(int fd) {
  std::string line;
  char c;
  bool any = false;
  for (;;) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The typed UTF-8 text as the dialog would hand it over: CP932, at most 80 bytes, never
// ending inside a double-byte character.
std::optional<std::string> AsDialogPassword(const std::string& utf8) {
  std::optional<std::string> bytes = cp932::FromUtf8(utf8);
  if (!bytes) {
    std::cerr << CaptionOf(MessageKind::Error) << ": " << kBadPassword << std::endl;
    return std::nullopt;
  }
  std::size_t end = 0;
  while (end < bytes->size()) {
    const std::size_t width = cp932::IsLeadByte(static_cast<unsigned char>((*bytes)[end])) ? 2 : 1;
    if (end + width > kMaxPasswordBytes) break;
    end += width;
  }
  bytes->resize(std::min(end, bytes->size()));
  return bytes;
}

// The first letter of the reply, lower case; nothing at end of input.
char AskLetter(const std::string& question, const char* choices) {
  std::cerr << question << " [" << choices << "] " << std::flush;
  std::string reply;
  if (!std::getline(std::cin, reply) || reply.empty()) return '\0';
  return ascii::Fold(reply[0]);
}

}  // namespace

TerminalDialogs::TerminalDialogs(int passwordFd) : passwordFd_(passwordFd) {}

void TerminalDialogs::Beep() {
  if (::isatty(STDERR_FILENO)) std::cerr << '\a' << std::flush;
}

Answer TerminalDialogs::Message(MessageKind kind, const std::string& text, Buttons buttons) {
  errorShown_ = errorShown_ || kind == MessageKind::Error;
  const std::string line = std::string(CaptionOf(kind)) + ": " + text;
  if (buttons == Buttons::Ok) {
    std::cerr << line << std::endl;
    return Answer::Ok;
  }
  const Answer unchanged = buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::No;
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << line << std::endl;
    return unchanged;
  }
  const bool withCancel = buttons == Buttons::YesNoCancel;
  const char reply = AskLetter(line, withCancel ? "y/n/C" : "y/N");
  if (reply == 'y') return Answer::Yes;
  if (reply == 'n') return Answer::No;
  return unchanged;
}

std::optional<std::string> TerminalDialogs::OpenFileName(const FileDialogRequest&) {
  return std::nullopt;
}

std::optional<std::string> TerminalDialogs::SaveFileName(const FileDialogRequest&) {
  return std::nullopt;
}

std::optional<std::string> TerminalDialogs::FolderName(const std::string&) { return std::nullopt; }

std::optional<std::string> TerminalDialogs::Password() {
  std::optional<std::string> typed = passwordFd_ >= 0 ? PasswordFromFd() : PasswordFromTerminal();
  if (!typed) return std::nullopt;
  return AsDialogPassword(*typed);
}

std::optional<std::string> TerminalDialogs::PasswordFromFd() { return ReadLine(passwordFd_); }

std::optional<std::string> TerminalDialogs::PasswordFromTerminal() {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string prompt = kPasswordPrompt;
  [[maybe_unused]] const ssize_t written = ::write(tty, prompt.data(), prompt.size());
  std::optional<std::string> line = ReadLine(tty);
  if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  return line;
}

void TerminalDialogs::Notice(const std::string& line) { std::cerr << line << std::endl; }

int TakePasswordFd(std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != kPasswordFdOption) continue;
    int fd = -1;
    std::size_t used = 0;
    try {
      if (i + 1 < args.size()) fd = std::stoi(args[i + 1], &used);
    } catch (const std::exception&) {
      fd = -1;
    }
    if (fd < 0 || used != args[i + 1].size()) {
      throw Error(std::string(kPasswordFdOption) + " にはファイル記述子の番号を指定してください。");
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    return fd;
  }
  return -1;
}

}  // namespace vel
