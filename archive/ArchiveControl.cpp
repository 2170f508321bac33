#include "archive/ArchiveControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "archive/Backup.h"
#include "archive/DiaryCipher.h"
#include "archive/UnZipCalls.h"
#include "archive/info_Zip_API.h"
#include "archive/zip32/Zip32.h"
#include "archive/zipformat/AesFormat.h"
#include "archive/zipformat/Methods.h"
#include "archive/zipformat/ZipFormat.h"
#include "archive/zipformat/ZipStructure.h"
#include "day/DayName.h"
#include "platform/AsciiText.h"
#include "platform/Dialogs.h"
#include "platform/TailRewrite.h"

namespace vel {
namespace {

namespace msg {
constexpr const char* kNotArchive = kNotArchiveMessage;
constexpr const char* kDamaged = "日記書庫が壊れています。ツール → 書庫の修復 で修復してください。";
constexpr const char* kInterruptedWrite =
    "日記書庫への書き込みが途中で止まったままで、元に戻せません。"
    "書き込みを許可してから開き直してください。";
constexpr const char* kDiskFull = "ディスクの空き容量が足りません。";
constexpr const char* kNoWriteAccess = "書き込みが許可されていません。";
constexpr const char* kCannotOpen = "書庫を開けません。";
constexpr const char* kWrongPassword = "パスワードが違います。";
constexpr const char* kCannotClose = "書庫を閉じられません。";
constexpr const char* kZipFailed = "圧縮中にエラーが発生しました。";
constexpr const char* kRepairFailed = "修復中にエラーが発生しました。";
constexpr const char* kDeleteFailed = "日記書庫内の日記を削除中にエラーが発生しました。";
constexpr const char* kBusy = "UnZip32.dll は、現在ほかのプロセスに呼び出されていて、使えません。";
constexpr const char* kExtractFailed = "解凍中にエラーが発生しました。";
}  // namespace msg

constexpr int kCheckMode = 1;
constexpr uint32_t kOpenMode = 6389778;
constexpr const char* kDayPattern = "*.DAY";

struct ExtractionError {
  int code;
  const char* text;
};

constexpr ExtractionError kExtractionErrors[] = {
    {0x8005, "解凍するためのディスクの空き容量が足りません。"},
    {0x8006, "解凍先のファイルはリードオンリーです。"},
    {0x8007, "ユーザーによって解凍をスキップされました。"},
    {0x8008, "格納ファイルの種類が　MS-DOS で扱える形式以外です。"},
    {0x8009, "UNZIP32.DLL で扱えない格納モードになっています。"},
    {0x800A, "格納ファイルにパスワードがかかっています。"},
    {0x800B, "格納ファイルは　UNZIP32.DLL が対応していないバージョンの形式です。"},
    {0x800C, "格納ファイルのチェックサムがあっていません。"},
    {0x800D, "解凍時にファイルを開けませんでした。"},
    {0x800E, "格納ファイルの中のものより新しいファイルが解凍先に存在します。"},
    {0x800F, "ファイルは解凍先に存在しません。"},
    {0x8010, "ファイルはすでに解凍先に存在します。"},
    {0x8011,
     "格納ファイル数が限界を超えています。処理は正常に行われていますが、限界を超えた部分については"
     "情報が得られていません。"},
    {0x8012, "ディレクトリーが作成できません。"},
    {0x8013, "解凍中に書き込みエラーが発生しました。"},
    {0x8014, "格納ファイルのハフマンコードが壊れています。"},
    {0x8015, "格納ファイルのコメントヘッダーが壊れています。"},
    {0x8016, "格納ファイルのヘッダーのチェックサムが合っていません。"},
    {0x8017, "格納ファイルのヘッダーが壊れています。"},
    {0x8018, "格納ファイルを開くことが出来ません。"},
    {0x8019, "指定したファイルは、書庫ではありません。"},
    {0x801A, "格納ファイルで読み込みエラーが発生しました。"},
    {0x801B, "指定されたファイルは、書庫ではありません。"},
    {0x801C, "コマンド指定が間違っています。"},
    {0x801D, "作業用のヒープメモリーが不足しています。"},
    {0x801E, "グローバルメモリーが不足しています。"},
    {0x801F, "すでに UNZIP32.DLL が別のプロセスから呼ばれています。"},
};

ArchiveContext Context;
UnZipHandle ArchiveHandle = nullptr;
UnZipCalls Library;
std::string LastExtraction;
bool PasswordCallbackInstalled = false;

ArchiveFailureCapture* Capture = nullptr;

void ShowError(const char* text) {
  if (Capture) {
    Capture->Add({text});
    return;
  }
  Ui().Message(MessageKind::Error, text, Buttons::Ok);
}

void Fail(const char* text) {
  if (!Capture) Ui().Beep();
  ShowError(text);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string WorkDir() { return Context.WorkDir ? Context.WorkDir() : std::string(); }

bool PasswordTicked() { return Context.PasswordTicked && Context.PasswordTicked(); }

bool StrongEncryption() { return Context.StrongEncryption && Context.StrongEncryption(); }

// The member name: the file-name part of a day file path.
std::string MemberName(const std::string& DayFilePath) {
  const std::size_t slash = DayFilePath.rfind('/');
  return slash == std::string::npos ? DayFilePath : DayFilePath.substr(slash + 1);
}

// What the password questions of one extraction were answered with, so that a failure can
// tell a wrong password from none given.
struct PasswordAnswers {
  int given = 0;
};

// The reading library asks here for the password of an encrypted member; host is the
// extraction's PasswordAnswers, or null. An error cannot cross the library, so a missing
// dialog counts as no password.
int AskUnZipPassword(void* host, char* buffer, int size, const char* /*memberName*/) {
  if (!buffer || size <= 0) return 1;
  std::optional<Secret> typed;
  try {
    typed = Ui().Password();
  } catch (...) {
    return 1;
  }
  // A cut password is another password: none is given rather than that.
  if (!typed || !typed->CopyTo(buffer, static_cast<std::size_t>(size))) return 1;
  if (host) ++static_cast<PasswordAnswers*>(host)->given;
  return 0;
}

void InstallPasswordCallback() {
  if (PasswordCallbackInstalled) return;
  UnZipSetPasswordCallback(&AskUnZipPassword);
  PasswordCallbackInstalled = true;
}

// Closes the archive when a read operation ends, also when a dialog raised an error.
class ReadSession {
 public:
  ReadSession() = default;
  ReadSession(const ReadSession&) = delete;
  ReadSession& operator=(const ReadSession&) = delete;
  ~ReadSession() {
    try {
      CloseArchive();
    } catch (...) {
    }
  }
};

// A token cannot hold a double quote: a path with one would make the command name another
// file, so such a command is never run.
bool Expressible(std::initializer_list<std::string_view> texts) {
  return std::none_of(texts.begin(), texts.end(),
                      [](std::string_view text) { return text.find('"') != text.npos; });
}

// A failure message with the system's reason on the line after it, where there was one.
std::string WithCause(const char* failure, int error) {
  const std::string cause = WriteFailureCause(error);
  return cause.empty() ? std::string(failure) : failure + std::string("\r\n") + cause;
}

// Why an archive the reading library refuses does not open: a write left half done that
// cannot be undone, a damaged archive that repair can mend, or no archive at all.
const char* WhyNotArchive(const std::string& ArchivePath) {
  std::error_code ignored;
  if (std::filesystem::exists(JournalOf(ArchivePath), ignored)) return msg::kInterruptedWrite;
  const int fd = open(ArchivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return msg::kNotArchive;
  struct stat st {};
  zipfmt::Structure structure;
  bool damaged = false;
  try {
    const auto status = fstat(fd, &st) == 0
                            ? zipfmt::ReadStructure(fd, uint64_t(st.st_size), structure)
                            : zipfmt::StructureStatus::ReadFailed;
    damaged = status == zipfmt::StructureStatus::Damaged ||
              (status == zipfmt::StructureStatus::Ok && structure.duplicateNames);
  } catch (const std::bad_alloc&) {
  }
  close(fd);
  return damaged ? msg::kDamaged : msg::kNotArchive;
}

bool RunWrite(const std::string& command, const char* failure,
              std::initializer_list<std::string_view> paths) {
  const bool expressible = Expressible(paths);
  // Every write names its archive first.
  const HistoryScope history{std::string(*paths.begin())};
  if (expressible && RunZip(command) == 0) return true;
  // A refusal the run told itself (a password over the limit) is the whole story.
  if (const std::optional<std::string> refused = TakeZipRunRefusal()) {
    Fail(refused->c_str());
    return false;
  }
  Fail(WithCause(failure, expressible ? ZpLastSystemError() : 0).c_str());
  return false;
}

std::string WriteOptions(const std::string& ArchivePath, bool recurse) {
  std::string options = recurse ? "-r -D " : "-D ";
  AskNewZipPassword(false);
  if (!PasswordTicked()) return options;
  const Cipher asked = StrongEncryption() ? Cipher::Aes : Cipher::Traditional;
  const DiaryCiphers ciphers = CiphersOfDiary(ArchivePath);
  // The diary's first password is typed twice: a slip would lock the days away.
  AskNewZipPassword(!ciphers.Encrypted());
  // Never the traditional cipher beside AES days: it would give their password away.
  return options + (SaveCipher(ciphers, asked) == Cipher::Aes ? "-e -E " : "-e ");
}

std::string RootToken() { return Quoted(WorkDir() + "/"); }

std::string RecordName(const UnZipMemberInfo& record) {
  std::string name(record.name, strnlen(record.name, sizeof record.name));
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.pop_back();
  return name;
}

std::string ExtractionCommand(const std::string& ArchivePath, const std::string& member) {
  return " -x -s --i -C   " + Quoted(ArchivePath) + "   " + RootToken() + "  " + Quoted(member);
}

}  // namespace

std::string WriteFailureCause(int error) {
  switch (error) {
    case 0:
      return {};
    case ENOSPC:
    case EDQUOT:
      return msg::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return msg::kNoWriteAccess;
    default:
      return "(" + std::string(std::strerror(error)) + ")";
  }
}

ArchiveFailureCapture::ArchiveFailureCapture() : outer_(Capture) { Capture = this; }

ArchiveFailureCapture::~ArchiveFailureCapture() { Capture = outer_; }

UnZipCalls& UnZipLibrary() { return Library; }

const std::string& LastExtractionCommand() { return LastExtraction; }

const char* ExtractionErrorMessage(int code) {
  for (const ExtractionError& error : kExtractionErrors) {
    if (error.code == code) return error.text;
  }
  return msg::kExtractFailed;
}

void SetArchiveContext(ArchiveContext context) {
  Context = std::move(context);
  InstallPasswordCallback();
}

bool OpenArchive(const std::string& ArchivePath) {
  if (ArchiveHandle) return true;
  InstallPasswordCallback();
  const std::string quoted = Quoted(ArchivePath);
  if (Library.CheckArchive(quoted.c_str(), kCheckMode) == 0) {
    ArchiveHandle = nullptr;
    Fail(WhyNotArchive(ArchivePath));
    return false;
  }
  ArchiveHandle = Library.OpenArchive(nullptr, quoted.c_str(), kOpenMode);
  if (!ArchiveHandle) {
    Fail(msg::kCannotOpen);
    return false;
  }
  return true;
}

void CloseArchive() {
  if (!ArchiveHandle) return;
  if (Library.CloseArchive(ArchiveHandle) == 0) {
    ArchiveHandle = nullptr;
  } else {
    ShowError(msg::kCannotClose);
  }
}

bool ZipAllDays(const std::string& ArchivePath) {
  return RunWrite(WriteOptions(ArchivePath, true) + Quoted(ArchivePath) + " " + RootToken() + " " +
                      Quoted(kDayPattern),
                  msg::kZipFailed, {ArchivePath, WorkDir()});
}

bool ZipDay(const std::string& ArchivePath, const std::string& DayFilePath) {
  return RunWrite(WriteOptions(ArchivePath, false) + Quoted(ArchivePath) + " " + RootToken() + " " +
                      Quoted(MemberName(DayFilePath)),
                  msg::kZipFailed, {ArchivePath, WorkDir(), DayFilePath});
}

bool RepairArchive(const std::string& ArchivePath) {
  return RunWrite("-FF   " + Quoted(ArchivePath), msg::kRepairFailed, {ArchivePath});
}

bool DeleteDayFromArchive(const std::string& ArchivePath, const std::string& DayFilePath) {
  return RunWrite(" -d " + Quoted(ArchivePath) + "  " + Quoted(MemberName(DayFilePath)),
                  msg::kDeleteFailed, {ArchivePath, DayFilePath});
}

bool ArchiveHasDay(const std::string& ArchivePath, const std::string& DayFilePath) {
  if (!OpenArchive(ArchivePath)) return false;
  ReadSession session;
  const std::string member = MemberName(DayFilePath);
  return Library.FindFirst(ArchiveHandle, member.c_str(), nullptr) == 0;
}

namespace {

// Carries the library's pieces to a sink; nothing the sink throws may cross the library.
struct SinkCall {
  DayBytesSink& sink;
  uint64_t declaredSize = 0;
  bool stopped = false;
  std::exception_ptr error;
};

int TakeChunk(void* context, uint64_t offset, const unsigned char* data, uint32_t size) {
  auto& call = *static_cast<SinkCall*>(context);
  try {
    if (offset == 0 && size == 0) {
      call.sink.Start(call.declaredSize);
      return 0;
    }
    if (call.sink.Take({reinterpret_cast<const char*>(data), size})) return 0;
    call.stopped = true;
  } catch (...) {
    call.error = std::current_exception();
  }
  return 1;
}

// Appends to a stream, whose room for the declared size is taken once: pages the extraction
// never writes cost nothing, so memory follows the bytes the member really inflates to.
class StreamSink : public DayBytesSink {
 public:
  explicit StreamSink(std::string& stream) : stream_(stream), base_(stream.size()) {}
  void Start(uint64_t declaredSize) override {
    stream_.resize(base_);
    if (declaredSize > stream_.max_size() - base_) throw std::bad_alloc();
    stream_.reserve(base_ + declaredSize);
  }
  bool Take(std::string_view bytes) override {
    stream_.append(bytes);
    return true;
  }
  void Undo() { stream_.resize(base_); }

 private:
  std::string& stream_;
  std::size_t base_;
};

}  // namespace

bool ExtractDayToSink(const std::string& ArchivePath, const std::string& DayFilePath,
                      DayBytesSink& Sink, bool* Vanished) {
  if (!Expressible({ArchivePath, WorkDir(), DayFilePath})) {
    Fail(ExtractionErrorMessage(UNZIP_ERROR_COMMAND));
    return false;
  }
  const bool opened = OpenArchive(ArchivePath);
  ReadSession session;
  if (!opened && Vanished) return false;  // told
  const std::string member = MemberName(DayFilePath);
  UnZipMemberInfo record{};
  const bool found = Library.FindFirst(ArchiveHandle, member.c_str(), &record) == 0;
  if (!found && Vanished) {
    *Vanished = true;
    return false;
  }
  const uint64_t size = found ? record.originalSize : 0;
  // A size its compressed data cannot produce is a damaged header, not an allocation.
  if (size > zipfmt::MaxInflatedSize(record.compressedSize, record.method, record.flags)) {
    Fail(ExtractionErrorMessage(UNZIP_ERROR_HEADER));
    return false;
  }
  LastExtraction = ExtractionCommand(ArchivePath, member);
  if (Library.GetRunning() != 0) {
    Fail(msg::kBusy);
    return false;
  }
  SinkCall call{Sink, size, false, nullptr};
  PasswordAnswers answers;
  const int code = Library.ExtractChunks(&answers, LastExtraction.c_str(), &TakeChunk, &call);
  if (call.error) {
    try {
      std::rethrow_exception(call.error);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    Fail(ExtractionErrorMessage(UNZIP_ERROR_MEMORY));
    return false;
  }
  if (code == UNZIP_ERROR_NOT_FOUND && Vanished) {
    *Vanished = true;
    return false;
  }
  if (code == UNZIP_ERROR_SKIPPED && call.stopped) return true;
  if (code == UNZIP_ERROR_METHOD) {
    // Which day, and which method: a member another tool compressed in a way VEL cannot read.
    const std::string method =
        record.method == zipaes::kMethodAes ? "AES" : zipfmt::MethodName(record.method);
    Fail((std::string(ExtractionErrorMessage(code)) + "\r\n" + member + ": " + method).c_str());
    return false;
  }
  if (code != 0) {
    // A password given and refused is a wrong one, not a missing one.
    Fail(code == UNZIP_ERROR_PASSWORD && answers.given > 0 ? msg::kWrongPassword
                                                           : ExtractionErrorMessage(code));
    return false;
  }
  return true;
}

bool ExtractDayToStream(const std::string& ArchivePath, const std::string& DayFilePath,
                        std::string& Stream, bool* Vanished) {
  StreamSink sink(Stream);
  if (ExtractDayToSink(ArchivePath, DayFilePath, sink, Vanished)) return true;
  sink.Undo();
  return false;
}

std::string ListArchiveDays(const std::string& ArchivePath) {
  std::vector<std::string> names;
  OpenArchive(ArchivePath);
  ReadSession session;
  UnZipMemberInfo record{};
  if (Library.FindFirst(ArchiveHandle, kDayPattern, &record) != 0) return {};
  do {
    names.push_back(RecordName(record));
    record = UnZipMemberInfo{};
  } while (Library.FindNext(ArchiveHandle, &record) == 0);
  // In order whatever the case; of names that differ only in case, the first stored stays.
  std::stable_sort(names.begin(), names.end(), ascii::FoldedLess{});
  names.erase(std::unique(names.begin(), names.end(), ascii::SameFolded), names.end());
  std::string list;
  for (const std::string& name : names) list += name + "\r\n";
  return list;
}

namespace {

StoredMember StoredOf(const UnZipMemberInfo& record) {
  constexpr uint16_t kAesMethod = 99;
  return {RecordName(record),
          record.crc,
          record.originalSize,
          record.dosDate,
          record.dosTime,
          (record.flags & 1) != 0,
          record.method == kAesMethod};
}

}  // namespace

std::vector<StoredMember> ListStoredMembers(const std::string& ArchivePath) {
  std::vector<StoredMember> members;
  OpenArchive(ArchivePath);
  ReadSession session;
  UnZipMemberInfo record{};
  if (Library.FindFirst(ArchiveHandle, kDayPattern, &record) != 0) return members;
  // Each find fills the whole record.
  do {
    members.push_back(StoredOf(record));
  } while (Library.FindNext(ArchiveHandle, &record) == 0);
  return members;
}

bool FindStoredMember(const std::string& ArchivePath, const std::string& DayFilePath,
                      std::optional<StoredMember>& Member) {
  Member.reset();
  if (!OpenArchive(ArchivePath)) return false;
  ReadSession session;
  UnZipMemberInfo record{};
  if (Library.FindFirst(ArchiveHandle, MemberName(DayFilePath).c_str(), &record) == 0)
    Member = StoredOf(record);
  return true;
}

std::string ArchiveDateList(const std::string& ArchivePath) {
  const std::string names = ListArchiveDays(ArchivePath);
  std::string result;
  for (std::size_t start = 0, end; (end = names.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    // A member not named for a date is no day the calendar could show.
    if (const auto date = DateOfDayFileName(std::string_view(names).substr(start, end - start)))
      result += ShortDate(*date) + "\r\n";
  }
  return result;
}

}  // namespace vel
