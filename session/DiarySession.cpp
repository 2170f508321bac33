#include "session/DiarySession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "archive/Backup.h"
#include "archive/DayList.h"
#include "archive/DiaryMerge.h"
#include "day/DayFile.h"
#include "platform/AsciiText.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/WorkDir.h"
#include "session/SessionTexts.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsavedFolderPrefix = "unsaved-";

// Adds a failure's message to a message, each once, one to a line.
void AddMessage(std::string& message, const std::string& more) {
  if (more.empty()) return;
  const std::string lined = "\n" + message + "\n";
  if (lined.find("\n" + more + "\n") != std::string::npos) return;
  if (!message.empty()) message += "\n";
  message += more;
}

// The failures an archive operation handed over, as one result that tells them all.
Result FromCapture(const ArchiveFailureCapture& capture) {
  if (capture.Failures().empty()) return Result::Ok();
  Result result = Result::Fail("");
  for (const ArchiveFailure& failure : capture.Failures())
    AddMessage(result.message, failure.message);
  return result;
}

// Both results as one: the first that is not Done, telling what the second went wrong with
// too.
Result Both(const Result& a, const Result& b) {
  if (a.Done()) return b;
  Result both = a;
  if (!b.Done()) AddMessage(both.message, b.message);
  return both;
}

// The most dates the leftover question names for one diary.
constexpr std::size_t kLeftoverDatesNamed = 10;

// The leftover question, then the days it is about and the diary each waits for; Enter and
// Escape keep them.
bool AskDiscardLeftovers(const std::vector<std::pair<DiaryIdentity, std::vector<fs::path>>>& sets) {
  std::string text = msg::kLeftoverQuestion;
  for (const auto& [diary, days] : sets) {
    text += "\r\n";
    text += diary.Named() ? msg::kLeftoverDiary + diary.given + msg::kLeftoverDiaryEnd
                          : std::string(msg::kLeftoverUnnamed);
    std::size_t named = 0;
    for (const fs::path& day : days) {
      const auto date = DateOfDayFileName(day.filename().string());
      if (!date || named == kLeftoverDatesNamed) continue;
      text += (named++ ? " " : "") + ShortDate(*date);
    }
    if (days.size() > named)
      text += msg::kLeftoverMore + std::to_string(days.size() - named) + msg::kLeftoverMoreEnd;
  }
  Ui().Beep();
  return Ui().Message(MessageKind::Warning, text, Buttons::YesNoDefaultNo) == Answer::Yes;
}

// A copy of a file its maker still has: not synced, as nothing is lost with it. 0 or errno.
int WriteCopy(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const bool written = WriteAllAt(fd, bytes.data(), bytes.size(), 0);
  const int error = written ? 0 : errno;
  return ::close(fd) != 0 && !error ? errno : error;
}

std::string UnreadableDay(DayDate date, const std::string& why) {
  return ShortDate(date) + msg::kUnreadableDay + "\n" + why;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

}  // namespace

DiarySession::DiarySession(std::string workDir, DayDate today)
    : workDir_(std::move(workDir)), held_(workDir_), currentDate_(today) {
  held_.AdoptLegacy();
}

namespace {
// The session whose callbacks the archive operations hold.
const DiarySession* Bound = nullptr;
}  // namespace

DiarySession::~DiarySession() {
  if (diaryFile_ >= 0) ::close(diaryFile_);
  if (Bound == this) {
    SetArchiveContext({});
    Bound = nullptr;
  }
}

std::string DiarySession::DayFileName(DayDate date) const {
  return workDir_ + "/" + vel::DayFileName(date);
}

void DiarySession::SetProtect(bool protect) { protect_ = protect; }

