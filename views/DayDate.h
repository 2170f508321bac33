#pragma once
// The calendar's QDate and the day names' dates meet here, so windows name days the one way.
#include <QDate>
#include <QString>
#include <string>

#include "day/DayName.h"

namespace vel {

inline DayDate ToDayDate(const QDate& date) {
  return DayDate{std::chrono::year(date.year()), std::chrono::month(unsigned(date.month())),
                 std::chrono::day(unsigned(date.day()))};
}

inline QDate ToQDate(DayDate date) {
  return QDate(int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())));
}

inline std::string DayFileName(const QDate& date) { return DayFileName(ToDayDate(date)); }
inline std::string ShortDate(const QDate& date) { return ShortDate(ToDayDate(date)); }

// An invalid QDate when the text is no yyyy/m/d date.
inline QDate DateOfShortDate(const QString& text) {
  const auto date = DateOfShortDate(std::string_view(text.toStdString()));
  return date ? ToQDate(*date) : QDate();
}

}  // namespace vel
