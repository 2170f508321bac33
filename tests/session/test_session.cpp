// The diary session on real archives, a fresh session and working folder per case, with the
// user scripted and Debian's zip as the independent writer of the diaries it opens.
#include <sys/stat.h>

#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <map>

#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "archive/BackupHistory.h"
#include "day/DayFile.h"
#include "platform/WorkDir.h"
#include "session/DiarySession.h"
#include "session/SessionTexts.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;
using vel::test::ReadFile;
using vel::test::ScriptedDialogs;
using vel::test::TempDir;
using vel::test::WriteFile;
namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

namespace {

const DayDate kToday{year(2001), month(2), day(3)};
const DayDate kOther{year(2001), month(2), day(4)};
constexpr const char* kZipFailed = "圧縮中にエラーが発生しました。";

std::string DayBytes(const std::string& diary) {
  TDayBook book;
  book.Diary = diary;
  return WriteDayFile(book);
}

// Writes a diary with Debian's zip; a password encrypts it with the traditional cipher.
void MakeDiary(const fs::path& archive, const std::map<DayDate, std::string>& days,
               const QString& password = {}) {
  TempDir staging;
  QStringList args{"-q", "-j"};
  if (!password.isEmpty()) args << "-P" << password;
  args << QString::fromStdString(archive.string());
  for (const auto& [date, diary] : days) {
    WriteFile(staging / DayFileName(date), DayBytes(diary));
    args << QString::fromStdString((staging / DayFileName(date)).string());
  }
  QProcess zip;
  zip.start("zip", args);
  QVERIFY(zip.waitForFinished(30000));
  QCOMPARE(zip.exitCode(), 0);
}

// Adds with Debian's zip a day file cut short: the archive is sound, the day is not.
void AddCutShortDay(const fs::path& archive, DayDate date) {
  std::string cut = DayBytes("a longer diary text that is cut short");
  cut.resize(cut.size() - 10);
  TempDir staging;
  WriteFile(staging / DayFileName(date), cut);
  QProcess zip;
  zip.start("zip", {"-q", "-j", QString::fromStdString(archive.string()),
                    QString::fromStdString((staging / DayFileName(date)).string())});
  QVERIFY(zip.waitForFinished(30000));
}

std::optional<StoredMember> Member(const fs::path& archive, DayDate date) {
  for (const StoredMember& m : ListStoredMembers(archive.string()))
    if (m.name == DayFileName(date)) return m;
  return std::nullopt;
}

// The diary text of a stored day, read with the given password when it is encrypted.
std::string StoredDiary(const fs::path& archive, DayDate date, ScriptedDialogs& ui,
                        const std::string& password = {}) {
  if (!password.empty()) ui.PasswordReply(password);
  std::string bytes;
  SetArchiveContext({[] { return std::string("/nowhere"); }, [] { return false; }});
  if (!ExtractDayToStream(archive.string(), "/nowhere/" + DayFileName(date), bytes))
    return "<missing>";
  TDayBook book;
  ReadDayFile(bytes, book);
  return book.Diary;
}

// The diary texts of the day's kept versions, newest first.
std::vector<std::string> HistoryTexts(const fs::path& archive, DayDate date) {
  std::vector<std::string> texts;
  for (const DayVersion& version : DayVersions(archive.string(), DayFileName(date))) {
    std::string bytes;
    TDayBook book;
    if (ExtractVersion(version, bytes)) ReadDayFile(bytes, book);
    texts.push_back(book.Diary);
  }
  return texts;
}

int FilesBelow(const fs::path& folder) {
  int n = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    n += it->is_regular_file() && IsDayFileName(it->path().filename().string());
  return n;
}

// Scripted answers, and another writer's save while the first question stands open.
class WriterDuringQuestion : public ScriptedDialogs {
 public:
  std::function<void()> during;

  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override {
    Write();
    return ScriptedDialogs::Message(kind, text, buttons);
  }
  std::optional<int> Choose(MessageKind kind, const std::string& text,
                            const std::vector<std::string>& choices, int defaultChoice) override {
    Write();
    return ScriptedDialogs::Choose(kind, text, choices, defaultChoice);
  }
  std::optional<Secret> Password() override {
    Write();
    return ScriptedDialogs::Password();
  }
  std::optional<Secret> NewPassword() override {
    Write();
    return ScriptedDialogs::NewPassword();
  }

 private:
  void Write() {
    if (!during) return;
    const std::function<void()> write = std::move(during);
    during = nullptr;
    write();
  }
};

}  // namespace

class SessionTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> dir_;
  fs::path work_;
  std::unique_ptr<DiarySession> session_;

  fs::path Path(const std::string& name) const { return dir_->path() / name; }
  // A later run of VEL on the same working folder.
  DiarySession& Restart() {
    session_ = std::make_unique<DiarySession>(work_.string(), kToday);
    return *session_;
  }
  void Type(const std::string& diary) {
    session_->DayBook().Diary = diary;
    session_->SetDayModified(true);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    work_ = Path("work");
    fs::create_directories(work_);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Path("data").string()));
    Restart();
  }
  void cleanup() {
    session_.reset();
    CloseArchive();
    dir_.reset();
  }

  void opensListsAndLoads() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "today"}, {kOther, "other"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QCOMPARE(session_->DateList(), std::string("2001/02/03\r\n2001/02/04\r\n"));
    QCOMPARE(session_->State(), DayState::Loaded);
    QCOMPARE(session_->DayBook().Diary, std::string("today"));
    QCOMPARE(session_->LoadedFrom(), Member(diary, kToday));
    QCOMPARE(session_->Cipher(), Cipher::None);
    QVERIFY(!session_->Protect());
    QVERIFY(ui.events.empty());

    QVERIFY(session_->SwitchDay(kOther, false, true).Done());
    QCOMPARE(session_->DayBook().Diary, std::string("other"));
    // A day stored nowhere is new, and edits come back to that.
    QVERIFY(session_->SwitchDay(DayDate{year(2001), month(3), day(1)}, false, false).Done());
    QCOMPARE(session_->State(), DayState::New);
    Type("x");
    QVERIFY(session_->DayModified());
    session_->SetDayModified(false);
    QCOMPARE(session_->State(), DayState::New);
  }

  // Three wrong passwords, or Cancel, leave the day unreadable: read-only, nothing stored
  // over it by a save or a switch, and picking it again asks again.
  void unreadableDayIsNeverStoredOver() {
    ScriptedDialogs ui;
    const fs::path diary = Path("secret.VEL");
    MakeDiary(diary, {{kToday, "hidden"}}, "unreadable-pw");
    const auto before = Member(diary, kToday);
    ui.PasswordReply(std::nullopt);
    const Result opened = session_->Open(diary.string(), kToday);
    QCOMPARE(opened.kind, ResultKind::Failed);
    QVERIFY(!opened.message.empty());
    QCOMPARE(session_->State(), DayState::Unreadable);
    QVERIFY(session_->ReadOnly());
    QVERIFY(session_->Protect());  // its days are encrypted

    Type("typed over it");
    QVERIFY(!session_->DayModified());
    QCOMPARE(session_->Store(kToday, true).kind, ResultKind::Refused);
    session_->SaveArchive(kToday, true);
    QCOMPARE(session_->SwitchDay(kOther, true, true).kind, ResultKind::Done);
    QCOMPARE(Member(diary, kToday), before);
    QCOMPARE(FilesBelow(work_), 0);

    ui.PasswordReply("unreadable-pw");
    QVERIFY(session_->SwitchDay(kToday, false, false).Done());
    QCOMPARE(session_->State(), DayState::Loaded);
    QCOMPARE(session_->DayBook().Diary, std::string("hidden"));
  }

  void damagedMemberIsUnreadable() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "a"}});
    AddCutShortDay(diary, kOther);
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    const Result switched = session_->SwitchDay(kOther, false, false);
    QCOMPARE(switched.kind, ResultKind::Failed);
    QVERIFY(switched.message.starts_with("2001/02/04" + std::string(msg::kUnreadableDay)));
    QVERIFY(session_->ReadOnly());
    QCOMPARE(session_->DayBook().Diary, std::string());
  }

  // A day is read only as far as its day file goes: what another tool put after it (here
  // many MB of zeros, damaged at their end) is never read, and the day shows.
  void dayIsReadOnlyAsFarAsItGoes() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "a"}});
    WriteFile(Path("day"), DayBytes("followed by zeros"));
    const QString script = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a", zipfile.ZIP_DEFLATED) as z:
    with z.open(sys.argv[3], "w") as f:
        f.write(open(sys.argv[2], "rb").read())
        for _ in range(64): f.write(bytes(1 << 20))
b = bytearray(open(sys.argv[1], "rb").read())
with zipfile.ZipFile(sys.argv[1]) as z:
    i = z.getinfo(sys.argv[3])
    b[i.header_offset + 30 + len(i.filename) + i.compress_size - 100] ^= 0xFF
