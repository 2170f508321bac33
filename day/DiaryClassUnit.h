#pragma once
// One calendar day: eleven hourly schedule rows (8:00 to 18:00), the schedule memo, weather,
// temperature, diary text and at most one picture. Strings are CP932 bytes exactly as they
// stand in day files; the picture is the picture file's bytes, never re-encoded.
// The record does no input or output of its own: day/DayFile.h writes and reads it.
#include <cstdint>
#include <memory>
#include <string>

#include "day/Bitmap.h"

namespace vel {

enum ImageKindValue : std::int32_t { kImageNone = 0, kImageBmp = 1, kImageJpeg = 2 };
// The picture's size is a 32-bit count: a picture of 2 GiB or more cannot be held.
inline constexpr std::uint64_t kMaxImageSize = 0x7fffffff;

class TDayBook {
 public:
  static constexpr int kScheduleRows = 11;

  TDayBook();
  TDayBook(const TDayBook&) = delete;  // the picture is not to be copied by accident
  TDayBook& operator=(const TDayBook&) = delete;
  TDayBook(TDayBook&&) noexcept = default;
  TDayBook& operator=(TDayBook&&) noexcept = default;
  ~TDayBook() = default;

  std::string Schedule1, Schedule2, Schedule3, Schedule4, Schedule5, Schedule6, Schedule7,
      Schedule8, Schedule9, Schedule10, Schedule11;
  std::string ScheduleMemo;
  std::string Weather;
  std::string Temperature;
  std::string Diary;  // lines end in CR LF

  // Schedule row 1..11 (row N is hour 7+N); throws std::out_of_range otherwise.
  std::string& Schedule(int row);
  const std::string& Schedule(int row) const;

  // The picture: null exactly when ImageSize() <= 0.
  const unsigned char* ImageData() const { return imageData_.get(); }
  std::int32_t ImageSize() const { return imageSize_; }
  // 1 BMP file bytes, 2 JPEG file bytes, 0 none; meaningful only while ImageData() is set.
  std::int32_t ImageKind() const { return imageKind_; }

  // Empties every string, the picture and the legacy photo.
  void Clear();
  // Makes the picture a copy of Size bytes at Data; a size of 0 or less frees it (the kind
  // is still taken as given).
  void SetImage(const void* Data, std::int32_t Size, std::int32_t Kind);
  // Moves a legacy photo into the picture block as BMP file bytes (kind 1) and empties it;
  // does nothing when there is none.
  void PackPhoto();

  TBitmap& GetPhoto() { return FPhoto; }
  const TBitmap& GetPhoto() const { return FPhoto; }
  // Stores a copy of the bitmap as the picture (kind 1); FPhoto itself is not changed.
  void SetPhoto(const TBitmap& Bitmap);

 private:
  // The day-file reader reads the picture straight into a block of the record's own.
  friend class DayFileReader;
  // Frees the picture, then gives a fresh uninitialised block (none for a size <= 0).
  unsigned char* ResizeImage(std::int32_t Size, std::int32_t Kind);

  TBitmap FPhoto;
  std::unique_ptr<unsigned char[]> imageData_;
  std::int32_t imageSize_ = 0;
  std::int32_t imageKind_ = kImageNone;
};

}  // namespace vel
