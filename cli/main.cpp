// vel-cli: VEL's day files and diary archives from the command line, for scripts and tests.
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/ProcessPrivacy.h"

namespace {

using namespace vel::cli;

const Command kCommands[] = {
    {"day", kDayUsage, DayCommand},
    {"list", kListUsage, ListCommand},
    {"show", kShowUsage, ShowCommand},
    {"put", kPutUsage, PutCommand},
    {"delete", kDeleteUsage, DeleteCommand},
    {"repair", kRepairUsage, RepairCommand},
    {"search", kSearchUsage, SearchCommand},
    {"export", kExportUsage, ExportCommand},
    {"history", kHistoryUsage, HistoryCommand},
    {"restore", kRestoreUsage, RestoreCommand},
};

void PrintUsage() {
  std::fputs("usage:\n", stderr);
  for (const Command& command : kCommands) {
    std::string usage = command.usage;
    for (std::size_t start = 0; start < usage.size();) {
      std::size_t end = usage.find('\n', start);
      if (end == std::string::npos) end = usage.size();
      std::fprintf(stderr, "  vel-cli %s\n", usage.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
}

int Fail(int code, const char* message) {
  std::fprintf(stderr, "vel-cli: %s\n", message);
  if (code == kExitUsage) PrintUsage();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  vel::KeepMemoryPrivate();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Fail(kExitUsage, "no command given");
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    try {
      return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const UsageError& e) {
      return Fail(kExitUsage, e.what());
    } catch (const std::exception& e) {
      return Fail(kExitFailure, e.what());
    } catch (...) {
      return Fail(kExitFailure, "unexpected error");
    }
  }
  return Fail(kExitUsage, ("unknown command: " + args[0]).c_str());
}
