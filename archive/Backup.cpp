#include "archive/Backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "archive/BackupFormat.h"
#include "archive/BackupNotice.h"
#include "archive/DiaryCipher.h"
#include "archive/zip32/Zip32.h"
#include "day/DayName.h"
#include "platform/AsciiText.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/TailRewrite.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using history::ArchiveFile;
using history::HistoryError;

fs::path Resolved(const std::string& ArchivePath) {
  std::error_code error;
  const fs::path absolute = fs::absolute(ArchivePath, error);
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

// Creates folder and the missing folders above it, each for its owner only; created lists the
// ones made, deepest last.
void MakeFolders(const fs::path& folder, std::vector<fs::path>& created) {
  errno = 0;
  if (!paths::MakePrivateFolder(folder, &created)) throw HistoryError(folder, errno ? errno : EIO);
}

void RemoveFolders(const std::vector<fs::path>& created) {
  std::error_code ignored;
  for (auto it = created.rbegin(); it != created.rend(); ++it) fs::remove(*it, ignored);
}

// What a killed history write left: only a holder of the diary's writers' lock may call it.
void RemoveStaleHistoryTemporaries(const fs::path& folder) {
  std::error_code error;
  std::set<fs::path> targets;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path target = TemporaryTarget(it->path());
    if (!target.empty()) targets.insert(target);
  }
  for (const fs::path& target : targets) RemoveStaleTemporaries(target);
}

// Removes the oldest dates' files beyond the keep count; the names sort by their dates.
void RemoveOldest(const fs::path& folder, const std::string& name, int keep) {
  std::map<std::string, std::vector<fs::path>> byDate;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (const auto parsed = history::ParseHistoryName(it->path().filename().string(), name))
      byDate[parsed->date].push_back(it->path());
  }
  while (byDate.size() > std::size_t(keep)) {
    for (const fs::path& file : byDate.begin()->second) {
      if (!fs::remove(file, error) && error) throw HistoryError(file, error.value());
    }
    byDate.erase(byDate.begin());
  }
}

void RemoveOldestIfKept(const fs::path& folder, const std::string& name) {
  const int keep = BackupKeepCount();
  if (keep > 0) RemoveOldest(folder, name, keep);
}

std::string DayList(const ArchiveFile& diary) {
  std::string list;
  for (const auto& entry : diary.structure.entries) list += entry.name + "\n";
  return list;
}

// Whether the file holds what the member stores, so that writing it replaces nothing. AES
// members carry no CRC to tell.
bool SameContent(const zipfmt::Entry& entry, const char* file) {
  if (!file || history::IsAes(entry)) return false;
  const std::optional<std::string> bytes = history::ReadWholeFile(file);
  return bytes && bytes->size() == entry.originalSize && history::Crc32(*bytes) == entry.crc;
}

// A history file being written for the run in progress, and how to take it back.
struct Pending {
  fs::path file;
  bool existed = false;
  std::string before;  // the file's bytes before the run, when it existed
  std::vector<fs::path> created;
  std::string name;
};

std::optional<Pending> ThePending;

void Undo(Pending& pending) {
  std::error_code ignored;
  if (pending.existed) {
    WriteFileWhole(pending.file, pending.before, history::kFileMode);
  } else {
    fs::remove(pending.file, ignored);
  }
  RemoveFolders(pending.created);
}

void TellFailure(const std::exception& e) {
  try {
    Ui().Notice(std::string(kBackupFailed) + "(" + e.what() + ")");
  } catch (...) {
  }
}

struct Change {
  std::string member;
  const char* file;  // null for a deletion
};

// A file of its own beside today's history for one more version of a day.
fs::path NextExtraFile(const fs::path& folder, const std::string& name, const std::string& date) {
  int number = 2;
  std::error_code error;
  while (fs::exists(history::HistoryFileName(folder, name, date, number), error)) ++number;
  return history::HistoryFileName(folder, name, date, number);
}

