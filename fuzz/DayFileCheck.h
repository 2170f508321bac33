#pragma once
// What the fuzzer and the corpus replay demand of any input: the reader either refuses it
// with DayFileError or reads a record that writes bytes which read back to the same record;
// read as it arrives, in pieces, it gives the same record or the same error. Any other
// exception or a crash is a fault.
#include <algorithm>
#include <string>
#include <string_view>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"

namespace vel::fuzz {

// The record's bytes, or the error; with a picture given, the record takes it unless it
// holds one of its own (as the export does).
inline std::string ReadOutcome(std::string_view bytes, const std::string* picture = nullptr,
                               std::int32_t kind = 0) {
  TDayBook book;
  try {
    ReadDayFile(bytes, book);
  } catch (const DayFileError& e) {
    return std::string("error: ") + e.what();
  }
  if (picture && !book.ImageData())
    book.SetImage(picture->data(), std::int32_t(picture->size()), kind);
  return WriteDayFile(book);
}

struct KeptPicture : DayFileFeed::PictureSink {
  std::string bytes;
  std::int32_t kind = 0;
  bool Begin(std::int32_t, std::int32_t k) override {
    bytes.clear();
    kind = k;
    return true;
  }
  void Bytes(std::string_view b) override { bytes.append(b); }
};

// Feeds input in pieces of this size until the feed wants no more.
inline void FeedPieces(DayFileFeed& feed, std::string_view input, std::size_t piece,
                       std::uint64_t size) {
  feed.Restart(size);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    if (!feed.Take(input.substr(at, std::min(piece, input.size() - at)))) return;
  }
}

// Fed in pieces of any size, after a pass that was given up half-way, the input reads as it
// does whole, the picture apart; fed for its texts alone, with or without its size known, it
// gives the same texts.
inline bool CheckFeed(std::string_view input, const std::string& whole) {
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
    KeptPicture picture;
    DayFileFeed feed(&picture);
    FeedPieces(feed, input.substr(0, input.size() / 2), piece, input.size());
    FeedPieces(feed, input, piece, input.size());
    const std::string got = feed.PicturePassed()
                                ? ReadOutcome(feed.DayFile(), &picture.bytes, picture.kind)
                                : ReadOutcome(feed.DayFile());
    if (got != whole) return false;
    if (whole.starts_with("error: ")) continue;
    TDayBook all;
    ReadDayFile(input, all);
    for (std::uint64_t size : {std::uint64_t(input.size()), DayFileFeed::kUnknownSize}) {
      DayFileFeed texts;
      FeedPieces(texts, input, piece, size);
      TDayBook read;
      try {
        ReadDayFile(texts.DayFile(), read);
      } catch (const DayFileError&) {
        return false;
      }
      for (const auto& entry : kDayStringEntries)
        if (read.*entry.field != all.*entry.field) return false;
    }
  }
  return true;
}

// Returns false when the round trip differs; true when the input was read or refused.
inline bool CheckDayFile(std::string_view input) {
  const std::string whole = ReadOutcome(input);
  if (!CheckFeed(input, whole)) return false;
  if (whole.starts_with("error: ")) return true;
  TDayBook book;
  ReadDayFile(input, book);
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
