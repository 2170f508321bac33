#include "cli/ArchiveRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "archive/ArchiveControl.h"
#include "cli/Commands.h"
#include "day/DayName.h"

namespace vel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCancelled = "取りやめました。日記書庫は変わっていません。";
constexpr const char* kNoScratch = "作業用のフォルダを作れません。";

int FolderProblem(const std::string& archive) {
  const std::string folder = fs::path(archive).parent_path().string();
  return ::access(folder.c_str(), W_OK | X_OK) != 0 ? errno : 0;
}

// The system's reason against using the archive as asked, 0 when there is none. A few system
// calls, so that a missing file or a folder is told as such and not as a file that is not an
// archive.
int ArchiveProblem(const std::string& archive, ArchiveUse use) {
  struct stat info {};
  if (::stat(archive.c_str(), &info) != 0) {
    // An archive to be made: the write tells its own failure, with WriteProblem's reason.
    return errno == ENOENT && use == ArchiveUse::Create ? 0 : errno;
  }
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return ::access(archive.c_str(), R_OK) != 0 ? errno : 0;
}

// What stands against writing the archive; told with an error the write reports, as the
// library reports its failure without the system's reason.
int WriteProblem(const std::string& archive) {
  if (::access(archive.c_str(), F_OK) != 0) return FolderProblem(archive);
  return ::access(archive.c_str(), W_OK) != 0 ? errno : 0;
}

int PasswordFdOf(std::vector<std::string>& args) {
  try {
    return TakePasswordFd(args);
  } catch (const Error& e) {
    throw UsageError(e.what());
  }
}

// "--name" or "-x"; a lone "-" or "-1" may be an operand (a keyword).
bool IsOption(const std::string& word) {
  return word.starts_with("--") ||
         (word.size() == 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])));
}

}  // namespace

ArchiveRun::ArchiveRun(std::vector<std::string> args, const ArchiveRunOptions& options)
    : args_(std::move(args)), dialogs_(PasswordFdOf(args_), TakeFlag(args_, {"-v", "--verbose"})) {
  if (options.encryptAllowed) TakeEncrypt();
  for (const std::string& word : args_) {
    if (IsOption(word)) throw UsageError(usage_text::kUnknownOption + word);
  }
  if (args_.size() < options.minOperands || args_.size() > options.maxOperands)
    throw UsageError(usage_text::kOperandCount);
  if (options.checkOperands) options.checkOperands(args_);
  archive_ = fs::absolute(args_[0]).lexically_normal().string();
  if (const int problem = ArchiveProblem(archive_, options.use))
    throw Error(WithPathAndReason(kNotArchiveMessage, args_[0], problem));
  dialogs_.SetSubject(args_[0], options.use == ArchiveUse::Read ? 0 : WriteProblem(archive_));
  previous_ = SetUi(&dialogs_);
  SetWorkDir(fs::path(archive_).parent_path());
}

ArchiveRun::~ArchiveRun() {
  SetArchiveContext({});
  SetUi(previous_);
}

void ArchiveRun::SetWorkDir(const fs::path& folder) {
  workDir_ = folder.string();
  SetArchiveContext(ArchiveContext{[this] { return workDir_; }, [this] { return encrypt_; },
                                   nullptr, [this] { return aes_; }});
}

int ArchiveRun::Exit(bool ok) const { return ok && !dialogs_.Failed() ? kExitOk : kExitFailure; }

int ArchiveRun::Exit(const Result& result) {
  std::string message = result.message;
  if (message.empty() && result.kind == ResultKind::Cancelled) message = kCancelled;
  // A failure without words was told where it happened (a password that could not be asked).
  if (!result.Done() && !message.empty())
    dialogs_.Message(MessageKind::Error, message, Buttons::Ok);
  return Exit(result.Done());
}

