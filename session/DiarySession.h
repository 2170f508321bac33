#pragma once
// The open diary as one object, the way a document model owns its document: which diary, its
// cipher, the stored days, the day shown and what it was loaded from, and the working folder's
// day files with the diary they belong to. VEL's windows and vel-cli drive it; each transition
// returns what happened, and the only questions it asks go through the dialog interface.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveControl.h"
#include "archive/DiaryCipher.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "session/DiaryIdentity.h"
#include "session/HeldDays.h"
#include "session/Result.h"

namespace vel {

enum class DayState {
  New,         // nothing stored for the day
  Loaded,      // read from the working folder or the diary, unchanged since
  Unreadable,  // it could not be read: shown read-only, nothing is stored over it
  Edited,      // changed since it was loaded or stored
};

class DiarySession {
 public:
  // WorkDir without a trailing "/". Day files an earlier version left there are taken into
  // the held set of their diary.
  explicit DiarySession(std::string workDir, DayDate today);
  ~DiarySession();
  DiarySession(const DiarySession&) = delete;
  DiarySession& operator=(const DiarySession&) = delete;

  // Identity.
  const std::string& WorkDir() const { return workDir_; }
  const DiaryIdentity& Diary() const { return diary_; }
  const std::string& ArchiveFileName() const { return diary_.given; }
  bool ArchiveOpen() const { return archiveOpen_; }
  // Passed to the reading library with each archive call (the main window in VEL).
  void SetHost(void* host) { host_ = host; }

  // Cipher. Protect is the password box; Strong the AES menu item.
  vel::Cipher Cipher() const { return ciphers_.Strongest(); }  // the strongest its days use
  bool Protect() const { return protect_; }
  void SetProtect(bool protect);
  bool Strong() const { return strong_; }
  void SetStrong(bool strong) { strong_ = strong; }
  // The answer to storing a day in the clear into a diary that keeps encrypted days, given
  // before the write (vel-cli's --encrypt=none): the question is not asked.
  void AnswerPlainInAdvance(bool storePlain) { plainAnswer_ = storePlain; }
  // Called when the session itself ticks or clears the password box.
  std::function<void(bool)> ProtectChanged;

  // Stored days as the diary's directory listed them at the last open or write.
  const std::vector<StoredMember>& Stored() const { return stored_; }
  std::string DateList() const;  // yyyy/mm/dd, each + "\r\n"

  // The shown day.
  DayDate CurrentDate() const { return currentDate_; }
  DayState State() const { return state_; }
  bool DayModified() const { return state_ == DayState::Edited; }
  // Marks the day edited, or (false) takes it back to what it was loaded as. An unreadable
  // day is never marked edited.
  void SetDayModified(bool modified);
  bool ReadOnly() const { return state_ == DayState::Unreadable; }
  TDayBook& DayBook() { return book_; }
  // The stored member the day was loaded over: the one it was read from or, for a day read
  // from the working folder, the one stored then; none when the diary held no such day. A
  // write of the day first asks the user when the diary stores another version by then.
  const std::optional<StoredMember>& LoadedFrom() const { return loadedFrom_; }
  // Called when the session itself puts what the diary stores in place of the shown day (the
  // user took the stored version, or another writer changed a day not edited here).
  std::function<void()> DayReloaded;
  // WorkDir/yyyymmdd.DAY
  std::string DayFileName(DayDate date) const;

  // Transitions. Failures of the archive operations come back in the result.
  // OpenDiary: names the diary, lists it, offers its held days back, loads the day.
  Result Open(const std::string& path, DayDate date);
  // Names and lists the diary and nothing more: no held day is offered back, no day read
  // (a command that changes one day it is handed, as vel-cli's put and delete).
  Result Attach(const std::string& path);
  // A day file made elsewhere becomes the shown day, edited, over the version the diary
  // stores for its date now: a write replaces that version, and asks first when another
  // writer changed it meanwhile. Bytes that are no day file are refused; nothing is kept.
  Result Adopt(DayDate date, std::string_view dayFile);
  // LoadDay: the working folder's file first, else the diary's member.
  Result Load(DayDate date);
  // StoreDay: the record to the day file (only a day with content).
  Result Store(DayDate date, bool hasContent);
  // ZipDay of the shown day's file; the files stay held when it fails.
  Result ZipShownDay();
  // The full save: stores the day, drops empty day files, zips them all, then deletes them.
  Result SaveArchive(DayDate date, bool hasContent);
  // Names the diary (save as) without opening anything; an empty path names none.
  Result Rename(const std::string& path);
  // Where the diary opened is now. Its file stays open here, so a diary renamed or moved is
  // followed (its name becomes where it went, and saves go there); one deleted, or moved
  // where it cannot be followed, is gone, and no save makes a new file in its place with
  // only the days of the working folder. A diary replaced at its name by a writer is the
  // diary still.
  enum class Whereabouts { Here, Moved, Gone };
  Whereabouts FollowDiary();
  // What a save of a diary that is gone refuses with.
  std::string GoneMessage() const;
  // Save as to another file begins with a copy of the whole diary there, every day as it is
  // stored, so that the save that follows adds the edits to all of it. Nothing to copy for a
  // diary not stored yet, or when path is the diary itself.
  Result CopyDiaryTo(const std::string& path);
  // Leaves the shown day (stored and zipped when Save) and loads the target.
  Result SwitchDay(DayDate target, bool save, bool hasContent);
  // Forgets the diary; its unsaved day files stay held for it.
  void CloseDiary(DayDate today);
  // The end of the program: unsaved day files stay held for the diary, the rest go.
  void End();
  // The program ends without questions (a signal, the end of the desktop session): every day
  // file, and the day kept while edited, stays held for the diary.
  void Suspend();
  // The diary's file changed on disk (another VEL, vel-cli, a file-sync tool): the stored
  // days are listed again, and a shown day not edited here whose stored version changed is
  // read again. An edited day stays; its save asks.
  Result Recheck();
  // Deletes the shown day from the diary and the working folder.
  Result DeleteDay();
  // The same for the day of date, shown or not; nothing of it is read.
  Result DeleteDay(DayDate date);
  Result Repair(const std::string& path);