std::string DiarySession::DateList() const {
  std::vector<std::string> names;
  for (const StoredMember& member : stored_) {
    if (const auto date = DateOfDayFileName(member.name)) names.push_back(ShortDate(*date));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string list;
  for (const std::string& name : names) list += name + "\r\n";
  return list;
}

void DiarySession::SetDayModified(bool modified) {
  if (state_ == DayState::Unreadable) return;
  if (modified) {
    if (state_ != DayState::Edited) loadedState_ = state_;
    state_ = DayState::Edited;
  } else if (state_ == DayState::Edited) {
    state_ = loadedState_;
  }
}

void DiarySession::BindArchive() {
  Bound = this;
  SetArchiveContext({[this] { return workDir_; }, [this] { return encryptNow_; }, host_,
                     [this] { return aesNow_; }});
}

void DiarySession::RefreshStored() {
  stored_.clear();
  std::error_code error;
  if (!archiveOpen_ || !fs::exists(diary_.given, error)) return;
  BindArchive();
  stored_ = ListStoredMembers(diary_.given);
  NoteCiphers();
  diary_.Refresh();
  HoldDiaryFile();
}

void DiarySession::HoldDiaryFile() {
  if (diaryFile_ >= 0) ::close(diaryFile_);
  diaryFile_ =
      archiveOpen_ && diary_.Named() ? ::open(diary_.given.c_str(), O_RDONLY | O_CLOEXEC) : -1;
}

DiarySession::Whereabouts DiarySession::FollowDiary() {
  if (!archiveOpen_ || !diary_.Named() || diaryFile_ < 0) return Whereabouts::Here;
  struct stat named {};
  if (::stat(diary_.given.c_str(), &named) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
    // What a writer put in its place is the diary; a folder that cannot be read now is told
    // by the write itself.
    return Whereabouts::Here;
  }
  // Gone from its name: the file held open tells where it went, while it is anywhere.
  struct stat held {};
  if (::fstat(diaryFile_, &held) != 0 || held.st_nlink == 0) return Whereabouts::Gone;
  std::error_code error;
  const fs::path there = fs::read_symlink("/proc/self/fd/" + std::to_string(diaryFile_), error);
  struct stat found {};
  if (error || ::stat(there.c_str(), &found) != 0 || found.st_dev != held.st_dev ||
      found.st_ino != held.st_ino)
    return Whereabouts::Gone;
  // The days kept while edited follow with the next keep, into the set of the new name.
  DropKept();
  diary_ = DiaryIdentity::Of(there.string());
  HoldDiaryFile();
  return Whereabouts::Moved;
}

std::string DiarySession::GoneMessage() const {
  return msg::kDiaryQuote + diary_.given + msg::kDiaryGone + "\r\n" + msg::kDiaryGoneSaveAs;
}

Result DiarySession::ChooseCipher() {
  vel::Cipher chosen =
      protect_ ? (strong_ ? vel::Cipher::Aes : vel::Cipher::Traditional) : vel::Cipher::None;
  if (chosen == vel::Cipher::None && ciphers_.Encrypted()) {
    bool storePlain = false;
    if (plainAnswer_) {
      storePlain = *plainAnswer_;
    } else {
      Ui().Beep();
      storePlain = Ui().Message(MessageKind::Warning, msg::kPlainIntoEncryptedQuestion,
                                Buttons::YesNoDefaultNo) == Answer::Yes;
    }
    if (!storePlain) {
      chosen = ciphers_.Strongest();
      protect_ = true;
      if (ProtectChanged) ProtectChanged(true);
    }
  }
  // A save never weakens the diary: an AES diary stays AES.
  if (chosen != vel::Cipher::None) chosen = SaveCipher(ciphers_, chosen);
  encryptNow_ = chosen != vel::Cipher::None;
  aesNow_ = chosen == vel::Cipher::Aes;
  return Result::Ok();
}

Result DiarySession::Attach(const std::string& path) {
  if (path.find('"') != std::string::npos) return Result::Refuse(msg::kQuoteInPath);
  diary_ = DiaryIdentity::Of(path);
  archiveOpen_ = true;
  ciphers_ = {};
  Result result;
  {
    ArchiveFailureCapture capture;
    RefreshStored();
    result = FromCapture(capture);
  }
  // Not the file of the diary open before, even where this one does not exist yet.
  HoldDiaryFile();
  // A diary whose days are encrypted is saved encrypted.
  if (ciphers_.Encrypted() && !protect_) {
    protect_ = true;
    if (ProtectChanged) ProtectChanged(true);
  }
  return result;
}

Result DiarySession::Open(const std::string& path, DayDate date) {
  Result result = Attach(path);
  if (result.kind == ResultKind::Refused) return result;
  result = Both(result, OfferHeldBack());
  NoteHeld();
  return Both(result, Load(date));
}

void DiarySession::Reset(DayDate date) {
  book_.Clear();
  loadedFrom_.reset();
  currentDate_ = date;
  state_ = DayState::New;
  loadedState_ = DayState::New;
  keepReplaced_ = false;
}

DiarySession::StoredDay DiarySession::ListStoredDay(DayDate date, Result& failure) {
  StoredDay stored;
  if (!archiveOpen_) return stored;
  ArchiveFailureCapture capture;
  BindArchive();
  // One look-up, as the day's extraction finds it: a decade's directory is not walked.
  stored.listed = FindStoredMember(diary_.given, DayFileName(date), stored.member);
  failure = FromCapture(capture);
  if (!failure.Done()) stored = {};
  return stored;
}

void DiarySession::NoteStoredBase(const StoredDay& stored) {
  loadedFrom_ = stored.member;
  loadedFromDiary_ = stored.listed ? diary_.resolved : std::string();
}

DayBase DiarySession::ShownBase() const {
  if (loadedFromDiary_.empty() || loadedFromDiary_ != diary_.resolved) return {};
  return {true, loadedFrom_};
}

void DiarySession::NoteShownDayBase() {
  const std::string path = DayFileName(currentDate_);
  int error = 0;
  const std::string bytes = ReadFileBytes(path, error);
  if (!error) WriteDayBase(path, bytes, diary_.resolved, ShownBase());
}

void DiarySession::NoteCiphers() {
  ciphers_ = {};
  for (const StoredMember& member : stored_) ciphers_.Note(CipherOf(member.encrypted, member.aes));
}

void DiarySession::NoteWrittenBase(bool dayAlone) {
  // The day file left behind is what was just written, over no earlier base.
  std::error_code removed;
  fs::remove(BaseFileOf(DayFileName(currentDate_)), removed);
  Result ignored;
  const StoredDay stored = ListStoredDay(currentDate_, ignored);
  // A day the save did not write (one left empty) keeps its base.
  if (!stored.member) {
    if (dayAlone) RefreshStored();
    return;
  }
  NoteStoredBase(stored);
  if (!dayAlone) return;
  // The name in any case, as the date's member is found: no date is parsed per member.
  const std::string name = vel::DayFileName(currentDate_);
  std::erase_if(stored_, [&](const StoredMember& m) { return ascii::SameFolded(m.name, name); });
  stored_.push_back(*stored.member);
  NoteCiphers();
}

Result DiarySession::Load(DayDate date) {
  Reset(date);
  const std::string path = DayFileName(date);
  auto unreadable = [&](const std::string& why) {
    book_.Clear();
    state_ = DayState::Unreadable;
    return Result::Fail(UnreadableDay(date, why));
  };
  // What the diary stores for the day now is the version a later save must find unchanged.
  Result listFailure;
  const StoredDay stored = ListStoredDay(date, listFailure);
  NoteStoredBase(stored);
  std::string bytes;
  bool found = false;
  std::error_code error;
  if (fs::exists(path, error)) {
    int readError = 0;
    bytes = ReadFileBytes(path, readError);
    if (readError)
      return unreadable("ファイル「" + path + "」を読み込めません。(" + std::strerror(readError) +
                        ")");
    found = true;
    // A day taken back after a crash or a failed save was loaded over what the diary stored
    // then: a change by another writer since is asked about at its save.
    if (archiveOpen_ && diary_.Named()) {
      const DayBase recorded = ReadDayBase(path, bytes, diary_.resolved);
      if (recorded.known) NoteStoredBase({true, recorded.member});
    }
  }
  if (!found && archiveOpen_) {
    if (!listFailure.Done()) return listFailure;
    if (stored.member) {
      ArchiveFailureCapture capture;
      BindArchive();
      // The picture goes straight into the record, and nothing after the day file is read.
      PictureIntoRecord picture(book_);
      DayFileFeed feed(&picture);
      found = ExtractDayToFeed(diary_.given, path, feed);
      if (found) bytes = feed.DayFile();
      if (!found) {
        const Result failed = FromCapture(capture);
        book_.Clear();
        state_ = DayState::Unreadable;
        return failed.Done() ? Result::Fail(ShortDate(date) + msg::kUnreadableDay) : failed;
      }
    }
  }
  if (!found) return Result::Ok();
  try {
    ReadDayFile(bytes, book_);
  } catch (const std::exception& e) {
    // Never show a day half read: the user would take it for the whole day.
    return unreadable(e.what());
  }
  state_ = DayState::Loaded;
  return Result::Ok();
}

Result DiarySession::Adopt(DayDate date, std::string_view dayFile) {
  Reset(date);
  // A diary not made yet stores nothing for the day; one another writer makes meanwhile is
  // asked about at the write.
  StoredDay stored{true, std::nullopt};
  if (diary_.Exists()) {
    Result listFailure;
    stored = ListStoredDay(date, listFailure);
    if (!listFailure.Done()) return listFailure;
  }
  try {
    ReadDayFile(dayFile, book_);
  } catch (const std::exception& e) {
    // VEL could not show it: it must not replace a day it can.
    book_.Clear();
    return Result::Refuse(UnreadableDay(date, e.what()));
  }
  const std::string path = DayFileName(date);
  if (const int error = WriteCopy(path, dayFile); error != 0) {
    book_.Clear();
    return Result::Fail("ファイル「" + path + "」を書き込めません。(" + std::strerror(error) + ")",
                        error);
  }
  NoteStoredBase(stored);
  state_ = DayState::Edited;
  loadedState_ = DayState::Loaded;
  return Result::Ok();
}

Result DiarySession::Store(DayDate date, bool hasContent) {
  if (state_ == DayState::Unreadable) return Result::Refuse(msg::kUnreadableNotStored);
  if (!hasContent) return Result::Ok();
  // The file may outlive this run while a question or a password prompt of its save stands
  // open: the next start takes it back for this diary, over the version it was loaded over,
  // so that its save then asks as this one does. The record comes first.
  WriteHeldRecord(workDir_, diary_.resolved);
  // The copy kept while the day was edited becomes the file this save rewrites: a kept copy is
  // then always later than the working folder's file of its name, whenever VEL ends.
  const std::string name = vel::DayFileName(date);
  if (const auto kept = std::find(kept_.begin(), kept_.end(), name); kept != kept_.end()) {
    if (const Result taken = held_.TakeOut(diary_, name, workDir_); !taken.Done()) return taken;
    kept_.erase(kept);
  }
  try {
    SaveDayFile(DayFileName(date), book_);
  } catch (const std::exception& e) {
    return Result::Fail(e.what(), errno);
  }
  if (date == currentDate_) NoteShownDayBase();
  state_ = DayState::Loaded;
  return Result::Ok();
}

namespace {

// The same stored version: a member's name may differ in case only.
bool SameVersion(const std::optional<StoredMember>& a, const std::optional<StoredMember>& b) {
  if (!a || !b) return !a && !b;
  return a->crc == b->crc && a->size == b->size && a->dosDate == b->dosDate &&
         a->dosTime == b->dosTime && a->encrypted == b->encrypted && a->aes == b->aes;
}

enum StoredChoice { kChoiceMine, kChoiceStored, kChoiceBoth };

}  // namespace

Result DiarySession::SettleStoredChange(DayDate date, const std::optional<StoredMember>& base,
                                        bool& takeStored) {
  takeStored = false;
  // The version the write may replace: the one loaded over, then each one the user answered
  // for. One stored while the question stood open is asked about in turn.
  std::optional<StoredMember> settled = base;
  for (;;) {
    Result listFailure;
    const StoredDay now = ListStoredDay(date, listFailure);
    // A diary that cannot be read now fails the write itself, which says why.
    if (!now.listed || SameVersion(now.member, settled)) return Result::Ok();
    Ui().Beep();
    // Keeping both is where Enter lands: it loses nothing.
    const std::optional<int> choice =
        Ui().Choose(MessageKind::Warning, ShortDate(date) + msg::kStoredDayChanged,
                    {msg::kKeepMine, msg::kTakeStored, msg::kKeepBoth}, kChoiceBoth);
    if (!choice) return Result::Cancel();
    if (*choice == kChoiceStored) {
      takeStored = true;
      return Result::Ok();
    }
    if (*choice == kChoiceBoth && now.member) {
      const int error = KeepStoredDayInHistory(diary_.given, now.member->name);
      if (error)
        return Result::Fail(std::string(msg::kStoredNotKept) + "(" + std::strerror(error) + ")",
                            error);
    }
    settled = now.member;
  }
}

Result DiarySession::SettleShownDay(bool& takeStored) {
  takeStored = false;
  if (loadedFromDiary_.empty() || loadedFromDiary_ != diary_.resolved) return Result::Ok();
  const Result settled = SettleStoredChange(currentDate_, loadedFrom_, takeStored);
  if (!settled.Done()) SetDayModified(true);
  return settled;
}

Result DiarySession::SettleOtherDayFiles() {
  const std::string shown = vel::DayFileName(currentDate_);
  for (const fs::path& file : DayFilesIn(workDir_)) {
    const auto date = DateOfDayFileName(file.filename().string());
    if (!date || file.filename() == shown) continue;
    int error = 0;
    const std::string bytes = ReadFileBytes(file, error);
    const DayBase base = error ? DayBase{} : ReadDayBase(file, bytes, diary_.resolved);
    if (!base.known) continue;
    bool takeStored = false;
    const Result settled = SettleStoredChange(*date, base.member, takeStored);
    if (!settled.Done()) return settled;
    if (takeStored) RemoveDayFile(file);
  }
  return Result::Ok();
}

Result DiarySession::KeepReplacedVersion() {
  if (!keepReplaced_) return Result::Ok();
  Result listFailure;
  const StoredDay now = ListStoredDay(currentDate_, listFailure);
  if (!now.member) return Result::Ok();
  if (const int error = KeepStoredDayInHistory(diary_.given, now.member->name); error)
    return Result::Fail(std::string(msg::kStoredNotKept) + "(" + std::strerror(error) + ")", error);
  keepReplaced_ = false;
  return Result::Ok();
}

void DiarySession::TakeStoredDay() {
  RemoveDayFile(DayFileName(currentDate_));
  DropKept();
}

Result DiarySession::ZipDayFile(bool& takeStored, bool& stopped) {
  takeStored = false;
  stopped = false;
  if (state_ == DayState::Unreadable) return Result::Refuse(msg::kUnreadableNotStored);
  const std::string path = DayFileName(currentDate_);
  std::error_code error;
  if (fs::exists(path, error) && FollowDiary() == Whereabouts::Gone) {
    stopped = true;
    SetDayModified(true);
    return Result::Refuse(GoneMessage());
  }
  // A day without content wrote no file: there is nothing to add, and the diary keeps what
  // it held.
  if (!fs::exists(path, error)) return Result::Ok();
  // The cipher's question first: the check of the stored day then stands right before the
  // write, not before a question the user may think over while another writer saves.
  ChooseCipher();
  const Result settled = SettleShownDay(takeStored);
  if (!settled.Done()) {
    stopped = true;
    return settled;
  }
  if (takeStored) {
    TakeStoredDay();
    return Result::Ok();
  }
  if (const Result kept = KeepReplacedVersion(); !kept.Done()) {
    stopped = true;
    SetDayModified(true);
    return kept;
  }
  ArchiveFailureCapture capture;
  BindArchive();
  if (!ZipDay(diary_.given, path)) {
    dayFilesHeld_ = true;
    NoteHeld();
    NoteShownDayBase();
    const Result failed = FromCapture(capture);
    return failed.Done() ? Result::Fail("") : failed;
  }
  diary_.Refresh();
  // A write that compacted the diary replaced its file.
  HoldDiaryFile();
  NoteWrittenBase(true);
  DropKept();
  return FromCapture(capture);
}

Result DiarySession::ZipShownDay() {
  bool takeStored = false;
  bool stopped = false;
  const Result zipped = ZipDayFile(takeStored, stopped);
  if (!takeStored) return zipped;
  const Result loaded = Load(currentDate_);
  if (DayReloaded) DayReloaded();
  return loaded;
}

Result DiarySession::SaveArchive(DayDate date, bool hasContent) {
  const bool unreadable = state_ == DayState::Unreadable;
  const bool edited = state_ == DayState::Edited;
  if (!unreadable) {
    const Result stored = Store(date, hasContent);
    if (!stored.Done()) return stored;
  }
  if (FollowDiary() == Whereabouts::Gone) {
    if (edited) SetDayModified(true);
    return Result::Refuse(GoneMessage());
  }
  std::error_code error;
  for (const fs::path& file : DayFilesIn(workDir_)) {
    const auto size = fs::file_size(file, error);
    if (!error && size <= kEmptyDayFileSize) RemoveDayFile(file);
  }
  // As for the shown day alone: the cipher's question before the checks of the stored days.
  const bool writes = HasDayFiles();
  if (writes) ChooseCipher();
  // The other days first: a cancel there must leave the shown day as it is.
  if (const Result settled = SettleOtherDayFiles(); !settled.Done()) {
    if (edited) SetDayModified(true);
    return settled;
  }
  bool takeStored = false;
  if (!unreadable && fs::exists(DayFileName(currentDate_), error)) {
    const Result settled = SettleShownDay(takeStored);
    if (!settled.Done()) return settled;
    if (takeStored) TakeStoredDay();
  }
  if (!takeStored && !unreadable) {
    if (const Result kept = KeepReplacedVersion(); !kept.Done()) {
      if (edited) SetDayModified(true);
      return kept;
    }
  }
  // What could not be read is not in the working folder, so it is never zipped over the diary.
  // A shown day this save does not write (one left empty) keeps the base it was loaded over:
  // another writer's version stored meanwhile is no version the user saw.
  const bool shownWritten = !takeStored && fs::exists(DayFileName(currentDate_), error);
  Result result;
  bool ok = true;
  if (!takeStored || HasDayFiles()) {
    if (!writes) ChooseCipher();
    ArchiveFailureCapture capture;
    BindArchive();
    ok = ZipAllDays(diary_.given);
    if (!ok) {
      dayFilesHeld_ = true;
      NoteHeld();
      if (!unreadable) NoteShownDayBase();
    }
    RefreshStored();
    result = FromCapture(capture);
    if (!ok && result.Done()) result = Result::Fail("");
  } else {
    RefreshStored();
  }
  if (ok) {
    if (shownWritten) NoteWrittenBase(false);
    DeleteDayFiles();
    DropKept();
  }
  if (takeStored) {
    result = Both(result, Load(currentDate_));
    if (DayReloaded) DayReloaded();
  }
  return result;
}

Result DiarySession::Rename(const std::string& path) {
  if (path.find('"') != std::string::npos) return Result::Refuse(msg::kQuoteInPath);
  DropKept();
  diary_ = DiaryIdentity::Of(path);
  archiveOpen_ = !path.empty();
  HoldDiaryFile();
  return Result::Ok();
}

Result DiarySession::CopyDiaryTo(const std::string& path) {
  if (path.find('"') != std::string::npos) return Result::Refuse(msg::kQuoteInPath);
  std::error_code missing;
  // A diary gone from its name is copied from the file still open here.
  const bool gone = !fs::exists(diary_.given, missing);
  if (!archiveOpen_ || (gone && diaryFile_ < 0) || DiaryIdentity::Of(path).Same(diary_))
    return Result::Ok();
  auto failed = [&](const std::string& file) {
    const int error = errno;
    return Result::Fail("ファイル「" + file + "」を書き込めません。(" + std::strerror(error) + ")",
                        error);
  };
  // Shared with readers, apart from writers: no write of the diary is copied half done.
  WriteLock lock;
  if (!gone) lock.Acquire(diary_.given, true);
  const int fd = gone ? ::dup(diaryFile_) : ::open(diary_.given.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return Result::Fail(
        "ファイル「" + diary_.given + "」を開けません。(" + std::strerror(error) + ")", error);
  }
  AtomicFile copy;
  const bool copied = copy.Open(path) && copy.CopyWhole(fd) && copy.Commit();
  const int error = errno;
  ::close(fd);
  errno = error;
  return copied ? Result::Ok() : failed(path);
}

Result DiarySession::SwitchDay(DayDate target, bool save, bool hasContent) {
  Result result;
  bool zipped = false;
  if (save && state_ != DayState::Unreadable) {
    result = Store(currentDate_, hasContent);
    if (!result.Done()) return result;
    bool takeStored = false;
    bool stopped = false;
    result = ZipDayFile(takeStored, stopped);
    // Stopped at the question about the stored version: the day stays, edits intact.
    if (stopped) return result;
    zipped = result.Done();
  }
  // A day file that did not reach the diary is all there is of that day: it stays.
  if (zipped || !dayFilesHeld_) RemoveDayFile(DayFileName(currentDate_));
  DropKept();
  return Both(result, Load(target));
}

void DiarySession::CloseDiary(DayDate today) {
  End();
  diary_ = {};
  archiveOpen_ = false;
  HoldDiaryFile();
  stored_.clear();
  ciphers_ = {};
  Reset(today);
}

void DiarySession::End() {
  DropKept();
  const std::vector<fs::path> files = DayFilesIn(workDir_);
  if (dayFilesHeld_ && !files.empty()) {
    if (held_.Hold(diary_, files).Done()) dayFilesHeld_ = false;
    NoteHeld();
  } else {
    DeleteDayFiles();
  }
}

void DiarySession::Suspend() {
  // A day kept while edited is newer than its stored file, which a store would have dropped.
  std::vector<fs::path> files;
  for (const fs::path& file : DayFilesIn(workDir_)) {
    if (std::find(kept_.begin(), kept_.end(), file.filename().string()) == kept_.end())
      files.push_back(file);
    else
      RemoveDayFile(file);
  }
  if (!files.empty() && held_.Hold(diary_, files).Done()) RemoveHeldRecord(workDir_);
  kept_.clear();
}

Result DiarySession::Recheck() {
  if (!archiveOpen_) return Result::Ok();
  {
    ArchiveFailureCapture capture;
    RefreshStored();
    const Result listed = FromCapture(capture);
    if (!listed.Done()) return listed;
  }
  // An edited day keeps its edits until its save asks; one that could not be read is read
  // again when picked; one shown from the working folder is not the diary's.
  std::error_code error;
  if (state_ == DayState::Edited || state_ == DayState::Unreadable ||
      loadedFromDiary_ != diary_.resolved || fs::exists(DayFileName(currentDate_), error))
    return Result::Ok();
  Result listFailure;
  const StoredDay now = ListStoredDay(currentDate_, listFailure);
  if (!listFailure.Done()) return listFailure;
  if (SameVersion(now.member, loadedFrom_)) return Result::Ok();
  const Result loaded = Load(currentDate_);
  if (DayReloaded) DayReloaded();
  return loaded;
}

Result DiarySession::DeleteDay() { return DeleteDay(currentDate_); }

Result DiarySession::DeleteDay(DayDate date) {
  Result result;
  const std::string file = DayFileName(date);
  if (archiveOpen_) {
    ArchiveFailureCapture capture;
    BindArchive();
    if (ArchiveHasDay(diary_.given, file) && DeleteDayFromArchive(diary_.given, file))
      RefreshStored();
    result = FromCapture(capture);
  }
  RemoveDayFile(file);
  if (date == currentDate_) {
    DropKept();
    Reset(currentDate_);
  }
  return result;
}

Result DiarySession::Repair(const std::string& path) {
  if (path.find('"') != std::string::npos) return Result::Refuse(msg::kQuoteInPath);
  ArchiveFailureCapture capture;
  BindArchive();
  RepairArchive(path);
  if (archiveOpen_ && DiaryIdentity::Of(path).Same(diary_)) RefreshStored();
  return FromCapture(capture);
}

bool DiarySession::HasDayFiles() const { return !DayFilesIn(workDir_).empty(); }

void DiarySession::DeleteDayFiles() {
  for (const fs::path& file : DayFilesIn(workDir_)) RemoveDayFile(file);
  dayFilesHeld_ = HasDayFiles();
  NoteHeld();
}

void DiarySession::NoteHeld() {
  // A later run that finds them after a crash takes them into their diary's held set.
  if (dayFilesHeld_ && HasDayFiles())
    WriteHeldRecord(workDir_, diary_.resolved);
  else
    RemoveHeldRecord(workDir_);
}

Result DiarySession::ToHistory(const HeldDays::Set& set) {
  // Days held for no diary go with the diary they are offered with.
  const DiaryIdentity& diary = set.diary.Named() ? set.diary : diary_;
  if (!diary.Named()) return held_.CopyOut(set, BackupRoot() / (kUnsavedFolderPrefix + Now()));
  // As a save of the open diary would store them; never weaker than the diary's own days.
  const bool open = diary.Same(diary_);
  const vel::Cipher cipher = open && protect_
                                 ? (strong_ ? vel::Cipher::Aes : vel::Cipher::Traditional)
                                 : vel::Cipher::None;
  std::optional<Secret> password;
  const Secret none;
  for (const fs::path& day : set.days) {
    int error = 0;
    const std::string bytes = ReadFileBytes(day, error);
    if (!error) {
      const std::string name = day.filename().string();
      error = PutDayInHistory(diary.given, name, bytes, cipher, password ? *password : none);
      // An encrypted history needs the diary's password; Cancel keeps the days held.
      if (error == EINVAL && !password) {
        password = Ui().Password();
        if (!password) return Result::Cancel();
        error = PutDayInHistory(diary.given, name, bytes, cipher, *password);
      }
      if (!error) held_.Drop(set.diary, name);
    }
    if (error)
      return Result::Fail(
          std::string(msg::kHeldNotKept) + "(" + day.string() + ": " + std::strerror(error) + ")",
          error);
  }
  return Result::Ok();
}

Result DiarySession::OfferLeftovers() {
  DropKept();
  const std::vector<fs::path> files = DayFilesIn(workDir_);
  if (files.empty()) return Result::Ok();
  const bool discard = AskDiscardLeftovers({{diary_, files}});
  // Days of no diary have no other home: kept, they go with the diary opened next, as its
  // unsaved days.
  if (!diary_.Named() && !discard) {
    dayFilesHeld_ = true;
    NoteHeld();
    return Result::Ok();
  }
  // Either way they leave the working folder, which from now on is the next diary's.
  Result result = held_.Hold(diary_, files);
  if (result.Done()) {
    dayFilesHeld_ = false;
    NoteHeld();
    if (discard) {
      if (const auto set = held_.SetOf(diary_)) result = ToHistory(*set);
    }
  }
  return result;
}

Result DiarySession::OfferHeldBack() {
  std::vector<HeldDays::Set> sets;
  if (auto own = held_.SetOf(diary_)) sets.push_back(std::move(*own));
  // Days kept while no diary was named have no diary of their own: the next one is asked.
  if (diary_.Named()) {
    if (auto unnamed = held_.SetOf(DiaryIdentity{})) sets.push_back(std::move(*unnamed));
  }
  if (sets.empty()) return Result::Ok();
  std::vector<std::pair<DiaryIdentity, std::vector<fs::path>>> named;
  for (const HeldDays::Set& set : sets) named.emplace_back(set.diary, set.days);
  const bool discard = AskDiscardLeftovers(named);
  Result result;
  for (const HeldDays::Set& set : sets) {
    result = Both(result, discard ? ToHistory(set) : held_.MoveOut(set, workDir_));
  }
  if (!discard) dayFilesHeld_ = HasDayFiles();
  NoteHeld();
  return result;
}

Result DiarySession::KeepShownDay(bool hasContent) {
  if (state_ != DayState::Edited) return Result::Ok();
  const std::string name = vel::DayFileName(currentDate_);
  if (!hasContent) {
    held_.Drop(diary_, name);
    return Result::Ok();
  }
  const Result kept = held_.Keep(diary_, name, WriteDayFile(book_), ShownBase());
  if (kept.Done() && std::find(kept_.begin(), kept_.end(), name) == kept_.end())
    kept_.push_back(name);
  return kept;
}

void DiarySession::DropKept() {
  for (const std::string& name : kept_) held_.Drop(diary_, name);
  kept_.clear();
}

std::vector<fs::path> DiarySession::ConflictCopiesToOffer() {
  if (!archiveOpen_ || diary_.given.empty()) return {};
  const std::vector<fs::path> copies = FindConflictCopies(diary_.given);
  bool fresh = false;
  for (const fs::path& copy : copies) fresh |= offeredCopies_.insert(copy.string()).second;
  return fresh ? copies : std::vector<fs::path>{};
}

std::optional<std::string> DiarySession::HeldDiary() const {
  for (const HeldDays::Set& set : held_.Sets()) {
    if (set.diary.Named()) return set.diary.resolved;
  }
  return std::nullopt;
}

bool DiarySession::HoldsDaysFor(const std::string& path) const {
  return held_.SetOf(DiaryIdentity::Of(path)).has_value();
}

}  // namespace vel
