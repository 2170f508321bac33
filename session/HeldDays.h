#pragma once
// Day files that did not reach their diary (a failed save, No to the leftover question, the
// shown day kept while it is edited) wait below the working folder, one set per diary:
// <work>/held/<set>/yyyymmdd.DAY beside a record naming the diary. They are never shown in or
// stored into another diary; opening theirs offers them back. Beside each day file, here and
// in the working folder, yyyymmdd.base may record the stored version the day was loaded over:
// moved, copied and removed with it, so the save after a crash still asks when another
// writer stored the day meanwhile.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveControl.h"
#include "session/DiaryIdentity.h"
#include "session/Result.h"

namespace vel {

// The stored version a day file was loaded over.
struct DayBase {
  bool known = false;                  // false: the session did not know it
  std::optional<StoredMember> member;  // known and none: the diary stored no such day
};

// The base record beside a day file (yyyymmdd.DAY -> yyyymmdd.base).
std::filesystem::path BaseFileOf(const std::filesystem::path& dayFile);
// Records the base of the day file holding dayBytes, for the diary (its resolved path),
// atomically and readable by the owner only. 0 or the errno value of the failure.
int WriteDayBase(const std::filesystem::path& dayFile, std::string_view dayBytes,
                 const std::string& diary, const DayBase& base);
// The base recorded beside the day file, known only when the record is whole and was written
// for these very bytes and this diary: one left by a version that did not keep it up to date,
// damaged or foreign, counts as none.
DayBase ReadDayBase(const std::filesystem::path& dayFile, std::string_view dayBytes,
                    const std::string& diary);
// Removes a day file and its base record.
void RemoveDayFile(const std::filesystem::path& dayFile);

class HeldDays {
 public:
  struct Set {
    std::filesystem::path folder;
    DiaryIdentity diary;                      // given = resolved; unnamed for a diary without name
    std::vector<std::filesystem::path> days;  // the day files, by name
  };

  explicit HeldDays(std::filesystem::path workDir);

  // Every set holding at least one day file, the most recently changed first.
  std::vector<Set> Sets() const;
  std::optional<Set> SetOf(const DiaryIdentity& diary) const;

  // Moves the files into the diary's set; a file of the same name there is replaced.
  Result Hold(const DiaryIdentity& diary, const std::vector<std::filesystem::path>& files);
  // Writes one day file and the base it was loaded over into the diary's set, atomically and
  // readable by the owner only.
  Result Keep(const DiaryIdentity& diary, const std::string& name, std::string_view bytes,
              const DayBase& base);
  // Removes one day file from the diary's set (and the set once empty).
  void Drop(const DiaryIdentity& diary, const std::string& name);
  // Moves a set's day files into a folder (the working folder, to take them back).
  Result MoveOut(const Set& set, const std::filesystem::path& folder);
  // Moves one day file of the diary's set into a folder, over the file of that name there.
  Result TakeOut(const DiaryIdentity& diary, const std::string& name,
                 const std::filesystem::path& folder);
  // Copies a set's day files into a folder that may lie on another file system, then removes
  // them here.
  Result CopyOut(const Set& set, const std::filesystem::path& folder);
  // Takes day files an earlier version, or a run that ended without cleaning up, left in the
  // working folder itself, with its one record, into the set of the diary that record names.
  // A file the set holds of the same name (the day kept while edited after it was offered
  // back) stays: it is the later one.
  void AdoptLegacy();

 private:
  std::filesystem::path FolderFor(const DiaryIdentity& diary, bool create) const;
  void RemoveIfEmpty(const std::filesystem::path& folder) const;

  std::filesystem::path workDir_;
};

// The whole file; error is 0 or the errno value of the failure.
std::string ReadFileBytes(const std::filesystem::path& file, int& error);
// The day files (yyyymmdd.DAY) directly in a folder, by name.
std::vector<std::filesystem::path> DayFilesIn(const std::filesystem::path& folder);

}  // namespace vel