  // Day files of the open diary in the working folder.
  bool HasDayFiles() const;
  // The leftover question about them, before another diary is opened: Yes puts them into the
  // diary's history, No holds them for it.
  Result OfferLeftovers();
  // The shown day, edited, is an earlier version put back: not an edit of the stored one but
  // its replacement, so its save keeps the stored version in today's history even when that
  // already keeps the day.
  void KeepWhatItReplaces() { keepReplaced_ = true; }
  // Keeps the shown day as a held day file of its diary while it is edited, so that a crash
  // or the end of the session loses nothing (the next start offers it back).
  Result KeepShownDay(bool hasContent);
  // The conflict copies a file-sync tool left beside the diary, all of them, when one was not
  // offered before in this run; none otherwise. Each copy is offered once.
  std::vector<std::filesystem::path> ConflictCopiesToOffer();
  // The diary that held days wait for, the most recent first (for the next start).
  std::optional<std::string> HeldDiary() const;
  // Whether days are held for the diary at path, which may not exist (yet): its first save
  // failed, so opening it is the way to store them.
  bool HoldsDaysFor(const std::string& path) const;

  // Points the archive operations at this session's working folder, cipher and host, for
  // reads that run outside it (export, search).
  void BindArchive();

 private:
  // What the diary stores for a date now; listed is false when the diary could not be read.
  struct StoredDay {
    bool listed = false;
    std::optional<StoredMember> member;
  };
  StoredDay ListStoredDay(DayDate date, Result& failure);
  void NoteStoredBase(const StoredDay& stored);
  // After a write of the shown day: what the diary stores for it now is the base. Written
  // alone (dayAlone), the day's entry of the stored days follows and the diary is not listed
  // whole again: a decade's directory is not walked per save (the diary's watch lists it
  // when another writer changes it).
  void NoteWrittenBase(bool dayAlone);
  void NoteCiphers();
  // The base of the shown day as a record beside its day file knows it: unknown unless it
  // was taken from this diary.
  DayBase ShownBase() const;
  // The shown day's file stays in the working folder (its write failed): its base goes
  // beside it, to be found when the day is loaded again, in this run or after a crash.
  void NoteShownDayBase();
  // The user's answer when the diary no longer stores the version a day was loaded over:
  // Done to write the day (a kept copy of the stored one in its history where asked),
  // takeStored when the stored version stays and the day is not written.
  Result SettleStoredChange(DayDate date, const std::optional<StoredMember>& base,
                            bool& takeStored);
  // The same for the shown day; not settled, it stays edited.
  Result SettleShownDay(bool& takeStored);
  // The full save stores every day file of the working folder: those taken back with the
  // base they were loaded over ask as the shown day does (taking the stored one drops the
  // file). Not settled, nothing is written.
  Result SettleOtherDayFiles();
  // stopped: the settling stopped it (cancelled, or the stored copy could not be kept).
  Result ZipDayFile(bool& takeStored, bool& stopped);
  void TakeStoredDay();
  // Where KeepWhatItReplaces asked: the stored version of the shown day into today's history.
  Result KeepReplacedVersion();
  void RefreshStored();
  // Opens the diary's file again where its name now points (after a write replaced it).
  void HoldDiaryFile();
  Result ChooseCipher();
  Result OfferHeldBack();
  // Yes to the leftover question: the held days go into their diary's history (the open
  // diary's, for days held for none), as the diary keeps its days; days of no diary at all
  // into a folder among the backups. Cancel at the password keeps them held.
  Result ToHistory(const HeldDays::Set& set);
  void DeleteDayFiles();
  void NoteHeld();
  void DropKept();
  void Reset(DayDate date);

  std::string workDir_;
  HeldDays held_;
  DiaryIdentity diary_;
  int diaryFile_ = -1;  // the diary's file, open for reading: followed when renamed
  bool archiveOpen_ = false;
  void* host_ = nullptr;
  DiaryCiphers ciphers_;
  bool protect_ = false;
  bool strong_ = false;
  bool encryptNow_ = false;  // the cipher of the write running
  bool aesNow_ = false;
  std::optional<bool> plainAnswer_;
  std::vector<StoredMember> stored_;
  DayDate currentDate_;
  DayState state_ = DayState::New;
  DayState loadedState_ = DayState::New;
  TDayBook book_;
  std::optional<StoredMember> loadedFrom_;
  std::string loadedFromDiary_;    // resolved path of the diary loadedFrom_ is of; empty: unknown
  bool dayFilesHeld_ = false;      // day files not in the diary: deleted only on a Yes
  std::vector<std::string> kept_;  // day files kept in the held set while edited
  std::set<std::string> offeredCopies_;  // conflict copies the user was asked about
  bool keepReplaced_ = false;            // the shown day is a version put back
};

}  // namespace vel
