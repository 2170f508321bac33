// The File menu's diary commands, repair, deleting a day, and the close questions.
#include <QMdiArea>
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
#include "views/DiaryUnit.h"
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
}  // namespace text

bool IsDayFile(const fs::directory_entry& entry) {
  std::error_code ignored;
  return entry.is_regular_file(ignored) && IsDayFileName(entry.path().filename().string());
}

template <class F>
void ForEachDayFile(const std::string& folder, F f) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  for (const auto& entry : it) {
    if (IsDayFile(entry)) f(entry);
  }
}

Answer Ask(const char* question, Buttons buttons) {
  return Ui().Message(MessageKind::Warning, question, buttons);
}

}  // namespace

void CheckArchivePath(const std::string& path) {
  if (path.find('"') != std::string::npos) throw Error(msg::kQuoteInPath);
}

bool TMainForm::HasDayFiles() const {
  bool any = false;
  ForEachDayFile(WorkDir, [&any](const fs::directory_entry&) { any = true; });
  return any;
}

void TMainForm::DeleteDayFiles() {
  std::vector<fs::path> files;
  ForEachDayFile(WorkDir, [&files](const fs::directory_entry& e) { files.push_back(e.path()); });
  for (const auto& file : files) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  dayFilesHeld_ = HasDayFiles();
  if (!dayFilesHeld_) RemoveHeldRecord(WorkDir);
}

void TMainForm::HoldDayFiles() {
  dayFilesHeld_ = true;
  // Without the record a later run would take them for its own and delete them; the flag
  // still guards this run if the folder cannot take it.
  WriteHeldRecord(WorkDir, ArchiveFileName);
}

void TMainForm::TakeOverHeldDayFiles() {
  const auto diary = ReadHeldRecord(WorkDir);
  if (!diary) return;
  if (!HasDayFiles()) {
    RemoveHeldRecord(WorkDir);
    return;
  }
  dayFilesHeld_ = true;
  heldDiary_ = *diary;
}

void TMainForm::OfferLeftovers() {
  if (!HasDayFiles()) return;
  Ui().Beep();
  if (Ask(msg::kLeftoverQuestion, Buttons::YesNo) == Answer::Yes) {
    DeleteDayFiles();
  } else {
    HoldDayFiles();
  }
}

bool TMainForm::LeaveShownDay() {
  // Opening replaces the shown day, so its edits are offered for saving first, as closing does.
  if (DayModified && Ask(text::kCloseQuestion, Buttons::YesNo) == Answer::Yes) {
    if (SaveDayForClose() == CloseAnswer::Abandon) return false;
    // The saved day is in the archive now; other day files are offered next.
    std::error_code ignored;
    fs::remove(DayFileName(CurrentDate), ignored);
  }
  return true;
}

void TMainForm::OpenNamedDiary(const std::string& path) {
  CheckArchivePath(path);
  ArchiveFileName = path;
  OpenDiary();
  // Kept day files now go with this diary, as its unsaved days.
  if (dayFilesHeld_) HoldDayFiles();
}

void TMainForm::RefreshDateList() {
  // A write that failed to create the archive leaves nothing to list; reading the missing
  // file would only add a second error box to the one the write showed.
  std::error_code error;
  const bool exists = fs::exists(ArchiveFileName, error);
  CalendarForm->SetDateList(exists ? ArchiveDateList(ArchiveFileName) : std::string());
}

void TMainForm::OpenDiary() {
  if (ArchiveFileName.find('"') != std::string::npos) {
    ArchiveFileName.clear();
    throw Error(msg::kQuoteInPath);
  }
  SetTitle();
  ArchiveOpen = true;
  CalendarForm->SetDateList(ArchiveDateList(ArchiveFileName));
  LoadDay(CalendarForm->Date());
  DayModified = false;
}

bool TMainForm::SaveArchive() {
  StoreDay(CalendarForm->Date());
  ForEachDayFile(WorkDir, [](const fs::directory_entry& e) {
    std::error_code error;
    const auto size = e.file_size(error);
    if (!error && size <= kEmptyDayFileSize) fs::remove(e.path(), error);
  });
  const bool ok = ZipAllDays(ArchiveFileName);
  if (!ok) HoldDayFiles();
  RefreshDateList();
  return ok;
}

