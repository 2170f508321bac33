/*
 * Drives a diary session through sequences of edits, saves, other writers' changes and sudden
 * ends, and checks after the steps that no text the user still counts on has been lost. Run gives
 * each sequence a folder of its own and feeds it step by step to a Simulation, which acts on the
 * session and keeps a model of which texts must survive. A scripted user answers the session's
 * questions and can end the program at one of them. The dialogs and the archive context are shared
 * by the process, so code that redirects the context binds the session's archive again afterwards.
 * RunMany draws sequences from seeds and shortens those that fail.
 */
#include "session/SessionSimulation.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "archive/ArchiveControl.h"
#include "archive/BackupHistory.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "platform/Dialogs.h"
#include "session/DiarySession.h"
#include "session/SessionTexts.h"

namespace vel::sim {

namespace fs = std::filesystem;

namespace {

constexpr int kDays = 3;
// Op::day and the model's maps use indexes into this table. The constructor stores only days 0 and
// 1, so day 2 begins without a stored version.
const DayDate kDates[kDays] = {
    DayDate{std::chrono::year(2001), std::chrono::month(2), std::chrono::day(3)},
    DayDate{std::chrono::year(2001), std::chrono::month(2), std::chrono::day(4)},
    DayDate{std::chrono::year(2001), std::chrono::month(3), std::chrono::day(1)}};

// Versions are compared by diary text alone. A file that cannot be read gives a marker that equals
// none of the typed-N or other-N texts, so it cannot stand in for a version that is missing.
std::string TextOf(std::string_view bytes) {
  TDayBook book;
  try {
    ReadDayFile(bytes, book);
  } catch (const std::exception&) {
    return "<unreadable>";
  }
  return book.Diary;
}

std::string ReadAll(const fs::path& file) {
  int error = 0;
  return ReadFileBytes(file, error);
}

bool IsEnd(Reply reply) { return reply == Reply::EndByTerm || reply == Reply::EndByKill; }

// The user: each question takes the step's next answer; one that ends VEL calls onEnd while
// the question stands open.
class ScriptedUser : public Dialogs {
 public:
  std::vector<Reply> replies;
  std::size_t next = 0;
  // Once set, further questions get Cancel until Script starts a new list.
  bool ended = false;
  // Runs on across scripts; callers take the difference before and after a call.
  int questions = 0;
  std::function<void(Reply)> onEnd;
  std::function<void(const std::string&, Reply)> onChoice;
  std::function<void(const std::string&, Reply)> onMessage;

  void Script(const std::vector<Reply>& script) {
    replies = script;
    next = 0;
    ended = false;
  }

  void Beep() override {}
  // A box with only OK takes no answer from the script and is not counted. Otherwise only Yes
  // gives Yes; Cancel counts as No unless the box has a Cancel button, and a reply meant for
  // Choose also becomes No.
  Answer Message(MessageKind, const std::string& text, Buttons buttons) override {
    if (buttons == Buttons::Ok) return Answer::Ok;
    const Reply reply = Take(Reply::No);
    if (onMessage && !ended) onMessage(text, reply);
    if (reply == Reply::Yes && !ended) return Answer::Yes;
    if (buttons == Buttons::YesNoCancel && (reply == Reply::Cancel || ended)) return Answer::Cancel;
    return Answer::No;
  }
  std::optional<int> Choose(MessageKind, const std::string& text, const std::vector<std::string>&,
                            int) override {
    const Reply reply = Take(Reply::KeepBoth);
    if (ended) return std::nullopt;
    // Reported before the session learns the choice, so Chosen can still read the stored version
    // that is about to be replaced.
    if (onChoice) onChoice(text, reply);
    switch (reply) {
      case Reply::KeepMine:
        return 0;
      case Reply::TakeStored:
        return 1;
      case Reply::KeepBoth:
        return 2;
      // Replies such as Yes or Cancel pick none of the three and close the question without a
      // choice.
      default:
        return std::nullopt;
    }
  }
  std::optional<std::string> OpenFileName(const FileDialogRequest&) override { return {}; }
  std::optional<std::string> SaveFileName(const FileDialogRequest&) override { return {}; }
  std::optional<std::string> FolderName(const std::string&) override { return {}; }
  std::optional<Secret> Password() override { return {}; }
  std::optional<Secret> NewPassword() override { return {}; }
  void Notice(const std::string&) override {}

