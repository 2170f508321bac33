#pragma once
// The day file: one TDayBook as a "TPF0" component stream, named yyyymmdd.DAY. These bytes
// are what every diary archive ever written holds, so the writer's output is fixed to the
// byte and the reader accepts all of it plus the legacy "Photo.Data" entry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "day/DiaryClassUnit.h"
#include "platform/Dialogs.h"

namespace vel {

// A day file that cannot be read; the message is shown to the user as it stands.
class DayFileError : public Error {
 public:
  using Error::Error;
};

// The string entries in the order the writer emits them, with the field each one fills.
struct DayStringEntry {
  const char* name;
  std::string TDayBook::*field;
};
extern const std::array<DayStringEntry, 15> kDayStringEntries;
// The legacy bitmap entry and the picture entry, which the writer emits after the strings.
inline constexpr std::string_view kPhotoEntry = "Photo.Data";
inline constexpr std::string_view kImageEntry = "img";

// A record with no entry writes exactly this many bytes; a day file of this size or less
// holds an empty day.
inline constexpr std::size_t kEmptyDayFileSize = 16;

std::string WriteDayFile(const TDayBook& book);
// Parses into a record the caller has just cleared. Throws DayFileError on malformed bytes;
// what was read before the failing entry stays in the record.
void ReadDayFile(std::string_view bytes, TDayBook& book);

// A day file read as its bytes arrive (a member being extracted), so that a picture is never
// held whole. Every writer, the original program's too, puts the text entries before the
// pictures, so a search can stop where a picture that only the list ends follow begins.
class DayFileFeed {
 public:
  // Where an "img" picture's bytes go as they arrive.
  class PictureSink {
   public:
    virtual ~PictureSink() = default;
    // A picture of size bytes and this kind follows (a later one replaces an earlier one).
    // False: its bytes are passed over.
    virtual bool Begin(std::int32_t size, std::int32_t kind) = 0;
    virtual void Bytes(std::string_view bytes) = 0;
  };

  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

  // Without a sink only the texts are read, and pictures are passed over.
  explicit DayFileFeed(PictureSink* pictures = nullptr) : pictures_(pictures) {}

  // The file is given again from its first byte; its size, where it is known, lets the feed
  // stop at a last picture when there is no sink.
  void Restart(std::uint64_t fileSize = kUnknownSize);
  // The next bytes. False: no more are wanted.
  bool Take(std::string_view bytes);
  // Whether the last "img" picture went to the sink whole.
  bool PicturePassed() const { return passed_; }
  // Whether a picture's head said one follows (an "img" picture, or a legacy photo the feed
  // stopped at), so that a reader of the texts alone knows the day has a picture.
  bool PictureAnnounced() const { return announced_; }
  // The day file as read, for ReadDayFile: the bytes given, less the "img" pictures that went
  // to the sink or were passed over (and, where the feed stopped, less the last picture).
  // Malformed bytes give ReadDayFile's error for the whole file, and bytes that stop short
  // of what the file announces read as a file cut short.
  std::string DayFile() const { return bytes_ + input_; }

 private:
  enum class State {
    Texts,    // entries are checked as they arrive
    Whole,    // a legacy photo or the list's end: the rest is kept as it comes
    Picture,  // an "img" picture's bytes are coming
    Done,     // the texts are read and nothing more is wanted
    Broken    // the bytes are malformed: nothing more is kept
  };
  void Scan();
  bool AtPicture(std::size_t entry, std::size_t& end);
  bool OnlyListEndsAfter(std::uint64_t end) const;
  void StopAt();
  void PassPicture(std::string_view bytes);
  void TakePicture(std::string_view bytes);

  PictureSink* pictures_;
  State state_ = State::Texts;
  std::uint64_t fileSize_ = kUnknownSize;
  std::string bytes_;             // the day file as read
  std::string input_;             // bytes given but not yet taken: the start of an entry
  std::uint64_t inputAt_ = 0;     // where the input begins in the file
  std::size_t headKept_ = 0;      // where the head of the picture that is coming lies in bytes_
  std::int64_t pictureLeft_ = 0;  // bytes of it still to come
  bool passing_ = false;          // the sink takes its bytes
  bool passed_ = false;
  bool announced_ = false;
};

// Puts an "img" picture straight into the record as it arrives, so that it is held once.
// ReadDayFile of the feed's day file into the same record then adds the rest.
class PictureIntoRecord : public DayFileFeed::PictureSink {
 public:
  explicit PictureIntoRecord(TDayBook& book) : book_(book) {}
  bool Begin(std::int32_t size, std::int32_t kind) override;
  void Bytes(std::string_view bytes) override;

 private:
  TDayBook& book_;
  unsigned char* next_ = nullptr;
};

// Whole-file helpers; both throw vel::Error with a message for the user. SaveDayFile writes
// the whole file in one piece and replaces an existing one only once the new one is complete.
void LoadDayFile(const std::filesystem::path& path, TDayBook& book);
void SaveDayFile(const std::filesystem::path& path, const TDayBook& book);

}  // namespace vel
