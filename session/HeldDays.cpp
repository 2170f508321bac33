/*
 * Keeps day files outside their diary in folders under the working folder's "held", one per diary,
 * and brings them back out by move or copy. Each folder carries a record with the diary's resolved
 * path, device and inode; lookups compare that record, since the folder name is only a hash of the
 * path. A day file may have a base record beside it, telling which stored member it was loaded
 * over, and the two travel together. Sets are read from disk at each call, and the record has to
 * be in place before a day goes in, because a folder without one is passed over.
 */
#include "session/HeldDays.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "day/DayName.h"
#include "platform/FileMove.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/WorkDir.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeldFolder = "held";
// Cannot clash with a named diary's folder, whose name starts with 16 hex digits.
constexpr const char* kUnnamedSet = "unnamed";
// Owner only: the day files and their base records are plain text even when the diary is
// encrypted.
constexpr mode_t kPrivateFile = 0600;
constexpr int kMaxSetsPerHash = 16;
constexpr const char* kCannotHold = "作業フォルダに日記を保管できません。";
constexpr const char* kBaseExtension = ".base";
// Compared whole on reading, so changing it makes every base record already on disk read as
// unknown.
constexpr const char* kBaseHeader = "VEL day base 1";
constexpr const char* kUnknownBase = "unknown";
constexpr const char* kNoneStored = "none";

// The day file a base record was written for: a record left beside a file that was written
// again since (by an older version, say) no longer matches it.
std::string Fingerprint(std::string_view bytes) {
  // Size and CRC together: the nine bytes "123456789" give "9 cbf43926", an empty file "0
  // 00000000". crc32_z takes a size_t, so a length is not cut to 32 bits.
  const auto crc =
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  char text[64];
  std::snprintf(text, sizeof text, "%zu %08lx", bytes.size(), static_cast<unsigned long>(crc));
  return text;
}

// The name goes last because it may contain spaces; the six numbers before it have a fixed order
// that ParseMember relies on.
std::string MemberText(const StoredMember& m) {
  char text[96];
  std::snprintf(text, sizeof text, "%08lx %llu %u %u %d %d ", static_cast<unsigned long>(m.crc),
                static_cast<unsigned long long>(m.size), unsigned(m.dosDate), unsigned(m.dosTime),
                int(m.encrypted), int(m.aes));
  return text + m.name;
}

std::optional<StoredMember> ParseMember(const std::string& text) {
  unsigned long crc = 0;
  unsigned long long size = 0;
  unsigned date = 0, time = 0;
  int encrypted = 0, aes = 0, used = 0;
  // %n does not count as a conversion, so 6 is a full match, and it gives the offset where the
  // name begins. The mask lets both flags be only 0 or 1: encrypted 1 with aes 2 gives 3 & ~1 = 2
  // and is refused.
  if (std::sscanf(text.c_str(), "%8lx %llu %u %u %d %d %n", &crc, &size, &date, &time, &encrypted,
                  &aes, &used) != 6 ||
      used <= 0 || date > 0xffff || time > 0xffff || (encrypted | aes) & ~1)
    return std::nullopt;
  StoredMember member;
  member.crc = uint32_t(crc);
  member.size = size;
  member.dosDate = uint16_t(date);
  member.dosTime = uint16_t(time);
  member.encrypted = encrypted;
  member.aes = aes;
  member.name = text.substr(std::size_t(used));
  if (member.name.empty()) return std::nullopt;
  return member;
}

// A base record follows its day file; where there is none, no older one is left to the file
// that now has the name.
void MoveBase(const fs::path& fromDay, const fs::path& toDay) {
  // rename replaces a record already at the target. On failure of any kind the target's old record
  // goes instead, and the moved day reads back with an unknown base.
  if (::rename(BaseFileOf(fromDay).c_str(), BaseFileOf(toDay).c_str()) == 0) return;
  std::error_code ignored;
  fs::remove(BaseFileOf(toDay), ignored);
}

// Stable across runs and builds, unlike std::hash.
std::uint64_t Fnv1a(std::string_view text) {
  // The 64-bit FNV-1a start value and prime; the multiplication is meant to wrap. The bytes are
  // taken unsigned, or those above 127 in a UTF-8 path would be sign-extended into the high bits.
  // FolderFor names folders by the result, so a change here would make it look elsewhere for sets
  // already on disk.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string RecordText(const DiaryIdentity& diary) {
  return diary.resolved + "\n" + std::to_string(diary.device) + " " + std::to_string(diary.inode);
}