 private:
  // Takes the next reply of the script, or the fallback once the script has run out.
  Reply Take(Reply fallback) {
    ++questions;
    if (ended) return Reply::Cancel;
    const Reply reply = next < replies.size() ? replies[next++] : fallback;
    if (IsEnd(reply)) {
      // Set before onEnd runs, so a question opened by the session's own shutdown gets Cancel and
      // cannot use up a reply or end the program a second time.
      ended = true;
      if (onEnd) onEnd(reply);
    }
    return reply;
  }
};

class Simulation {
 public:
  explicit Simulation(const fs::path& root, Figures* figures)
      : root_(root),
        work_(root / "work"),
        otherWork_(root / "other"),
        diary_(root / "d.VEL"),
        figures_(figures) {
    fs::create_directories(work_);
    fs::create_directories(otherWork_);
    // The scripted user must be in place before the first writer and the first start, since both
    // may ask questions.
    previousUi_ = SetUi(&user_);
    user_.onEnd = [this](Reply reply) { EndAtAQuestion(reply); };
    user_.onChoice = [this](const std::string& text, Reply reply) { Chosen(text, reply); };
    user_.onMessage = [this](const std::string& text, Reply reply) {
      if (text.starts_with(msg::kLeftoverQuestion) && reply == Reply::Yes)
        leftoversToHistory_ = true;
    };
    for (int day = 0; day < 2; ++day) OtherWriter(day, false);
    Start({});
  }
  ~Simulation() {
    // The session goes while the scripted user is still installed, and the former dialogs return
    // before user_ is destroyed.
    session_.reset();
    SetUi(previousUi_);
    CloseArchive();
  }
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The first violation this step leaves, if any.
  std::optional<std::string> Step(const Op& op) {
    failure_.clear();
    switch (op.kind) {
      case OpKind::Type:
        Type();
        break;
      case OpKind::Keep:
        // With no edit there is nothing on the screen to keep, and onScreen_ would be empty.
        if (edited_) {
          Expect(session_->KeepShownDay(true), "keep");
          Protect(*onScreen_);
        }
        break;
      case OpKind::Switch:
        Switch(op);
        break;
      case OpKind::Save:
        Save(op);
        break;
      case OpKind::OtherPut:
        OtherWriter(op.day, false);
        break;
      case OpKind::OtherDelete:
        OtherWriter(op.day, true);
        break;
      case OpKind::Recheck:
        Expect(session_->Recheck(), "recheck");
        break;
      case OpKind::Term:
        // A signal that can be handled: the edit is kept first and from then on must survive, then
        // the session suspends and a new one starts on the same working folder.
        ++Count().ends;
        if (edited_) {
          Expect(session_->KeepShownDay(true), "keep at the signal");
          Protect(*onScreen_);
        }
        session_->Suspend();
        Start(op.replies);
        break;
      // Nothing is kept here. Text that was only typed is not yet in must_, so losing it is no
      // violation; text kept earlier still has to be found.
      case OpKind::Kill:
        ++Count().ends;
        Start(op.replies);
        break;
    }
    if (failure_.empty()) Check();
    return failure_.empty() ? std::nullopt : std::optional<std::string>(failure_);
  }

 private:
  // The repeat runs that shorten a sequence pass no figures, and their counts go to a member
  // nobody reads.
  Figures& Count() { return figures_ ? *figures_ : own_; }

