/*
 * Writes the days of a diary as one HTML, Markdown or text document, with the pictures in a folder
 * beside it. ExportDiary lists the days in range under a read guard, then extracts and parses them
 * one at a time, turns each into a DayView and lets the chosen Renderer write it. ExportFiles
 * buffers the text and puts pictures in place as they come, but the document takes its name only
 * in Commit; without that, its destructor takes back what the run added. A day with damaged data
 * is skipped and reported, while other extraction failures end the export with an exception.
 */
#include "archive/DiaryExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/ArchiveReadGuard.h"
#include "archive/DayList.h"
#include "archive/DiaryCipher.h"
#include "archive/UnZipCalls.h"
#include "archive/unzip32/UnZip32.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "platform/AsciiText.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/OneLine.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

namespace label {
constexpr const char* kContents = "目次";
constexpr const char* kWeather = "天気";
constexpr const char* kTemperature = "気温";
constexpr const char* kSchedule = "予定";
constexpr const char* kTime = "時刻";
constexpr const char* kMemo = "メモ";
constexpr const char* kDiary = "日記";
constexpr const char* kPicture = "画像";
constexpr const char* kWeekdays[] = {"日", "月", "火", "水", "木", "金", "土"};
}  // namespace label

// The decrypted days of a protected diary are for its owner alone.
constexpr mode_t kPrivateFileMode = 0600;
// Document text is gathered up to about this size before it is written, so there is neither a
// write for each day nor a whole document in memory.
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr int kFirstHour = 8;

// One day as the document shows it: UTF-8 texts with LF line ends.
struct DayView {
  std::string stamp;  // yyyymmdd
  std::string date;   // yyyy/mm/dd（曜）
  std::string weather, temperature, memo, diary;
  std::vector<std::pair<std::string, std::string>> schedule;  // filled hours only
  std::string picture;  // relative to the document; empty when none
};

// The key groups days and makes the HTML anchor; the numbers are for titles. Key 202403 has the
// title 2024年3月, without the leading zero.
struct Month {
  std::string key;  // yyyymm
  int year = 0;
  unsigned month = 0;
};

std::string MonthTitle(const Month& month) {
  return std::to_string(month.year) + "年" + std::to_string(month.month) + "月";
}

// Covers both quote characters too, so the result fits element text and quoted attributes alike.
// Each input character is looked at once, so the entities put in are not escaped again: a<b&c
// becomes a&lt;b&amp;c.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Markdown punctuation is escaped everywhere, and what would start a block at a line's start.
std::string MarkdownEscaped(std::string_view line) {
  static constexpr std::string_view kSpecial = "\\`*_[]<>#|!~&";
  std::string out;
  // The length of the digits the line starts with. In "12. x" it is 2, so the dot at index 2 is
  // escaped and the line does not become a numbered list item.
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A dash or plus in first place would start a list, and a line of equals signs would turn the
    // line above into a heading. Further along they are plain text and stay as they are.
    const bool opensBlock = (i == 0 && (c == '-' || c == '+' || c == '=')) ||
                            (i == digits && digits > 0 && (c == '.' || c == ')'));
    if (opensBlock || kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Splits at LF and gives at least one line: an empty text gives one empty line, and "a\n" gives
// "a" and an empty one. On the last line end is npos, and substr cuts the oversized length to what
// is left.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Only the lines go through escape. The separator is put in as it is, so a <br> between them stays
// markup.
std::string Joined(const std::vector<std::string>& lines, std::string_view separator,
                   std::string (*escape)(std::string_view)) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += escape(lines[i]);
  }
  return out;
}

// The three documents differ only in how they write these parts.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Called once, before any day is read. After it come MonthStart ahead of a month's first written
  // day, Day for each day, and End last; anyMonth tells End whether MonthStart ever ran.
  virtual std::string Begin(const std::string& title, const std::vector<Month>& months) = 0;
  virtual std::string MonthStart(const Month& month, bool first) = 0;
  virtual std::string Day(const DayView& day) = 0;
  virtual std::string End(bool anyMonth) = 0;
};

