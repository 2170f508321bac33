// vel-cli merge: another copy of a diary brought into it day by day.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/DiaryMerge.h"
#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "day/DayName.h"
#include "platform/Dialogs.h"

namespace vel::cli {

// Passwords for --password-fd: the diary's line, then the other copy's when it differs.
const char* const kMergeUsage =
    "merge ARCHIVE OTHER [--prefer mine|theirs|newer] [--dry-run] [--password-fd N]";

namespace {

namespace fs = std::filesystem;

MergePrefer PreferOf(const std::optional<std::string>& value) {
  if (!value || *value == "newer") return MergePrefer::Newer;
  if (*value == "mine") return MergePrefer::Mine;
  if (*value == "theirs") return MergePrefer::Theirs;
  throw UsageError("--prefer には mine、theirs、newer のどれかを指定してください: " + *value);
}

std::string JsonLine(const nlohmann::ordered_json& line) {
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The plan's lines: every step, or only the refused ones (a merge names what it did not take).
std::string PlanLines(const MergePlan& plan, bool refusedOnly = false) {
  std::string lines;
  for (const MergeStep& step : plan.steps) {
    if (refusedOnly && step.action != MergeAction::Refuse) continue;
    const auto date = DateOfDayFileName(step.day);
    lines += JsonLine({{"date", date ? ShortDate(*date) : step.day},
                       {"action", ActionName(step.action)},
                       {"reason", step.reason}});
  }
  return lines;
}

std::string SummaryLine(const MergePlan& plan) {
  const MergeCounts counts = plan.Counts();
  return JsonLine({{"added", counts.added},
                   {"kept", counts.kept},
                   {"replaced", counts.replaced},
                   {"history", counts.history},
                   {"refused", counts.refused}});
}

// Refused days make the exit status 1, with a word on stderr; the plan lines name them.
bool Whole(const MergePlan& plan, const std::string& other) {
  const std::size_t refused = plan.Counts().refused;
  if (refused == 0) return true;
  Ui().Message(
      MessageKind::Warning,
      other + " の " + std::to_string(refused) + " 日は日記として読めないため、統合しません。",
      Buttons::Ok);
  return false;
}

}  // namespace

int MergeCommand(const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  const MergePrefer prefer = PreferOf(TakeValue(words, "--prefer"));
  const bool dryRun = TakeFlag(words, {"--dry-run", "-n"});
  ArchiveRun run(
      words,
      {.minOperands = 2, .maxOperands = 2, .use = dryRun ? ArchiveUse::Read : ArchiveUse::Change});
  const std::string other = fs::absolute(run.Operand(1)).lexically_normal().string();
  DiaryMerge merge(run.Archive(), other, prefer);
  const MergePlan plan = merge.Plan();
  if (dryRun) {
    WriteOutput(PlanLines(plan) + SummaryLine(plan));
    return run.Exit(Whole(plan, other));
  }
  merge.Apply(plan);
  WriteOutput(PlanLines(plan, true) + SummaryLine(plan));
  return run.Exit(Whole(plan, other));
}

}  // namespace vel::cli
