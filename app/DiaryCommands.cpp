// The File menu's diary commands, repair, deleting a day, and the close questions.
#include <sys/stat.h>

#include <QMdiArea>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/MainUnit.h"
#include "app/Messages.h"
#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "platform/Dialogs.h"
#include "platform/WorkDir.h"
#include "search/Search.h"
#include "views/CalendarUnit.h"
#include "views/DayDate.h"
#include "views/DiaryUnit.h"
#include "views/Passwd.h"
#include "views/ScheduleUnit.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

namespace text {
constexpr const char* kOpenFilter = "日記ファイル ( *.VEL)|*.VEL|ＺＩＰファイル ( *.ZIP )|*.ZIP";
constexpr const char* kRepairFilter = "日記ファイル ( *.VEL , *.ZIP )|*.VEL;*.ZIP";
constexpr const char* kNoName = "日記に名前がついていないので、名前をつけて保存してください。";
constexpr const char* kCloseQuestion = "日記が変更されています。\r\n変更を保存しますか？";
constexpr const char* kDeleteQuestion = "本当に削除してもいいですか？";
constexpr const char* kCannotOpenDiary = "日記書庫を開けません。";
}  // namespace text

Answer Ask(const char* question, Buttons buttons) {
  return Ui().Message(MessageKind::Warning, question, buttons);
}

}  // namespace

void CheckArchivePath(const std::string& path) {
  if (path.find('"') != std::string::npos) throw Error(msg::kQuoteInPath);
}

void TMainForm::CommitEdits() { ScheduleForm->CommitEditor(); }

void TMainForm::OfferLeftovers() { Report(session_->OfferLeftovers()); }

bool TMainForm::LeaveShownDay() {
  CommitEdits();
  // Opening replaces the shown day, so its edits are offered for saving first, as closing does.
  // Escape or the close button withdraws the command: only No lets the edits go.
  if (!DayModified) return true;
  const Answer answer = Ask(text::kCloseQuestion, Buttons::YesNoCancel);
  if (answer == Answer::Cancel) return false;
  if (answer == Answer::Yes) {
    if (SaveDayForClose() == CloseAnswer::Abandon) return false;
    // The saved day is in the archive now; other day files are offered next.
    std::error_code ignored;
    fs::remove(DayFileName(GetCurrentDate()), ignored);
  }
  return true;
}

bool TMainForm::FollowOpenDiary() {
  const std::string before = session_->ArchiveFileName();
  switch (session_->FollowDiary()) {
    case DiarySession::Whereabouts::Here:
      return true;
    case DiarySession::Whereabouts::Moved:
      SetTitle();
      Ui().Notice(msg::kDiaryQuote + before + msg::kDiaryMoved + session_->ArchiveFileName() +
                  msg::kDiaryMovedEnd);
      KeepShownDay();
      return true;
    case DiarySession::Whereabouts::Gone:
      break;
  }
  Ui().Beep();
  if (Ui().Message(MessageKind::Warning,
                   msg::kDiaryQuote + before + msg::kDiaryGone + "\r\n" + msg::kDiaryGoneQuestion,
                   Buttons::YesNo) == Answer::Yes)
    SaveAs1Click();
  return false;
}

