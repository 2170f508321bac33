/*
 * Holds a day's texts and its single picture block, whose pointer, size and kind are replaced
 * together. ResizeImage hands out a new block for the caller to fill, while SetImage copies bytes
 * that already exist. PackPhoto moves a legacy bitmap into that same block, replacing the picture
 * there.
 */
#include "day/DiaryClassUnit.h"

#include <cstring>
#include <stdexcept>

namespace vel {

TDayBook::TDayBook() { Clear(); }

std::string& TDayBook::Schedule(int row) {
  return const_cast<std::string&>(static_cast<const TDayBook&>(*this).Schedule(row));
}

const std::string& TDayBook::Schedule(int row) const {
  switch (row) {
    case 1:
      return Schedule1;
    case 2:
      return Schedule2;
    case 3:
      return Schedule3;
    case 4:
      return Schedule4;
    case 5:
      return Schedule5;
    case 6:
      return Schedule6;
    case 7:
      return Schedule7;
    case 8:
      return Schedule8;
    case 9:
      return Schedule9;
    case 10:
      return Schedule10;
    case 11:
      return Schedule11;
  }
  throw std::out_of_range("schedule row " + std::to_string(row));
}

void TDayBook::Clear() {
  // Schedule throws for a row outside 1 to 11, so kScheduleRows must not exceed 11.
  for (int row = 1; row <= kScheduleRows; ++row) Schedule(row).clear();
  ScheduleMemo.clear();
  Weather.clear();
  Temperature.clear();
  Diary.clear();
  ResizeImage(0, kImageNone);
  FPhoto.Clear();
}

unsigned char* TDayBook::ResizeImage(std::int32_t Size, std::int32_t Kind) {
  imageData_.reset();  // the old block goes first, so a large picture is never held twice
  imageSize_ = Size;
  imageKind_ = Kind;
  // Without a block, the size and kind still stay as given.
  if (Size <= 0) return nullptr;
  // The new bytes are uninitialised until the caller writes all of them.
  imageData_.reset(new unsigned char[static_cast<std::size_t>(Size)]);
  return imageData_.get();
}

void TDayBook::SetImage(const void* Data, std::int32_t Size, std::int32_t Kind) {
  if (Size <= 0) {
    ResizeImage(Size, Kind);
    return;
  }
  // Copy before freeing the old block: Data may point into it.
  std::unique_ptr<unsigned char[]> block(new unsigned char[static_cast<std::size_t>(Size)]);
  std::memcpy(block.get(), Data, static_cast<std::size_t>(Size));
  imageData_ = std::move(block);
  imageSize_ = Size;
  imageKind_ = Kind;
}

void TDayBook::SetPhoto(const TBitmap& Bitmap) {
  // An empty bitmap leaves the current picture alone instead of clearing it.
  if (Bitmap.Empty()) return;
  const std::string& file = Bitmap.BmpFile();
  SetImage(file.data(), static_cast<std::int32_t>(file.size()), kImageBmp);
}

void TDayBook::PackPhoto() {
  if (FPhoto.Empty()) return;
  SetPhoto(FPhoto);
  // Emptied only after the copy succeeds, so a failed allocation leaves the photo in its slot.
  FPhoto.Clear();
}

}  // namespace vel
