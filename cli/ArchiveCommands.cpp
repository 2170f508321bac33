// vel-cli's diary archive commands: each runs one archive operation with the terminal dialogs,
// so passwords are asked on the terminal or read from --password-fd.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/DiaryCipher.h"
#include "archive/DiaryExport.h"
#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "cli/DayJson.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/TerminalDialogs.h"

namespace vel::cli {

const char* const kListUsage = "list ARCHIVE [--password-fd N]";
const char* const kShowUsage = "show ARCHIVE yyyy/mm/dd [--password-fd N]";
// --encrypt is the traditional cipher, weak but read by every ZIP tool; --encrypt=aes is
// AES-256, strong, read by 7-Zip and most modern tools but not by Info-ZIP's unzip. Without
// either, a diary with encrypted days keeps its strongest cipher; --encrypt=none stores the
// day in the clear all the same.
const char* const kPutUsage =
    "put ARCHIVE FILE.DAY [--encrypt[=traditional|=aes|=none]] [--password-fd N]\n"
    "       (without --encrypt: the cipher the diary's days already use)";
const char* const kDeleteUsage = "delete ARCHIVE yyyy/mm/dd [--password-fd N]";
const char* const kRepairUsage = "repair ARCHIVE [--password-fd N]";
const char* const kExportUsage =
    "export ARCHIVE OUTDIR [--format html|markdown|text] [--from yyyy/mm/dd] [--to yyyy/mm/dd]\n"
    "       [--password-fd N]";

namespace {

namespace fs = std::filesystem;

std::string WithLineFeeds(const std::string& crlf) { return text::CrLfToLf(crlf); }

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, kListUsage, 1);
  const std::string dates = ArchiveDateList(run.Archive());
  WriteOutput(WithLineFeeds(dates));
  return run.Exit(true);
}

int ShowCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, kShowUsage, 2);
  const std::string member = MemberOf(run.Operand(1), kShowUsage);
  const std::string dayFile = run.DayFilePath(member);
  if (!ArchiveHasDay(run.Archive(), dayFile)) {
    if (run.Exit(true) == kExitOk) throw Error(run.Operand(1) + " の日記は書庫にありません。");
    return kExitFailure;
  }
  std::string stream;
  if (!ExtractDayToStream(run.Archive(), dayFile, stream)) return kExitFailure;
  TDayBook book;
  ReadDayFile(stream, book);
  WriteOutput(DayToJson(book));
  return run.Exit(true);
}

int PutCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, kPutUsage, 2, true);
  const fs::path file = fs::absolute(run.Operand(1)).lexically_normal();
  // The member is named after the file, so only the name the program itself writes will do.
  const std::string name = file.filename().string();
  const auto date = DateOfDayFileName(name);
  if (!date || DayFileName(*date) != name) {
    throw UsageError("the day file must be named yyyymmdd.DAY\n" + std::string(kPutUsage));
  }
  // The library skips names that match no file, which would pass for success.
  std::error_code error;
  if (!fs::is_regular_file(file, error)) throw Error(file.string() + " が見つかりません。");
  run.SetWorkDir(file.parent_path());
  run.UseCipher(run.ChosenCipher().value_or(CiphersOfDiary(run.Archive()).Strongest()));
  return run.Exit(ZipDay(run.Archive(), file.string()));
}

int DeleteCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, kDeleteUsage, 2);
  const std::string member = MemberOf(run.Operand(1), kDeleteUsage);
  return run.Exit(DeleteDayFromArchive(run.Archive(), run.DayFilePath(member)));
}

int ExportCommand(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  ExportRequest request;
  if (const auto name = TakeValue(args, "--format", kExportUsage)) {
    const auto format = ExportFormatNamed(*name);
    if (!format) throw UsageError("unknown format: " + *name + "\n" + kExportUsage);
    request.format = *format;
  }
  if (const auto from = TakeValue(args, "--from", kExportUsage))
    request.first = MemberOf(*from, kExportUsage);
  if (const auto to = TakeValue(args, "--to", kExportUsage))
    request.last = MemberOf(*to, kExportUsage);
  if (!request.first.empty() && !request.last.empty() && request.first > request.last)
    throw UsageError("--from comes after --to\n" + std::string(kExportUsage));
  ArchiveRun run(args, kExportUsage, 2);
  const fs::path folder = fs::absolute(run.Operand(1)).lexically_normal();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    throw Error("フォルダ「" + folder.string() + "」を作れません。(" + error.message() + ")");
  request.archive = run.Archive();
  request.document =
      folder / (fs::path(run.Archive()).stem().string() + "." + ExportExtension(request.format));
  const ExportOutcome outcome = ExportDiary(request);
  if (outcome.end != ExportEnd::Written) return kExitFailure;
  WriteOutput(request.document.string() + "\n");
  Ui().Message(MessageKind::Information, text::CrLfToLf(ExportSummary(outcome)), Buttons::Ok);
  return run.Exit(true);
}

int RepairCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, kRepairUsage, 1);
  return run.Exit(RepairArchive(run.Archive()));
}

}  // namespace vel::cli