// A diary whose directory is damaged records no members to tell the diary's from dead copies,
// and a member cut short cannot be stored as one: the file is kept whole, as it is, beside
// today's history.
void KeepWhole(const std::string& ArchivePath, const fs::path& folder, Pending& pending) {
  pending.file = NextExtraFile(folder, pending.name, HistoryToday());
  const int in = ::open(ArchivePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw HistoryError(ArchivePath, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  MakeFolders(folder, pending.created);
  ThePending = std::move(pending);
  RemoveStaleHistoryTemporaries(folder);
  AtomicFile out;
  if (!out.Open(ThePending->file) || !out.CopyWhole(in) || !out.Commit(history::kFileMode))
    throw HistoryError(ThePending->file, errno ? errno : EIO);
}

// Keeps in today's history what changes replace of the diary, under its writers' lock.
void KeepChanges(const std::string& ArchivePath, const std::vector<Change>& changes) {
  if (BackupKeepCount() <= 0) return;
  const fs::path folder = BackupFolderOf(ArchivePath);
  Pending pending;
  pending.name = HistoryNameOf(ArchivePath);
  pending.file = history::HistoryFileName(folder, pending.name, HistoryToday(), 1);
  ArchiveFile today;
  pending.existed = today.Open(pending.file);
  const auto keptAlready = [&](const Change& change) {
    return ascii::SameFolded(change.member, kDayListMember) || today.Find(change.member);
  };
  // A later write of a day on the date: the history holds it already, and the diary's
  // directory need not be read again.
  if (pending.existed && !changes.empty() &&
      std::all_of(changes.begin(), changes.end(), keptAlready))
    return;
  ArchiveFile diary;
  try {
    diary.Open(ArchivePath);
  } catch (const HistoryError& e) {
    // Only a repair gets this far with a diary whose directory cannot be read.
    if (e.error() != EILSEQ) throw;
    KeepWhole(ArchivePath, folder, pending);
    return;
  }
  std::vector<const zipfmt::Entry*> kept;
  for (const Change& change : changes) {
    const zipfmt::Entry* entry = diary.Find(change.member);
    // The day list's name is taken; a diary holds nothing else of that name worth keeping.
    if (!entry || ascii::SameFolded(change.member, kDayListMember) ||
        (pending.existed && today.Find(change.member)) || SameContent(*entry, change.file))
      continue;
    if (std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(entry);
  }
  if (pending.existed && kept.empty()) return;
  if (pending.existed) {
    std::optional<std::string> before = history::ReadWholeFile(pending.file);
    if (!before) throw HistoryError(pending.file, errno ? errno : EIO);
    pending.before = std::move(*before);
  } else {
    MakeFolders(folder, pending.created);
  }
  ThePending = std::move(pending);
  RemoveStaleHistoryTemporaries(folder);
  history::HistoryWriter out(ThePending->file);
  if (ThePending->existed) {
    out.CopyAll(today);
  } else {
    out.Add(kDayListMember, DayList(diary));
  }
  for (const zipfmt::Entry* entry : kept) out.Copy(diary, *entry);
  out.Commit();
}

void BeforeChange(void* context, const char* archivePath, const ZipChange* changes, int32_t count) {
  ThePending.reset();
  try {
    const auto* scope = static_cast<const HistoryScope*>(context);
    if (Resolved(archivePath) != Resolved(scope->archive())) return;
    std::vector<Change> list;
    for (int32_t i = 0; i < count; ++i) list.push_back({changes[i].member, changes[i].file});
    KeepChanges(archivePath, list);
  } catch (const std::exception& e) {
    if (ThePending) Undo(*ThePending);
    ThePending.reset();
    TellFailure(e);
  }
}

void AfterChange(void* /*context*/, int written) {
  if (!ThePending) return;
  Pending pending = std::move(*ThePending);
  ThePending.reset();
  try {
    if (!written) {
      Undo(pending);
    } else if (!pending.existed) {
      RemoveOldestIfKept(pending.file.parent_path(), pending.name);
    }
  } catch (const std::exception& e) {
    TellFailure(e);
  }
}

// The ciphers of the diary's days, from the directory already read: the archive operations'
// own reading would wait for the writers' lock its caller holds.
DiaryCiphers CiphersOf(const ArchiveFile& diary) {
  constexpr std::string_view kDayExtension = ".DAY";
  DiaryCiphers ciphers;
  for (const zipfmt::Entry& entry : diary.structure.entries) {
    const std::string_view name = entry.name;
    if (name.size() >= kDayExtension.size() &&
        ascii::SameFolded(name.substr(name.size() - kDayExtension.size()), kDayExtension))
      ciphers.Note(CipherOf(entry.flags & zipfmt::kFlagEncrypted, history::IsAes(entry)));
  }
  return ciphers;
}

// Runs put(folder) under the diary's writers' lock, after any interrupted write is undone, with
// the diary's history folder made; 0 or the errno value of the failure. A failure takes back
// the folders made; put leaves no file behind when it throws.
template <class Put>
int UnderWritersLock(const std::string& ArchivePath, Put put) {
  std::vector<fs::path> created;
  try {
    const fs::path target = WriteTargetOf(ArchivePath);
    WriteLock lock;
    if (!lock.Acquire(target)) return errno ? errno : EIO;
    switch (RollBackInterruptedWrite(target)) {
      case Rollback::Failed:
        return errno ? errno : EIO;
      case Rollback::Foreign:  // the write itself refuses and names the journal
        return EPERM;
      default:
        break;
    }
    const fs::path folder = BackupFolderOf(ArchivePath);
    MakeFolders(folder, created);
    RemoveStaleHistoryTemporaries(folder);
    put(folder);
    return 0;
  } catch (const HistoryError& e) {
    RemoveFolders(created);
    return e.error();
  } catch (const std::bad_alloc&) {
    RemoveFolders(created);
    return ENOMEM;
  } catch (const std::exception&) {
    RemoveFolders(created);
    return EIO;
  }
}

// Adds one version of DayName to today's history under the diary's writers' lock: into the
// date's history while it keeps none of that day, else into a file of its own beside it.
// Returns 0 or an errno value; a failure leaves nothing.
int PutInTodaysHistory(
    const std::string& ArchivePath, const std::string& DayName,
    const std::function<void(history::HistoryWriter&, const ArchiveFile&)>& add) {
  return UnderWritersLock(ArchivePath, [&](const fs::path& folder) {
    ArchiveFile diary;
    diary.Open(WriteTargetOf(ArchivePath));
    const std::string name = HistoryNameOf(ArchivePath);
    const std::string date = HistoryToday();
    const fs::path first = history::HistoryFileName(folder, name, date, 1);
    ArchiveFile today;
    const bool existed = today.Open(first);
    if (!existed || !today.Find(DayName)) {
      history::HistoryWriter out(first);
      if (existed) {
        out.CopyAll(today);
      } else {
        out.Add(kDayListMember, DayList(diary));
      }
      add(out, diary);
      out.Commit();
      if (!existed) RemoveOldestIfKept(folder, name);
      return;
    }
    // Today already keeps a version of that day: this one goes beside it, in a file of its own.
    history::HistoryWriter out(NextExtraFile(folder, name, date));
    add(out, diary);
    out.Commit();
  });
}

}  // namespace

fs::path BackupRoot() { return paths::DataHome() / "VEL" / "backups"; }

fs::path BackupFolderOf(const std::string& ArchivePath) {
  const fs::path resolved = Resolved(ArchivePath);
  const std::string text = resolved.string();
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
  char id[16];
  std::snprintf(id, sizeof id, "%08lx", static_cast<unsigned long>(crc));
  return BackupRoot() / (resolved.stem().string() + "." + id);
}

fs::path HistoryBrowseFolder(const std::string& ArchivePath) {
  std::error_code error;
  if (!ArchivePath.empty() && fs::is_directory(BackupFolderOf(ArchivePath), error))
    return BackupFolderOf(ArchivePath);
  if (fs::is_directory(BackupRoot(), error)) return BackupRoot();
  return paths::DataHome();
}

std::string HistoryNameOf(const std::string& ArchivePath) {
  return Resolved(ArchivePath).stem().string();
}

int BackupKeepCount() {
  Registry registry;
  if (!registry.OpenKey(kSettingsKey, false)) return kDefaultBackupKeep;
  const std::string value = registry.ReadString(kBackupKeepValue);
  if (value.empty() || value.size() > 6 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return kDefaultBackupKeep;
  return std::stoi(value);
}

std::string HistoryToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DayStamp(DayDate{std::chrono::year(local.tm_year + 1900),
                          std::chrono::month(unsigned(local.tm_mon + 1)),
                          std::chrono::day(unsigned(local.tm_mday))});
}

HistoryScope::HistoryScope(const std::string& ArchivePath) : archive_(ArchivePath) {
  const ZipChangeWatch watch{&BeforeChange, &AfterChange, this};
  ZpSetChangeWatch(&watch);
}

HistoryScope::~HistoryScope() {
  ZpSetChangeWatch(nullptr);
  ThePending.reset();
}

int PutDayInHistory(const std::string& ArchivePath, const std::string& DayName,
                    std::string_view Bytes, Cipher cipher, const Secret& password) {
  return UnderWritersLock(ArchivePath, [&](const fs::path& folder) {
    ArchiveFile diary;
    diary.Open(WriteTargetOf(ArchivePath));
    const std::string name = HistoryNameOf(ArchivePath);
    // Never into the date's own history: that one keeps the days as they were at the start of
    // the date, and a held day there would stand in for the stored version that a later write
    // of the date replaces, which would then be kept nowhere.
    history::HistoryWriter out(NextExtraFile(folder, name, HistoryToday()));
    // Never weaker than the diary keeps its days: the history lasts longer than a held file.
    out.Add(DayName, Bytes, SaveCipher(CiphersOf(diary), cipher), password);
    out.Commit();
    RemoveOldestIfKept(folder, name);
  });
}

int KeepStoredDayInHistory(const std::string& ArchivePath, const std::string& DayName) {
  return PutInTodaysHistory(ArchivePath, DayName,
                            [&](history::HistoryWriter& out, const ArchiveFile& diary) {
                              const zipfmt::Entry* entry = diary.Find(DayName);
                              if (!entry) throw HistoryError(diary.path, ENOENT);
                              out.Copy(diary, *entry);
                            });
}

int PutStoredDaysInHistory(const std::string& ArchivePath, const std::string& SourceArchive,
                           const std::vector<std::string>& Members) {
  if (Members.empty()) return 0;
  return UnderWritersLock(ArchivePath, [&](const fs::path& folder) {
    ArchiveFile source;
    if (!source.Open(SourceArchive)) throw HistoryError(SourceArchive, ENOENT);
    std::vector<const zipfmt::Entry*> entries;
    for (const std::string& member : Members) {
      const zipfmt::Entry* entry = source.Find(member);
      if (!entry) throw HistoryError(SourceArchive, ENOENT);
      entries.push_back(entry);
    }
    const std::string name = HistoryNameOf(ArchivePath);
    history::HistoryWriter out(NextExtraFile(folder, name, HistoryToday()));
    for (const zipfmt::Entry* entry : entries) out.Copy(source, *entry);
    out.Commit();
    RemoveOldestIfKept(folder, name);
  });
}

}  // namespace vel