// A month's section stays open while its days are added. The next MonthStart closes it, or End
// does for the last one, which is why both are told whether a section is open.
class HtmlRenderer : public Renderer {
 public:
  std::string Begin(const std::string& title, const std::vector<Month>& months) override {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        Escaped(title) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<h1>" +
        Escaped(title) + "</h1>\n<nav>\n<h2>" + label::kContents + "</h2>\n<ul>\n";
    // Zero means that no year's list is open yet. With 202312 and 202401, the list of 2023 is
    // opened, then closed when the year changes, and that of 2024 is closed after the loop.
    int year = 0;
    for (const Month& month : months) {
      if (month.year != year) {
        if (year) out += "</ul></li>\n";
        year = month.year;
        out += "<li>" + std::to_string(year) + "年<ul>\n";
      }
      out += "<li><a href=\"#m" + month.key + "\">" + std::to_string(month.month) + "月</a></li>\n";
    }
    if (year) out += "</ul></li>\n";
    return out + "</ul>\n</nav>\n";
  }
  std::string MonthStart(const Month& month, bool first) override {
    return std::string(first ? "" : "</section>\n") + "<section id=\"m" + month.key + "\">\n<h2>" +
           MonthTitle(month) + "</h2>\n";
  }
  std::string Day(const DayView& day) override {
    std::string out = "<article id=\"d" + day.stamp + "\">\n<h3>" + day.date + "</h3>\n";
    if (!day.weather.empty() || !day.temperature.empty()) {
      out += "<p class=\"sky\">";
      if (!day.weather.empty())
        out += "<span>" + std::string(label::kWeather) + ": " + Escaped(day.weather) + "</span>";
      if (!day.temperature.empty())
        out += "<span>" + std::string(label::kTemperature) + ": " + Escaped(day.temperature) +
               "</span>";
      out += "</p>\n";
    }
    if (!day.schedule.empty()) {
      out += "<table class=\"schedule\">\n<caption>" + std::string(label::kSchedule) +
             "</caption>\n<tr><th>" + label::kTime + "</th><th>" + label::kSchedule +
             "</th></tr>\n";
      // The hour needs no escaping: ViewOf builds it from a number and ":00". The entry is the
      // user's text.
      for (const auto& [hour, entry] : day.schedule)
        out += "<tr><th>" + hour + "</th><td class=\"text\">" + Escaped(entry) + "</td></tr>\n";
      out += "</table>\n";
    }
    if (!day.memo.empty())
      out += "<h4>" + std::string(label::kMemo) + "</h4>\n<div class=\"text\">" +
             Escaped(day.memo) + "</div>\n";
    if (!day.diary.empty())
      out += "<h4>" + std::string(label::kDiary) + "</h4>\n<div class=\"text\">" +
             Escaped(day.diary) + "</div>\n";
    if (!day.picture.empty())
      out += "<figure><img src=\"" + Escaped(day.picture) + "\" alt=\"" + label::kPicture +
             "\"></figure>\n";
    return out + "</article>\n";
  }
  std::string End(bool anyMonth) override {
    return std::string(anyMonth ? "</section>\n" : "") + "</body>\n</html>\n";
  }

 private:
  // The pre-wrap of the text class is what shows the LFs of memo, diary and schedule as line
  // breaks; Day writes no <br> for them. In print the contents list is hidden and each month
  // starts on a new page.
  static constexpr const char* kStyle =
      "body { font-family: \"IPAPGothic\", \"Noto Sans CJK JP\", sans-serif; max-width: 48em;"
      " margin: 1em auto; padding: 0 1em; line-height: 1.6; }\n"
      "article { border-top: 1px solid #ccc; padding: 0.5em 0; }\n"
      ".sky span { margin-right: 2em; }\n"
      "table { border-collapse: collapse; margin: 0.5em 0; }\n"
      "caption { text-align: left; font-weight: bold; }\n"
      "th, td { border: 1px solid #999; padding: 2px 8px; text-align: left;"
      " vertical-align: top; }\n"
      "h4 { margin: 0.5em 0 0; }\n"
      ".text { white-space: pre-wrap; }\n"
      "img { max-width: 100%; }\n"
      "@media print {\n"
      "  nav { display: none; }\n"
      "  body { max-width: none; margin: 0; }\n"
      "  section { break-before: page; }\n"
      "  article { break-inside: avoid; }\n"
      "  a { color: inherit; text-decoration: none; }\n"
      "}\n";
};

