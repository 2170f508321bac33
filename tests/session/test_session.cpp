// The diary session on real archives, a fresh session and working folder per case, with the
// user scripted and Debian's zip as the independent writer of the diaries it opens.
#include <sys/stat.h>

#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <map>

#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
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

int FilesBelow(const fs::path& folder) {
  int n = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
    n += it->is_regular_file() && IsDayFileName(it->path().filename().string());
  return n;
}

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
    TDayBook book;
    std::string cut = DayBytes("a longer diary text that is cut short");
    cut.resize(cut.size() - 10);
    TempDir staging;
    WriteFile(staging / DayFileName(kOther), cut);
    QProcess zip;
    zip.start("zip", {"-q", "-j", QString::fromStdString(diary.string()),
                      QString::fromStdString((staging / DayFileName(kOther)).string())});
    QVERIFY(zip.waitForFinished(30000));
    QVERIFY(session_->Open(diary.string(), kToday).Done());
    const Result switched = session_->SwitchDay(kOther, false, false);
    QCOMPARE(switched.kind, ResultKind::Failed);
    QVERIFY(switched.message.starts_with("2001/02/04" + std::string(msg::kUnreadableDay)));
    QVERIFY(session_->ReadOnly());
    QCOMPARE(session_->DayBook().Diary, std::string());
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
    QCOMPARE(ui.Messages().back(), std::string(msg::kLeftoverQuestion));
    QCOMPARE(session_->DayBook().Diary, std::string("typed in c1"));
    QVERIFY(session_->SaveArchive(kToday, true).Done());
    QCOMPARE(StoredDiary(c1, kToday, ui), std::string("typed in c1"));
    QCOMPARE(FilesBelow(work_), 0);
  }

  // Yes to the leftover question keeps the files among the diary's backups.
  void leftoversGoToTheBackups() {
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
    const fs::path backups = BackupFolderOf(c1.string());
    QCOMPARE(FilesBelow(backups), 1);
    for (const auto& e : fs::recursive_directory_iterator(backups)) {
      if (e.is_directory())  // they hold days in the clear
        QCOMPARE(e.status().permissions() & fs::perms::all, fs::perms::owner_all);
      if (!IsDayFileName(e.path().filename().string())) continue;
      TDayBook book;
      ReadDayFile(ReadFile(e.path()), book);
      QCOMPARE(book.Diary, std::string("unsaved"));
    }
    QVERIFY(session_->Open(c2.string(), kToday).Done());
    QCOMPARE(ui.Count(test::Event::Type::Message), 1);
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
};

QTEST_GUILESS_MAIN(SessionTest)
#include "test_session.moc"
