/*
 * Turns calendar dates into their stamp, file name and slashed forms and back again. Parsing cuts
 * the text into digit runs with Number, and MakeDate joins them only when all three are numbers
 * that name a real day; a failure at either step comes back as nullopt. Formatting goes through
 * one helper that does not check the date it is given.
 */
#include "day/DayName.h"

#include <cstdio>
#include <ctime>

#include "platform/AsciiText.h"

namespace vel {
namespace {

constexpr std::size_t kStampLength = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the digits text[from, from + count); nullopt when any is not a digit.
std::optional<unsigned> Number(std::string_view text, std::size_t from, std::size_t count) {
  // An empty run is refused here, so "2024//5" gives no month rather than month 0.
  if (count == 0 || from + count > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    value = value * 10 + unsigned(text[i] - '0');
  }
  return value;
}

std::optional<DayDate> MakeDate(std::optional<unsigned> y, std::optional<unsigned> m,
                                std::optional<unsigned> d) {
  if (!y || !m || !d) return std::nullopt;
  const DayDate date{std::chrono::year(int(*y)), std::chrono::month(*m), std::chrono::day(*d)};
  // ok() knows month lengths and leap years: 20240229 passes, 20230229 does not.
  return date.ok() ? std::optional(date) : std::nullopt;
}

// The pattern must take one int and then two unsigned values, in the order year, month, day.
std::string Format(DayDate date, const char* pattern) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, int(date.year()), unsigned(date.month()),
                unsigned(date.day()));
  return text;
}

}  // namespace

std::string DayStamp(DayDate date) { return Format(date, "%04d%02u%02u"); }

std::string DayFileName(DayDate date) { return DayStamp(date) + std::string(kDayFileExtension); }

std::string ShortDate(DayDate date) { return Format(date, "%04d/%02u/%02u"); }

std::optional<DayDate> DateOfStamp(std::string_view stamp) {
  if (stamp.size() != kStampLength) return std::nullopt;
  return MakeDate(Number(stamp, 0, 4), Number(stamp, 4, 2), Number(stamp, 6, 2));
}

std::optional<DayDate> DateOfDayFileName(std::string_view name) {
  // The length is compared first, so substr never starts past the end of a short name.
  if (name.size() != kStampLength + kDayFileExtension.size() ||
      !ascii::SameFolded(name.substr(kStampLength), kDayFileExtension))
    return std::nullopt;
  return DateOfStamp(name.substr(0, kStampLength));
}

std::string ShortDateOfStamp(std::string_view stamp) {
  const auto date = DateOfStamp(stamp);
  return date ? ShortDate(*date) : std::string(stamp);
}

DayDate LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024.
  return DayDate{std::chrono::year(local.tm_year + 1900),
                 std::chrono::month(unsigned(local.tm_mon + 1)),
                 std::chrono::day(unsigned(local.tm_mday))};
}

std::optional<DayDate> DateOfShortDate(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  const std::size_t first = text.find('/');
  const std::size_t second = first == std::string_view::npos ? first : text.find('/', first + 1);
  if (first != 4 || second == std::string_view::npos) return std::nullopt;
  // For "2024/3/15" the slashes are at 4 and 6, giving 1 month digit and 2 day digits. A third
  // slash would fall among the day digits, where Number refuses it.
  const std::size_t monthDigits = second - first - 1, dayDigits = text.size() - second - 1;
  if (monthDigits > 2 || dayDigits > 2) return std::nullopt;
  return MakeDate(Number(text, 0, 4), Number(text, first + 1, monthDigits),
                  Number(text, second + 1, dayDigits));
}

}  // namespace vel
