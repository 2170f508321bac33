#include "day/DayFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/AsciiText.h"
#include "platform/FileWrite.h"

namespace vel {

const std::array<DayStringEntry, 15> kDayStringEntries = {{
    {"Schedule1", &TDayBook::Schedule1},
    {"Schedule2", &TDayBook::Schedule2},
    {"Schedule3", &TDayBook::Schedule3},
    {"Schedule4", &TDayBook::Schedule4},
    {"Schedule5", &TDayBook::Schedule5},
    {"Schedule6", &TDayBook::Schedule6},
    {"Schedule7", &TDayBook::Schedule7},
    {"Schedule8", &TDayBook::Schedule8},
    {"Schedule9", &TDayBook::Schedule9},
    {"Schedule10", &TDayBook::Schedule10},
    {"Schedule11", &TDayBook::Schedule11},
    {"ScheduleMemo", &TDayBook::ScheduleMemo},
    {"Weather", &TDayBook::Weather},
    {"Temperature", &TDayBook::Temperature},
    {"Diary", &TDayBook::Diary},
}};

namespace {

constexpr std::string_view kSignature = "TPF0";
constexpr std::string_view kClassName = "TDayBook";

// Value tags of the component stream.
enum Tag : unsigned char {
  kEndOfList = 0x00,
  kInt8 = 0x02,
  kInt16 = 0x03,
  kInt32 = 0x04,
  kShortString = 0x06,
  kFalse = 0x08,
  kTrue = 0x09,
  kBinary = 0x0A,
  kLongString = 0x0C,
};
constexpr unsigned char kFlagsPrefix = 0xF0;
constexpr unsigned char kFlagChildPos = 0x02;  // an integer follows the prefix
constexpr std::size_t kShortStringMax = 255;

// ---- writing ----

// Counts bytes, so that the file can be built in one exactly sized buffer.
struct Counter {
  std::size_t size = 0;
  void Byte(unsigned char) { ++size; }
  void Bytes(const void*, std::size_t n) { size += n; }
};

struct Appender {
  std::string& out;
  void Byte(unsigned char b) { out.push_back(static_cast<char>(b)); }
  void Bytes(const void* data, std::size_t n) { out.append(static_cast<const char*>(data), n); }
};

template <class Sink>
void Int32LE(Sink& sink, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) sink.Byte(static_cast<unsigned char>(v >> shift));
}

template <class Sink>
void Integer(Sink& sink, std::int32_t value) {
  if (value >= INT8_MIN && value <= INT8_MAX) {
    sink.Byte(kInt8);
    sink.Byte(static_cast<unsigned char>(value));
  } else if (value >= INT16_MIN && value <= INT16_MAX) {
    sink.Byte(kInt16);
    sink.Byte(static_cast<unsigned char>(value));
    sink.Byte(static_cast<unsigned char>(value >> 8));
  } else {
    sink.Byte(kInt32);
    Int32LE(sink, value);
  }
}

template <class Sink>
void Name(Sink& sink, std::string_view name) {
  sink.Byte(static_cast<unsigned char>(name.size()));
  sink.Bytes(name.data(), name.size());
}

template <class Sink>
void String(Sink& sink, const std::string& text) {
  if (text.size() <= kShortStringMax) {
    sink.Byte(kShortString);
    sink.Byte(static_cast<unsigned char>(text.size()));
  } else {
    sink.Byte(kLongString);
    Int32LE(sink, static_cast<std::int32_t>(text.size()));
  }
  sink.Bytes(text.data(), text.size());
}

template <class Sink>
void Emit(Sink& sink, const TDayBook& book) {
  sink.Bytes(kSignature.data(), kSignature.size());
  Name(sink, kClassName);
  sink.Byte(0);  // the record's name is empty
  for (const auto& entry : kDayStringEntries) {
    const std::string& text = book.*entry.field;
    if (text.empty()) continue;
    Name(sink, entry.name);
    String(sink, text);
  }
  if (!book.GetPhoto().Empty()) {
    const std::string& bmp = book.GetPhoto().BmpFile();
    Name(sink, kPhotoEntry);
    sink.Byte(kBinary);
    Int32LE(sink, static_cast<std::int32_t>(bmp.size() + 4));
    Int32LE(sink, static_cast<std::int32_t>(bmp.size()));
    sink.Bytes(bmp.data(), bmp.size());
  }
  if (book.ImageData()) {
    Name(sink, kImageEntry);
    sink.Byte(kTrue);
    Integer(sink, book.ImageSize());
    Integer(sink, book.ImageKind());
    sink.Bytes(book.ImageData(), static_cast<std::size_t>(book.ImageSize()));
  }
  sink.Byte(kEndOfList);  // entries
  sink.Byte(kEndOfList);  // sub-objects
}

}  // namespace