TMainForm::CloseAnswer TMainForm::SaveDayForClose() {
  // The user said Yes to saving: whatever keeps the save from happening (a cancelled
  // dialog, No to overwriting, a failed write) abandons the whole command, edits intact.
  const auto path = Ui().SaveFileName({msg::kVelFilter, msg::kVelExt, ArchiveFileName});
  if (!path) return CloseAnswer::Abandon;
  CheckArchivePath(*path);
  if (fs::exists(*path) && Ask(msg::kOverwriteQuestion, Buttons::YesNoCancel) != Answer::Yes)
    return CloseAnswer::Abandon;
  const std::string previousName = ArchiveFileName;
  const bool previousOpen = ArchiveOpen;
  ArchiveFileName = *path;
  ArchiveOpen = true;
  SetTitle();
  StoreDay(CurrentDate);
  // A day without content wrote no file: there is nothing to add, and the archive keeps
  // what it held.
  if (!fs::exists(DayFileName(CurrentDate)) || ZipShownDay()) return CloseAnswer::Proceed;
  ArchiveFileName = previousName;
  ArchiveOpen = previousOpen;
  SetTitle();
  HoldDayFiles();
  DayModified = true;
  return CloseAnswer::Abandon;
}

void TMainForm::Open1Click() { OpenDiaryFrom({}); }

void TMainForm::BackupOpenClick() { OpenDiaryFrom(HistoryBrowseFolder(ArchiveFileName).string()); }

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

void TMainForm::SaveAs1Click() {
  const auto path = Ui().SaveFileName({msg::kVelFilter, msg::kVelExt, ArchiveFileName});
  if (!path) return;
  CheckArchivePath(*path);
  if (fs::exists(*path) && Ask(msg::kOverwriteQuestion, Buttons::YesNo) != Answer::Yes) return;
  ArchiveOpen = true;
  ArchiveFileName = *path;
  SetTitle();
  if (SaveArchive()) DeleteDayFiles();
}

void TMainForm::Save1Click() {
  if (ArchiveFileName.empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, text::kNoName, Buttons::Ok);
    return;
  }
  if (SaveArchive()) DeleteDayFiles();
}

void TMainForm::Close1Click() {
  if (DayModified && Ask(text::kCloseQuestion, Buttons::YesNo) == Answer::Yes) {
    if (SaveDayForClose() == CloseAnswer::Abandon) return;
  }
  if (!dayFilesHeld_) DeleteDayFiles();
  CloseDiary();
}

void TMainForm::CloseDiary() {
  ArchiveFileName.clear();
  ArchiveOpen = false;
  SetTitle();
  ClearViews();
  GetDayBook().Clear();
  ScheduleMark.clear();
  DiaryMark.clear();
  CalendarForm->SetDate(QDate::currentDate());
  CalendarForm->ClearWrittenDays();
  CurrentDate = QDate::currentDate();
  ScheduleForm->setWindowTitle(QString::fromUtf8(kTodayScheduleCaption));
  DiaryForm->setWindowTitle(QString::fromUtf8(kTodayDiaryCaption));
  DayModified = false;
  if (SearchForm) SearchForm->close();
}

void TMainForm::ArchiveRepairClick() {
  const auto path = Ui().OpenFileName({text::kRepairFilter, "", ""});
  if (!path) return;
  CheckArchivePath(*path);
  RepairArchive(*path);
}

void TMainForm::DeleteDayBookClick() {
  if (!DayHasContent()) return;
  Ui().Beep();
  if (Ask(text::kDeleteQuestion, Buttons::YesNo) != Answer::Yes) return;
  const std::string file = DayFileName(CurrentDate);
  if (ArchiveOpen && ArchiveHasDay(ArchiveFileName, file) &&
      DeleteDayFromArchive(ArchiveFileName, file)) {
    RefreshDateList();
  }
  std::error_code ignored;
  fs::remove(file, ignored);
  ClearViews();
  GetDayBook().Clear();
  DayModified = false;
}

}  // namespace vel