class MarkdownRenderer : public Renderer {
 public:
  std::string Begin(const std::string& title, const std::vector<Month>&) override {
    return "# " + MarkdownEscaped(title) + "\n";
  }
  std::string MonthStart(const Month& month, bool) override {
    return "\n## " + MonthTitle(month) + "\n";
  }
  // Two spaces before an LF are Markdown's hard line break; without them the lines of a memo or
  // diary would run together into one paragraph.
  std::string Day(const DayView& day) override {
    std::string out = "\n### " + day.date + "\n\n";
    if (!day.weather.empty())
      out += std::string(label::kWeather) + ": " + MarkdownEscaped(day.weather) + "  \n";
    if (!day.temperature.empty())
      out += std::string(label::kTemperature) + ": " + MarkdownEscaped(day.temperature) + "\n";
    // The blank line ends the weather paragraph, so that a table after it is read as a block of
    // its own.
    if (!day.weather.empty() || !day.temperature.empty()) out += "\n";
    if (!day.schedule.empty()) {
      out += "| " + std::string(label::kTime) + " | " + label::kSchedule + " |\n| --- | --- |\n";
      // A table row must stay on one line of the file, so the lines of an entry are joined with
      // <br> instead of LF.
      for (const auto& [hour, entry] : day.schedule)
        out += "| " + hour + " | " + Joined(Lines(entry), "<br>", MarkdownEscaped) + " |\n";
      out += "\n";
    }
    if (!day.memo.empty())
      out += std::string("**") + label::kMemo + "**  \n" +
             Joined(Lines(day.memo), "  \n", MarkdownEscaped) + "\n\n";
    if (!day.diary.empty())
      out += std::string("**") + label::kDiary + "**  \n" +
             Joined(Lines(day.diary), "  \n", MarkdownEscaped) + "\n\n";
    if (!day.picture.empty())
      out += std::string("![") + label::kPicture + "](" + day.picture + ")\n\n";
    return out;
  }
  std::string End(bool) override { return {}; }
};

class TextRenderer : public Renderer {
 public:
  std::string Begin(const std::string& title, const std::vector<Month>&) override {
    return title + "\n";
  }
  std::string MonthStart(const Month& month, bool) override {
    return "\n" + MonthTitle(month) + "\n" + std::string(40, '=') + "\n";
  }
  std::string Day(const DayView& day) override {
    std::string out = "\n" + day.date + "\n";
    if (!day.weather.empty()) out += std::string(label::kWeather) + ": " + day.weather + "\n";
    if (!day.temperature.empty())
      out += std::string(label::kTemperature) + ": " + day.temperature + "\n";
    if (!day.schedule.empty()) {
      out += std::string(label::kSchedule) + ":\n";
      // Further lines of an entry are indented by nine spaces to stand under its first line: 2
      // before the hour, 5 for "10:00" and 2 after it.
      for (const auto& [hour, entry] : day.schedule)
        out += "  " + hour + "  " + Joined(Lines(entry), "\n         ", Plain) + "\n";
    }
    if (!day.memo.empty()) out += std::string(label::kMemo) + ":\n" + day.memo + "\n";
    if (!day.diary.empty()) out += std::string(label::kDiary) + ":\n" + day.diary + "\n";
    if (!day.picture.empty()) out += std::string(label::kPicture) + ": " + day.picture + "\n";
    return out + std::string(40, '-') + "\n";
  }
  std::string End(bool) override { return {}; }

 private:
  static std::string Plain(std::string_view text) { return std::string(text); }
};

// Html leaves the switch and shares the final return, so a value outside the enumerators also gets
// a renderer and never null.
std::unique_ptr<Renderer> RendererFor(ExportFormat format) {
  switch (format) {
    case ExportFormat::Markdown:
      return std::make_unique<MarkdownRenderer>();
    case ExportFormat::Text:
      return std::make_unique<TextRenderer>();
    case ExportFormat::Html:
      break;
  }
  return std::make_unique<HtmlRenderer>();
}

std::string WriteFailure(const fs::path& path, int error) {
  return "「" + path.string() + "」に書き込めません。(" + std::strerror(error) + ")";
}