class DayFileReader {
 public:
  static unsigned char* ResizeImage(TDayBook& book, std::int32_t size, std::int32_t kind) {
    return book.ResizeImage(size, kind);
  }
};

namespace {

// ---- reading ----

const std::string kBroken = "日記ファイルが壊れています。\n";

[[noreturn]] void Fail(const std::string& detail) { throw DayFileError(kBroken + detail); }

// The bytes end before what they announce: a file cut short, or one still arriving.
class Truncation : public DayFileError {
 public:
  using DayFileError::DayFileError;
};

std::string Hex2(unsigned char b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

// Entry names come from the file: show them without letting odd bytes into the message.
std::string Printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F)
      out.push_back(static_cast<char>(c));
    else
      out += "\\x" + Hex2(c);
  }
  return out;
}

std::string Quoted(std::string_view name) { return "「" + Printable(name) + "」"; }

bool SameName(std::string_view a, std::string_view b) { return ascii::SameFolded(a, b); }

class Cursor {
 public:
  explicit Cursor(std::string_view in, std::size_t pos = 0) : in_(in), pos_(pos) {}

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return in_.size() - pos_; }
  unsigned char Peek() const {
    if (pos_ >= in_.size()) Truncated();
    return static_cast<unsigned char>(in_[pos_]);
  }
  unsigned char Byte() {
    unsigned char b = Peek();
    ++pos_;
    return b;
  }
  // Checked against what is present before anything is allocated for it.
  std::string_view Take(std::size_t n) {
    if (n > Remaining()) Truncated();
    std::string_view bytes = in_.substr(pos_, n);
    pos_ += n;
    return bytes;
  }
  std::int32_t Int32LE() {
    std::string_view b = Take(4);
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[i]);
    return static_cast<std::int32_t>(v);
  }
  std::string_view ShortString() { return Take(Byte()); }

  // An integer value in any of its three forms.
  std::int32_t Integer(std::string_view what) {
    const unsigned char tag = Byte();
    switch (tag) {
      case kInt8:
        return static_cast<std::int8_t>(Byte());
      case kInt16: {
        std::string_view b = Take(2);
        return static_cast<std::int16_t>(static_cast<unsigned char>(b[0]) |
                                         static_cast<unsigned char>(b[1]) << 8);
      }
      case kInt32:
        return Int32LE();
    }
    Fail(Quoted(what) + " の整数の形式 (" + Hex2(tag) + ") が正しくありません。");
  }

  // A size read from the file: negative sizes are refused, and so are sizes larger than
  // what is left of the file.
  std::size_t Size(std::int32_t value, std::string_view what) const {
    if (value < 0) Fail(Quoted(what) + " のサイズ (" + std::to_string(value) + ") が負です。");
    if (static_cast<std::size_t>(value) > Remaining()) Truncated();
    return static_cast<std::size_t>(value);
  }

 private:
  [[noreturn]] static void Truncated() {
    throw Truncation(kBroken + "ファイルが途中で終わっています。");
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

std::string_view StringValue(Cursor& in, std::string_view name) {
  const unsigned char tag = in.Byte();
  if (tag == kShortString) return in.ShortString();
  if (tag == kLongString) return in.Take(in.Size(in.Int32LE(), name));
  Fail(Quoted(name) + " の値の形式 (" + Hex2(tag) + ") が正しくありません。");
}

const DayStringEntry* StringEntryNamed(std::string_view name) {
  for (const auto& entry : kDayStringEntries) {
    if (SameName(name, entry.name)) return &entry;
  }
  return nullptr;
}

bool IsPictureEntry(std::string_view name) {
  return SameName(name, kPhotoEntry) || SameName(name, kImageEntry);
}

[[noreturn]] void UnknownEntry(std::string_view name) {
  Fail("不明な項目" + Quoted(name) + "があります。");
}

// The signature, the optional flags and the two names.
void ReadHeader(Cursor& in) {
  if (in.Remaining() < kSignature.size() || in.Take(kSignature.size()) != kSignature) {
    Fail("先頭が TPF0 ではありません。");
  }
  if ((in.Peek() & kFlagsPrefix) == kFlagsPrefix) {
    if (in.Byte() & kFlagChildPos) in.Integer("TPF0");
  }
  in.ShortString();  // class name, not compared
  in.ShortString();  // object name, not used
}

void ReadPhoto(Cursor& in, TDayBook& book) {
  const unsigned char tag = in.Byte();
  if (tag != kBinary) {
    Fail(Quoted(kPhotoEntry) + " の値の形式 (" + Hex2(tag) + ") が正しくありません。");
  }
  Cursor block(in.Take(in.Size(in.Int32LE(), kPhotoEntry)));
  if (block.Remaining() < 4) Fail(Quoted(kPhotoEntry) + " のサイズが正しくありません。");
  const std::int32_t bmpSize = block.Int32LE();
  if (bmpSize < 0 || static_cast<std::size_t>(bmpSize) > block.Remaining()) {
    Fail(Quoted(kPhotoEntry) + " のサイズが正しくありません。");
  }
  std::string_view bmp = block.Take(static_cast<std::size_t>(bmpSize));
  if (bmp.empty()) {
    book.GetPhoto().Clear();
    return;
  }
  if (!book.GetPhoto().LoadFromBmpFile(bmp)) {
    Fail(Quoted(kPhotoEntry) + " のビットマップが正しくありません。" + TBitmap::BmpProblem(bmp));
  }
}

void ReadImage(Cursor& in, TDayBook& book) {
  if (in.Byte() != kTrue) return;  // no picture follows; the record keeps its own
  const std::int32_t size = in.Integer(kImageEntry);
  const std::int32_t kind = in.Integer(kImageEntry);
  std::string_view bytes = in.Take(in.Size(size, kImageEntry));
  unsigned char* block = DayFileReader::ResizeImage(book, size, kind);
  if (block) std::memcpy(block, bytes.data(), bytes.size());
}

void ReadEntry(Cursor& in, std::string_view name, TDayBook& book) {
  if (const DayStringEntry* entry = StringEntryNamed(name)) {
    (book.*entry->field).assign(StringValue(in, name));
    return;
  }
  if (SameName(name, kPhotoEntry)) return ReadPhoto(in, book);
  if (SameName(name, kImageEntry)) return ReadImage(in, book);
  UnknownEntry(name);
}

}  // namespace