  // Only Failed and Refused count as failures; a cancelled result passes.
  void Expect(const Result& result, const char* what) {
    if (result.kind == ResultKind::Failed || result.kind == ResultKind::Refused)
      failure_ = std::string(what) + " failed: " + result.message;
  }

  // Returns the text of the day in the diary, or an empty string if there is none. The context
  // points at a folder that is not the working folder, and the session's own binding is restored
  // before returning.
  std::string Stored(int day) {
    SetArchiveContext({[] { return std::string("/nowhere"); }, [] { return false; }});
    std::string bytes;
    const bool found =
        fs::exists(diary_) &&
        ExtractDayToStream(diary_.string(), "/nowhere/" + vel::DayFileName(kDates[day]), bytes);
    if (session_) session_->BindArchive();
    return found ? TextOf(bytes) : std::string();
  }

  // A day has one unsaved text at a time. If typed-3 was kept and typed-4 follows on the same day,
  // typed-3 may vanish and typed-4 must stay. It files the text under shown_, so call it before
  // shown_ changes.
  void Protect(const std::string& text) {
    auto& unsaved = unsaved_[shown_];
    if (!unsaved.empty() && unsaved != text) must_.erase(unsaved);
    unsaved = text;
    must_.insert(text);
  }

  // The user let the day's unsaved text go.
  void Drop(int day) {
    // The text is needed to find the entry in must_, so it is released there before the map
    // forgets it.
    if (unsaved_.count(day)) must_.erase(unsaved_[day]);
    unsaved_.erase(day);
    seen_.erase(day);
  }

  // A day whose unsaved text is now stored: the stored version the user edited is theirs
  // to replace.
  void NoteSaved() {
    // Compares each unsaved text with what the diary now holds and settles those that match. If an
    // edit began from other-1 and typed-3 is now stored, other-1 may vanish, while typed-3 stays
    // in must_.
    for (auto it = unsaved_.begin(); it != unsaved_.end();) {
      const int day = it->first;
      if (Stored(day) != it->second) {
        ++it;
        continue;
      }
      if (const auto seen = seen_.find(day); seen != seen_.end()) {
        // If the saved text equals the one the edit began from, it is the same version and must
        // stay required.
        if (!seen->second.empty() && seen->second != it->second) must_.erase(seen->second);
        seen_.erase(seen);
      }
      it = unsaved_.erase(it);
    }
  }

  void Type() {
    if (session_->ReadOnly()) return;
    // The edit begins from what the screen shows: the version the user chose to change.
    if (!edited_ && !unsaved_.count(shown_)) seen_[shown_] = session_->DayBook().Diary;
    // One counter serves typed and other writers' texts, so no two versions in a run are alike and
    // Check can tell them apart.
    onScreen_ = "typed-" + std::to_string(++counter_);
    session_->DayBook().Diary = *onScreen_;
    // The book is changed directly, so the session has to be told about the edit.
    session_->SetDayModified(true);
    edited_ = true;
  }

