// vel-cli search: the search window's keyword search, with the result lines on stdout and the
// messages on stderr.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/ArchiveReadGuard.h"
#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "platform/Cp932.h"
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
  const ArchiveReadGuard guard(run.Archive());
  const SearchOutcome outcome = SearchArchive(run.Archive(), keywords, hooks);
  switch (outcome.end) {
    case SearchEnd::NoKeyword:
      return kExitUsage;
    case SearchEnd::Finished:
      return run.Exit(true);
    case SearchEnd::Failed:
    case SearchEnd::Stopped:
      break;
  }
  return kExitFailure;
}

}  // namespace vel::cli
