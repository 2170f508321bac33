#pragma once
// What the looking-back views take from a day: the temperature as a number, the weather as one
// of five classes, how much was written and whether a picture is kept. No widgets, no archive.
#include <optional>
#include <string>
#include <string_view>

#include "day/DayName.h"

namespace vel {

class TDayBook;

enum class WeatherClass { None, Sunny, Cloudy, Rain, Snow, Other };
inline constexpr WeatherClass kWeatherClasses[] = {WeatherClass::Sunny, WeatherClass::Cloudy,
                                                   WeatherClass::Rain, WeatherClass::Snow,
                                                   WeatherClass::Other};

// "晴れ", "くもり", "雨", "雪", "その他"; "" for a blank weather text.
const char* WeatherClassName(WeatherClass weather);

// The first number in a temperature text (UTF-8): half- or full-width digits, a minus sign
// (-, －, −) right before them, a decimal point (. or ．) between digits. "１８度" → 18,
// "-2.5℃" → -2.5, "18/25" → 18; none when the text holds no digit.
std::optional<double> TemperatureOf(std::string_view text);

// The class of the first of 晴, 曇/くもり, 雨, 雪 in a weather text (UTF-8); Other when it holds
// none of them, None when it is blank.
WeatherClass WeatherClassOf(std::string_view text);

struct DayFacts {
  DayDate date;
  std::string weather;      // UTF-8, as written
  std::string temperature;  // UTF-8, as written
  std::optional<double> degrees;
  WeatherClass weatherClass = WeatherClass::None;
  int textLength = 0;   // characters of the diary text, line ends not counted
  int filledHours = 0;  // timetable rows that hold more than blanks
  bool picture = false;
  std::string firstLine;  // the diary's first line, UTF-8
};

DayFacts FactsOf(DayDate date, const TDayBook& book, bool picture);

// The weekday of a date as the calendar shows it: "日" … "土".
const char* WeekdayName(DayDate date);

}  // namespace vel
