// vel-cli search: the search window's keyword search, with the result lines on stdout and the
// messages on stderr.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveControl.h"
#include "cli/Commands.h"
#include "platform/Cp932.h"
#include "platform/TerminalDialogs.h"
#include "search/KeywordMatch.h"

namespace vel::cli {

const char* const kSearchUsage = "search ARCHIVE KEYWORD [KEYWORD [KEYWORD]] [--password-fd N]";

namespace {

constexpr std::size_t kMaxKeywords = 3;

int PasswordFdOf(std::vector<std::string>& args) {
  try {
    return TakePasswordFd(args);
  } catch (const Error& e) {
    throw UsageError(std::string(e.what()) + "\n" + kSearchUsage);
  }
}

std::vector<std::string> KeywordsOf(const std::vector<std::string>& words) {
  std::vector<std::string> keywords;
  for (const std::string& word : words) {
    auto bytes = cp932::FromUtf8(word);
    if (!bytes) throw UsageError("keyword '" + word + "' holds a character CP932 cannot hold");
    keywords.push_back(*bytes);
  }
  return keywords;
}

}  // namespace

int SearchCommand(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  const int passwordFd = PasswordFdOf(args);
  if (args.size() < 2 || args.size() > 1 + kMaxKeywords) throw UsageError(kSearchUsage);
  for (const std::string& word : args) {
    if (word.starts_with("--")) throw UsageError(kSearchUsage);
  }
  const std::string archive = std::filesystem::absolute(args[0]).lexically_normal().string();
  const std::vector<std::string> keywords =
      KeywordsOf(std::vector<std::string>(args.begin() + 1, args.end()));

  TerminalDialogs dialogs(passwordFd);
  Dialogs* previous = SetUi(&dialogs);
  // Extraction goes to memory; the working folder only completes the command text.
  const std::string workDir = std::filesystem::path(archive).parent_path().string();
  SetArchiveContext({[workDir] { return workDir; }, [] { return false; }});
  struct Restore {
    Dialogs* previous;
    ~Restore() {
      SetArchiveContext({});
      SetUi(previous);
    }
  } restore{previous};

  SearchHooks hooks;
  hooks.Hit = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  const SearchOutcome outcome = SearchArchive(archive, keywords, hooks);
  switch (outcome.end) {
    case SearchEnd::NoKeyword:
      return kExitUsage;
    case SearchEnd::Finished:
      return dialogs.ErrorShown() ? kExitFailure : kExitOk;
    case SearchEnd::Failed:
    case SearchEnd::Stopped:
      break;
  }
  return kExitFailure;
}

}  // namespace vel::cli