std::string WriteDayFile(const TDayBook& book) {
  Counter counter;
  Emit(counter, book);
  std::string out;
  out.reserve(counter.size);
  Appender appender{out};
  Emit(appender, book);
  return out;
}

void ReadDayFile(std::string_view bytes, TDayBook& book) {
  Cursor in(bytes);
  ReadHeader(in);
  for (unsigned char length; (length = in.Byte()) != kEndOfList;) {
    ReadEntry(in, in.Take(length), book);
  }
  if (in.Byte() != kEndOfList) Fail("予期しない子オブジェクトがあります。");
}

bool PictureIntoRecord::Begin(std::int32_t size, std::int32_t kind) {
  next_ = DayFileReader::ResizeImage(book_, size, kind);
  return next_ != nullptr;
}

void PictureIntoRecord::Bytes(std::string_view bytes) {
  std::memcpy(next_, bytes.data(), bytes.size());
  next_ += bytes.size();
}

void DayFileFeed::Restart(std::uint64_t fileSize) {
  state_ = State::Texts;
  fileSize_ = fileSize;
  bytes_.clear();
  input_.clear();
  inputAt_ = 0;
  headKept_ = 0;
  pictureLeft_ = 0;
  passing_ = false;
  passed_ = false;
  announced_ = false;
}

bool DayFileFeed::Take(std::string_view bytes) {
  switch (state_) {
    case State::Texts:
      input_.append(bytes);
      Scan();
      break;
    case State::Whole:
      bytes_.append(bytes);
      break;
    case State::Picture:
      TakePicture(bytes);
      break;
    case State::Done:
    case State::Broken:
      break;
  }
  return state_ != State::Done;
}

// Takes the entries that have arrived whole into the day file, and the pictures among them to
// the sink; what is left of the input is the start of an entry still to come.
void DayFileFeed::Scan() {
  std::size_t at = 0;  // how much of the input is taken
  const auto keepUpTo = [&](std::size_t end) {
    bytes_.append(input_, at, end - at);
    at = end;
  };
  try {
    Cursor in(input_);
    if (inputAt_ == 0) {
      if (input_.size() < kSignature.size()) return;
      ReadHeader(in);
      keepUpTo(in.Position());
    }
    while (true) {
      const std::size_t entry = in.Position();
      const unsigned char length = in.Byte();
      const std::string_view name = length == kEndOfList ? std::string_view() : in.Take(length);
      std::size_t headEnd = in.Position();
      if (length == kEndOfList || (IsPictureEntry(name) && !AtPicture(entry, headEnd))) {
        if (state_ == State::Texts) state_ = State::Whole;  // the little left is kept whole
        if (state_ == State::Whole) keepUpTo(input_.size());
        at = input_.size();
        break;
      }
      if (IsPictureEntry(name)) {
        in = Cursor(input_, headEnd);
      } else {
        if (!StringEntryNamed(name)) UnknownEntry(name);
        StringValue(in, name);
      }
      if (state_ == State::Picture) {  // its head is kept until it is whole
        keepUpTo(in.Position());
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::int64_t>(pictureLeft_, static_cast<std::int64_t>(input_.size() - at)));
        PassPicture(std::string_view(input_).substr(at, size));
        at += size;
        if (state_ == State::Picture) break;
        in = Cursor(input_, at);
        continue;
      }
      keepUpTo(in.Position());
    }
  } catch (const Truncation&) {
    // the rest of the entry is still to come
  } catch (const DayFileError&) {
    state_ = State::Broken;  // ReadDayFile of the bytes kept tells what is wrong
    keepUpTo(input_.size());
  }
  inputAt_ += at;
  input_.erase(0, at);
}

