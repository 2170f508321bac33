/*
 * Answers the program's dialogs on a terminal: messages and questions go to stderr, replies come
 * from stdin, and passwords come from /dev/tty or from a descriptor given at construction, whose
 * number TakePasswordFd pulls out of the arguments. Password() reads one line, then checks its
 * encoding and length; NewPassword() runs it twice when the password is typed. EchoOff and its
 * signal handler share file-level state while a password is typed, so only one EchoOff may exist
 * at a time.
 */
#include "platform/TerminalDialogs.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include "platform/AsciiText.h"

namespace vel {
namespace {

constexpr const char* kPasswordPrompt = "パスワードの入力 : ";
constexpr const char* kBadPassword = "パスワードに使えない文字が含まれています。";
constexpr const char* kPasswordFdOption = "--password-fd";
constexpr const char* kCannotReadPassword = "パスワードを読み込めません。";

// Echo is off while a password is typed. A signal that ends the program then (Ctrl+C at the
// prompt, the end of the session) must not leave the terminal without echo: its handler puts
// the terminal back, then hands the signal on to whatever handled it before. Only system calls
// in the handler.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A signal handler receives only the signal number, so the terminal, its saved settings and the
// earlier handlers live here. EchoPrevious[i] belongs to kEndingSignals[i].
int EchoTty = -1;
termios EchoSaved{};
struct sigaction EchoPrevious[std::size(kEndingSignals)];

void RestoreEchoAndGoOn(int signal) {
  ::tcsetattr(EchoTty, TCSAFLUSH, &EchoSaved);
  // The old action must be back before the raise, or this handler would be entered again without
  // end.
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == signal) ::sigaction(signal, &EchoPrevious[i], nullptr);
  }
  // Delivered once this handler returns, to the handler before it or the default.
  ::raise(signal);
}

