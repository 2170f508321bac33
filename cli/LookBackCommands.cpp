// vel-cli's looking-back commands: the shown date in earlier years, and one row per day for
// charts and other tools. Both read the day texts only and never change the diary.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/ArchiveRun.h"
#include "cli/Commands.h"
#include "day/DayName.h"
#include "lookback/DiaryPass.h"

namespace vel::cli {

const char* const kOnThisDayUsage = "on-this-day ARCHIVE [yyyy/mm/dd] [--password-fd N]";
const char* const kStatsUsage = "stats ARCHIVE [--year YYYY] [--format csv|json] [--password-fd N]";

namespace {

// Indent -1 keeps the object on one line, so each line of output is one record. With the replace
// handler, bytes that are not valid UTF-8 come out as U+FFFD, where the default handler would
// throw and lose the whole output.
std::string JsonLine(const nlohmann::ordered_json& line) {
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Each unread day named, then their count; the exit status says some were passed over.
int Finish(ArchiveRun& run, const DiaryPass& pass) {
  for (const UnreadDay& day : pass.unread)
    Ui().Message(MessageKind::Warning, UnreadDayText(day), Buttons::Ok);
  if (pass.unread.empty()) return run.Exit(true);
  Ui().Message(MessageKind::Warning,
               std::to_string(pass.unread.size()) + " 日分の日記を読めずに飛ばしました。",
               Buttons::Ok);
  return kExitFailure;
}

// A temperature as a number for other tools: 18, -2.5.
std::string NumberText(double value) {
  char text[32];
  // %g drops trailing zeros, so 18.0 prints as 18 and -2.5 stays -2.5.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

nlohmann::ordered_json NumberJson(double value) {
  // A whole value becomes an integer, so that JSON shows 18 and not 18.0. The bound keeps the cast
  // within the range of long long, and it also turns away infinity, which equals its own floor.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return static_cast<long long>(value);
  return value;
}

std::string CsvRow(const DayFacts& day) {
  // The order must match the header row in StatsCommand. A day without a temperature number leaves
  // its field empty, so the columns stay aligned.
  return ShortDate(day.date) + "," + (day.degrees ? NumberText(*day.degrees) : "") + "," +
         WeatherClassName(day.weatherClass) + "," + std::to_string(day.textLength) + "," +
         std::to_string(day.filledHours) + "," + (day.picture ? "yes" : "no") + "\n";
}

std::string JsonRow(const DayFacts& day) {
  return JsonLine({{"date", ShortDate(day.date)},
                   {"temperature", day.degrees ? NumberJson(*day.degrees) : nullptr},
                   {"weather", WeatherClassName(day.weatherClass)},
                   {"length", day.textLength},
                   {"hours", day.filledHours},
                   {"picture", day.picture}});
}

int YearOf(const std::string& text) {
  int year = 0;
  for (char c : text) {
    // Testing year before it grows keeps it at 99999 or less, so a long run of digits cannot
    // overflow the int.
    if (c < '0' || c > '9' || year > 9999) throw UsageError("年は数字で書きます: " + text);
    year = year * 10 + (c - '0');
  }
  // Leading zeros pass, so 0987 gives 987, while 0000 is refused here.
  if (text.empty() || year < 1 || year > 9999) throw UsageError("年は 1 から 9999 です: " + text);
  return year;
}

}  // namespace

int OnThisDayCommand(const std::vector<std::string>& args) {
  // The date is optional, so it is checked only when given. The dereference of DateOfShortDate
  // below relies on this check.
  ArchiveRun run(args, {.minOperands = 1, .maxOperands = 2, .checkOperands = [](const auto& ops) {
                          if (ops.size() == 2) CheckDate(ops);
                        }});
  const DayDate shown = run.Operands() == 2 ? *DateOfShortDate(run.Operand(1)) : LocalToday();
  const std::vector<std::string> days = DiaryDays(run.Archive());
  if (run.Exit(true) != kExitOk) return kExitFailure;  // the directory could not be read
  const DiaryPass pass = ReadDiaryPass(run.Archive(), SameDayEarlier(days, shown));
  std::string lines;
  for (const DayFacts& day : pass.days) {
    lines += JsonLine({{"date", ShortDate(day.date)},
                       {"weekday", WeekdayName(day.date)},
                       {"weather", day.weather},
                       {"temperature", day.temperature},
                       {"first_line", day.firstLine}});
  }
  // The days that were read are written before Finish reports the unread ones, so a failing exit
  // status can still come with useful output.
  WriteOutput(lines);
  return Finish(run, pass);
}

int StatsCommand(const std::vector<std::string>& argsIn) {
  // The options are taken out of a copy, so that ArchiveRun then counts only the archive as an
  // operand.
  std::vector<std::string> args = argsIn;
  const std::optional<std::string> year = TakeValue(args, "--year");
  const std::string format = TakeValue(args, "--format").value_or("csv");
  if (format != "csv" && format != "json") throw UsageError("不明な形式です: " + format);
  // The year and format are settled before ArchiveRun is built, so a mistake in either ends the
  // command before the archive is looked at.
  const std::optional<int> onlyYear = year ? std::optional(YearOf(*year)) : std::nullopt;
  ArchiveRun run(args, {.minOperands = 1, .maxOperands = 1});
  std::vector<std::string> days = DiaryDays(run.Archive());
  if (run.Exit(true) != kExitOk) return kExitFailure;
  if (onlyYear) days = DaysOfYear(days, *onlyYear);
  const DiaryPass pass = ReadDiaryPass(run.Archive(), days);
  // CSV has its header even when no day matches; JSON output is then empty.
  std::string out = format == "csv" ? "date,temperature,weather,length,hours,picture\n" : "";
  for (const DayFacts& day : pass.days) out += format == "csv" ? CsvRow(day) : JsonRow(day);
  WriteOutput(out);
  return Finish(run, pass);
}

}  // namespace vel::cli