namespace {

// The scratch folder a signal must not leave behind (a day file in the clear, maybe), as a
// path a handler can use: it may only make system calls.
char ScratchPath[PATH_MAX];
volatile sig_atomic_t ScratchSet = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The files directly in the folder, then the folder; what the session keeps deeper (a held
// set after a failed write) only exists once the command is failing anyway.
void RemoveScratch() {
  const int fd = ::open(ScratchPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (long read; (read = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < read;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        ::unlinkat(fd, entry->d_name, 0);
      }
    }
    ::close(fd);
  }
  ::rmdir(ScratchPath);
}

void RemoveScratchAndEnd(int signal) {
  if (ScratchSet) RemoveScratch();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

namespace {

// TMPDIR where it names a folder, else /tmp: a stale TMPDIR must not stop a write, which
// keeps nothing there for longer than the command.
fs::path TempFolder() {
  const char* variable = std::getenv("TMPDIR");
  std::error_code error;
  if (variable && *variable && fs::is_directory(variable, error)) return variable;
  return "/tmp";
}

}  // namespace

ScratchFolder::ScratchFolder(const char* prefix) {
  std::string pattern = (TempFolder() / (std::string(prefix) + "XXXXXX")).string();
  if (pattern.size() >= sizeof ScratchPath)
    throw Error(WithPathAndReason(kNoScratch, pattern, ENAMETOOLONG));
  if (!::mkdtemp(pattern.data())) throw Error(WithPathAndReason(kNoScratch, pattern, errno));
  path_ = pattern;
  ScratchSet = 0;
  std::memcpy(ScratchPath, pattern.c_str(), pattern.size() + 1);
  ScratchSet = 1;
  for (const int signal : kEndingSignals) ::signal(signal, RemoveScratchAndEnd);
}

ScratchFolder::~ScratchFolder() {
  for (const int signal : kEndingSignals) ::signal(signal, SIG_DFL);
  ScratchSet = 0;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

int SessionRun::Put(ArchiveRun& run, DayDate date, std::string_view dayFile,
                    const std::string& source, bool restoring) {
  const Result adopted = session.Adopt(date, dayFile);
  if (!adopted.Done()) {
    run.SetSubject(source);
    return run.Exit(adopted);
  }
  if (restoring) session.KeepWhatItReplaces();
  return run.Exit(session.ZipShownDay());
}

void ArchiveRun::UseCipher(Cipher cipher) {
  encrypt_ = cipher != Cipher::None;
  aes_ = cipher == Cipher::Aes;
}

void ArchiveRun::TakeEncrypt() {
  if (TakeFlag(args_, {"--encrypt", "--encrypt=traditional"})) chosen_ = Cipher::Traditional;
  if (TakeFlag(args_, {"--encrypt=aes"})) chosen_ = Cipher::Aes;
  if (TakeFlag(args_, {"--encrypt=none"})) {
    if (chosen_) throw UsageError("--encrypt=none は他の --encrypt と一緒に使えません。");
    chosen_ = Cipher::None;
  }
}

void CheckDate(const std::vector<std::string>& operands) { MemberOf(operands[1]); }

std::string MemberOf(const std::string& date) {
  if (const auto day = DateOfShortDate(date)) return DayFileName(*day);
  // Digits where a date has them, but no such day (2023/02/30): told apart from a typo.
  const auto digits = [](std::string_view part, std::size_t most) {
    return !part.empty() && part.size() <= most &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t first = date.find('/'), second = date.find('/', first + 1);
  const bool shaped = first == 4 && second != std::string::npos &&
                      digits(std::string_view(date).substr(0, 4), 4) &&
                      digits(std::string_view(date).substr(5, second - 5), 2) &&
                      digits(std::string_view(date).substr(second + 1), 2);
  if (shaped) throw UsageError(date + " という日付はありません。");
  throw UsageError("「" + date + "」は yyyy/mm/dd の形の日付ではありません。");
}

std::optional<std::string> TakeValue(std::vector<std::string>& args, const std::string& name) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) throw UsageError(name + " には値が必要です。");
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  return value;
}

bool TakeFlag(std::vector<std::string>& args, std::initializer_list<const char*> names) {
  bool found = false;
  for (const char* name : names) {
    for (auto it = std::find(args.begin(), args.end(), name); it != args.end();
         it = std::find(args.begin(), args.end(), name)) {
      args.erase(it);
      found = true;
    }
  }
  return found;
}

}  // namespace vel::cli
