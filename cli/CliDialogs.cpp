/*
 * Puts what a running operation has to say onto stderr and settles its questions, asking a person
 * only where one can answer. Its own lines go out through PrintLines, which PrintMessage calls
 * with the kind's caption in front. SetSubject prepares the path that Message joins to errors, so
 * it has to be called before the error it should mark. failed_ is set and not cleared again, and
 * from then on notices are printed at once instead of being collected in held_.
 */
#include "cli/CliDialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/ArchiveControl.h"
#include "archive/BackupNotice.h"
#include "platform/Cp932.h"
#include "platform/FileWrite.h"

namespace vel::cli {
namespace {

constexpr const char* kNoTerminal =
    "パスワードを尋ねる端末がありません。--password-fd N でパスワードを渡してください。";
// A damaged diary is mended by vel-cli repair here, not by VEL's menu.
constexpr const char* kVelRepair = "ツール → 書庫の修復 で修復してください。";
constexpr const char* kCliRepair = "vel-cli repair で修復してください。";

// Replaces the first occurrence only; text without the phrase comes back as it was.
std::string CliRemedy(std::string text) {
  const std::size_t at = text.find(kVelRepair);
  if (at != std::string::npos) text.replace(at, std::strlen(kVelRepair), kCliRepair);
  return text;
}

bool HasTerminal() {
  // Opening /dev/tty succeeds only with a controlling terminal, so a redirected stdin does not
  // count as having none.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return false;
  ::close(tty);
  return true;
}

}  // namespace

void PrintLines(std::string_view text) {
  // One closing line feed is dropped, or the loop would print a bare prefix after it: "a\nb\n"
  // gives two lines, not three.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::string out;
  for (;;) {
    const std::size_t end = text.find('\n');
    out.append(kProgramName).append(": ").append(text.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

void PrintMessage(MessageKind kind, std::string_view text) {
  PrintLines(std::string(CaptionOf(kind)) + ": " + std::string(text));
}

std::string WithPathAndReason(std::string_view text, const std::string& path, int errorNumber) {
  return std::string(text) + ": " + path + ": " + std::strerror(errorNumber);
}

CliDialogs::CliDialogs(int passwordFd, bool verbose)
    : TerminalDialogs(passwordFd), passwordFd_(passwordFd), verbose_(verbose) {}

CliDialogs::~CliDialogs() = default;

Answer CliDialogs::Message(MessageKind kind, const std::string& message, Buttons buttons) {
  // Only plain messages are handled here; one that needs a choice of buttons goes to the terminal
  // and does not touch failed_.
  if (buttons != Buttons::Ok) return TerminalDialogs::Message(kind, message, buttons);
  // Messages keep the design's CRLF line breaks; on a terminal a CR would hide the line.
  const std::string text = CliRemedy(text::CrLfToLf(message));
  if (kind == MessageKind::Error) {
    failed_ = true;
    // The notices led up to the error, so they are printed before it.
    ShowHeldNotices();
  }
  if (kind != MessageKind::Error || subject_.empty()) {
    PrintMessage(kind, text);
    return Answer::Ok;
  }
  // The path goes on the message's own line; the lines after it stay as they are, but for
  // one that repeats the reason the path's line already gives.
  const std::size_t feed = text.find('\n');
  const std::size_t end = feed == std::string::npos ? text.size() : feed;
  std::string rest;
  // at stands on a line feed and next on the following one or the end, so the line between them
  // excludes both. For "A\nB" it starts at 1 and takes "B".
  for (std::size_t at = end; at < text.size();) {
    const std::size_t next = std::min(text.find('\n', at + 1), text.size());
    const std::string_view line = std::string_view(text).substr(at + 1, next - at - 1);
    if (subjectCause_.empty() || line != subjectCause_) rest.append("\n").append(line);
    at = next;
  }
  PrintMessage(kind, text.substr(0, end) + subject_ + rest);
  return Answer::Ok;
}

void CliDialogs::SetSubject(std::string path, int errorNumber) {
  subject_.clear();
  subjectCause_.clear();
  if (path.empty()) return;
  // The empty text makes WithPathAndReason start with ": ", the same start as the form without a
  // reason, so Message can append either directly.
  subject_ = errorNumber ? WithPathAndReason("", path, errorNumber) : ": " + path;
  subjectCause_ = WriteFailureCause(errorNumber);
}

void CliDialogs::Notice(const std::string& line) {
  // A history not written is told even when the command works: the version it would have kept
  // is not kept.
  if (verbose_ || failed_ || line.starts_with(kBackupFailed)) {
    PrintLines(line);
  } else {
    held_.push_back(line);
  }
}

std::optional<Secret> CliDialogs::Password() {
  // A password descriptor needs no terminal, so the check is made only when none was given (a
  // negative number).
  if (passwordFd_ < 0 && !HasTerminal()) {
    failed_ = true;
    PrintMessage(MessageKind::Error, kNoTerminal);
    return std::nullopt;
  }
  return TerminalDialogs::Password();
}

std::optional<int> CliDialogs::Choose(MessageKind kind, const std::string& text,
                                      const std::vector<std::string>& choices, int defaultChoice) {
  // A default outside the list cannot be taken, so the question counts as unanswered.
  if (defaultChoice < 0 || std::size_t(defaultChoice) >= choices.size()) return std::nullopt;
  PrintMessage(kind, text::CrLfToLf(text) + "\n→ " + choices[std::size_t(defaultChoice)]);
  return defaultChoice;
}

bool CliDialogs::WaitOnBusyDiary(const std::string& diary) {
  if (::isatty(STDIN_FILENO)) {
    // The base class is named because this class's own Choose would take the default without
    // asking. No answer compares unequal to 0 and so means stop.
    return TerminalDialogs::Choose(MessageKind::Warning, diary + kDiaryBusy, {"待つ", "やめる"},
                                   0) == 0;
  }
  if (busyAsked_++ == 0) {
    PrintMessage(MessageKind::Warning,
                 diary + " は、ほかのプログラムが使っています。使い終わるまで最長 " +
                     std::to_string(kLongestUnaskedWaitMs / 60000) + " 分待ちます。");
  }
  // busyAsked_ already includes this call and is not reset, so the limit covers all waits of the
  // run together.
  return busyAsked_ * kBusyPatienceMs < kLongestUnaskedWaitMs;
}

void CliDialogs::ShowHeldNotices() {
  for (const std::string& line : held_) PrintLines(line);
  held_.clear();
}

}  // namespace vel::cli
