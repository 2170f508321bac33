#pragma once
// Dates and the names that carry them: the day file yyyymmdd.DAY, its stamp yyyymmdd and the
// short date yyyy/mm/dd the lists show. Every conversion between them goes through here.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

using DayDate = std::chrono::year_month_day;

inline constexpr std::string_view kDayFileExtension = ".DAY";

// yyyymmdd
std::string DayStamp(DayDate date);
// yyyymmdd.DAY
std::string DayFileName(DayDate date);
// yyyy/mm/dd
std::string ShortDate(DayDate date);

// A real calendar date from exactly eight digits.
std::optional<DayDate> DateOfStamp(std::string_view stamp);
// yyyy/mm/dd of a stamp; the stamp as it is when it names no date.
std::string ShortDateOfStamp(std::string_view stamp);
// The date a day file or member is named for: yyyymmdd.DAY, the extension in any case.
std::optional<DayDate> DateOfDayFileName(std::string_view name);
inline bool IsDayFileName(std::string_view name) { return DateOfDayFileName(name).has_value(); }
// Today in the local time zone.
DayDate LocalToday();
// yyyy/m/d with one or two digits for month and day, blanks around it ignored.
std::optional<DayDate> DateOfShortDate(std::string_view text);

}  // namespace vel