// A descriptor closed with its owner.
struct Fd {
  int fd = -1;
  Fd() = default;
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string LinkRefused(const fs::path& path) {
  return "「" + path.string() + "」はリンクです。リンクの先には書き込みません。";
}

// The document and the pictures this run added, undone unless the run completes. Each is a new
// file made in its folder and renamed into place, so a link planted under its name is replaced,
// never written through. Nothing is synced one by one: an export can be made again, so one sync
// of everything written, before the document takes its name, lets it appear whole or not at all.
class ExportFiles {
 public:
  // Opens the folder first and makes the document through its descriptor, as is done later for the
  // picture folder, so that all of them stay in the same folder even if its path comes to mean
  // another. A bare file name uses the current folder. When this throws, the destructor does not
  // run, but the members already built still clean up after themselves.
  ExportFiles(const fs::path& document, mode_t mode) : document_(document), mode_(mode) {
    const fs::path folder = document_.has_parent_path() ? document_.parent_path() : ".";
    folder_.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_.fd < 0) throw Error(WriteFailure(folder, errno));
    if (!writer_.Open(folder_.fd, document_.filename().string(), mode_))
      throw Error(WriteFailure(document_, errno));
  }
  ~ExportFiles() {
    if (committed_) return;
    // Holds only names that were free before this run. A picture that replaced an older one of the
    // same name is not in the list and stays as newly written.
    for (const std::string& name : added_) ::unlinkat(pictures_.fd, name.c_str(), 0);
    // Only when left empty.
    if (createdFolder_) ::unlinkat(folder_.fd, kExportPictureFolder, AT_REMOVEDIR);
  }
  ExportFiles(const ExportFiles&) = delete;
  ExportFiles& operator=(const ExportFiles&) = delete;

  // What stays below the limit waits in pending_ until a later Append or the Flush in Commit.
  void Append(const std::string& text) {
    pending_ += text;
    if (pending_.size() >= kFlushBytes) Flush();
  }
  // Opens writer on the picture of this day and kind: returns its file name, and its name
  // relative to the document in relative.
  std::string OpenPicture(const std::string& stamp, std::int32_t kind, NewFileAt& writer,
                          std::string& relative) {
    // Anything but a BMP is named .jpg, so callers check the kind with Exported first. A BMP of 5
    // January 2024 becomes 20240105.bmp.
    const std::string name = stamp + (kind == kImageBmp ? ".bmp" : ".jpg");
    relative = std::string(kExportPictureFolder) + "/" + name;
    if (!writer.Open(PictureFolder(), name, mode_))
      throw Error(WriteFailure(PictureFolderPath() / name, errno));
    return name;
  }
  // Writes the picture the record holds; returns its name relative to the document.
  std::string Picture(const std::string& stamp, const TDayBook& book) {
    NewFileAt writer;
    std::string relative;
    const std::string name = OpenPicture(stamp, book.ImageKind(), writer, relative);
    // A view of the record's own memory, not a copy. The caller has checked that the size is above
    // zero; a negative one would turn into a huge length in the cast.
    const std::string_view bytes(reinterpret_cast<const char*>(book.ImageData()),
                                 static_cast<std::size_t>(book.ImageSize()));
    if (!writer.Write(bytes)) throw Error(WriteFailure(PictureFolderPath() / name, errno));
    PlacePicture(writer, name);
    return relative;
  }
  // Puts a picture written through writer in place.
  void PlacePicture(NewFileAt& writer, const std::string& name) {
    struct stat st {};
    // Asked before Commit, because afterwards the name exists in any case. A link counts as
    // existing itself, wherever it leads. pictures_ is open by now, since OpenPicture has to come
    // first.
    const bool existed = ::fstatat(pictures_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!writer.Commit()) throw Error(WriteFailure(PictureFolderPath() / name, errno));
    // Noted only once the rename has worked, so that the destructor removes nothing this run did
    // not put there.
    if (!existed) added_.push_back(name);
  }
  fs::path PicturePath(const std::string& name) const { return PictureFolderPath() / name; }
  // The order matters: the buffered text is written, everything is synced, and only then does the
  // document get its name. The last fsync makes that name itself durable. If it fails, an Error is
  // thrown but the document stays, because committed_ is already set.
  void Commit() {
    Flush();
    if (::syncfs(folder_.fd) != 0) throw Error(WriteFailure(document_, errno));
    if (!writer_.Commit()) throw Error(WriteFailure(document_, errno));
    committed_ = true;
    // Made for a picture of a day that was then left out: no folder without a picture (a
    // folder with pictures is not removed).
    if (createdFolder_) ::unlinkat(folder_.fd, kExportPictureFolder, AT_REMOVEDIR);
    // Some file systems cannot sync a folder; they have nothing to lose by it.
    if (::fsync(folder_.fd) != 0 && errno != EINVAL) throw Error(WriteFailure(document_, errno));
  }

