#pragma once
// A small diary with known days, packed by Debian's zip (an independent writer): three
// 18 Decembers, a June day and, as 20211218.DAY, a member that is no day file.
#include <QProcess>
#include <filesystem>
#include <string>

#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "support/TempDir.h"

namespace vel::test {

struct KnownDay {
  const char* stamp;
  const char* weather;
  const char* temperature;
  const char* diary;
  int filledHours;
  bool picture;
};

inline constexpr KnownDay kKnownDays[] = {
    {"20221218", "雨", "-1.5℃", "寒い日", 0, true},
    {"20231218", "晴れ", "１２度", "去年の今日\r\n二行目", 2, false},
    {"20240601", "くもり", "", "", 11, false},
    {"20241218", "雪", "0", "今日", 0, false},
};

// The diary 日記.VEL in folder (encrypted with the traditional cipher when password is given).
inline std::filesystem::path PackKnownDiary(const std::filesystem::path& folder,
                                            const char* password = nullptr) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "days");
  for (const KnownDay& day : kKnownDays) {
    TDayBook book;
    book.Weather = *cp932::FromUtf8(day.weather);
    book.Temperature = *cp932::FromUtf8(day.temperature);
    book.Diary = *cp932::FromUtf8(day.diary);
    for (int row = 1; row <= day.filledHours; ++row) book.Schedule(row) = std::string("x");
    if (day.picture) book.SetImage("\xFF\xD8jpeg", 6, kImageJpeg);
    WriteFile(folder / "days" / (std::string(day.stamp) + ".DAY"), WriteDayFile(book));
  }
  WriteFile(folder / "days" / "20211218.DAY", "this is not a day file");
  const fs::path archive = folder / "日記.VEL";
  QStringList args = {"-q", "-j", QString::fromStdString(archive.string())};
  if (password) args = QStringList{"-P", password} + args;
  for (const auto& entry : fs::directory_iterator(folder / "days"))
    args << QString::fromStdString(entry.path().string());
  QProcess zip;
  zip.start("zip", args);
  if (!zip.waitForFinished() || zip.exitCode() != 0) qFatal("zip failed");
  return archive;
}

}  // namespace vel::test
