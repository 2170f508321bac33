/*
 * Turns one day record into the plain values the looking-back views use. FactsOf drives it: the
 * record's CP932 texts are converted to UTF-8 first, and the temperature and weather are then
 * parsed from the converted text, while the diary's characters are counted on the CP932 bytes. The
 * parsers work on whole code points or whole UTF-8 marks, so half- and full-width forms are
 * treated alike. Nothing here keeps state between calls.
 */
#include "lookback/DayFacts.h"

#include <algorithm>
#include <string>
#include <utility>

#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"

namespace vel {
namespace {

// The code points of a UTF-8 text; U+FFFD for each byte of a broken sequence.
std::u32string CodePoints(std::string_view text) {
  std::u32string out;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = byte(at);
    // A stray continuation byte such as 0x85 also lands in the 4 case; the 0x1E test below then
    // rejects it.
    const std::size_t length = lead < 0x80          ? 1
                               : (lead >> 5) == 0x6 ? 2
                               : (lead >> 4) == 0xE ? 3
                                                    : 4;
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    // The length test must precede the loop, which reads up to length - 1 bytes past the lead
    // without checking again.
    bool whole = at + length <= text.size() && (length < 4 || (lead >> 3) == 0x1E);
    for (std::size_t i = 1; whole && i < length; ++i) {
      whole = (byte(at + i) & 0xC0) == 0x80;
      code = (code << 6) | (byte(at + i) & 0x3F);
    }
    out.push_back(whole ? code : U'\uFFFD');
    // After a broken sequence only one byte is skipped, so a valid character right behind it is
    // still found.
    at += whole ? length : 1;
  }
  return out;
}

// 0-9 and their full-width forms; -1 for anything else.
int DigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return int(c - U'0');
  if (c >= U'０' && c <= U'９') return int(c - U'０');
  return -1;
}

bool IsMinus(char32_t c) { return c == U'-' || c == U'－' || c == U'−'; }
bool IsDecimalPoint(char32_t c) { return c == U'.' || c == U'．'; }

bool IsBlank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'　' || c == U'\r' || c == U'\n';
}

// True for an empty text as well; a broken byte becomes U+FFFD and so counts as content.
bool IsAllBlank(std::string_view text) {
  const std::u32string chars = CodePoints(text);
  return std::all_of(chars.begin(), chars.end(), IsBlank);
}

// Characters of a CP932 text, its line ends not counted.
int CharacterCount(std::string_view cp932) {
  int count = 0;
  for (std::size_t at = 0; at < cp932.size(); ++count) {
    const unsigned char byte = static_cast<unsigned char>(cp932[at]);
    // Cancels the loop's ++count, so CR LF adds nothing.
    if (byte == '\r' || byte == '\n') --count;
    // A lead byte at the very end has no partner and counts as one character.
    at += cp932::IsLeadByte(byte) && at + 1 < cp932.size() ? 2 : 1;
  }
  return count;
}

std::string FirstLine(std::string_view text) {
  // Cutting the raw bytes is sound because a CP932 trail byte is never CR or LF. Without a line
  // end, npos is clamped to the whole text.
  return std::string(text.substr(0, std::min(text.find_first_of("\r\n"), text.size())));
}

}  // namespace

const char* WeatherClassName(WeatherClass weather) {
  switch (weather) {
    case WeatherClass::Sunny:
      return "晴れ";
    case WeatherClass::Cloudy:
      return "くもり";
    case WeatherClass::Rain:
      return "雨";
    case WeatherClass::Snow:
      return "雪";
    case WeatherClass::Other:
      return "その他";
    case WeatherClass::None:
      break;
  }
  return "";
}

std::optional<double> TemperatureOf(std::string_view text) {
  const std::u32string chars = CodePoints(text);
  // Gives -1 past the end, which is what stops the digit loops below.
  const auto digit = [&](std::size_t i) { return i < chars.size() ? DigitValue(chars[i]) : -1; };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (digit(i) < 0) continue;
    const bool minus = i > 0 && IsMinus(chars[i - 1]);
    double whole = 0;
    for (; digit(i) >= 0; ++i) whole = whole * 10 + digit(i);
    // A point counts only with a digit after it: "18." is 18.
    double fraction = 0, scale = 1;
    if (i < chars.size() && IsDecimalPoint(chars[i]) && digit(i + 1) >= 0) {
      // For "2.25" fraction reaches 25 and scale 100, giving 2 + 0.25.
      for (++i; digit(i) >= 0; ++i, scale *= 10) fraction = fraction * 10 + digit(i);
    }
    const double value = whole + fraction / scale;
    return minus ? -value : value;
  }
  return std::nullopt;
}

WeatherClass WeatherClassOf(std::string_view text) {
  constexpr std::pair<std::string_view, WeatherClass> kMarks[] = {{"晴", WeatherClass::Sunny},
                                                                  {"曇", WeatherClass::Cloudy},
                                                                  {"くもり", WeatherClass::Cloudy},
                                                                  {"雨", WeatherClass::Rain},
                                                                  {"雪", WeatherClass::Snow}};
  WeatherClass found = WeatherClass::Other;
  std::size_t first = std::string_view::npos;
  for (const auto& [mark, weather] : kMarks) {
    const std::size_t at = text.find(mark);  // UTF-8 finds only whole characters
    // The earliest mark wins, whatever the table order: in "雨のち晴れ" 晴 is found at byte 9, then 雨 at
    // 0 replaces it, giving Rain. A missing mark yields npos, the largest value, so it never
    // passes this test.
    if (at < first) {
      first = at;
      found = weather;
    }
  }
  if (first != std::string_view::npos) return found;
  return IsAllBlank(text) ? WeatherClass::None : WeatherClass::Other;
}

DayFacts FactsOf(DayDate date, const TDayBook& book, bool picture) {
  DayFacts facts;
  facts.date = date;
  facts.weather = cp932::ToUtf8Lenient(book.Weather);
  facts.temperature = cp932::ToUtf8Lenient(book.Temperature);
  facts.degrees = TemperatureOf(facts.temperature);
  facts.weatherClass = WeatherClassOf(facts.weather);
  facts.textLength = CharacterCount(book.Diary);
  // Rows are numbered from 1; Schedule throws for 0.
  for (int row = 1; row <= TDayBook::kScheduleRows; ++row)
    facts.filledHours += !IsAllBlank(cp932::ToUtf8Lenient(book.Schedule(row)));
  facts.picture = picture;
  facts.firstLine = cp932::ToUtf8Lenient(FirstLine(book.Diary));
  return facts;
}

const char* WeekdayName(DayDate date) {
  static constexpr const char* kNames[] = {"日", "月", "火", "水", "木", "金", "土"};
  // c_encoding runs from 0 for Sunday to 6 for Saturday, so kNames must start with 日.
  return kNames[std::chrono::weekday(std::chrono::sys_days(date)).c_encoding()];
}

}  // namespace vel
