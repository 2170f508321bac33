// vel-cli: VEL's day files and diary archives from the command line, for scripts and tests.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "archive/VersionText.h"
#include "cli/CliDialogs.h"
#include "cli/Commands.h"
#include "platform/ProcessPrivacy.h"

namespace {

using namespace vel::cli;

// One row gives a command its dispatch and its help: Find looks names up here, and Help lists the
// rows in this order. A name must appear once, since Find stops at the first match.
const Command kCommands[] = {
    {"day", kDayUsage, "日記ファイル (yyyymmdd.DAY) を JSON で表示し、JSON から書きます。",
     DayCommand},
    {"list", kListUsage, "日記書庫にある日付を一行にひとつ表示します。", ListCommand},
    {"show", kShowUsage, "日記書庫の一日を JSON で表示します。", ShowCommand},
    {"put", kPutUsage,
     "日記ファイルを日記書庫に加えます。同じ日があれば置き換えます。--encrypt がなければ、"
     "書庫の日がすでに使っている暗号で書きます。",
     PutCommand},
    {"delete", kDeleteUsage, "日記書庫から一日を削除します。", DeleteCommand},
    {"repair", kRepairUsage, "壊れた日記書庫を修復します。", RepairCommand},
    {"search", kSearchUsage,
     "キーワード (三つまで) をすべて含む日の日付を表示します。"
     "見つからないときは、grep と同じく終了コード 1 で終わります。",
     SearchCommand},
    {"on-this-day", kOnThisDayUsage,
     "前の年の同じ月日の日を、新しい年から JSON で一行にひとつ表示します (日付、曜日、天気、気温、"
     "日記の一行目)。日付がなければ今日です。",
     OnThisDayCommand},
    {"stats", kStatsUsage,
     "一日に一行、日付、気温の数、天気の分類、日記の文字数、予定を書いた時間の数、写真の有無を "
     "CSV か JSON で表示します。",
     StatsCommand},
    {"export", kExportUsage, "日記を読むための文書 (HTML、Markdown、テキスト) に書き出します。",
     ExportCommand},
    {"history", kHistoryUsage,
     "日記書庫の一日の以前の版を、新しいものから JSON で一行にひとつ表示します。", HistoryCommand},
    {"restore", kRestoreUsage,
     "一日を以前の版に戻します。--as-of では、その日付の始めの日記を新しい書庫に書き出します。",
     RestoreCommand},
    {"merge", kMergeUsage,
     "別のコピーの日記を日ごとに取り込みます。違う日は新しいほうを残し、もう一方を履歴に入れます。"
     "--dry-run では予定を JSON で表示するだけです。",
     MergeCommand},
};

constexpr const char* kCommonOptions =
    "  --password-fd N  パスワードを端末で尋ねず、ファイル記述子 N から一行ずつ読みます。\n"
    "  -v, --verbose    圧縮ライブラリの経過も表示します。\n"
    "  -h, --help       この使い方を表示します。help COMMAND はそのコマンドだけを表示します。\n"
    "  --version        vel-cli と ZIP ライブラリの版を表示します。\n";

constexpr const char* kExitStatus =
    "終了コード: 0 成功、1 コマンドが報告した失敗、2 コマンド行の誤り。\n";

// The match is exact, and an unknown name gives nullptr. The result points into the static table,
// so it stays valid for the whole run.
const Command* Find(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The usage lines of one command, each form after "vel-cli "; a line that continues the form
// above it (it starts with a blank) goes under that form's arguments.
std::string UsageLines(const Command& command, std::string_view indent,
                       std::string_view continuation) {
  std::string out;
  std::string_view usage = command.usage;
  for (;;) {
    const std::size_t end = usage.find('\n');
    // On the last line end is npos, and substr then takes all that is left.
    std::string_view line = usage.substr(0, end);
    if (line.starts_with(' ')) {
      // The blanks stand in for the program name and the space after it, so the text lines up with
      // the arguments above. The restore usage has two lines that do not start with a blank, so
      // each is printed as a form of its own.
      out.append(continuation).append(std::strlen(kProgramName) + 1, ' ');
      // A line of blanks alone makes find_first_not_of return npos; min limits that to the line's
      // length, as remove_prefix must not go past the end.
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    } else {
      out.append(indent).append(kProgramName).append(" ");
    }
    out.append(line).push_back('\n');
    // This must come before the step below: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last line forever.
    if (end == std::string_view::npos) break;
    usage.remove_prefix(end + 1);
  }
  return out;
}

std::string CommandHelp(const Command& command) {
  return "使い方:\n" + UsageLines(command, "  ", "  ") + "\n" + command.summary + "\n";
}

std::string Help() {
  std::string out = "使い方: vel-cli COMMAND [ARG...] [OPTION...]\n\n";
  for (const Command& command : kCommands) {
    out += UsageLines(command, "  ", "  ");
    out += "      ";
    out += command.summary;
    out += "\n";
  }
  out += "\n共通のオプション:\n";
  out += kCommonOptions;
  out += "\n";
  out += kExitStatus;
  out += "詳しくは man vel-cli を見てください。\n";
  return out;
}

std::string Version() {
  return std::string(kProgramName) + " " + VEL_VERSION + "\n" + vel::ZipLibraryVersions();
}

int PrintHelp(const std::string& text) {
  // A failed write may throw; the handler in RunCommandLine turns that into a message and
  // kExitFailure.
  WriteOutput(text);
  return kExitOk;
}

// A command line that does not fit: the reason, and where to read the usage.
int UsageFailure(const std::string& reason, const Command* command) {
  PrintMessage(vel::MessageKind::Error, reason);
  if (command) {
    // The label takes eight columns on a terminal, three wide characters plus a colon and a space,
    // so later lines are indented by eight blanks.
    PrintLines(UsageLines(*command, "使い方: ", "        "));
  } else {
    PrintLines("使い方は vel-cli --help で表示します。");
  }
  return kExitUsage;
}

// Turns whatever a command throws into a message and an exit code. Handlers are tried in order, so
// UsageError stands first: it gets the command's usage lines and kExitUsage, and other failures
// get kExitFailure.
int Run(const Command& command, std::vector<std::string> args) {
  try {
    return command.run(args);
  } catch (const UsageError& e) {
    return UsageFailure(e.what(), &command);
  } catch (const std::exception& e) {
    PrintMessage(vel::MessageKind::Error, e.what());
  } catch (...) {
    PrintMessage(vel::MessageKind::Error, "予期しないエラーが発生しました。");
  }
  return kExitFailure;
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

int RunCommandLine(int argc, char** argv) {
  vel::KeepMemoryPrivate();
  // The system's reasons (strerror) in the user's language; nothing else follows the locale.
  std::setlocale(LC_MESSAGES, "");
  // The program's own name is left out, so args[0] is the command word.
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.empty()) return UsageFailure("コマンドがありません。", nullptr);
    const std::string& first = args[0];
    if (IsHelp(first)) return PrintHelp(Help());
    if (first == "--version") return PrintHelp(Version());
    if (first == "help") {
      // A bare help prints the same text as --help; with one more word it describes that command
      // alone.
      if (args.size() == 1) return PrintHelp(Help());
      const Command* command = Find(args[1]);
      if (!command || args.size() > 2)
        return UsageFailure("不明なコマンドです: " + args[1], nullptr);
      return PrintHelp(CommandHelp(*command));
    }
    const Command* command = Find(first);
    if (!command) return UsageFailure("不明なコマンドです: " + first, nullptr);
    // first is a reference into args, so after this erase it no longer names the command. Messages
    // that use it have to come earlier.
    args.erase(args.begin());
    // A help word anywhere among the arguments wins and the command is not run, so delete ARCHIVE
    // --help deletes nothing.
    for (const std::string& word : args) {
      if (IsHelp(word)) return PrintHelp(CommandHelp(*command));
    }
    return Run(*command, std::move(args));
  } catch (const std::exception& e) {  // the help could not be written
    PrintMessage(vel::MessageKind::Error, e.what());
    return kExitFailure;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int code = RunCommandLine(argc, argv);
  // Output is written and flushed by now; the process ends without taking its caches apart,
  // which for a big diary's directory costs more than the command itself.
  std::fflush(nullptr);
  // _Exit runs no static destructors and no atexit handlers. Cleanup that matters has to happen
  // inside RunCommandLine, whose locals are already destroyed here.
  std::_Exit(code);
}
