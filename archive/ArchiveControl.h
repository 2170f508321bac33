#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The error of an archive that cannot be opened as one.
inline constexpr const char* kNotArchiveMessage = "選んだファイルは、書庫として正しくありません。";

struct ArchiveContext {
  std::function<std::string()> WorkDir;              // the main window's WorkDir (no trailing "/")
  std::function<bool()> PasswordTicked;              // the calendar window's PassWordCheckBox
  void* Host = nullptr;                              // passed to UnZipOpenArchive / UnZipExtractMem
  std::function<bool()> StrongEncryption = nullptr;  // AES-256, not the traditional cipher
};

void SetArchiveContext(ArchiveContext context);
bool OpenArchive(const std::string& ArchivePath);
void CloseArchive();
bool ZipAllDays(const std::string& ArchivePath);
bool ZipDay(const std::string& ArchivePath, const std::string& DayFilePath);
// Appends the member's bytes to Stream (a memory stream at its end). With Vanished given, a
// member that is not there (deleted since the caller listed it) is told there, not the user.
// On failure Stream is as it was.
bool ExtractDayToStream(const std::string& ArchivePath, const std::string& DayFilePath,
                        std::string& Stream, bool* Vanished = nullptr);

// Takes a day member's bytes as they are extracted, a piece at a time.
class DayBytesSink {
 public:
  virtual ~DayBytesSink() = default;
  // A pass over the member begins; bytes an earlier pass gave are to be forgotten (a password
  // that passed the first check and then proved wrong). Its size as the directory declares it.
  virtual void Start(uint64_t declaredSize) = 0;
  // The next bytes. False: the sink has what it needs, and the rest is not extracted (nor
  // checked against the member's CRC).
  virtual bool Take(std::string_view bytes) = 0;
};
// As ExtractDayToStream, into sink: true when every byte was taken and checked, or the sink
// had what it needed. A sink that runs out of memory is a failure told to the user; any other
// exception it throws ends the extraction and leaves here.
bool ExtractDayToSink(const std::string& ArchivePath, const std::string& DayFilePath,
                      DayBytesSink& Sink, bool* Vanished = nullptr);
bool RepairArchive(const std::string& ArchivePath);
// The line a failed write's message gives the system's reason error on ("" for 0).
std::string WriteFailureCause(int error);
bool ArchiveHasDay(const std::string& ArchivePath, const std::string& DayFilePath);
bool DeleteDayFromArchive(const std::string& ArchivePath, const std::string& DayFilePath);
std::string ListArchiveDays(const std::string& ArchivePath);  // names, each + "\r\n"
std::string ArchiveDateList(const std::string& ArchivePath);  // yyyy/mm/dd, each + "\r\n"

// One stored day member as the directory describes it.
struct StoredMember {
  std::string name;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint16_t dosDate = 0, dosTime = 0;
  bool encrypted = false;
  bool aes = false;  // method 99
  bool operator==(const StoredMember&) const = default;
};
// The day members (*.DAY) in directory order; failures are reported like ListArchiveDays'.
std::vector<StoredMember> ListStoredMembers(const std::string& ArchivePath);
// The member of the day file DayFilePath as the extraction finds it (one look-up, whatever
// the diary's size), none when the diary has no such day; false when the archive could not
// be read, reported like ListStoredMembers'.
bool FindStoredMember(const std::string& ArchivePath, const std::string& DayFilePath,
                      std::optional<StoredMember>& Member);

// A failure an archive operation reported: its message as the user reads it.
struct ArchiveFailure {
  std::string message;
};
// While one exists, archive operations hand their failures to it instead of beeping and
// showing an error box, so that a caller can return them as its own result.
class ArchiveFailureCapture {
 public:
  ArchiveFailureCapture();
  ~ArchiveFailureCapture();
  ArchiveFailureCapture(const ArchiveFailureCapture&) = delete;
  ArchiveFailureCapture& operator=(const ArchiveFailureCapture&) = delete;
  const std::vector<ArchiveFailure>& Failures() const { return failures_; }
  void Add(ArchiveFailure failure) { failures_.push_back(std::move(failure)); }

 private:
  std::vector<ArchiveFailure> failures_;
  ArchiveFailureCapture* outer_;
};

}  // namespace vel