  void Switch(const Op& op) {
    // Choosing the day already on screen does nothing, except in a read-only session, where the
    // switch is tried.
    if (op.day == shown_ && !session_->ReadOnly()) return;
    // SwitchDay takes the answer about saving as an argument, so the simulation plays that
    // question itself and uses up the first reply. With yes, both, cancel, both, no, the session's
    // own questions get the last four. Without an edit the list goes to the session whole.
    std::vector<Reply> replies = op.replies;
    Reply answer = Reply::No;
    if (edited_ && !replies.empty()) {
      answer = replies.front();
      replies.erase(replies.begin());
    }
    if (edited_ && answer == Reply::Cancel) return;
    if (edited_) ++Count().questions;
    const bool save = edited_ && answer == Reply::Yes;
    // From the Yes on, the text has to survive, even if the program ends at a question inside
    // SwitchDay.
    if (save) Protect(*onScreen_);
    const bool dropped = edited_ && !save;
    // Remembered because shown_ may move to the new day before the dropped edit is settled.
    const int left = shown_;
    user_.Script(replies);
    const int before = user_.questions;
    const Result switched =
        session_->SwitchDay(kDates[op.day], save, !session_->DayBook().Diary.empty());
    Count().questions += user_.questions - before;
    // If the program ended at a question, the result belongs to a session that no longer counts,
    // and the model was already restarted.
    if (AfterAnEnd()) return;
    if (switched.kind != ResultKind::Cancelled) Expect(switched, "switch");
    // The session's date, not the kind of result, tells whether the switch took place.
    if (session_->CurrentDate() == kDates[op.day]) {
      shown_ = op.day;
      edited_ = false;
      onScreen_.reset();
    }
    // No lets the edits go; a day file taken back at the start stays (all there is of that
    // day), and is still the edit of what the user saw.
    if (dropped) {
      if (const auto file = WorkingFile(left)) {
        // The file that stayed takes over as the day's unsaved text; an earlier, different one may
        // vanish.
        if (unsaved_[left] != *file) must_.erase(unsaved_[left]);
        unsaved_[left] = *file;
        must_.insert(*file);
      } else {
        Drop(left);
      }
    }
    NoteSaved();
  }

  // The text of the day file of a day in the working folder itself, if there is one.
  std::optional<std::string> WorkingFile(int day) const {
    const fs::path file = work_ / vel::DayFileName(kDates[day]);
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    return TextOf(ReadAll(file));
  }

  void Save(const Op& op) {
    // Asking to save makes the text count, so it is protected before a question can end the
    // program.
    if (edited_) Protect(*onScreen_);
    user_.Script(op.replies);
    const int before = user_.questions;
    const Result saved = session_->SaveArchive(kDates[shown_], !session_->DayBook().Diary.empty());
    Count().questions += user_.questions - before;
    if (AfterAnEnd()) return;
    if (saved.kind != ResultKind::Cancelled) Expect(saved, "save");
    // The modified flag decides whether the edit is done with. A cancelled save leaves it set, and
    // the text stays on screen.
    if (!session_->DayModified()) {
      edited_ = false;
      onScreen_.reset();
    }
    NoteSaved();
  }

  // The answer to the question about another writer's version of a day.
  void Chosen(const std::string& text, Reply reply) {
    // The question names its day by a date at the start of the text, which is matched against the
    // table. A question that names none of the three leaves the model alone.
    int day = -1;
    for (int d = 0; d < kDays; ++d)
      if (text.starts_with(ShortDate(kDates[d]))) day = d;
    if (day < 0) return;
    if (reply == Reply::KeepMine) must_.erase(Stored(day));  // named, and the user chose
    // The user gives up the text of their own, on screen as well if that day is shown. KeepBoth
    // needs no branch: both versions simply stay required.
    if (reply == Reply::TakeStored) {
      Drop(day);
      if (day == shown_) {
        edited_ = false;
        onScreen_.reset();
      }
    }
  }

  // vel-cli put or delete: a write the user of the other side chose, over what is stored.
  void OtherWriter(int day, bool remove) {
    // The version about to be overwritten or deleted is released first, since the other side chose
    // to replace it.
    const std::string replaced = Stored(day);
    if (!replaced.empty()) must_.erase(replaced);
    std::error_code ignored;
    fs::remove_all(otherWork_, ignored);
    fs::create_directories(otherWork_);
    // An empty script keeps this writer from using the step's replies; its questions get the
    // fallbacks.
    user_.Script({});
    {
      // A second session with a working folder of its own acts as the other program. Its scope
      // closes before the first session binds the archive again, so the first one's binding is the
      // one that lasts.
      DiarySession other(otherWork_.string(), kDates[0]);
      Expect(other.Attach(diary_.string()), "other writer's attach");
      if (remove) {
        Expect(other.DeleteDay(kDates[day]), "other writer's delete");
      } else {
        TDayBook book;
        book.Diary = "other-" + std::to_string(++counter_);
        Expect(other.Adopt(kDates[day], WriteDayFile(book)), "other writer's adopt");
        Expect(other.ZipShownDay(), "other writer's put");
        // From now on the other writer's text is required as well, until somebody knowingly
        // replaces it.
        must_.insert(book.Diary);
      }
      other.End();
    }
    if (session_) session_->BindArchive();
  }

