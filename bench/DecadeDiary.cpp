/*
 * Generates the day files from one seeded random generator, which is passed from day to day for
 * both text and pictures. The days therefore depend on the order of the draws: another picture
 * interval or size also changes the text of the days after the first picture.
 */
#include "DecadeDiary.h"

#include <chrono>
#include <cstdint>
#include <iterator>
#include <random>

#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"

namespace vel::bench {
namespace {

constexpr std::size_t kDiaryBytes = 1500;

std::string DayName(int index) {
  // Index 0 is 2011/01/01 and 365 is 2012/01/01, as 2011 has no leap day.
  const std::chrono::sys_days first = std::chrono::year{2011} / 1 / 1;
  const std::chrono::year_month_day date{first + std::chrono::days{index}};
  return DayFileName(date);
}

// About 1.5 KB of Japanese prose in CP932, different for every day.
std::string DiaryText(std::mt19937& random) {
  static const char* const kPhrases[] = {"今日は晴れ。",           "朝から雨が降っていた。",
                                         "会議が長引いた。",       "夕方、駅前の本屋に寄った。",
                                         "夜は家族と食事をした。", "散歩の途中で桜が咲いていた。",
                                         "明日の予定を確認する。", "新しい仕事の準備を始めた。"};
  std::string utf8;
  // Counts CP932 bytes, not UTF-8 ones, and stops at the first phrase that reaches the limit, so a
  // text may run slightly over.
  while (cp932::ByteLength(utf8) < kDiaryBytes) {
    utf8 += kPhrases[random() % std::size(kPhrases)];
    if (random() % 4 == 0) utf8 += "\r\n";
  }
  return *cp932::FromUtf8(utf8);
}

// A JPEG signature followed by random bytes: incompressible, as photographs are.
std::string Picture(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  bytes[0] = '\xFF';
  bytes[1] = '\xD8';
  for (std::size_t i = 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

}  // namespace

std::vector<std::string> WriteDecadeDays(const std::filesystem::path& folder, int days,
                                         int pictureEvery, std::size_t pictureBytes) {
  std::filesystem::create_directories(folder);
  // The standard fixes mt19937's output for a given seed, so runs stay comparable.
  std::mt19937 random(20110101);
  std::vector<std::string> names;
  for (int i = 0; i < days; ++i) {
    TDayBook book;
    book.Weather = *cp932::FromUtf8("晴れ");
    book.Temperature = "18";
    book.Schedule3 = *cp932::FromUtf8("打ち合わせ");
    book.Diary = DiaryText(random);
    // Day 0 has a picture whatever the interval, which must not be zero.
    if (i % pictureEvery == 0) {
      const std::string picture = Picture(random, pictureBytes);
      book.SetImage(picture.data(), static_cast<std::int32_t>(picture.size()), kImageJpeg);
    }
    names.push_back(DayName(i));
    SaveDayFile(folder / names.back(), book);
  }
  return names;
}

}  // namespace vel::bench
