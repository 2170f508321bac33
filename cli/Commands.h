#pragma once
// vel-cli's commands. Each command is a function taking the words after its name; main.cpp
// holds the table that maps names to them. A new group of commands declares its function
// here and adds one row to that table.
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the operation failed; the reason is on stderr
inline constexpr int kExitUsage = 2;    // the command line does not fit

// Why a command line does not fit, where more than one command can say it.
namespace usage_text {
inline constexpr const char* kOperandCount = "引数の数が合いません。";
inline constexpr const char* kUnknownOption = "不明なオプションです: ";
}  // namespace usage_text

// A command line that does not fit: main prints the reason and the command's usage, exits
// kExitUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using CommandFunction = int (*)(const std::vector<std::string>& args);

struct Command {
  const char* name;
  const char* usage;    // lines after "vel-cli ", one per form; a line starting with a blank
                        // continues the form above it
  const char* summary;  // one line of help
  CommandFunction run;
};

// day dump [--hex] FILE.DAY | day write JSON OUT.DAY
int DayCommand(const std::vector<std::string>& args);
extern const char* const kDayUsage;

// Diary archives: list, show, put, delete and repair one archive (cli/ArchiveCommands.cpp).
int ListCommand(const std::vector<std::string>& args);
int ShowCommand(const std::vector<std::string>& args);
int PutCommand(const std::vector<std::string>& args);
int DeleteCommand(const std::vector<std::string>& args);
int RepairCommand(const std::vector<std::string>& args);
extern const char* const kListUsage;
extern const char* const kShowUsage;
extern const char* const kPutUsage;
extern const char* const kDeleteUsage;
extern const char* const kRepairUsage;

// A diary written out to read and print (cli/ArchiveCommands.cpp).
int ExportCommand(const std::vector<std::string>& args);
extern const char* const kExportUsage;

// Keyword search over one archive, as the search window runs it (cli/SearchCommand.cpp).
int SearchCommand(const std::vector<std::string>& args);
extern const char* const kSearchUsage;

// A diary's history: a day's kept versions, one put back, the diary as of a date
// (cli/HistoryCommands.cpp).
int HistoryCommand(const std::vector<std::string>& args);
int RestoreCommand(const std::vector<std::string>& args);
extern const char* const kHistoryUsage;
extern const char* const kRestoreUsage;

// Another copy of a diary brought into it day by day (cli/MergeCommand.cpp).
int MergeCommand(const std::vector<std::string>& args);
extern const char* const kMergeUsage;

// Looking back: the date in earlier years, and one row per day (cli/LookBackCommands.cpp).
int OnThisDayCommand(const std::vector<std::string>& args);
int StatsCommand(const std::vector<std::string>& args);
extern const char* const kOnThisDayUsage;
extern const char* const kStatsUsage;

// Reads a whole file ("-" is standard input); writes to standard output. Both throw vel::Error.
std::string ReadInput(const std::string& path);
void WriteOutput(std::string_view text);

}  // namespace vel::cli