  // VEL starts (again) on the diary: the leftover question takes the next answer.
  void Start(const std::vector<Reply>& replies) {
    // The old session has to be gone before the file times are changed and a new session takes
    // over the same folder.
    session_.reset();
    CoarseTimes();
    edited_ = false;
    onScreen_.reset();
    // Cleared before Open, because the answer to the leftover question sets it during that call.
    leftoversToHistory_ = false;
    session_ = std::make_unique<DiarySession>(work_.string(), kDates[0]);
    user_.Script(replies);
    const Result opened = session_->Open(diary_.string(), kDates[shown_]);
    // The program can end at the leftover question too; AfterAnEnd then calls this method again
    // with a single reply.
    if (AfterAnEnd()) return;
    Expect(opened, "open");
    // With Yes the leftovers are no longer unsaved work, so the day entries go. The texts stay in
    // must_ and have to turn up in the history.
    if (leftoversToHistory_) {
      unsaved_.clear();
      seen_.clear();
    }
  }

  // The simulation has no clock between its steps: what it writes may as well lie on a file
  // system whose timestamps are coarse (2 s on FAT), where every file of the working folder
  // carries the same time. The next start must not tell newer from older by it.
  void CoarseTimes() {
    // Read once, so that the files get exactly the same time and not merely similar ones.
    const auto when = fs::file_time_type::clock::now();
    std::error_code error;
    for (fs::recursive_directory_iterator it(work_, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored)) fs::last_write_time(it->path(), when, ignored);
    }
  }

  // Runs inside a call of the session that is still waiting for an answer. On SIGTERM the edit is
  // kept and the session suspended; on SIGKILL the folder is taken as it stands.
  void EndAtAQuestion(Reply reply) {
    ++Count().ends;
    if (reply == Reply::EndByTerm) {
      if (session_->DayModified()) {
        Expect(session_->KeepShownDay(true), "keep at the signal");
        if (onScreen_) Protect(*onScreen_);
      }
      session_->Suspend();
    }
    snapshot_ = root_ / "work at the end";
    std::error_code ignored;
    // Removed first, so that files of an earlier end do not mix with this one. The copy lies
    // beside the working folder, not in it, so it does not copy itself.
    fs::remove_all(snapshot_, ignored);
    fs::copy(work_, snapshot_, fs::copy_options::recursive);
    endedAtQuestion_ = true;
  }

  // VEL ended while a question stood open: whatever the session did after is undone, and VEL
  // starts again from what the end left.
  bool AfterAnEnd() {
    if (!endedAtQuestion_) return false;
    // Cleared before Start, which calls this method again and would otherwise go round once more.
    endedAtQuestion_ = false;
    // The session is destroyed before its folder is replaced, so nothing it does on the way out
    // touches the restored files.
    session_.reset();
    // The folder has to go first, because a rename does not replace a directory that has files in
    // it.
    fs::remove_all(work_);
    fs::rename(snapshot_, work_);
    // The step's last answer is the one for the leftover question.
    Start({user_.replies.empty() ? Reply::No : user_.replies.back()});
    return true;
  }