std::optional<DiaryIdentity> ReadRecord(const fs::path& folder) {
  const auto text = ReadHeldRecord(folder);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  DiaryIdentity diary;
  std::getline(in, diary.resolved);
  diary.given = diary.resolved;
  // Stay 0 when the second line is missing; Matches takes inode 0 as no known file and then goes
  // by the path alone.
  unsigned long long device = 0, inode = 0;
  in >> device >> inode;
  diary.device = dev_t(device);
  diary.inode = ino_t(inode);
  return diary;
}

// Held under the record's identity; the file may have been renamed or replaced since.
bool Matches(const DiaryIdentity& held, const DiaryIdentity& diary) {
  // Days held for no diary belong only to no diary; a named one never picks them up here.
  if (held.Named() != diary.Named()) return false;
  if (!held.Named()) return true;
  // The same path is enough even with another inode, as after a writer replaced the file. The test
  // below covers the opposite case: held as /a/x with device 5, inode 9, and now found as /b/x
  // with the same two numbers.
  if (held.resolved == diary.resolved) return true;
  return held.inode != 0 && diary.Exists() && held.device == diary.device &&
         held.inode == diary.inode;
}

// Durable before the caller goes on: a held day may be the only copy of what was typed.
Result Moved(const fs::path& from, const fs::path& to) {
  if (!MoveDurably(from, to)) {
    // Copied first, as building the message may change errno.
    const int error = errno;
    return Result::Fail(
        std::string(kCannotHold) + "(" + from.string() + ": " + std::strerror(error) + ")", error);
  }
  return Result::Ok();
}

}  // namespace

// An empty result can also be an empty file; error tells them apart, 0 meaning the file was read.
std::string ReadFileBytes(const fs::path& file, int& error) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = errno ? errno : EIO;
    return {};
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  error = in.bad() ? EIO : 0;
  return bytes;
}

// The extension is replaced, not added to: 19990203.DAY has its record in 19990203.base.
fs::path BaseFileOf(const fs::path& dayFile) {
  fs::path base = dayFile;
  return base.replace_extension(kBaseExtension);
}

int WriteDayBase(const fs::path& dayFile, std::string_view dayBytes, const std::string& diary,
                 const DayBase& base) {
  // Three cases: "unknown" when nothing is known of the base, "none" when the diary is known to
  // have stored no such day, otherwise the member's text.
  const std::string stored = !base.known   ? kUnknownBase
                             : base.member ? MemberText(*base.member)
                                           : kNoneStored;
  const std::string text = std::string(kBaseHeader) + "\ndiary " + diary + "\nday " +
                           Fingerprint(dayBytes) + "\nstored " + stored + "\n";
  return WriteFileWhole(BaseFileOf(dayFile), text, kPrivateFile);
}

DayBase ReadDayBase(const fs::path& dayFile, std::string_view dayBytes, const std::string& diary) {
  int error = 0;
  const std::string text = ReadFileBytes(BaseFileOf(dayFile), error);
  if (error) return {};
  std::istringstream in(text);
  std::string header, diaryLine, dayLine, storedLine, rest;
  // Exactly four lines. A line break within the diary's path or the member's name makes a fifth,
  // and the record is refused rather than misread.
  if (!std::getline(in, header) || !std::getline(in, diaryLine) || !std::getline(in, dayLine) ||
      !std::getline(in, storedLine) || std::getline(in, rest))
    return {};
  const std::string storedPrefix = "stored ";
  if (header != kBaseHeader || diaryLine != "diary " + diary ||
      dayLine != "day " + Fingerprint(dayBytes) || storedLine.rfind(storedPrefix, 0) != 0)
    return {};
  const std::string stored = storedLine.substr(storedPrefix.size());
  // A known base without a member, unlike the {} returned for a record that does not fit.
  if (stored == kNoneStored) return {true, std::nullopt};
  // "unknown" needs no case of its own: its first letter is no hex digit, so ParseMember refuses
  // it.
  if (const auto member = ParseMember(stored)) return {true, member};
  return {};
}

// The day goes first: stopped in between, this leaves a record without a day, not a day that lost
// its base.
void RemoveDayFile(const fs::path& dayFile) {
  std::error_code ignored;
  fs::remove(dayFile, ignored);
  fs::remove(BaseFileOf(dayFile), ignored);
}

