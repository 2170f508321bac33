// vel-cli's commands for a diary's history: the kept versions of a day, one of them put back,
// and the whole diary as it was at the start of a date.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/ArchiveReadGuard.h"
#include "archive/BackupFormat.h"
#include "archive/BackupHistory.h"
#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "day/DayName.h"
#include "platform/Dialogs.h"

namespace vel::cli {

const char* const kHistoryUsage = "history ARCHIVE yyyy/mm/dd [--password-fd N]";
// An encrypted version is read with its password, then written with it again (entry and
// confirmation): three lines for --password-fd.
const char* const kRestoreUsage =
    "restore ARCHIVE yyyy/mm/dd --version yyyymmdd[-n] [--password-fd N]\n"
    "restore ARCHIVE --as-of yyyy/mm/dd OUT.VEL";

namespace {

namespace fs = std::filesystem;

std::vector<DayVersion> VersionsOrFail(const std::string& archive, const std::string& member) {
  try {
    return DayVersions(archive, member);
  } catch (const history::HistoryError& e) {
    throw Error(std::string("履歴を読めません。(") + e.what() + ")");
  }
}

int RestoreVersion(std::vector<std::string> args) {
  const std::optional<std::string> wanted = TakeValue(args, "--version");
  ArchiveRun run(
      args,
      {.minOperands = 2, .maxOperands = 2, .use = ArchiveUse::Change, .checkOperands = CheckDate});
  const std::string member = MemberOf(run.Operand(1));
  const std::vector<DayVersion> versions = VersionsOrFail(run.Archive(), member);
  const auto version = std::find_if(versions.begin(), versions.end(),
                                    [&](const DayVersion& v) { return v.version == *wanted; });
  if (version == versions.end())
    throw Error(run.Operand(1) + " の日記に " + *wanted + " の版はありません。");
  std::string dayFile;
  if (!ExtractVersion(*version, dayFile)) return kExitFailure;
  // Put back as any day is saved, so the version it replaces is kept too.
  const DayDate date = *DateOfShortDate(run.Operand(1));
  SessionRun diary(date);
  const Result attached = diary.session.Attach(run.Archive());
  if (!attached.Done()) return run.Exit(attached);
  // As any save: never weaker than the version was, nor than the diary keeps its days.
  if (version->encrypted) {
    diary.session.SetProtect(true);
    diary.session.SetStrong(version->strong);
  }
  return diary.Put(run, date, dayFile, run.Operand(1) + " (" + *wanted + ")", true);
}

int RestoreAsOf(std::vector<std::string> args) {
  const std::optional<std::string> asOf = TakeValue(args, "--as-of");
  ArchiveRun run(args, {.minOperands = 2, .maxOperands = 2});
  const auto date = DateOfShortDate(*asOf);
  if (!date) MemberOf(*asOf);  // the usage error it gives
  const fs::path out = fs::absolute(run.Operand(1)).lexically_normal();
  AsOfResult result;
  try {
    result = RebuildAsOf(run.Archive(), DayStamp(*date), out);
  } catch (const history::HistoryError& e) {
    if (e.error() == EEXIST) throw Error(out.string() + " はすでにあります。");
    throw Error(std::string("日記を組み立てられません。(") + e.what() + ")");
  }
  switch (result) {
    case AsOfResult::Written:
      WriteOutput(out.string() + "\n");
      return run.Exit(true);
    case AsOfResult::TooOld:
      throw Error(ShortDate(*date) + " の時点の履歴は残っていません。");
    case AsOfResult::Incomplete:
      throw Error("履歴に欠けている日があり、" + ShortDate(*date) +
                  " の時点の日記を組み立てられません。");
  }
  return kExitFailure;
}

}  // namespace

int HistoryCommand(const std::vector<std::string>& args) {
  ArchiveRun run(args, {.minOperands = 2, .maxOperands = 2, .checkOperands = CheckDate});
  const std::string member = MemberOf(run.Operand(1));
  const ArchiveReadGuard guard(run.Archive());
  std::string lines;
  for (const DayVersion& version : VersionsOrFail(run.Archive(), member)) {
    // A damaged version is listed, unread: the versions before it still count.
    std::string dayFile;
    if (!version.damaged && !ExtractVersion(version, dayFile)) return kExitFailure;
    const nlohmann::json line = {{"version", version.version},
                                 {"replaced", ShortDateOfStamp(version.date)},
                                 {"size", version.size},
                                 {"first_line", FirstDiaryLine(dayFile)},
                                 {"damaged", version.damaged}};
    lines += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  WriteOutput(lines);
  return run.Exit(true);
}

int RestoreCommand(const std::vector<std::string>& args) {
  const bool asOf = std::find(args.begin(), args.end(), "--as-of") != args.end();
  const bool version = std::find(args.begin(), args.end(), "--version") != args.end();
  if (asOf == version) throw UsageError(kRestoreUsage);
  return asOf ? RestoreAsOf(args) : RestoreVersion(args);
}

}  // namespace vel::cli
