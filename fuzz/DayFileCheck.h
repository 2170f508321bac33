#pragma once
// What the fuzzer and the corpus replay demand of any input: the reader either refuses it
// with DayFileError or reads a record that writes bytes which read back to the same record.
// Any other exception or a crash is a fault.
#include <string>
#include <string_view>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"

namespace vel::fuzz {

// Returns false when the round trip differs; true when the input was read or refused.
inline bool CheckDayFile(std::string_view input) {
  TDayBook book;
  try {
    ReadDayFile(input, book);
  } catch (const DayFileError&) {
    return true;
  }
  const std::string once = WriteDayFile(book);
  TDayBook again;
  ReadDayFile(once, again);
  if (WriteDayFile(again) != once) return false;
  // Showing the day packs a legacy photo; the result must still read back.
  book.PackPhoto();
  TDayBook packed;
  ReadDayFile(WriteDayFile(book), packed);
  return packed.GetPhoto().Empty();
}

}  // namespace vel::fuzz
