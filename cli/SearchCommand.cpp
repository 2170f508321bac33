// vel-cli search: the search window's keyword search, with the result lines on stdout and the
// messages on stderr.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/ArchiveReadGuard.h"
#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/OneLine.h"
#include "search/KeywordMatch.h"

namespace vel::cli {

const char* const kSearchUsage = "search ARCHIVE KEYWORD [KEYWORD [KEYWORD]] [--password-fd N]";

namespace {

constexpr std::size_t kMaxKeywords = 3;

// The operands after the archive, as CP932 bytes.
std::vector<std::string> KeywordsOf(const std::vector<std::string>& operands) {
  std::vector<std::string> keywords;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    auto bytes = cp932::FromUtf8(operands[i]);
    if (!bytes)
      throw UsageError("キーワード「" + operands[i] + "」に CP932 で表せない文字があります。");
    keywords.push_back(*bytes);
  }
  return keywords;
}

}  // namespace

int SearchCommand(const std::vector<std::string>& args) {
  // Extraction goes to memory; the working folder only completes the command text.
  std::vector<std::string> keywords;
  ArchiveRun run(args,
                 {.minOperands = 2,
                  .maxOperands = 1 + kMaxKeywords,
                  .checkOperands = [&](const auto& operands) { keywords = KeywordsOf(operands); }});
  SearchHooks hooks;
  hooks.Hit = [](const std::string& line) { WriteOutput(line + "\n"); };
  // One day that cannot be read never hides the others: it is named and the search goes on.
  hooks.Skipped = [](const std::string& member, const std::string& reason) {
    std::string text = ResultLine(member) + " の日記を読めないため、検索しませんでした。";
    if (!reason.empty()) text += "(" + text::OneLine(reason) + ")";
    Ui().Message(MessageKind::Warning, text, Buttons::Ok);
  };
  const ArchiveReadGuard guard(run.Archive());
  // An archive that does not open would list no day and end in a summary of no hits.
  if (!keywords.empty() && !keywords.front().empty()) {
    if (!OpenArchive(run.Archive())) return kExitFailure;
    CloseArchive();
  }
  const SearchOutcome outcome = SearchArchive(run.Archive(), keywords, hooks);
  switch (outcome.end) {
    case SearchEnd::NoKeyword:
      return kExitUsage;
    case SearchEnd::Finished:
      if (outcome.skipped > 0)
        Ui().Message(MessageKind::Warning,
                     std::to_string(outcome.skipped) + " 日分の日記を読めませんでした。",
                     Buttons::Ok);
      // As grep: 1 when nothing was found, or not every day could be searched.
      return outcome.hits > 0 && outcome.skipped == 0 ? run.Exit(true) : kExitFailure;
    case SearchEnd::Failed:
    case SearchEnd::Stopped:
      break;
  }
  return kExitFailure;
}

}  // namespace vel::cli