void TMainForm::OpenNamedDiary(const std::string& path) {
  CheckArchivePath(path);
  // A diary that is not there (a typo on the command line, a file handed over and moved since)
  // is not opened: its path and the system's reason are told, and no diary takes its title.
  // Days held for it (its first save failed) are the exception: opening it stores them.
  struct stat info {};
  const int problem = ::stat(path.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
  if (problem && !(problem == ENOENT && session_->HoldsDaysFor(path))) {
    Report(Result::Fail(std::string(text::kCannotOpenDiary) + "\r\n" + path + "\r\n(" +
                            std::strerror(problem) + ")",
                        problem));
    return;
  }
  OpenDiary(path);
}

void TMainForm::RefreshDateList() {
  CalendarForm->SetDateList(session_->DateList());
  FollowDiary();
}

void TMainForm::OpenDiary(const std::string& path) {
  CheckArchivePath(path);
  const DiaryIdentity before = session_->Diary();
  // Another diary's results and password do not belong to this one.
  if (!DiaryIdentity::Of(path).Same(before)) {
    if (SearchForm) SearchForm->close();
    if (PasswordDlg) PasswordDlg->Forget();
  }
  const Result opened = session_->Open(path, ToDayDate(CalendarForm->Date()));
  SetTitle();
  RefreshDateList();
  ShowLoadedDay();
  if (!Report(opened)) return;
  NoteDiaryUsed();
  RunGuarded([this] { OfferConflictCopies(); });
}

bool TMainForm::SaveArchive() {
  CommitEdits();
  const bool content = DayHasContent();
  if (content && !session_->ReadOnly()) ViewsToRecord();
  const Result saved = session_->SaveArchive(ToDayDate(CalendarForm->Date()), content);
  RefreshDateList();
  return Report(saved);
}

TMainForm::CloseAnswer TMainForm::SaveDayForClose() {
  // The user said Yes to saving: whatever keeps the save from happening (a cancelled
  // dialog, No to overwriting, a failed write) abandons the whole command, edits intact. A
  // named diary is saved into; only one without a name asks for a file first.
  const std::string previous = session_->ArchiveFileName();
  if (previous.empty()) {
    const auto path = Ui().SaveFileName({msg::kVelFilter, msg::kVelExt, previous});
    if (!path) return CloseAnswer::Abandon;
    CheckArchivePath(*path);
    if (fs::exists(*path) && Ask(msg::kOverwriteQuestion, Buttons::YesNoCancel) != Answer::Yes)
      return CloseAnswer::Abandon;
    session_->Rename(*path);
    SetTitle();
  }
  StoreDay(GetCurrentDate());
  if (ZipShownDay()) {
    NoteDiaryUsed();
    return CloseAnswer::Proceed;
  }
  if (previous.empty()) {
    session_->Rename(previous);
    SetTitle();
  }
  DayModified = true;
  return CloseAnswer::Abandon;
}

void TMainForm::Open1Click() { OpenDiaryFrom({}); }

void TMainForm::BackupOpenClick() {
  OpenDiaryFrom(HistoryBrowseFolder(ArchiveFileName()).string());
}

void TMainForm::OpenDiaryFrom(const std::string& folder) {
  if (!LeaveShownDay()) return;
  OfferLeftovers();
  const auto path = Ui().OpenFileName({text::kOpenFilter, msg::kVelExt, folder});
  if (!path) return;
  OpenNamedDiary(*path);
}

void TMainForm::OpenHandedDiary(const std::string& path) {
  if (!LeaveShownDay()) return;
  OfferLeftovers();
  OpenNamedDiary(path);
}

void TMainForm::SaveDiaryAs() {
  RunGuarded([this] { SaveAs1Click(); });
}

void TMainForm::SaveAs1Click() {
  CommitEdits();
  const auto path = Ui().SaveFileName({msg::kVelFilter, msg::kVelExt, session_->ArchiveFileName()});
  if (!path) return;
  CheckArchivePath(*path);
  if (fs::exists(*path) && Ask(msg::kOverwriteQuestion, Buttons::YesNo) != Answer::Yes) return;
  // The new file holds the whole diary with the edits, not the shown day alone.
  if (!Report(session_->CopyDiaryTo(*path))) return;
  session_->Rename(*path);
  SetTitle();
  if (SaveArchive()) NoteDiaryUsed();
}

void TMainForm::Save1Click() {
  CommitEdits();
  if (session_->ArchiveFileName().empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, text::kNoName, Buttons::Ok);
    return;
  }
  if (!FollowOpenDiary()) return;
  SaveArchive();
}

void TMainForm::Close1Click() {
  CommitEdits();
  if (DayModified) {
    const Answer answer = Ask(text::kCloseQuestion, Buttons::YesNoCancel);
    if (answer == Answer::Cancel) return;
    if (answer == Answer::Yes && SaveDayForClose() == CloseAnswer::Abandon) return;
  }
  CloseDiary();
}

void TMainForm::CloseDiary() {
  keepTimer_->stop();
  session_->CloseDiary(ToDayDate(QDate::currentDate()));
  SetTitle();
  ClearViews();
  ShowDayState();
  ScheduleMark.clear();
  DiaryMark.clear();
  CalendarForm->SetDate(QDate::currentDate());
  CalendarForm->ClearWrittenDays();
  ScheduleForm->setWindowTitle(QString::fromUtf8(kTodayScheduleCaption));
  DiaryForm->setWindowTitle(QString::fromUtf8(kTodayDiaryCaption));
  DayModified = false;
  if (SearchForm) SearchForm->close();
  FollowDiary();
}

void TMainForm::ArchiveRepairClick() {
  const auto path = Ui().OpenFileName({text::kRepairFilter, "", ""});
  if (!path) return;
  CheckArchivePath(*path);
  Report(session_->Repair(*path));
}

void TMainForm::DeleteDayBookClick() {
  if (!DayHasContent()) return;
  Ui().Beep();
  if (Ask(text::kDeleteQuestion, Buttons::YesNo) != Answer::Yes) return;
  const Result deleted = session_->DeleteDay();
  RefreshDateList();
  ClearViews();
  DayModified = false;
  Report(deleted);
}

}  // namespace vel