  void Check() {
    // Collects the texts found in the diary, in the history of the three days and in the day files
    // of the working folder. A required text may be in any one of these places.
    std::set<std::string> found;
    SetArchiveContext({[] { return std::string("/nowhere"); }, [] { return false; }});
    if (fs::exists(diary_)) {
      for (const StoredMember& member : ListStoredMembers(diary_.string())) {
        std::string bytes;
        if (ExtractDayToStream(diary_.string(), "/nowhere/" + member.name, bytes))
          found.insert(TextOf(bytes));
      }
      try {
        for (const DayDate& date : kDates) {
          for (const DayVersion& version : DayVersions(diary_.string(), vel::DayFileName(date))) {
            std::string bytes;
            if (ExtractVersion(version, bytes)) found.insert(TextOf(bytes));
          }
        }
      } catch (const std::exception& e) {
        // A history that cannot be read is a violation in itself, even if the texts could be found
        // elsewhere.
        failure_ = std::string("the history cannot be read: ") + e.what();
        return;
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(work_))
      if (entry.is_regular_file() && IsDayFileName(entry.path().filename().string()))
        found.insert(TextOf(ReadAll(entry.path())));
    if (session_) session_->BindArchive();
    // Reports the first missing text in the set's order. Texts typed but not kept are not in must_
    // and are not asked for.
    for (const std::string& text : must_) {
      if (!found.count(text)) {
        failure_ = "\"" + text + "\" is in neither the diary, its history nor the held days";
        return;
      }
    }
  }

  fs::path root_, work_, otherWork_, diary_, snapshot_;
  Figures* figures_;
  Figures own_;
  ScriptedUser user_;
  Dialogs* previousUi_ = nullptr;
  std::unique_ptr<DiarySession> session_;
  std::set<std::string> must_;           // every version that must be found
  std::map<int, std::string> unsaved_;   // a day's latest kept or asked-about text
  std::map<int, std::string> seen_;      // the stored text a day's edit began from
  std::optional<std::string> onScreen_;  // typed, maybe not kept yet
  // While this is true, onScreen_ holds a text; the steps that keep or save dereference it on that
  // ground. The two are set and cleared together.
  bool edited_ = false;
  // Kept across restarts, so a new session opens the day last shown.
  int shown_ = 0;
  int counter_ = 0;
  bool endedAtQuestion_ = false;
  bool leftoversToHistory_ = false;
  // Empty means no violation. Step clears it first and skips Check if the step itself already
  // failed.
  std::string failure_;
};

const char* Name(OpKind kind) {
  switch (kind) {
    case OpKind::Type:
      return "type";
    case OpKind::Keep:
      return "keep";
    case OpKind::Switch:
      return "switch";
    case OpKind::Save:
      return "save";
    case OpKind::OtherPut:
      return "other-put";
    case OpKind::OtherDelete:
      return "other-delete";
    case OpKind::Recheck:
      return "recheck";
    case OpKind::Term:
      return "sigterm";
    case OpKind::Kill:
      return "sigkill";
  }
  return "?";
}

// The ends are in capitals here and in small letters as steps, so a described sequence shows
// whether the program ended at a question or between steps.
const char* Name(Reply reply) {
  switch (reply) {
    case Reply::Yes:
      return "yes";
    case Reply::No:
      return "no";
    case Reply::Cancel:
      return "cancel";
    case Reply::KeepMine:
      return "mine";
    case Reply::TakeStored:
      return "stored";
    case Reply::KeepBoth:
      return "both";
    case Reply::EndByTerm:
      return "SIGTERM";
    case Reply::EndByKill:
      return "SIGKILL";
  }
  return "?";
}

}  // namespace

std::vector<Op> RandomSequence(std::uint64_t seed, int steps) {
  std::mt19937_64 random(seed);
  // A plain remainder instead of a library distribution, whose results may differ between standard
  // libraries; a seed therefore gives the same sequence everywhere.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::pair<OpKind, int> weights[] = {
      {OpKind::Type, 28},   {OpKind::Keep, 14},     {OpKind::Switch, 14},
      {OpKind::Save, 12},   {OpKind::OtherPut, 10}, {OpKind::OtherDelete, 3},
      {OpKind::Recheck, 6}, {OpKind::Term, 5},      {OpKind::Kill, 5}};
  int total = 0;
  for (const auto& [kind, weight] : weights) total += weight;
  const Reply atQuestion[] = {Reply::KeepMine, Reply::TakeStored, Reply::KeepBoth, Reply::KeepBoth,
                              Reply::Cancel,   Reply::EndByTerm,  Reply::EndByKill};
  std::vector<Op> ops;
  for (int step = 0; step < steps; ++step) {
    // The weights add up to 97. A roll of 45 passes Type (45 - 28 = 17) and Keep (17 - 14 = 3) and
    // lands in Switch, because 3 is below 14.
    int roll = pick(total);
    Op op;
    for (const auto& [kind, weight] : weights) {
      if (roll < weight) {
        op.kind = kind;
        break;
      }
      roll -= weight;
    }
    // Drawn for each kind of step, though only switches and the other writer's steps use it.
    op.day = pick(kDays);
    if (op.kind == OpKind::Switch) {
      const Reply first[] = {Reply::Yes, Reply::Yes, Reply::No, Reply::Cancel};
      op.replies.push_back(first[pick(4)]);
    }
    if (op.kind == OpKind::Switch || op.kind == OpKind::Save) {
      // A switch ends up with five replies, a save with four and other steps with one. The reply
      // for the leftover question has to come last, where AfterAnEnd looks for it.
      for (int i = 0; i < 3; ++i) op.replies.push_back(atQuestion[pick(7)]);
    }
    // The leftover question of the next start.
    op.replies.push_back(pick(3) == 0 ? Reply::Yes : Reply::No);
    ops.push_back(std::move(op));
  }
  return ops;
}

