#include "archive/info_Zip_API.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/Dialogs.h"

namespace vel {
namespace {

constexpr const char* kBadTOption = "ｔオプションの記述が間違えています。";
constexpr std::size_t kTempPathCapacity = 260;  // the design's buffer for the temporary folder
constexpr const char* kSystemTempFolder = "/tmp";
constexpr char kDefaultLevel = '6';
constexpr int32_t kOn = -1;

// Unit state, one of each for the whole program.
Secret ZipPassword;  // empty: not yet given in this run
bool ZipEncrypt = false;
bool ZipAes = false;
bool ZipQuiet = false;
bool ZipPasswordIsNew = false;  // this run's password is given for the first time
bool NextPasswordIsNew = false;
std::string PendingOutput;
std::string LastCommandLine;
std::optional<std::string> Refusal;

// An error raised inside a callback cannot cross the library; it is raised again once
// ZpArchive has returned.
std::exception_ptr CallbackError;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

void TrimInPlace(std::string& text) { text = Trimmed(text); }

// The whole UTF-8 character that starts at text[at], so that messages stay valid text.
std::string CharacterAt(const std::string& text, std::size_t at) {
  return text.substr(at, utf8::CharLength(text, at));
}

// The system's temporary folder as the platform names it, whether or not it exists: the
// library writes nothing there, so a stale TMPDIR must not stop a write.
std::string TempFolder() {
  const char* variable = std::getenv("TMPDIR");
  std::string folder = variable && *variable ? variable : kSystemTempFolder;
  if (folder.back() != '/') folder += '/';
  if (folder.size() >= kTempPathCapacity) folder = std::string(kSystemTempFolder) + "/";
  return folder;
}

int32_t* FlagFor(ZipOptions& options, char letter) {
  switch (letter) {
    case '!':
      return &options.privileges;
    case '$':
      return &options.volumeLabel;
    case 'A':
      return &options.adjustOffsets;
    case 'D':
      return &options.noFolderEntries;
    case 'd':
      return &options.deleteMembers;
    case 'f':
      return &options.freshen;
    case 'g':
      return &options.grow;
    case 'J':
      return &options.junkSfx;
    case 'j':
      return &options.junkPaths;
    case 'k':
      return &options.dosNames;
    case 'm':
      return &options.moveFiles;
    case 'o':
      return &options.latestTime;
    case 'S':
      return &options.systemFiles;
    case 'u':
      return &options.update;
    case 'v':
      return &options.verbose;
    case 'X':
      return &options.noExtraFields;
    case 'z':
      return &options.comment;
    default:
      return nullptr;
  }
}

std::string NextToken(std::string& rest) {
  std::string token;
  CutToken(rest, token);
  return token;
}

void SetPassword(std::string_view password) {
  ZipPassword = Secret(password.substr(0, std::min(password.size(), kMaxPasswordBytes)));
}

// One option token; may take the token after it from rest.
void ApplyOption(const std::string& token, std::string& rest, ZipRun& run) {
  ZipOptions& options = run.Options;
  const char letter = token.size() > 1 ? token[1] : '\0';
  const char second = token.size() > 2 ? token[2] : '\0';
  if (letter >= '0' && letter <= '9') {
    options.level = letter;
  } else if (int32_t* flag = FlagFor(options, letter)) {
    *flag = kOn;
  } else if (letter == 'e') {
    options.encrypt = kOn;
    ZipEncrypt = true;
  } else if (letter == 'E') {
    options.encrypt = kOn;
    options.aes = kOn;
    ZipEncrypt = true;
    ZipAes = true;
  } else if (letter == 'P') {
    options.encrypt = kOn;
    ZipEncrypt = true;
    SetPassword(NextToken(rest));
  } else if (letter == 'q') {
    options.quiet = kOn;
    ZipQuiet = true;
  } else if (letter == 'r' || letter == 'R') {
    options.recurse = letter == 'r' ? 1 : 2;
  } else if (letter == 'F') {
    options.repair = second == 'F' ? 2 : 1;
  } else if (letter == 'l') {
    (second == 'l' ? options.crlfToLf : options.lfToCrlf) = kOn;
  } else if (letter == 't') {
    if (second == 't') {
      options.beforeDate = kOn;
    } else if (second == '\0') {
      options.afterDate = kOn;
    } else {
      throw Error(kBadTOption);
    }
    options.dateText = run.Keep(NextToken(rest));
  } else {
    throw Error("オプションに " + CharacterAt(token, 1) + " はありません。");
  }
}

}  // namespace

ZipRun::ZipRun() {
  Options = ZipOptions{};
  FileList = ZipFileList{};
}

char* ZipRun::Keep(std::string text) {
  texts_.push_back(std::move(text));
  return texts_.back().data();
}

void ZipRun::AddFileName(std::string name) {
  if (names_.size() >= static_cast<std::size_t>(kMaxZipFileNames)) return;
  names_.push_back(Keep(std::move(name)));
  FileList.fileNames = names_.data();
  FileList.count = static_cast<int32_t>(names_.size());
}

void CutToken(std::string& Rest, std::string& Token) {
  TrimInPlace(Rest);
  Token.clear();
  if (Rest.empty()) return;
  // Command lines are UTF-8, whose multi-byte characters never hold a quote or space byte.
  if (Rest.front() == '"') {
    const std::size_t close = Rest.find('"', 1);
    if (close == std::string::npos) {
      Token = Rest.substr(1);
      Rest.clear();
    } else {
      Token = Rest.substr(1, close - 1);
      Rest.erase(0, close + 1);
    }
  } else {
    const std::size_t space = Rest.find(' ');
    if (space == std::string::npos) {
      Token = Rest;
      Rest.clear();
    } else {
      Token = Rest.substr(0, space);
      Rest.erase(0, space + 1);
    }
  }
  TrimInPlace(Rest);
}

void ParseZipCommand(const std::string& CommandLine, ZipRun& Run) {
  std::string rest = CommandLine;
  std::string archivePath;
  std::string rootFolder;
  bool inFileList = false;
  while (!rest.empty()) {
    std::string token = NextToken(rest);
    if (inFileList) {
      Run.AddFileName(std::move(token));
    } else if (!token.empty() && token.front() == '-') {
      ApplyOption(token, rest, Run);
    } else if (archivePath.empty()) {
      archivePath = token;
      Run.FileList.archivePath = Run.Keep(token);
    } else if (rootFolder.empty() && !token.empty() && token.back() == '/') {
      rootFolder = token;
      Run.Options.rootFolder = Run.Keep(token);
    } else {
      inFileList = true;
      Run.AddFileName(std::move(token));
    }
  }
  // The library always gets a text, even for an empty command line.
  if (!Run.FileList.archivePath) Run.FileList.archivePath = Run.Keep("");
}

std::optional<std::string> TakeZipRunRefusal() { return std::exchange(Refusal, std::nullopt); }

void ResetZipRunState() {
  Refusal.reset();
  ZipPassword.Wipe();
  ZipEncrypt = false;
  ZipAes = false;
  ZipQuiet = false;
}

void AskNewZipPassword(bool isNew) { NextPasswordIsNew = isNew; }

int RunZip(const std::string& CommandLine) {
  LastCommandLine = CommandLine;
  ResetZipRunState();
  ZipPasswordIsNew = std::exchange(NextPasswordIsNew, false);
  CallbackError = nullptr;
  ZipRun run;
  const ZipCallbacks callbacks{&ZipPrintCallback, &ZipCommentCallback, &ZipPasswordCallback,
                               nullptr};
  ZpInit(&callbacks);
  run.Options.level = kDefaultLevel;
  run.Options.useTempFolder = kOn;
  run.Options.tempFolder = run.Keep(TempFolder());
  ParseZipCommand(CommandLine, run);
  ZpSetOptions(&run.Options);
  const int result = ZpArchive(run.FileList);
  // The password is asked anew every run, so nothing of it need outlive this one.
  ZipPassword.Wipe();
  if (CallbackError) std::rethrow_exception(std::exchange(CallbackError, nullptr));
  return result;
}

int ZipVersionNumber() {
  std::array<unsigned char, 60> block{};
  ZpVersion(block.data());
  return block[56] * 100 + block[57] * 10 + block[58];
}

int ZipPasswordCallback(char* Buffer, int Size, const char* /*Prompt*/, const char* /*Name*/) {
  if (!ZipEncrypt || !Buffer || Size <= 0) return 1;
  if (ZipPassword.empty()) {
    std::optional<Secret> typed;
    try {
      typed = ZipPasswordIsNew ? Ui().NewPassword() : Ui().Password();
      if (!typed) return 1;
      // A cut password would lock the day under one nobody typed. Told by the caller of
      // the run, as its one message.
      if (!(ZipAes ? FitsAes(*typed) : FitsTraditional(*typed))) {
        Refusal = kPasswordTooLong;
        return 1;
      }
    } catch (...) {
      CallbackError = std::current_exception();
      return 1;
    }
    ZipPassword = std::move(*typed);
  }
  // A buffer too small for the whole password gets none of it.
  return ZipPassword.CopyTo(Buffer, static_cast<std::size_t>(Size)) ? 0 : 1;
}

int ZipPrintCallback(const char* Text, uint32_t /*Size*/) {
  if (ZipQuiet || !Text) return 0;
  const std::size_t length = std::strlen(Text);
  PendingOutput.append(Text, length);
  const std::size_t feed = PendingOutput.find('\n');
  if (feed != std::string::npos) {
    std::string line = Trimmed(std::string_view(PendingOutput).substr(0, feed + 1));
    PendingOutput.erase(0, feed + 1);
    try {
      Ui().Notice(line);
    } catch (...) {
      if (!CallbackError) CallbackError = std::current_exception();
    }
  }
  return static_cast<int>(length);
}

char* ZipCommentCallback(char** Comment) {
  if (!Comment || !*Comment) return nullptr;
  const std::string_view text(*Comment);
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF and LF CR are one break each.
      const char partner = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == partner) ++i;
      lines += "\r\n";
    } else {
      lines += c;
    }
  }
  try {
    Ui().Notice(Trimmed(lines));
  } catch (...) {
    if (!CallbackError) CallbackError = std::current_exception();
  }
  return *Comment;
}

void ClearZipPendingOutput() { PendingOutput.clear(); }

const std::string& ZipPendingOutput() { return PendingOutput; }

const std::string& LastZipCommandLine() { return LastCommandLine; }

}  // namespace vel
