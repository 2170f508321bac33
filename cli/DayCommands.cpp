// vel-cli day: a day file as JSON and back.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/CliDialogs.h"
#include "cli/Commands.h"
#include "cli/DayJson.h"
#include "day/DayFile.h"
#include "platform/Dialogs.h"

namespace vel::cli {

const char* const kDayUsage =
    "day dump [--hex] FILE.DAY|-\n"
    "day write JSON|- OUT.DAY";

namespace {

// Options may stand before or after the file. A lone "-" is one character long and so passes as an
// operand, meaning standard input.
int Dump(const std::vector<std::string>& args) {
  bool hex = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--hex")
      hex = true;
    else if (arg.size() > 1 && arg[0] == '-')
      throw UsageError(usage_text::kUnknownOption + arg);
    else
      files.push_back(arg);
  }
  if (files.size() != 1) throw UsageError(usage_text::kOperandCount);
  TDayBook book;
  if (files[0] == "-")
    ReadDayFile(ReadInput(files[0]), book);  // standard input, as day write takes its JSON
  else
    LoadDayFile(files[0], book);
  // Reached only once the day has been read whole, so a file that cannot be read leaves standard
  // output empty.
  WriteOutput(DayToJson(book, hex));
  return kExitOk;
}

int Write(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError(usage_text::kOperandCount);
  TDayBook book;
  DayFromJson(ReadInput(args[0]), book);
  // The JSON is read and converted first; if that throws, the output file has not been touched.
  SaveDayFile(args[1], book);
  return kExitOk;
}

}  // namespace

int DayCommand(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("day の後に dump か write を指定してください。");
  // Only the words after the subcommand are passed on, so Dump and Write count their operands from
  // 0.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "dump") return Dump(rest);
  if (args[0] == "write") return Write(rest);
  throw UsageError("不明な day コマンドです: " + args[0]);
}

std::string ReadInput(const std::string& path) {
  if (path == "-") {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw Error("標準入力を読み込めません。");
    return text;
  }
  // A stream need not set errno when it fails to open. Clearing it keeps an older error from being
  // reported as the reason, and EIO stands in when none was set.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(WithPathAndReason("ファイルを開けません。", path, errno ? errno : EIO));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw Error(WithPathAndReason("ファイルを読み込めません。", path, errno ? errno : EIO));
  return text;
}

void WriteOutput(std::string_view text) {
  // stdio may hold the bytes in its buffer, so a full disk can show up only at the flush; both
  // results have to be checked.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    throw Error("標準出力に書き込めません。");
  }
}

}  // namespace vel::cli