std::optional<std::string> Run(const std::string& root, const std::vector<Op>& ops,
                               Figures* figures, int* failedStep) {
  // The number gives each run in the process a fresh folder, which also holds the data folder set
  // below.
  static int runs = 0;
  const fs::path folder = fs::path(root) / ("run-" + std::to_string(++runs));
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  fs::create_directories(folder);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  std::optional<std::string> violation;
  {
    // The inner scope destroys the simulation, and with it the session, before the folder is
    // removed.
    Simulation simulation(folder, figures);
    for (std::size_t i = 0; i < ops.size() && !violation; ++i) {
      if (figures) ++figures->steps;
      violation = simulation.Step(ops[i]);
      if (violation && failedStep) *failedStep = static_cast<int>(i);
    }
  }
  fs::remove_all(folder, ignored);
  return violation;
}

Figures RunMany(const std::string& root, std::uint64_t firstSeed, int sequences, int steps) {
  Figures figures;
  for (int n = 0; n < sequences; ++n) {
    const std::uint64_t seed = firstSeed + static_cast<std::uint64_t>(n);
    std::vector<Op> ops = RandomSequence(seed, steps);
    int failed = -1;
    ++figures.sequences;
    auto violation = Run(root, ops, &figures, &failed);
    if (!violation) continue;
    // Shortened: the steps after the failure, then each step the failure does not need.
    ops.resize(static_cast<std::size_t>(failed) + 1);
    // Goes from the last step to the first, so removing one does not shift those still to be
    // tried. If only steps 1 and 4 of 0 to 4 matter, then 3, 2 and 0 drop out.
    for (std::size_t i = ops.size(); i-- > 0;) {
      std::vector<Op> fewer = ops;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      // A shorter sequence is accepted if it fails in any way, and its violation replaces the
      // former one, so the report matches the steps listed.
      if (auto still = Run(root, fewer)) {
        ops = std::move(fewer);
        violation = still;
      }
    }
    figures.violations.push_back({seed, ops, *violation});
  }
  return figures;
}

// Writes each step with its day and replies, for example switch(1,yes,both,both,cancel,no), with a
// space after each step.
std::string Describe(const std::vector<Op>& ops) {
  std::string text;
  for (const Op& op : ops) {
    text += std::string(Name(op.kind)) + "(" + std::to_string(op.day);
    for (const Reply reply : op.replies) text += std::string(",") + Name(reply);
    text += ") ";
  }
  return text;
}

}  // namespace vel::sim
