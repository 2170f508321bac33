// vel-cli's diary archive commands: each runs one archive operation with vel-cli's dialogs,
// so passwords are asked on the terminal or read from --password-fd.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/BackupFormat.h"
#include "archive/DayList.h"
#include "archive/DiaryCipher.h"
#include "archive/DiaryExport.h"
#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "cli/DayJson.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "platform/AsciiText.h"
#include "platform/Cp932.h"

namespace vel::cli {

const char* const kListUsage = "list ARCHIVE [--password-fd N]";
const char* const kShowUsage = "show ARCHIVE yyyy/mm/dd [--password-fd N]";
// --encrypt is the traditional cipher, weak but read by every ZIP tool; --encrypt=aes is
// AES-256, strong, read by 7-Zip and most modern tools but not by Info-ZIP's unzip. Without
// either, a diary with encrypted days keeps its strongest cipher; --encrypt=none stores the
// day in the clear all the same.
const char* const kPutUsage =
    "put ARCHIVE FILE.DAY [--encrypt[=traditional|=aes|=none]] [--password-fd N] [-v]";
const char* const kDeleteUsage = "delete ARCHIVE yyyy/mm/dd [--password-fd N]";
const char* const kRepairUsage = "repair ARCHIVE [--password-fd N]";
const char* const kExportUsage =
    "export ARCHIVE OUTDIR [--format html|markdown|text] [--from yyyy/mm/dd] [--to yyyy/mm/dd]\n"
    "       [--password-fd N]";

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnreadableDayFile = "日記ファイルを読めません。";

// The second operand names a day file.
void CheckDayFileName(const std::vector<std::string>& operands) {
  // The member is named after the file, so only the name the program itself writes will do.
  const std::string name = fs::path(operands[1]).filename().string();
  const auto date = DateOfDayFileName(name);
  if (!date || DayFileName(*date) != name)
    throw UsageError("日記ファイルの名前は yyyymmdd.DAY です: " + operands[1]);
}

std::string WithLineFeeds(const std::string& crlf) { return text::CrLfToLf(crlf); }

Error NotStored(const ArchiveRun& run) {
  return Error(run.Operand(1) + " の日記は書庫にありません。: " + run.Operand(0));
}

// --encrypt is the user's answer given in advance; without it the session keeps the diary's
// strongest cipher.
void AnswerCipher(DiarySession& session, std::optional<Cipher> chosen) {
  if (!chosen) return;
  session.SetProtect(*chosen != Cipher::None);
  session.SetStrong(*chosen == Cipher::Aes);
  if (*chosen == Cipher::None) session.AnswerPlainInAdvance(true);
}

// The day members the diary's directory lists; none when it cannot be read, which a repair
// is there for.
// Every member the directory lists, days or not; none when it cannot be read.
std::vector<std::string> ListedMembers(const std::string& archive) {
  std::vector<std::string> names;
  history::ArchiveFile file;
  try {
    if (!file.Open(archive)) return names;
  } catch (const history::HistoryError&) {
    return names;
  }
  for (const zipfmt::Entry& entry : file.structure.entries) names.push_back(entry.name);
  return names;
}

std::string SecondCopyText(const std::string& member) {
  const auto date = DateOfDayFileName(member);
  return (date ? ShortDate(*date) + " の日記" : "「" + member + "」") +
         "は書庫に二つあったため、書庫が後に挙げていたほうを残しました。もう一方は以前の版に残して"
         "います (vel-cli history)。";
}

std::string DroppedDayText(const std::string& member) {
  if (const auto date = DateOfDayFileName(member))
    return ShortDate(*date) +
           " の日記は壊れていたため、書庫から外しました。以前の版に残しています (vel-cli "
           "history)。";
  return "「" + member + "」は壊れていたため、書庫から外しました。今日の履歴の書庫に残しています。";
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, {.minOperands = 1, .maxOperands = 1});
  const std::string dates = ArchiveDateList(run.Archive());
  if (run.Exit(true) == kExitOk) WriteOutput(WithLineFeeds(dates));
  return run.Exit(true);
}

int ShowCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, {.minOperands = 2, .maxOperands = 2, .checkOperands = CheckDate});
  const std::string member = MemberOf(run.Operand(1));
  // One look-up finds the day and reads it, the picture straight into the record; the JSON goes
  // out in pieces, so the day is held once.
  TDayBook book;
  bool missing = false;
  if (!ReadDayFromArchive(run.Archive(), run.DayFilePath(member), book, &missing)) {
    if (missing && run.Exit(true) == kExitOk) throw NotStored(run);
    return kExitFailure;
  }
  WriteDayJson(book, [](std::string_view piece) { WriteOutput(piece); });
  return run.Exit(true);
}

int PutCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, {.minOperands = 2,
                        .maxOperands = 2,
                        .use = ArchiveUse::Create,
                        .encryptAllowed = true,
                        .checkOperands = CheckDayFileName});
  const fs::path file = fs::absolute(run.Operand(1)).lexically_normal();
  // A missing file, a folder and one without read permission are told as such.
  struct stat info {};
  const int problem = ::stat(file.c_str(), &info) != 0    ? errno
                      : S_ISDIR(info.st_mode)             ? EISDIR
                      : ::access(file.c_str(), R_OK) != 0 ? errno
                                                          : 0;
  int error = problem;
  const std::string bytes = problem ? std::string() : ReadFileBytes(file, error);
  if (error) throw Error(WithPathAndReason(kUnreadableDayFile, run.Operand(1), error));
  const DayDate date = *DateOfDayFileName(file.filename().string());
  SessionRun diary(date);
  Result result = diary.session.Attach(run.Archive());
  if (!result.Done()) return run.Exit(result);
  AnswerCipher(diary.session, run.ChosenCipher());
  return diary.Put(run, date, bytes, run.Operand(1));
}

int DeleteCommand(const std::vector<std::string>& args) {
  ArchiveRun run(
      args,
      {.minOperands = 2, .maxOperands = 2, .use = ArchiveUse::Change, .checkOperands = CheckDate});
  const DayDate date = *DateOfShortDate(run.Operand(1));
  SessionRun diary(date);
  const Result attached = diary.session.Attach(run.Archive());
  if (!attached.Done()) return run.Exit(attached);
  const std::vector<StoredMember>& stored = diary.session.Stored();
  if (std::none_of(stored.begin(), stored.end(),
                   [&](const StoredMember& m) { return DateOfDayFileName(m.name) == date; }))
    throw NotStored(run);
  return run.Exit(diary.session.DeleteDay(date));
}

// The folders an export makes for its output, removed again (those left empty) unless kept:
// a failed export leaves no empty folder behind.
class MadeFolders {
 public:
  MadeFolders(const fs::path& folder, const std::string& operand) {
    std::error_code error;
    for (fs::path f = folder; !f.empty() && !fs::exists(fs::symlink_status(f, error));
         f = f.parent_path()) {
      made_.push_back(f);
      if (f == f.parent_path()) break;
    }
    fs::create_directories(folder, error);
    if (error) {
      Remove();
      throw Error(WithPathAndReason("フォルダを作れません。", operand, error.value()));
    }
  }
  ~MadeFolders() { Remove(); }
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  void Keep() { made_.clear(); }

 private:
  void Remove() {
    std::error_code ignored;
    for (const fs::path& f : made_) fs::remove(f, ignored);  // deepest first; only when empty
    made_.clear();
  }
  std::vector<fs::path> made_;
};

int ExportCommand(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  ExportRequest request;
  if (const auto name = TakeValue(args, "--format")) {
    const auto format = ExportFormatNamed(*name);
    if (!format) throw UsageError("不明な形式です: " + *name);
    request.format = *format;
  }
  if (const auto from = TakeValue(args, "--from")) request.first = MemberOf(*from);
  if (const auto to = TakeValue(args, "--to")) request.last = MemberOf(*to);
  if (!request.first.empty() && !request.last.empty() && request.first > request.last)
    throw UsageError("--from の日付が --to の日付より後です。");
  ArchiveRun run(args, {.minOperands = 2, .maxOperands = 2});
  const fs::path folder = fs::absolute(run.Operand(1)).lexically_normal();
  MadeFolders made(folder, run.Operand(1));
  request.archive = run.Archive();
  request.document =
      folder / (fs::path(run.Archive()).stem().string() + "." + ExportExtension(request.format));
  const ExportOutcome outcome = ExportDiary(request);
  if (outcome.end != ExportEnd::Written) return kExitFailure;
  made.Keep();
  WriteOutput(request.document.string() + "\n");
  // A day left out makes the summary a warning, and the exit status 1.
  Ui().Message(outcome.skipped.empty() ? MessageKind::Information : MessageKind::Warning,
               text::CrLfToLf(ExportSummary(outcome)), Buttons::Ok);
  return run.Exit(outcome.skipped.empty());
}

int RepairCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, {.minOperands = 1, .maxOperands = 1, .use = ArchiveUse::Change});
  const std::vector<std::string> before = ListedMembers(run.Archive());
  SessionRun diary(DayDate{});
  const Result repaired = diary.session.Repair(run.Archive());
  if (repaired.Done()) {
    // A member the repair let go, a day or not, is kept in the history; the user is told which
    // and where.
    std::vector<std::string> after = ListedMembers(run.Archive());
    for (const std::string& name : before) {
      const auto kept = std::find(after.begin(), after.end(), name);
      if (kept != after.end()) {
        after.erase(kept);  // each copy stands for one
        continue;
      }
      const bool twin = std::any_of(before.begin(), before.end(), [&](const std::string& other) {
        return &other != &name && ascii::SameFolded(other, name);
      });
      Ui().Message(MessageKind::Warning, twin ? SecondCopyText(name) : DroppedDayText(name),
                   Buttons::Ok);
    }
  }
  return run.Exit(repaired);
}

}  // namespace vel::cli
