#pragma once
// A diary's history: before a write replaces or deletes a day for the first time on a calendar
// date, that day's stored member is kept as it is stored (an encrypted one stays encrypted) in
// the date's history archive <name>-<yyyymmdd>.VEL, a diary of just those days. The first
// history of a date also lists, in its member DAYLIST.TXT, the days the diary held before that
// date's first write, so that the whole diary can be rebuilt as it was. Each diary has a folder
// of its own under $XDG_DATA_HOME/VEL/backups/, named after the archive and the CRC-32 of its
// resolved path, so two diaries of one name in different folders never share a history.
// Archives there without a day list are whole copies an earlier version kept; they read as the
// diary at the start of their date.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DiaryCipher.h"
#include "platform/Secret.h"

namespace vel {

// The per-user store's key and value holding how many dates of history each diary keeps.
inline constexpr const char* kSettingsKey = "\\Software\\VEL";
inline constexpr const char* kBackupKeepValue = "BackupKeep";
// A date's history holds only what changed that date: three months of daily writing.
inline constexpr int kDefaultBackupKeep = 90;
// The member of a date's first history archive that lists the days the diary held.
inline constexpr const char* kDayListMember = "DAYLIST.TXT";

// $XDG_DATA_HOME/VEL/backups.
std::filesystem::path BackupRoot();
// The folder of one diary's history: BackupRoot()/<name>.<crc32 of the resolved path>.
std::filesystem::path BackupFolderOf(const std::string& ArchivePath);
// The name the diary's history files start with: the archive's, without its extension.
std::string HistoryNameOf(const std::string& ArchivePath);
// Where to look for the diary's history: its own folder, else the history root, else the
// data folder. Nothing is created.
std::filesystem::path HistoryBrowseFolder(const std::string& ArchivePath);
// The setting, kDefaultBackupKeep when missing or not a number; 0 turns the history off.
int BackupKeepCount();
// Today's date as yyyymmdd, local time.
std::string HistoryToday();

// While one lives, the writes of the zip library to ArchivePath keep their history: the days
// each replaces or deletes go into today's history archive under the diary's writers' lock,
// after any rollback, before the diary changes, and are taken out again when the write fails;
// the oldest dates beyond the keep count go once a new date's history stands. Changes to
// other archives (exports) are not kept. A history that cannot be written is told as a notice
// and never stops the write. One at a time; the diary commands hold one around each write.
class HistoryScope {
 public:
  explicit HistoryScope(const std::string& ArchivePath);
  ~HistoryScope();
  HistoryScope(const HistoryScope&) = delete;
  HistoryScope& operator=(const HistoryScope&) = delete;
  const std::string& archive() const { return archive_; }

 private:
  std::string archive_;
};

// Puts into today's history of the diary at ArchivePath, as the day DayName (yyyymmdd.DAY),
// a version the diary is about to lose for another reason than a write (a held day file left
// over, the other side of a conflict), beside any version of that day today's history already
// keeps (in <name>-<yyyymmdd>-<n>.VEL). Takes the diary's writers' lock and undoes an
// interrupted write first. Each returns 0, or the errno value of the failure; a failure
// leaves nothing behind.
// Bytes, a day file, stored encrypted with cipher and password as a save stores a day, the
// cipher never weaker than the diary's strongest, always in a file of its own (it is no
// version the diary held at the start of the date); EINVAL when a cipher is needed and the
// password is empty.
int PutDayInHistory(const std::string& ArchivePath, const std::string& DayName,
                    std::string_view Bytes, Cipher cipher, const Secret& password);
// The day's member as the diary stores it, byte for byte (an encrypted one stays encrypted);
// ENOENT when the diary has no such day.
int KeepStoredDayInHistory(const std::string& ArchivePath, const std::string& DayName);

// Copies the members Members of the archive at SourceArchive, as they are stored (an encrypted
// one stays encrypted), into a history file of their own beside today's history of the diary
// at ArchivePath, <name>-<yyyymmdd>-<n>.VEL: versions of those days the diary never held (the
// other side of a merge), which must not pass for the days as they were at the start of the
// date. Locks and undoes as PutDayInHistory does; 0, or the errno value of the failure (ENOENT
// for a member the source lacks), and a failure leaves nothing behind.
int PutStoredDaysInHistory(const std::string& ArchivePath, const std::string& SourceArchive,
                           const std::vector<std::string>& Members);

}  // namespace vel