open(sys.argv[1], "wb").write(b)
)";
    QProcess python;
    python.start("python3", {"-c", script, QString::fromStdString(diary.string()),
                             QString::fromStdString(Path("day").string()),
                             QString::fromStdString(DayFileName(kOther))});
    QVERIFY(python.waitForFinished(60000) && python.exitCode() == 0);
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QVERIFY(session_->SwitchDay(kOther, false, false).Done());
    QCOMPARE(session_->DayBook().Diary, std::string("followed by zeros"));
  }

  // A step that fails more than once tells every failure, each once: a save that could not
  // be written and the day picked that could not be read; a file that is not an archive.
  void everyFailureOfAStepIsTold() {
    ScriptedDialogs ui;
    const fs::path text = Path("text.VEL");
    WriteFile(text, "not an archive");
    const Result opened = session_->Open(text.string(), kToday);
    QCOMPARE(opened.kind, ResultKind::Failed);
    const QStringList lines = QString::fromStdString(opened.message).split('\n');
    QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());

    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "a"}});
    AddCutShortDay(diary, kOther);
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("edited");
    fs::permissions(diary, fs::perms::owner_read);
    fs::permissions(diary.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    const Result switched = session_->SwitchDay(kOther, true, true);
    fs::permissions(diary.parent_path(), fs::perms::owner_all);
    fs::permissions(diary, fs::perms::owner_read | fs::perms::owner_write);
    QCOMPARE(switched.kind, ResultKind::Failed);
    QVERIFY2(switched.message.starts_with(kZipFailed), switched.message.c_str());
    QVERIFY2(switched.message.find("\n2001/02/04" + std::string(msg::kUnreadableDay)) !=
                 std::string::npos,
             switched.message.c_str());
  }

  // Held day files belong to their diary: another diary never shows or stores them, and
  // opening theirs offers them back.
  void heldDaysStayWithTheirDiary() {
    ScriptedDialogs ui;
    const fs::path c1 = Path("c1.VEL"), c2 = Path("c2.VEL");
    MakeDiary(c1, {{kOther, "c1 other"}});
    MakeDiary(c2, {{kOther, "c2 other"}});
    QVERIFY(session_->Open(c1.string(), kToday).Done());
    Type("typed in c1");
    fs::permissions(c1, fs::perms::owner_read);  // the save fails
    fs::permissions(c1.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    const Result saved = session_->SaveArchive(kToday, true);
    fs::permissions(c1.parent_path(), fs::perms::owner_all);
    fs::permissions(c1, fs::perms::owner_read | fs::perms::owner_write);
    if (saved.Done()) QSKIP("the file system let a read-only diary be written (root?)");
    QCOMPARE(saved.kind, ResultKind::Failed);
    session_->End();

    // The next run opens another diary: nothing of c1 is shown or stored there.
    Restart();
    QVERIFY(session_->Open(c2.string(), kToday).Done());
    QVERIFY(ui.Messages().empty());
    QCOMPARE(session_->State(), DayState::New);
    QVERIFY(session_->SaveArchive(kToday, false).Done());
    QCOMPARE(Member(c2, kToday), std::nullopt);
    QCOMPARE(session_->HeldDiary(), DiaryIdentity::Of(c1.string()).resolved);

    // Opening c1 offers them back; No keeps them as its unsaved days.
    QVERIFY(session_->OfferLeftovers().Done());
    ui.Reply(Answer::No);
    QVERIFY(session_->Open(c1.string(), kToday).Done());
    // It names the days and their diary; Enter keeps them.
    QCOMPARE(ui.Messages().back(), std::string(msg::kLeftoverQuestion) + "\r\n日記「" +
                                       DiaryIdentity::Of(c1.string()).resolved +
                                       "」: " + ShortDate(kToday));
    QCOMPARE(ui.events.back().buttons, Buttons::YesNoDefaultNo);
    QCOMPARE(session_->DayBook().Diary, std::string("typed in c1"));
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(StoredDiary(c1, kToday, ui), std::string("typed in c1"));
    QCOMPARE(FilesBelow(work_), 0);
  }

  // Yes to the leftover question puts the files into the diary's history, encrypted as the
  // diary keeps its days; Cancel at the password keeps them held.
  void leftoversGoToTheHistory() {
    ScriptedDialogs ui;
    const fs::path c1 = Path("c1.VEL"), c2 = Path("c2.VEL");
    MakeDiary(c1, {{kOther, "c1"}});
    MakeDiary(c2, {{kOther, "c2"}});
    QVERIFY(session_->Open(c1.string(), kToday).Done());
    Type("unsaved");
    QVERIFY(session_->Store(kToday, true).Done());
    ui.Reply(Answer::Yes);
    QVERIFY(session_->OfferLeftovers().Done());
    QCOMPARE(FilesBelow(work_), 0);
    QCOMPARE(HistoryTexts(c1, kToday), std::vector<std::string>{"unsaved"});
    QVERIFY(session_->Open(c2.string(), kToday).Done());
    QCOMPARE(ui.Count(test::Event::Type::Message), 1);

    const fs::path secret = Path("secret.VEL");
    MakeDiary(secret, {{kOther, "hidden"}}, "held-pw");
    QVERIFY(session_->Open(secret.string(), kToday).Done());
    for (const std::optional<std::string>& password :
         {std::optional<std::string>(), std::optional<std::string>("held-pw")}) {
      Type("unsaved secret");
      QVERIFY(session_->Store(kToday, true).Done());
      ui.Reply(Answer::Yes).PasswordReply(password);
      const Result offered = session_->OfferLeftovers();
      QCOMPARE(offered.kind, password ? ResultKind::Done : ResultKind::Cancelled);
      QCOMPARE(FilesBelow(work_), password ? 0 : 1);
      QVERIFY(ui.unexpected.empty());
    }
    const std::vector<DayVersion> versions = DayVersions(secret.string(), DayFileName(kToday));
    QCOMPARE(versions.size(), std::size_t(1));
    QVERIFY(versions.front().encrypted);
  }

  // The shown day is kept while edited; after a crash the next start offers it back.
  void keptDaySurvivesACrash() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kOther, "x"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("typed before the crash");
    QVERIFY(session_->KeepShownDay(true).Done());
    struct stat status {};
    const fs::path kept =
        DayFilesIn(work_ / "held").empty() ? fs::path() : DayFilesIn(work_ / "held").front();
    QVERIFY(kept.empty());  // in the diary's own set, not loose in the held folder
    QCOMPARE(FilesBelow(work_), 1);

    Restart();  // no End: the process was killed
    QCOMPARE(session_->HeldDiary(), DiaryIdentity::Of(diary.string()).resolved);
    ui.Reply(Answer::No);
    QVERIFY(session_->Open(*session_->HeldDiary(), kToday).Done());
    QCOMPARE(session_->DayBook().Diary, std::string("typed before the crash"));
    QVERIFY(::stat(session_->DayFileName(kToday).c_str(), &status) == 0);
    QCOMPARE(status.st_mode & 0777, 0600u);

    // A clean end after the day was saved leaves nothing behind.
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    Type("typed again");
    QVERIFY(session_->KeepShownDay(true).Done());
    session_->SwitchDay(kOther, false, true);
    session_->End();
    QCOMPARE(FilesBelow(work_), 0);
  }

  // A diary renamed while open is followed: its saves go where it went. One deleted is gone:
  // no save makes a new file with only the shown day, and save as keeps the whole diary, read
  // from the file still open.
  void renamedDiaryIsFollowedAndAGoneOneKept() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL"), moved = Path("moved.VEL"), copy = Path("copy.VEL");
    // Most of the diary is today's day, which does not compress.
    std::string noise;
    for (unsigned n = 1; noise.size() < 4000; n = n * 1103515245u + 12345u)
      noise += char('a' + (n >> 16) % 26);
    MakeDiary(diary, {{kToday, noise}, {kOther, "other"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QCOMPARE(session_->FollowDiary(), DiarySession::Whereabouts::Here);
    // A save of the day alone that compacts the diary replaces its file: that one is followed.
    const ino_t before = DiaryIdentity::Of(diary.string()).inode;
    Type("edited");
    QVERIFY(session_->Store(kToday, true).Done());
    QVERIFY(session_->ZipShownDay().Done());
    QVERIFY(DiaryIdentity::Of(diary.string()).inode != before);
    fs::rename(diary, moved);
    QCOMPARE(session_->FollowDiary(), DiarySession::Whereabouts::Moved);
    QVERIFY(fs::equivalent(session_->ArchiveFileName(), moved));
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QVERIFY(!fs::exists(diary));
    QCOMPARE(StoredDiary(moved, kToday, ui), std::string("edited"));
    QCOMPARE(StoredDiary(moved, kOther, ui), std::string("other"));

    fs::remove(moved);
    Type("more");
    QCOMPARE(session_->FollowDiary(), DiarySession::Whereabouts::Gone);
    const Result saved = session_->SaveArchive(kToday, true);
    QCOMPARE(saved.kind, ResultKind::Refused);
    QCOMPARE(saved.message, session_->GoneMessage());
    QVERIFY(!fs::exists(moved));
    QVERIFY(session_->DayModified());
    QCOMPARE(session_->SwitchDay(kOther, true, true).kind, ResultKind::Refused);
    QCOMPARE(session_->CurrentDate(), kToday);
    QVERIFY(!fs::exists(moved));

    QVERIFY(session_->CopyDiaryTo(copy.string()).Done());
    QVERIFY(session_->Rename(copy.string()).Done());
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(StoredDiary(copy, kToday, ui), std::string("more"));
    QCOMPARE(StoredDiary(copy, kOther, ui), std::string("other"));
    QVERIFY(ui.unexpected.empty());
  }

  // A day taken back at the start, its save stopped at a question or not tried, then edited
  // and kept: killed then, the next start takes back the later text, even where the file
  // system gives every file the same time (2 s steps on FAT).
  void keptCopyIsTheLaterOneWhateverTheTimes_data() {
    QTest::addColumn<bool>("saveStopped");
    QTest::newRow("edited after the start") << false;
    QTest::newRow("save stopped at its question") << true;
  }
  void keptCopyIsTheLaterOneWhateverTheTimes() {
    QFETCH(bool, saveStopped);
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "stored"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("earlier");
    QVERIFY(session_->KeepShownDay(true).Done());
    session_->Suspend();
    Restart();
    ui.Reply(Answer::No);  // taken back
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    if (saveStopped) {
      MakeDiary(diary, {{kToday, "theirs"}});
      ui.Choice(std::nullopt);
      QCOMPARE(session_->SaveArchive(kToday, true).kind, ResultKind::Cancelled);
    }
    Type("later");
    QVERIFY(session_->KeepShownDay(true).Done());
    const auto when = fs::file_time_type::clock::now();
    for (fs::recursive_directory_iterator it(work_), end; it != end; ++it) {
      if (it->is_regular_file()) fs::last_write_time(it->path(), when);
    }

    Restart();  // killed
    ui.Reply(Answer::No);
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QCOMPARE(session_->DayBook().Diary, std::string("later"));
    QVERIFY(ui.unexpected.empty());
  }

  // A day kept while edited, or held after a failed save, keeps the version it was loaded
  // over across a crash: another writer's version stored meanwhile is asked about when the
  // day taken back is saved, shown or not, and each answer does what it says. A damaged
  // record beside the day counts as none (the day is saved over what is stored at the
  // restart).
  void heldDayKeepsItsBase_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("otherWriter");
    QTest::addColumn<int>("choice");  // -1: no question expected
    const char* choices[] = {"mine", "stored", "both"};
    for (const char* how :
         {"kept", "kept twice", "failed save, end", "failed save, crash", "kept, not shown"}) {
      QTest::addRow("%s, no other writer", how) << QString(how) << false << -1;
      for (int choice = 0; choice < 3; ++choice)
        QTest::addRow("%s, %s", how, choices[choice]) << QString(how) << true << choice;
    }
    QTest::addRow("damaged record") << QString("damaged") << true << -1;
  }
  void heldDayKeepsItsBase() {
    QFETCH(QString, how);
    QFETCH(bool, otherWriter);
    QFETCH(int, choice);
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "loaded"}, {kOther, "other"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("mine");
    if (how.startsWith("failed save")) {
      // A folder where the diary was: the save fails, even for root.
      fs::rename(diary, Path("away.VEL"));
      fs::create_directory(diary);
      QCOMPARE(session_->SaveArchive(kToday, true).kind, ResultKind::Failed);
      fs::remove(diary);
      fs::rename(Path("away.VEL"), diary);
      if (how.endsWith("end")) session_->End();
    } else {
      QVERIFY(session_->KeepShownDay(true).Done());
    }
    Restart();  // no End: the process was killed
    if (how == "damaged") {
      for (const auto& entry : fs::recursive_directory_iterator(work_ / "held"))
        if (entry.path().extension() == ".base") WriteFile(entry.path(), "VEL day base 1\nx");
    }
    if (otherWriter) MakeDiary(diary, {{kToday, "theirs"}});
    const auto theirs = Member(diary, kToday);
    ui.Reply(Answer::No);
    const bool shown = how != "kept, not shown";
    QVERIFY(session_->Open(diary.string(), shown ? kToday : kOther).Done());
    QCOMPARE(session_->DayBook().Diary, std::string(shown ? "mine" : "other"));
    if (how == "kept twice") {
      // Edited again after it was taken back, and killed again.
      Type("mine again");
      QVERIFY(session_->KeepShownDay(true).Done());
      Restart();
      ui.Reply(Answer::No);
      QVERIFY(session_->Open(diary.string(), kToday).Done());
      QCOMPARE(session_->DayBook().Diary, std::string("mine again"));
    }
    const std::string mine = how == "kept twice" ? "mine again" : "mine";

    if (choice >= 0) ui.Choice(choice);
    QVERIFY(session_->SaveArchive(session_->CurrentDate(), true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), choice >= 0 ? 1 : 0);
    const auto asked = std::find_if(ui.events.begin(), ui.events.end(), [](const auto& e) {
      return e.type == test::Event::Type::Choice;
    });
    if (choice >= 0) QCOMPARE(asked->text, "2001/02/03" + std::string(msg::kStoredDayChanged));
    QVERIFY(ui.unexpected.empty());
    QCOMPARE(StoredDiary(diary, kToday, ui), choice == 1 ? std::string("theirs") : mine);
    if (choice == 1) {
      QCOMPARE(Member(diary, kToday), theirs);
      QCOMPARE(session_->DayBook().Diary, std::string(shown ? "theirs" : "other"));
    }
    if (otherWriter && choice != 1) {
      const std::vector<std::string> kept = HistoryTexts(diary, kToday);
      QVERIFY(std::find(kept.begin(), kept.end(), "theirs") != kept.end());
    }
    // Nothing is left behind: no day file, no record of one.
    session_->End();
    int left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(work_))
      left += entry.is_regular_file() && entry.path().filename() != kHeldRecordName;
    QCOMPARE(left, 0);
  }

  // The record of a day's base: read back as written, for those bytes and that diary only;
  // anything else counts as no record. It is never listed as a day file.
  void dayBaseRecord() {
    const fs::path day = work_ / DayFileName(kToday);
    const std::string bytes = DayBytes("day"), diary = "/d/diary.VEL";
    StoredMember member;
    member.name = "20010203.day";
    member.crc = 0xfedcba98;
    member.size = 5000000000ull;
    member.dosDate = 0xffff;
    member.dosTime = 1;
    member.encrypted = member.aes = true;
    for (const DayBase& written : {DayBase{true, member}, DayBase{true, std::nullopt}}) {
      QCOMPARE(WriteDayBase(day, bytes, diary, written), 0);
      const DayBase read = ReadDayBase(day, bytes, diary);
      QVERIFY(read.known);
      QCOMPARE(read.member, written.member);
    }
    WriteFile(day, bytes);
    QCOMPARE(DayFilesIn(work_), std::vector<fs::path>{day});
    struct stat status {};
    QVERIFY(::stat(BaseFileOf(day).c_str(), &status) == 0);
    QCOMPARE(status.st_mode & 0777, 0600u);

    QCOMPARE(WriteDayBase(day, bytes, diary, DayBase{}), 0);
    QVERIFY(!ReadDayBase(day, bytes, diary).known);
    QCOMPARE(WriteDayBase(day, bytes, diary, DayBase{true, member}), 0);
    QVERIFY(!ReadDayBase(day, DayBytes("written again"), diary).known);
    QVERIFY(!ReadDayBase(day, bytes, "/d/other.VEL").known);
    const std::string good = ReadFile(BaseFileOf(day));
    const std::string damaged[] = {
        "",
        good.substr(0, good.size() / 2),
        good + "more\n",
        "VEL day base 2" + good.substr(good.find('\n')),
        good.substr(0, good.find("stored ")) + "stored 1 2 3\n",
        good.substr(0, good.find("stored ")) + "stored fedcba98 1 70000 1 1 1 x\n",
        good.substr(0, good.find("stored ")) + "stored fedcba98 1 1 1 2 1 x\n",
    };
    for (const std::string& text : damaged) {
      WriteFile(BaseFileOf(day), text);
      QVERIFY2(!ReadDayBase(day, bytes, diary).known, text.c_str());
    }
  }

  // A diary with encrypted days is saved encrypted: the box is ticked on open, an AES diary
  // stays AES, and storing plain asks first (No keeps the diary's cipher).
  void cipherFollowsTheDiary() {
    ScriptedDialogs ui;
    const fs::path diary = Path("secret.VEL");
    MakeDiary(diary, {{kOther, "old"}}, "cipher-pw");
    bool ticked = false;
    session_->ProtectChanged = [&](bool on) { ticked = on; };
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QVERIFY(ticked && session_->Protect());
    QCOMPARE(session_->Cipher(), Cipher::Traditional);

    session_->SetProtect(false);
    Type("new day");
    ui.Reply(Answer::No).PasswordReply("cipher-pw").PasswordReply("cipher-pw");
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Messages().front(), std::string(msg::kPlainIntoEncryptedQuestion));
    QCOMPARE(ui.events.front().buttons, Buttons::YesNoDefaultNo);
    const auto stored = Member(diary, kToday);
    QVERIFY(stored && stored->encrypted);
    QVERIFY(session_->Protect());
  }
  // Another writer stored the day after it was loaded here. Each answer, on each way the
  // shown day is written: the full save, the save of the shown day (close, exit, hand-over)
  // and a switch with save. The day was saved once today already, so today's history keeps
  // "loaded"; only keeping both adds "theirs" to it.
  void storedChangeAsksAtSave_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("choice");  // -1: Cancel
    const char* ways[] = {"save", "save shown day", "switch"};
    const char* choices[] = {"cancel", "mine", "stored", "both"};
    for (int way = 0; way < 3; ++way) {
      for (int choice = -1; choice < 3; ++choice)
        QTest::addRow("%s, %s", ways[way], choices[choice + 1]) << way << choice;
    }
  }
  void storedChangeAsksAtSave() {
    QFETCH(int, way);
    QFETCH(int, choice);
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "loaded"}, {kOther, "other"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("first");
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    Type("mine");
    MakeDiary(diary, {{kToday, "theirs"}});
    const auto theirs = Member(diary, kToday);
    bool reloaded = false;
    session_->DayReloaded = [&] { reloaded = true; };

    ui.Choice(choice < 0 ? std::nullopt : std::optional<int>(choice));
    Result result;
    switch (way) {
      case 0:
        result = session_->SaveArchive(kToday, true);
        break;
      case 1:
        QVERIFY(session_->Store(kToday, true).Done());
        result = session_->ZipShownDay();
        break;
      default:
        result = session_->SwitchDay(kOther, true, true);
    }
    QCOMPARE(ui.Count(test::Event::Type::Choice), 1);
    const test::Event& asked = *std::find_if(ui.events.begin(), ui.events.end(), [](const auto& e) {
      return e.type == test::Event::Type::Choice;
    });
    QCOMPARE(asked.text, "2001/02/03" + std::string(msg::kStoredDayChanged));
    QCOMPARE(asked.choices.size(), std::size_t(3));
    QCOMPARE(asked.defaultChoice, 2);  // Enter keeps both
    QVERIFY(ui.unexpected.empty());

    const std::vector<std::string> loadedKept{"loaded"};
    const std::vector<std::string> bothKept{"theirs", "loaded"};
    if (choice < 0) {
      QCOMPARE(result.kind, ResultKind::Cancelled);
      QCOMPARE(Member(diary, kToday), theirs);
      QCOMPARE(session_->CurrentDate(), kToday);
      QVERIFY(session_->DayModified());
      QCOMPARE(session_->DayBook().Diary, std::string("mine"));
      QCOMPARE(HistoryTexts(diary, kToday), loadedKept);
      return;
    }
    QVERIFY(result.Done());
    QCOMPARE(session_->CurrentDate(), way == 2 ? kOther : kToday);
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string(choice == 1 ? "theirs" : "mine"));
    QCOMPARE(HistoryTexts(diary, kToday), choice == 2 ? bothKept : loadedKept);
    if (way != 1) QCOMPARE(FilesBelow(work_), 0);  // the caller of the shown day's save ends
    if (choice == 1) {
      QCOMPARE(Member(diary, kToday), theirs);
      if (way != 2) {
        QVERIFY(reloaded);
        QCOMPARE(session_->DayBook().Diary, std::string("theirs"));
        QCOMPARE(session_->State(), DayState::Loaded);
      }
    }
    // Settled: the next save of the day asks nothing.
    if (way != 2) {
      Type("again");
      QVERIFY(session_->SaveArchive(kToday, true).Done());
      QCOMPARE(ui.Count(test::Event::Type::Choice), 1);
    }
  }

  // A save that lands while a question stands open is asked about too: the question about
  // storing in the clear comes before the check of the stored day, and after each answer
  // about the stored day it is checked again.
  void writesDuringAQuestionAreAskedAbout_data() {
    QTest::addColumn<bool>("duringCipherQuestion");
    QTest::newRow("while asked about storing in the clear") << true;
    QTest::newRow("while asked about the stored day") << false;
  }
  void writesDuringAQuestionAreAskedAbout() {
    QFETCH(bool, duringCipherQuestion);
    const fs::path diary = Path("d.VEL");
    const QString password = duringCipherQuestion ? "pw" : "";
    WriterDuringQuestion ui;
    MakeDiary(diary, {{kToday, "loaded"}}, password);
    if (duringCipherQuestion) ui.PasswordReply("pw");
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("mine");
    if (duringCipherQuestion) {
      session_->SetProtect(false);
      ui.Reply(Answer::Yes).Choice(0);  // in the clear; keep mine
      ui.during = [&] { MakeDiary(diary, {{kToday, "theirs"}}, password); };
    } else {
      MakeDiary(diary, {{kToday, "theirs"}});
      ui.Choice(0).Choice(0);
      ui.during = [&] { MakeDiary(diary, {{kToday, "theirs again"}}); };
    }
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), duringCipherQuestion ? 1 : 2);
    QVERIFY(ui.unexpected.empty());
    QVERIFY(ui.ScriptDone());
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("mine"));
  }

  // VEL ends while a save's question about another writer's version stands open, by a
  // signal (the session is suspended) or by SIGKILL (the working folder stays as it is): the
  // day taken back at the next start keeps the version it was loaded over, so its save asks
  // again, and keeping both puts the other writer's version into the history.
  void endDuringASaveKeepsTheBase_data() {
    QTest::addColumn<bool>("signalled");
    QTest::newRow("SIGTERM") << true;
    QTest::newRow("SIGKILL") << false;
  }
  void endDuringASaveKeepsTheBase() {
    QFETCH(bool, signalled);
    WriterDuringQuestion ui;
    const fs::path diary = Path("d.VEL"), snapshot = Path("work at the end");
    MakeDiary(diary, {{kToday, "loaded"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("mine");
    MakeDiary(diary, {{kToday, "theirs"}});
    ui.during = [&] {
      if (signalled) session_->Suspend();
      fs::copy(work_, snapshot, fs::copy_options::recursive);
    };
    ui.Choice(std::nullopt);
    session_->SaveArchive(kToday, true);
    QVERIFY(fs::exists(snapshot));
    session_.reset();
    fs::remove_all(work_);
    fs::rename(snapshot, work_);

    Restart();
    ui.Reply(Answer::No).Choice(2);  // take it back; keep both
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QCOMPARE(session_->DayBook().Diary, std::string("mine"));
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), 2);
    QVERIFY(ui.unexpected.empty());
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("mine"));
    const std::vector<std::string> kept = HistoryTexts(diary, kToday);
    QVERIFY(std::find(kept.begin(), kept.end(), "theirs") != kept.end());
  }

  // A save that writes nothing of the shown day (left empty) does not take another writer's
  // version stored meanwhile for the one the day was loaded over: the next save asks.
  void saveOfAnEmptyDayKeepsItsBase() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kOther, "other"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    QCOMPARE(session_->State(), DayState::New);
    MakeDiary(diary, {{kOther, "other"}, {kToday, "theirs"}});
    QVERIFY(session_->SaveArchive(kToday, false).Done());
    Type("mine");
    ui.Choice(2);
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), 1);
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("mine"));
    QCOMPARE(HistoryTexts(diary, kToday).front(), std::string("theirs"));
  }

  // An earlier version put back replaces the stored day whole: its save keeps the version it
  // replaces, even when today's history already keeps one of the day.
  void restoreKeepsWhatItReplaces() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "V0"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("V1");
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    Type("V1 V2");
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(HistoryTexts(diary, kToday), std::vector<std::string>{"V0"});

    const std::vector<DayVersion> versions = DayVersions(diary.string(), DayFileName(kToday));
    std::string bytes;
    QVERIFY(ExtractVersion(versions.front(), bytes));
    ReadDayFile(bytes, session_->DayBook());
    session_->SetDayModified(true);
    session_->KeepWhatItReplaces();
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("V0"));
    const std::vector<std::string> kept = HistoryTexts(diary, kToday);
    QVERIFY(std::find(kept.begin(), kept.end(), "V1 V2") != kept.end());
    // Only the write that puts it back keeps more; the next save keeps nothing new.
    Type("V3");
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(HistoryTexts(diary, kToday).size(), kept.size());
    QVERIFY(ui.unexpected.empty());
  }

  // Save as to a new name: the new file holds the whole diary with the edits, and the diary
  // it was saved from stays as it was.
  void saveAsCopiesTheWholeDiary() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL"), copy = Path("copy.VEL");
    MakeDiary(diary, {{kToday, "today"}, {kOther, "other"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    Type("edited");
    QVERIFY(session_->CopyDiaryTo(copy.string()).Done());
    QVERIFY(session_->Rename(copy.string()).Done());
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(StoredDiary(copy, kToday, ui), std::string("edited"));
    QCOMPARE(StoredDiary(copy, kOther, ui), std::string("other"));
    QCOMPARE(session_->DateList(), std::string("2001/02/03\r\n2001/02/04\r\n"));
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("today"));
    // Onto the diary itself, nothing is copied.
    QVERIFY(session_->CopyDiaryTo(copy.string()).Done());
    QCOMPARE(StoredDiary(copy, kToday, ui), std::string("edited"));
  }

  // A day file handed over (vel-cli's put) replaces the stored day: a version another writer
  // stored meanwhile goes into the history at the question's default, and an answer given in
  // advance to storing in the clear into a protected diary asks nothing.
  void adoptedDayReplacesTheStoredOne_data() {
    QTest::addColumn<bool>("otherWriter");
    QTest::addColumn<bool>("plainAnswered");
    QTest::newRow("stored day unchanged") << false << false;
    QTest::newRow("another writer meanwhile") << true << false;
    QTest::newRow("in the clear into a protected diary") << false << true;
  }
  void adoptedDayReplacesTheStoredOne() {
    QFETCH(bool, otherWriter);
    QFETCH(bool, plainAnswered);
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "stored"}, {kOther, "other"}}, plainAnswered ? "pw" : "");
    QVERIFY(session_->Attach(diary.string()).Done());
    QCOMPARE(session_->Protect(), plainAnswered);
    if (plainAnswered) {
      session_->SetProtect(false);
      session_->AnswerPlainInAdvance(true);
    }
    QVERIFY(session_->Adopt(kToday, DayBytes("mine")).Done());
    QVERIFY(session_->DayModified());
    QCOMPARE(session_->DayBook().Diary, std::string("mine"));
    if (otherWriter) {
      MakeDiary(diary, {{kToday, "theirs"}});
      ui.Choice(2);
    }
    QVERIFY(session_->ZipShownDay().Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), otherWriter ? 1 : 0);
    QCOMPARE(ui.Count(test::Event::Type::Message), 0);
    QVERIFY(ui.unexpected.empty());
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("mine"));
    QCOMPARE(session_->LoadedFrom(), Member(diary, kToday));
    QCOMPARE(session_->DateList(), std::string("2001/02/03\r\n2001/02/04\r\n"));
    if (otherWriter) {
      const std::vector<std::string> kept = HistoryTexts(diary, kToday);
      QVERIFY(std::find(kept.begin(), kept.end(), "theirs") != kept.end());
    }
    if (plainAnswered) {
      QVERIFY(!Member(diary, kToday)->encrypted);
      QVERIFY(Member(diary, kOther)->encrypted);
    }
  }

  // What VEL could not show is never written over a day it can.
  void adoptRefusesWhatIsNoDayFile() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "stored"}});
    QVERIFY(session_->Attach(diary.string()).Done());
    const Result adopted = session_->Adopt(kToday, "no day file");
    QCOMPARE(adopted.kind, ResultKind::Refused);
    QVERIFY(adopted.message.starts_with("2001/02/03" + std::string(msg::kUnreadableDay)));
    QCOMPARE(FilesBelow(work_), 0);
    QVERIFY(session_->ZipShownDay().Done());
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("stored"));
  }

  // Two VELs with their own working folders on one protected diary: the second to save asks,
  // and keeping both puts the first one's day into the history as it was stored, encrypted.
  // A day that was new when loaded must still be absent.
  void twoWritersOnOneDiary() {
    ScriptedDialogs ui;
    const fs::path diary = Path("secret.VEL");
    MakeDiary(diary, {{kOther, "other"}}, "two-pw");
    fs::create_directories(Path("work2"));
    DiarySession second(Path("work2").string(), kToday);

    ui.PasswordReply("two-pw");
    QVERIFY(session_->Open(diary.string(), kOther).Done());
    QVERIFY(session_->SwitchDay(kToday, false, false).Done());
    QVERIFY(second.Open(diary.string(), kToday).Done());
    QCOMPARE(second.State(), DayState::New);
    Type("first VEL");
    second.DayBook().Diary = "second VEL";
    second.SetDayModified(true);

    // The first save asks nothing about the day; each write asks its password.
    ui.PasswordReply("two-pw");
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), 0);
    const auto first = Member(diary, kToday);
    QVERIFY(first && first->encrypted);

    ui.Choice(2).PasswordReply("two-pw");
    QVERIFY(second.SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), 1);
    QVERIFY(ui.unexpected.empty());
    // The password read is remembered.
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("second VEL"));
    const std::vector<DayVersion> versions = DayVersions(diary.string(), DayFileName(kToday));
    QVERIFY(!versions.empty());
    for (const DayVersion& version : versions) QVERIFY(version.encrypted);
    const std::vector<std::string> kept = HistoryTexts(diary, kToday);
    QVERIFY(std::all_of(kept.begin(), kept.end(), [](const auto& t) { return t == "first VEL"; }));

    // The first VEL's next save of the day asks in turn; taking the stored one shows it.
    Type("first again");
    ui.Choice(1);
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(ui.Count(test::Event::Type::Choice), 2);
    QCOMPARE(session_->DayBook().Diary, std::string("second VEL"));
    QVERIFY(ui.unexpected.empty());
    QVERIFY(ui.ScriptDone());
  }

  // The diary changed on disk: the dates follow, a day not edited is read again, an edited
  // one keeps its edits.
  void recheckFollowsTheDiary() {
    ScriptedDialogs ui;
    const fs::path diary = Path("d.VEL");
    MakeDiary(diary, {{kToday, "before"}});
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    int reloads = 0;
    session_->DayReloaded = [&] { ++reloads; };
    QVERIFY(session_->Recheck().Done());
    QCOMPARE(reloads, 0);

    MakeDiary(diary, {{kToday, "changed"}, {kOther, "added"}});
    QVERIFY(session_->Recheck().Done());
    QCOMPARE(session_->DateList(), std::string("2001/02/03\r\n2001/02/04\r\n"));
    QCOMPARE(reloads, 1);
    QCOMPARE(session_->DayBook().Diary, std::string("changed"));
    QVERIFY(!session_->DayModified());

    Type("edited here");
    MakeDiary(diary, {{kToday, "changed again"}});
    QVERIFY(session_->Recheck().Done());
    QCOMPARE(reloads, 1);
    QCOMPARE(session_->DayBook().Diary, std::string("edited here"));
    QVERIFY(session_->DayModified());
    ui.Choice(0);
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(StoredDiary(diary, kToday, ui), std::string("edited here"));
    QVERIFY(ui.unexpected.empty());
  }
};

QTEST_GUILESS_MAIN(SessionTest)
#include "test_session.moc"
