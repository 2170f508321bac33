#pragma once
// A day record as one JSON object, for vel-cli: each entry present under its day-file name,
// strings as UTF-8 text (CR LF kept) or {"hex": ...} when their bytes would not come back
// the same, "Photo.Data" as {"base64": ...} of its BMP file, "img" as
// {"kind": K, "size": N, "base64": ...}. DayFromJson(DayToJson(book)) rebuilds the record
// byte for byte.
#include <functional>
#include <string>
#include <string_view>

#include "day/DiaryClassUnit.h"

namespace vel::cli {

// hex: every string entry in the hex form.
std::string DayToJson(const TDayBook& book, bool hex = false);
// The same text handed to write in pieces, so that a large picture's base64 is never held
// whole.
void WriteDayJson(const TDayBook& book, const std::function<void(std::string_view)>& write,
                  bool hex = false);
// Fills a cleared record; throws vel::Error naming the entry that does not fit.
void DayFromJson(std::string_view json, TDayBook& book);

}  // namespace vel::cli