std::vector<fs::path> DayFilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // A folder that is missing or cannot be read gives an empty list, not a failure; an error midway
  // ends the list with what was found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && IsDayFileName(it->path().filename().string()))
      files.push_back(it->path());
  }
  // Directory order is unspecified; names of the form yyyymmdd sort into date order.
  std::sort(files.begin(), files.end());
  return files;
}

HeldDays::HeldDays(fs::path workDir) : workDir_(std::move(workDir)) {}

std::vector<HeldDays::Set> HeldDays::Sets() const {
  std::vector<std::pair<fs::file_time_type, Set>> found;
  std::error_code error;
  for (fs::directory_iterator it(workDir_ / kHeldFolder, error), end; !error && it != end;
       it.increment(error)) {
    const auto diary = ReadRecord(it->path());
    if (!diary) continue;
    Set set{it->path(), *diary, DayFilesIn(it->path())};
    // FolderFor writes the record before any day arrives, so a record alone can remain when a move
    // fails; it is nothing to offer.
    if (set.days.empty()) continue;
    fs::file_time_type newest{};
    for (const auto& day : set.days) {
      std::error_code ignored;
      newest = std::max(newest, fs::last_write_time(day, ignored));
    }
    found.emplace_back(newest, std::move(set));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Set> sets;
  for (auto& [time, set] : found) sets.push_back(std::move(set));
  return sets;
}

// Goes through the records instead of the hashed names, so a diary renamed since is still found by
// its inode in the folder named after its old path.
std::optional<HeldDays::Set> HeldDays::SetOf(const DiaryIdentity& diary) const {
  for (Set& set : Sets()) {
    if (Matches(set.diary, diary)) return std::move(set);
  }
  return std::nullopt;
}

// Without create nothing on disk changes, and the folder returned may not exist. An empty path
// means that all the names for this hash are taken by other diaries.
fs::path HeldDays::FolderFor(const DiaryIdentity& diary, bool create) const {
  const fs::path root = workDir_ / kHeldFolder;
  std::error_code error;
  if (create) {
    paths::MakePrivateFolder(root);
  }
  if (!diary.Named()) {
    const fs::path folder = root / kUnnamedSet;
    if (create) {
      paths::MakePrivateFolder(folder);
      if (!ReadHeldRecord(folder)) WriteHeldRecord(folder, RecordText(diary));
    }
    return folder;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)Fnv1a(diary.resolved));
  fs::path unused;
  // Diaries whose paths share a hash get the plain name, then "-1" up to "-15". The search goes on
  // past a free name because this diary's set may sit behind it: with the plain name free and "-1"
  // matching, "-1" is returned.
  for (int n = 0; n < kMaxSetsPerHash; ++n) {
    const fs::path folder = root / (std::string(hash) + (n ? "-" + std::to_string(n) : ""));
    const auto held = ReadRecord(folder);
    if (held && Matches(*held, diary)) return folder;
    if (!held && unused.empty()) unused = folder;
  }
  if (create && !unused.empty()) {
    paths::MakePrivateFolder(unused);
    WriteHeldRecord(unused, RecordText(diary));
  }
  return unused;
}

Result HeldDays::Hold(const DiaryIdentity& diary, const std::vector<fs::path>& files) {
  if (files.empty()) return Result::Ok();
  const fs::path folder = FolderFor(diary, true);
  // Testing the record covers a failed folder as well as a failed record. Days moved in without
  // one would be skipped by Sets and not offered back.
  if (folder.empty() || !ReadHeldRecord(folder)) return Result::Fail(kCannotHold);
  for (const fs::path& file : files) {
    // The first failure ends the loop: days already moved stay held, the others stay where they
    // were.
    const Result moved = Moved(file, folder / file.filename());
    if (!moved.Done()) return moved;
    MoveBase(file, folder / file.filename());
  }
  SyncFolder(folder / "x");
  // Only the first file's folder is synced as the source, so the files are taken to come from one
  // folder.
  SyncFolder(files.front());
  return Result::Ok();
}

Result HeldDays::Keep(const DiaryIdentity& diary, const std::string& name, std::string_view bytes,
                      const DayBase& base) {
  const fs::path folder = FolderFor(diary, true);
  if (folder.empty() || !ReadHeldRecord(folder)) return Result::Fail(kCannotHold);
  // The record first: a day file found after a crash has its record. The day is safe
  // without one: a record that is missing, or left beside other bytes, does not match, and
  // the day's save then compares with what is stored at that time.
  WriteDayBase(folder / name, bytes, diary.resolved, base);
  if (const int error = WriteFileWhole(folder / name, bytes, kPrivateFile))
    return Result::Fail(std::string(kCannotHold) + "(" + std::strerror(error) + ")", error);
  return Result::Ok();
}