class EchoOff {
 public:
  EchoOff(int tty, const termios& saved) {
    EchoTty = tty;
    EchoSaved = saved;
    struct sigaction restore {};
    restore.sa_handler = RestoreEchoAndGoOn;
    sigemptyset(&restore.sa_mask);
    // The handlers go in after the saved state is stored and before echo is turned off, so a
    // signal in between finds valid settings to restore.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &restore, &EchoPrevious[i]);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the newline, so output after Enter starts on its own line.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  // The terminal is put back while the handlers are still in place, so a signal between the two
  // steps cannot leave echo off.
  ~EchoOff() {
    ::tcsetattr(EchoTty, TCSAFLUSH, &EchoSaved);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &EchoPrevious[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

// One line from fd, without its line end; nullopt at end of input with nothing read, or when
// the read failed (error). A line longer than any password is read to its end and refused:
// cutting it would hand over another password.
std::optional<Secret> ReadPasswordLine(int fd, bool& tooLong, int& error) {
  char line[kPasswordBufferSize];
  std::size_t length = 0;
  char c;
  bool any = false;
  tooLong = false;
  error = 0;
  for (;;) {
    // One byte per read: a larger read could swallow the start of the next line, which a later
    // request on the same descriptor needs.
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && !any) error = errno;
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    // Up to 320 bytes are kept in the 321-byte buffer; the rest of the line is read and dropped,
    // so it is not taken for the next password.
    if (length + 1 < sizeof line) {
      line[length++] = c;
    } else {
      tooLong = true;
    }
  }
  WipeBytes(&c, sizeof c);
  if (length > 0 && line[length - 1] == '\r') --length;
  std::optional<Secret> typed;
  // An empty line gives an empty Secret, while end of input gives nullopt: any tells them apart.
  if (any) typed = Secret(std::string_view(line, length));
  WipeBytes(line, sizeof line);
  return typed;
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
  // The capital letter marks what Enter gives. End of input and letters other than y and n also
  // end up at unchanged.
  const char reply = AskLetter(line, withCancel ? "y/n/C" : "y/N");
  if (reply == 'y') return Answer::Yes;
  if (reply == 'n') return Answer::No;
  return unchanged;
}

std::optional<int> TerminalDialogs::Choose(MessageKind kind, const std::string& text,
                                           const std::vector<std::string>& choices,
                                           int defaultChoice) {
  std::cerr << CaptionOf(kind) << ": " << text << std::endl;
  if (!::isatty(STDIN_FILENO)) return std::nullopt;
  for (std::size_t i = 0; i < choices.size(); ++i)
    std::cerr << "  " << i + 1 << ". " << choices[i] << std::endl;
  std::cerr << "  0. " << button_text::kCancel << std::endl;
  std::cerr << "[0-" << choices.size() << "] (" << defaultChoice + 1 << ") " << std::flush;
  std::string reply;
  if (!std::getline(std::cin, reply)) return std::nullopt;
  if (reply.empty()) return defaultChoice;
  // Only a single digit in range counts: with three choices, "2" returns index 1, while "0", "4"
  // and "12" return nullopt.
  if (reply.size() == 1 && reply[0] >= '1' && std::size_t(reply[0] - '0') <= choices.size())
    return reply[0] - '1';
  return std::nullopt;
}

std::optional<std::string> TerminalDialogs::OpenFileName(const FileDialogRequest&) {
  return std::nullopt;
}

std::optional<std::string> TerminalDialogs::SaveFileName(const FileDialogRequest&) {
  return std::nullopt;
}

std::optional<std::string> TerminalDialogs::FolderName(const std::string&) { return std::nullopt; }

std::optional<Secret> TerminalDialogs::Password() {
  bool tooLong = false;
  int error = 0;
  std::optional<Secret> typed = passwordFd_ >= 0 ? ReadPasswordLine(passwordFd_, tooLong, error)
                                                 : PasswordFromTerminal(tooLong);
  if (error) {
    Message(MessageKind::Error,
            std::string(kCannotReadPassword) + " (" + kPasswordFdOption + " " +
                std::to_string(passwordFd_) + ": " + std::strerror(error) + ")",
            Buttons::Ok);
    return std::nullopt;
  }
  if (!typed) return std::nullopt;
  // PasswordFits converts the bytes from UTF-8 to CP932, so their encoding is checked first.
  if (!utf8::IsValid(typed->View())) {
    Message(MessageKind::Error, kBadPassword, Buttons::Ok);
    return std::nullopt;
  }
  if (tooLong || !PasswordFits(*typed)) {
    Message(MessageKind::Error, kPasswordTooLong, Buttons::Ok);
    return std::nullopt;
  }
  return typed;
}

std::optional<Secret> TerminalDialogs::NewPassword() {
  std::optional<Secret> typed = Password();
  if (!typed || passwordFd_ >= 0) return typed;
  const std::optional<Secret> again = Password();
  if (!again) return std::nullopt;
  if (!(*again == *typed)) {
    Message(MessageKind::Error, kPasswordMismatch, Buttons::Ok);
    return std::nullopt;
  }
  return typed;
}

std::optional<Secret> TerminalDialogs::PasswordFromTerminal(bool& tooLong) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  std::optional<EchoOff> echoOff;
  // TCSAFLUSH drops input not yet read, so echo goes off before the prompt is written: nothing
  // typed in answer to it is thrown away.
  if (::tcgetattr(tty, &saved) == 0) echoOff.emplace(tty, saved);
  const std::string prompt = kPasswordPrompt;
  [[maybe_unused]] const ssize_t written = ::write(tty, prompt.data(), prompt.size());
  int error = 0;
  std::optional<Secret> line = ReadPasswordLine(tty, tooLong, error);
  // Must come before the close: the destructor restores the settings through this descriptor.
  echoOff.reset();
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
    // A missing number leaves fd at -1, so the test stops before args[i + 1] is read past the end.
    // "3x" is refused because stoi used only one of its two characters.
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