bool DayFileFeed::OnlyListEndsAfter(std::uint64_t end) const {
  return fileSize_ != kUnknownSize && fileSize_ >= end && fileSize_ - end == 2;
}

// A picture entry begins at entry, its name read up to end (or a Truncation is thrown while
// its head has not arrived whole). False: nothing more is taken apart, and the state says why.
// True: end is where its head ends, and the state says whether a picture follows.
bool DayFileFeed::AtPicture(std::size_t entry, std::size_t& end) {
  Cursor name(input_, entry);
  const bool legacy = SameName(name.Take(name.Byte()), kPhotoEntry);
  Cursor in(input_, end);
  const unsigned char tag = in.Byte();
  if (legacy) {
    // A legacy photo is read whole as ever, unless only the texts are wanted and it is last.
    if (!pictures_ && tag == kBinary) {
      const std::int32_t block = in.Int32LE();
      if (block >= 0 && OnlyListEndsAfter(inputAt_ + in.Position() + std::uint64_t(block))) {
        announced_ = block > 4;  // more than the bitmap's own size field
        return StopAt(), false;
      }
    }
    state_ = State::Whole;
    return false;
  }
  if (tag == kTrue) {
    const std::int32_t size = in.Integer(kImageEntry);
    const std::int32_t kind = in.Integer(kImageEntry);
    if (size < 0) throw DayFileError(kBroken);  // ReadDayFile says how
    announced_ = size > 0;
    if (!pictures_ && OnlyListEndsAfter(inputAt_ + in.Position() + std::uint64_t(size)))
      return StopAt(), false;
    passed_ = false;
    passing_ = pictures_ && pictures_->Begin(size, kind);
    headKept_ = bytes_.size();
    pictureLeft_ = size;
    state_ = State::Picture;
  }  // else an "img" entry without a picture: only its tag
  end = in.Position();
  return true;
}

// Nothing more is wanted: the texts kept stand as a day file of their own.
void DayFileFeed::StopAt() {
  state_ = State::Done;
  bytes_.push_back(char(kEndOfList));  // entries
  bytes_.push_back(char(kEndOfList));  // sub-objects
}

void DayFileFeed::PassPicture(std::string_view bytes) {
  if (passing_ && !bytes.empty()) pictures_->Bytes(bytes);
  pictureLeft_ -= static_cast<std::int64_t>(bytes.size());
  if (pictureLeft_ > 0) return;
  passed_ = passing_;
  state_ = State::Texts;
  bytes_.resize(headKept_);  // the picture is whole: its head goes too
}

void DayFileFeed::TakePicture(std::string_view bytes) {
  const std::size_t size = static_cast<std::size_t>(
      std::min<std::int64_t>(pictureLeft_, static_cast<std::int64_t>(bytes.size())));
  PassPicture(bytes.substr(0, size));
  inputAt_ += size;
  if (state_ == State::Picture) return;
  input_.assign(bytes.substr(size));
  Scan();
}

namespace {

// The system's reason goes with the path, as a write's does.
Error CannotOpen(const std::filesystem::path& path, int error) {
  return Error("ファイル「" + path.string() + "」を開けません。(" + std::strerror(error) + ")");
}

}  // namespace

void LoadDayFile(const std::filesystem::path& path, TDayBook& book) {
  errno = 0;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const int openError = errno ? errno : EIO;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw CannotOpen(path, EISDIR);
  if (!in) throw CannotOpen(path, openError);
  std::string bytes;
  const std::streamoff size = in.tellg();
  if (size > 0) bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
      in.peek() != std::char_traits<char>::eof()) {
    throw Error("ファイル「" + path.string() + "」を読み込めません。");
  }
  try {
    ReadDayFile(bytes, book);
  } catch (const DayFileError& e) {
    // Which file, and that it is none (or a broken one), with what the reader found.
    throw DayFileError("ファイル「" + path.string() + "」は日記ファイルではありません。\n" +
                       e.what());
  }
}

void SaveDayFile(const std::filesystem::path& path, const TDayBook& book) {
  // A half-written day file must never take the place of a good one (full disk). The file
  // is readable by its owner only: it is a diary.
  if (const int error = WriteFileWhole(path, WriteDayFile(book), 0600)) {
    throw Error("ファイル「" + path.string() + "」に書き込めません。(" + std::strerror(error) +
                ")");
  }
}

}  // namespace vel