void HeldDays::Drop(const DiaryIdentity& diary, const std::string& name) {
  // Looks up without creating, so dropping a day from a diary that holds none leaves no new folder
  // behind.
  const fs::path folder = FolderFor(diary, false);
  if (folder.empty()) return;
  RemoveDayFile(folder / name);
  RemoveIfEmpty(folder);
}

void HeldDays::RemoveIfEmpty(const fs::path& folder) const {
  if (!DayFilesIn(folder).empty()) return;
  std::error_code ignored;
  // Base records an older version left behind when it took their days out.
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == kBaseExtension) fs::remove(it->path(), ignored);
  }
  RemoveHeldRecord(folder);
  // Removes only an empty directory; a file of another kind in it keeps the folder.
  fs::remove(folder, ignored);
}

Result HeldDays::MoveOut(const Set& set, const fs::path& folder) {
  for (const fs::path& day : set.days) {
    const Result moved = Moved(day, folder / day.filename());
    if (!moved.Done()) return moved;
    MoveBase(day, folder / day.filename());
  }
  SyncFolder(folder / "x");
  // The set may list only some of the folder's days, as from TakeOut, so the folder is read again
  // before its record goes. After a failure above, the record is still there and the remaining
  // days can be found for another try.
  RemoveIfEmpty(set.folder);
  return Result::Ok();
}

Result HeldDays::TakeOut(const DiaryIdentity& diary, const std::string& name,
                         const fs::path& folder) {
  std::optional<Set> set = SetOf(diary);
  if (!set) return Result::Ok();
  // Narrows only the list in memory; the set's other days stay held on disk.
  std::erase_if(set->days, [&](const fs::path& day) { return day.filename() != name; });
  return set->days.empty() ? Result::Ok() : MoveOut(*set, folder);
}

Result HeldDays::CopyOut(const Set& set, const fs::path& folder) {
  // Day files of an encrypted diary lie in the clear there.
  if (!paths::MakePrivateFolder(folder))
    return Result::Fail(
        std::string(kCannotHold) + "(" + folder.string() + ": " + std::strerror(errno) + ")",
        errno);
  for (const fs::path& day : set.days) {
    int error = 0;
    const std::string bytes = ReadFileBytes(day, error);
    if (!error) error = WriteFileWhole(folder / day.filename(), bytes, kPrivateFile);
    if (error)
      return Result::Fail(
          std::string(kCannotHold) + "(" + day.string() + ": " + std::strerror(error) + ")", error);
    int baseError = 0;
    const std::string base = ReadFileBytes(BaseFileOf(day), baseError);
    // Copied as it is: the day's bytes are unchanged, so the fingerprint still fits. A failure
    // here costs only the base, not the day.
    if (!baseError) WriteFileWhole(BaseFileOf(folder / day.filename()), base, kPrivateFile);
    // Only once the day's copy is written, so a failure leaves this day and those after it held.
    RemoveDayFile(day);
  }
  RemoveIfEmpty(set.folder);
  return Result::Ok();
}

void HeldDays::AdoptLegacy() {
  const auto diary = ReadHeldRecord(workDir_);
  if (!diary) return;
  const DiaryIdentity identity = DiaryIdentity::Of(*diary);
  // A lookup only; Hold creates the folder if files are left to move.
  const fs::path folder = FolderFor(identity, false);
  std::vector<fs::path> files = DayFilesIn(workDir_);
  // A copy the set holds was kept while the day was edited after this one was written (a save
  // takes the kept copy out before it writes): it is the later text, whatever the file times
  // say, and this one would replace it.
  std::erase_if(files, [&](const fs::path& file) {
    std::error_code error;
    if (folder.empty() || !fs::exists(folder / file.filename(), error)) return false;
    RemoveDayFile(file);
    return true;
  });
  // Hold is Done for an empty list too, so the record also goes when each file gave way to a held
  // copy. If Hold fails it stays, and the next call finds the files left.
  if (Hold(identity, files).Done()) RemoveHeldRecord(workDir_);
}

}  // namespace vel
