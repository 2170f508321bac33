#pragma once
// A diary archive written out as one document a person can read, search and print (HTML,
// Markdown or plain text, UTF-8), with the pictures beside it as their original bytes. Days
// are read and written one at a time, so memory does not grow with the diary. Shared by
// vel-cli and VEL's menu command; no widgets.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

enum class ExportFormat { Html, Markdown, Text };

// "html", "markdown", "text".
std::optional<ExportFormat> ExportFormatNamed(std::string_view name);
// The document's extension without the dot: "html", "md", "txt".
const char* ExportExtension(ExportFormat format);
// The format a document's extension (".html", ".md", ".txt", any case) asks for.
std::optional<ExportFormat> ExportFormatOfExtension(std::string_view extension);
// The folder of pictures beside a document, and a picture's name relative to the document.
inline constexpr const char* kExportPictureFolder = "pictures";

struct ExportRequest {
  std::string archive;
  std::filesystem::path document;  // the pictures go to its folder
  ExportFormat format = ExportFormat::Html;
  // Member names (yyyymmdd.DAY) bounding the days written, both included; empty: open.
  std::string first;
  std::string last;
};

struct ExportHooks {
  // The number of days to write, before the first.
  std::function<void(int days)> Total;
  // After each day; answering false cancels the export.
  std::function<bool(int daysDone)> DayDone;
};

enum class ExportEnd {
  Written,    // the document is complete
  Cancelled,  // DayDone answered false
  Failed,     // the archive could not be read; the operation told the user
};

// A day the export passed over: its data or its record cannot be read.
struct SkippedDay {
  std::string date;    // yyyy/mm/dd
  std::string reason;  // the reader's words
};

struct ExportOutcome {
  ExportEnd end = ExportEnd::Failed;
  int days = 0;                     // days written
  int undecodableDays = 0;          // days with bytes written as U+FFFD
  std::vector<SkippedDay> skipped;  // left out of the document, which is written all the same
  // The diary holds encrypted days: the files are its owner's alone (mode 0600), and the
  // summary says that they are not encrypted. Otherwise they get the umask's usual mode.
  bool fromEncryptedDiary = false;
};

inline constexpr const char* kExportNotEncrypted =
    "書き出したファイルは暗号化されていません。取り扱いにご注意ください。";

// Writes the document through a temporary file that replaces it only when complete; a
// cancelled or failed export leaves no document and removes the pictures it added. A day whose
// data or record cannot be read is left out and named in the outcome; the rest is written.
// Throws vel::Error with a message for the user when a file cannot be written or the diary
// cannot be read (a password not given, an archive that went away).
ExportOutcome ExportDiary(const ExportRequest& request, const ExportHooks& hooks = {});

// The closing message of an export that wrote its document.
std::string ExportSummary(const ExportOutcome& outcome);

}  // namespace vel
