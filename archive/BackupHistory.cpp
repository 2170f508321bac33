#include "archive/BackupHistory.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "archive/BackupFormat.h"
#include "archive/zipformat/ZipFormat.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/TailRewrite.h"

namespace vel {
namespace {

namespace fs = std::filesystem;
using history::ArchiveFile;
using history::HistoryError;
using zipfmt::Entry;

struct HistoryFile {
  history::HistoryName name;
  fs::path path;
};

// The diary's history files, newest first (within a date the later versions first).
std::vector<HistoryFile> HistoryFiles(const std::string& ArchivePath) {
  const fs::path folder = BackupFolderOf(ArchivePath);
  const std::string name = HistoryNameOf(ArchivePath);
  std::vector<HistoryFile> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (const auto parsed = history::ParseHistoryName(it->path().filename().string(), name))
      files.push_back({*parsed, it->path()});
  }
  std::sort(files.begin(), files.end(), [](const HistoryFile& a, const HistoryFile& b) {
    return std::tie(a.name.date, a.name.number) > std::tie(b.name.date, b.name.number);
  });
  return files;
}

std::string VersionName(const history::HistoryName& name) {
  return name.number > 1 ? name.date + "-" + std::to_string(name.number) : name.date;
}

// The days a history archive lists as held, when it has the list: whole copies have none.
std::optional<std::vector<std::string>> DayListOf(const ArchiveFile& file) {
  const Entry* list = file.Find(kDayListMember);
  if (!list) return std::nullopt;
  const std::optional<std::string> text = file.PlainBytes(*list);
  if (!text) throw HistoryError(file.path, EILSEQ);
  std::vector<std::string> names;
  for (std::size_t at = 0; at < text->size();) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    if (end > at) names.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// A member as it stands in one of the open archives.
struct Held {
  std::string name;
  const ArchiveFile* file;
  const Entry* entry;
};

std::vector<Held> AllOf(const ArchiveFile& file) {
  std::vector<Held> held;
  for (const Entry& entry : file.structure.entries) held.push_back({entry.name, &file, &entry});
  return held;
}

}  // namespace

std::vector<DayVersion> DayVersions(const std::string& ArchivePath, const std::string& DayName) {
  ArchiveFile current;
  current.Open(ArchivePath);
  std::optional<std::string> newer;  // the stored data of the next newer version
  if (const Entry* entry = current.Find(DayName)) newer = current.StoredData(*entry);
  std::vector<DayVersion> versions;
  for (const HistoryFile& file : HistoryFiles(ArchivePath)) {
    ArchiveFile history;
    try {
      if (!history.Open(file.path)) continue;
    } catch (const HistoryError& e) {
      // A damaged diary a repair kept whole: no version can be told from it.
      if (e.error() == EILSEQ) continue;
      throw;
    }
    const Entry* entry = history.Find(DayName);
    if (!entry) continue;
    std::string data = history.StoredData(*entry);
    const bool wholeCopy = file.name.number == 1 && !history.Find(kDayListMember);
    if (wholeCopy && newer == data) continue;  // the day did not change that date
    newer = std::move(data);
    const bool encrypted = (entry->flags & zipfmt::kFlagEncrypted) != 0;
    versions.push_back({VersionName(file.name), file.name.date, file.path, entry->name,
                        entry->originalSize, encrypted, history::IsAes(*entry),
                        !encrypted && !history.PlainBytes(*entry)});
  }
  return versions;
}

struct KeptVersions::Files {
  std::vector<std::unique_ptr<ArchiveFile>> open;
};

KeptVersions::KeptVersions(const std::string& ArchivePath) : files_(std::make_unique<Files>()) {
  try {
    for (const HistoryFile& file : HistoryFiles(ArchivePath)) {
      auto history = std::make_unique<ArchiveFile>();
      try {
        if (!history->Open(file.path)) continue;
      } catch (const HistoryError& e) {
        if (e.error() == EILSEQ) continue;  // a damaged diary a repair kept whole
        throw;
      }
      files_->open.push_back(std::move(history));
    }
  } catch (const std::exception&) {
    files_->open.clear();
  }
}

KeptVersions::~KeptVersions() = default;

bool KeptVersions::Keeps(const std::string& DayName, uint32_t crc, uint64_t size) const {
  for (const auto& file : files_->open) {
    const Entry* e = file->Find(DayName);
    if (e && !history::IsAes(*e) && e->crc == crc && e->originalSize == size) return true;
  }
  return false;
}

bool ExtractVersion(const DayVersion& version, std::string& dayFile) {
  dayFile.clear();
  return ExtractDayToStream(version.file.string(), version.member, dayFile);
}

std::string FirstDiaryLine(const std::string& dayFile) {
  TDayBook book;
  try {
    ReadDayFile(dayFile, book);
  } catch (const std::exception&) {
    return {};
  }
  const std::string_view diary = book.Diary;
  return cp932::ToUtf8Lenient(diary.substr(0, std::min(diary.find_first_of("\r\n"), diary.size())));
}

AsOfResult RebuildAsOf(const std::string& ArchivePath, const std::string& Date,
                       const fs::path& Out) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(Out, error))) throw HistoryError(Out, EEXIST);
  // Writers keep the history and change the diary under one lock: held shared, the diary and
  // its history agree while they are read.
  const ReadGuard guard(ArchivePath);
  ArchiveFile current;
  if (!current.Open(ArchivePath)) throw HistoryError(ArchivePath, ENOENT);
  std::vector<HistoryFile> dates;
  for (const HistoryFile& file : HistoryFiles(ArchivePath)) {
    if (file.name.number == 1) dates.push_back(file);
  }
  // What happened before the oldest date kept is not known, nor without any history.
  if (dates.empty() || dates.back().name.date > Date) return AsOfResult::TooOld;
  std::vector<std::unique_ptr<ArchiveFile>> open;
  std::vector<Held> state = AllOf(current);
  for (const HistoryFile& file : dates) {
    if (file.name.date < Date) break;
    open.push_back(std::make_unique<ArchiveFile>());
    const ArchiveFile& history = *open.back();
    if (!open.back()->Open(file.path)) return AsOfResult::Incomplete;
    const auto list = DayListOf(history);
    if (!list) {
      state = AllOf(history);
      continue;
    }
    // The date's history holds the days as they were at its start; its list says which were.
    std::vector<Held> before;
    for (const std::string& name : *list) {
      if (const Entry* kept = history.Find(name); kept && name != kDayListMember) {
        before.push_back({name, &history, kept});
        continue;
      }
      const auto it = std::find_if(state.begin(), state.end(),
                                   [&](const Held& held) { return held.name == name; });
      if (it == state.end()) return AsOfResult::Incomplete;
      before.push_back(*it);
    }
    state = std::move(before);
  }
  history::HistoryWriter out(Out);
  for (const Held& held : state) out.Copy(*held.file, *held.entry);
  out.Commit();
  return AsOfResult::Written;
}

}  // namespace vel