 private:
  fs::path PictureFolderPath() const { return document_.parent_path() / kExportPictureFolder; }
  // The folder of pictures, made when missing; never one a link leads to. The pictures of an
  // encrypted diary lie in the clear: their folder is the user's alone, as they are; otherwise
  // the umask decides, as for any new folder.
  int PictureFolder() {
    // The folder is made for the first picture and its descriptor kept for the rest, so an export
    // without pictures creates none.
    if (pictures_.fd >= 0) return pictures_.fd;
    const mode_t mode = mode_ == kPrivateFileMode ? 0700 : 0777;
    if (::mkdirat(folder_.fd, kExportPictureFolder, mode) == 0) {
      // Set only when this run made the folder; one that was there before is never removed.
      createdFolder_ = true;
    } else if (errno != EEXIST) {
      throw Error(WriteFailure(PictureFolderPath(), errno));
    }
    // mkdirat reports EEXIST for a link or a plain file of that name as well. O_NOFOLLOW and
    // O_DIRECTORY make the open fail for both.
    pictures_.fd =
        ::openat(folder_.fd, kExportPictureFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pictures_.fd >= 0) return pictures_.fd;
    // Kept aside because the fstatat below can change errno. That call only chooses between the
    // message about a link and the general one.
    const int error = errno;
    struct stat st {};
    if (::fstatat(folder_.fd, kExportPictureFolder, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      throw Error(LinkRefused(PictureFolderPath()));
    throw Error(WriteFailure(PictureFolderPath(), error));
  }
  void Flush() {
    if (!writer_.Write(pending_)) throw Error(WriteFailure(document_, errno));
    pending_.clear();
  }

  fs::path document_;
  mode_t mode_;
  Fd folder_;
  Fd pictures_;
  NewFileAt writer_;  // after the folders: it is removed through them
  std::string pending_;
  std::vector<std::string> added_;
  bool createdFolder_ = false;
  bool committed_ = false;
};

// Pictures of any other kind are left out, and the day is written without one.
bool Exported(std::int32_t kind) { return kind == kImageBmp || kind == kImageJpeg; }

// A day's picture written to its file as it is extracted, never held whole.
class PictureFile : public DayFileFeed::PictureSink {
 public:
  PictureFile(ExportFiles& files, std::string stamp) : files_(files), stamp_(std::move(stamp)) {}

  // Bytes and Place use writer_ without a test, so they may follow only a Begin that returned
  // true. A size of zero or less, or a kind that is not exported, leaves no writer.
  bool Begin(std::int32_t size, std::int32_t kind) override {
    writer_.reset();  // what an earlier pass wrote
    if (size <= 0 || !Exported(kind)) return false;
    writer_ = std::make_unique<NewFileAt>();
    name_ = files_.OpenPicture(stamp_, kind, *writer_, relative_);
    return true;
  }
  void Bytes(std::string_view bytes) override {
    if (!writer_->Write(bytes)) throw Error(WriteFailure(files_.PicturePath(name_), errno));
  }
  // Puts the picture in place; returns its name relative to the document.
  std::string Place() {
    // A picture that never gets here keeps its temporary state and goes with writer_, so a day
    // that fails halfway leaves no picture under its final name.
    files_.PlacePicture(*writer_, name_);
    return relative_;
  }

 private:
  ExportFiles& files_;
  std::string stamp_;
  std::unique_ptr<NewFileAt> writer_;
  std::string name_;
  std::string relative_;
};

std::string Decoded(const std::string& cp932, bool& replaced) {
  bool bad = false;
  std::string text = text::CrLfToLf(cp932::ToUtf8Lenient(cp932, &bad));
  // Only ever turned on: one unreadable text marks the whole day, and a good text after it does
  // not clear the mark.
  replaced = replaced || bad;
  return text;
}

DayView ViewOf(const std::string& stamp, const std::chrono::year_month_day& date,
               const TDayBook& book, bool& replaced) {
  DayView day;
  day.stamp = stamp;
  // c_encoding counts from 0 for Sunday, the order of kWeekdays. 1 March 2024 is a Friday, so 5
  // picks 金.
  const unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();
  day.date = ShortDate(date) + "（" + label::kWeekdays[weekday] + "）";
  day.weather = Decoded(book.Weather, replaced);
  day.temperature = Decoded(book.Temperature, replaced);
  day.memo = Decoded(book.ScheduleMemo, replaced);
  day.diary = Decoded(book.Diary, replaced);
  for (int row = 1; row <= TDayBook::kScheduleRows; ++row) {
    if (book.Schedule(row).empty()) continue;
    // Row 1 is 8:00 and row 5 is 12:00 (8 + 5 - 1). Empty rows are passed over without shifting
    // the hours of the others.
    day.schedule.emplace_back(std::to_string(kFirstHour + row - 1) + ":00",
                              Decoded(book.Schedule(row), replaced));
  }
  return day;
}

struct Listed {
  std::string member;
  std::chrono::year_month_day date;
};

std::vector<Listed> DaysToWrite(const ExportRequest& request) {
  std::vector<Listed> days;
  // ListDaysToRead has already dropped the other members and given the notice, so the skipped
  // count of this second pass is not needed.
  for (std::string& member : DaysOfListing(ListDaysToRead(request.archive)).members) {
    // Compared as text, which for names starting with yyyymmdd is the order of their dates. An
    // empty bound leaves that end open, and a member equal to a bound is kept.
    if (!request.first.empty() && member < request.first) continue;
    if (!request.last.empty() && member > request.last) continue;
    // Dereferenced without a test because the listing holds only names that passed as a day
    // file's. The date is taken before the name is moved away on the next line.
    const DayDate date = *DateOfDayFileName(member);
    days.push_back({std::move(member), date});
  }
  return days;
}

// A failure of one day's data, not of the archive or its password: the export goes on past it.
bool DayFault(const std::string& failure) {
  for (const int code :
       {UNZIP_ERROR_CHECKSUM, UNZIP_ERROR_HUFFMAN, UNZIP_ERROR_HEADER, UNZIP_ERROR_METHOD,
        UNZIP_ERROR_VERSION, UNZIP_ERROR_FILE_TYPE, UNZIP_ERROR_MEMORY}) {
    // The whole text has to equal one message. When several failures were joined with spaces it
    // matches none, and the export ends instead of skipping the day.
    if (failure == ExtractionErrorMessage(code)) return true;
  }
  return false;
}

// 20240305.DAY gives the key 202403, year 2024 and month 3.
Month MonthOf(const Listed& day) {
  return {day.member.substr(0, 6), int(day.date.year()), unsigned(day.date.month())};
}

}  // namespace

// Matches the exact lower-case names only. File extensions such as md and txt are not names here;
// ExportFormatOfExtension takes those.
std::optional<ExportFormat> ExportFormatNamed(std::string_view name) {
  if (name == "html") return ExportFormat::Html;
  if (name == "markdown") return ExportFormat::Markdown;
  if (name == "text") return ExportFormat::Text;
  return std::nullopt;
}

const char* ExportExtension(ExportFormat format) {
  switch (format) {
    case ExportFormat::Markdown:
      return "md";
    case ExportFormat::Text:
      return "txt";
    case ExportFormat::Html:
      break;
  }
  return "html";
}

std::optional<ExportFormat> ExportFormatOfExtension(std::string_view extension) {
  // One leading dot is dropped and case is ignored: ".MD" gives Markdown, while "htm" matches
  // nothing.
  const std::string name(extension.starts_with('.') ? extension.substr(1) : extension);
  for (ExportFormat format : {ExportFormat::Html, ExportFormat::Markdown, ExportFormat::Text}) {
    if (ascii::SameFolded(name, ExportExtension(format))) return format;
  }
  return std::nullopt;
}

ExportOutcome ExportDiary(const ExportRequest& request, const ExportHooks& hooks) {
  ExportOutcome outcome;
  ArchiveReadGuard guard(request.archive);
  // An archive that does not open would list no day and pass for an empty diary.
  if (!OpenArchive(request.archive)) return outcome;
  // Opening was only the test; the archive is not needed open here.
  CloseArchive();
  const std::vector<Listed> days = DaysToWrite(request);
  // Each day is compared with the last month only, so the days of a month must stand together in
  // the listing to give one entry.
  std::vector<Month> months;
  for (const Listed& day : days) {
    if (months.empty() || months.back().key != day.member.substr(0, 6))
      months.push_back(MonthOf(day));
  }
  // The caller's hooks may yield to the event loop, where a save would wait for the guard.
  if (hooks.Total) {
    // A save may get through before the guard is taken again. The list of days is not read anew,
    // so a day deleted meanwhile shows up below as Vanished.
    guard.Release();
    hooks.Total(static_cast<int>(days.size()));
    guard.Reacquire();
  }

  const std::unique_ptr<Renderer> renderer = RendererFor(request.format);
  // Needed before ExportFiles is built: the file mode of the document and its pictures, and the
  // mode of a new picture folder, depend on it.
  outcome.fromEncryptedDiary = CiphersOfDiary(request.archive).Encrypted();
  ExportFiles files(request.document,
                    outcome.fromEncryptedDiary ? kPrivateFileMode : UsualFileMode());
  files.Append(renderer->Begin(fs::path(request.archive).stem().string(), months));
  // Stays empty until a day has been read and parsed, so a month whose days all fail gets no
  // heading.
  std::string month;
  for (const Listed& listed : days) {
    const std::string stamp = listed.member.substr(0, 8);
    // Made anew for each day and declared before the feed that points to it. Every continue below
    // drops a picture not yet placed.
    PictureFile picture(files, stamp);
    DayFileFeed feed(&picture);
    std::string failure;
    DayRead read;
    {
      // Gathers the failures of this one extraction. Their messages are copied out before the
      // capture ends with the block.
      ArchiveFailureCapture capture;
      read = ReadListedDay(request.archive, listed.member, feed);
      for (const ArchiveFailure& f : capture.Failures())
        failure += (failure.empty() ? "" : " ") + f.message;
    }
    if (read == DayRead::Vanished) continue;  // deleted since the list was read
    if (read == DayRead::Failed) {
      // Not the fault of a single day, so the others would likely fail too. The throw unwinds
      // files, which removes what this run added.
      if (!DayFault(failure)) throw Error(failure);
      outcome.skipped.push_back({ShortDate(listed.date), text::OneLine(failure)});
      continue;
    }
    TDayBook book;
    try {
      ReadDayFile(feed.DayFile(), book);
    } catch (const DayFileError& e) {
      // The bytes came out of the archive but do not parse as a day; it is skipped like one with
      // damaged data.
      outcome.skipped.push_back({ShortDate(listed.date), text::OneLine(e.what())});
      continue;
    }
    if (stamp.substr(0, 6) != month) {
      files.Append(renderer->MonthStart(MonthOf(listed), month.empty()));
      month = stamp.substr(0, 6);
    }
    book.PackPhoto();
    bool replaced = false;
    DayView view = ViewOf(stamp, listed.date, book, replaced);
    // A picture the record holds (a legacy photo, or one after the first) wins, as on reading.
    if (book.ImageSize() > 0 && Exported(book.ImageKind()))
      view.picture = files.Picture(stamp, book);
    else if (feed.PicturePassed())
      view.picture = picture.Place();
    files.Append(renderer->Day(view));
    ++outcome.days;
    if (replaced) ++outcome.undecodableDays;
    if (hooks.DayDone) {
      // Released around the hook for the same reason as for Total. Skipped days never get here, so
      // the count the hook sees can end below that total.
      guard.Release();
      const bool goOn = hooks.DayDone(outcome.days);
      guard.Reacquire();
      if (!goOn) {
        // Returning without Commit lets the destructor of files undo the export. outcome.days then
        // counts days that were rendered but are in no document.
        outcome.end = ExportEnd::Cancelled;
        return outcome;
      }
    }
  }
  // month is empty only when no day was written, and then there is no section to close.
  files.Append(renderer->End(!month.empty()));
  files.Commit();
  outcome.end = ExportEnd::Written;
  return outcome;
}

std::string ExportSummary(const ExportOutcome& outcome) {
  std::string text = std::to_string(outcome.days) + " 日分の日記を書き出しました。";
  if (outcome.undecodableDays > 0)
    text += "\r\n" + std::to_string(outcome.undecodableDays) +
            " 日分の日記に読めない文字があり、\xEF\xBF\xBD で書き出しました。";
  if (!outcome.skipped.empty()) {
    text += "\r\n" + std::to_string(outcome.skipped.size()) +
            " 日分の日記は読めないため、書き出しませんでした:";
    // The reasons went through OneLine when they were recorded, so each skipped day takes one
    // line.
    for (const SkippedDay& day : outcome.skipped) text += "\r\n  " + day.date + "  " + day.reason;
  }
  if (outcome.fromEncryptedDiary) text += std::string("\r\n") + kExportNotEncrypted;
  return text;
}

}  // namespace vel
