// The File menu's diary commands, repair, deleting a day, and the close questions.
#include <QMdiArea>
#include <filesystem>
#include <system_error>

#include "app/MainUnit.h"
#include "app/Messages.h"
#include "archive/ArchiveControl.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Dialogs.h"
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

constexpr const char* kDayFileSuffix = ".DAY";

bool IsDayFile(const fs::directory_entry& entry) {
  std::error_code ignored;
  if (!entry.is_regular_file(ignored)) return false;
  const std::string name = entry.path().filename().string();
  const std::string suffix = kDayFileSuffix;
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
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
  if (!ok) dayFilesHeld_ = true;
  RefreshDateList();
  return ok;
}

TMainForm::SaveOutcome TMainForm::SaveDayForClose() {
  const auto path = Ui().SaveFileName({msg::kVelFilter, msg::kVelExt, ArchiveFileName});
  if (!path) return {};
  CheckArchivePath(*path);
  if (fs::exists(*path)) {
    const Answer answer = Ask(msg::kOverwriteQuestion, Buttons::YesNoCancel);
    if (answer == Answer::Cancel) return {CloseAnswer::Abandon, false};
    if (answer != Answer::Yes) return {};
  }
  ArchiveFileName = *path;
  ArchiveOpen = true;
  SetTitle();
  StoreDay(CurrentDate);
  return {CloseAnswer::Proceed, ZipShownDay()};
}

void TMainForm::Open1Click() { OpenDiaryFrom({}); }

void TMainForm::BackupOpenClick() {
  const fs::path folder = BackupRoot();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  OpenDiaryFrom(folder.string());
}

void TMainForm::OpenDiaryFrom(const std::string& folder) {
  StopSearch();
  // Opening replaces the shown day, so its edits are offered for saving first, as closing does.
  if (DayModified && Ask(text::kCloseQuestion, Buttons::YesNo) == Answer::Yes) {
    const SaveOutcome outcome = SaveDayForClose();
    if (outcome.answer == CloseAnswer::Abandon) return;
    // The saved day is in the archive now; other day files are offered below.
    if (outcome.zipped) {
      std::error_code ignored;
      fs::remove(DayFileName(CurrentDate), ignored);
    }
  }
  if (HasDayFiles()) {
    Ui().Beep();
    if (Ask(msg::kLeftoverQuestion, Buttons::YesNo) == Answer::Yes) DeleteDayFiles();
  }
  const auto path = Ui().OpenFileName({text::kOpenFilter, msg::kVelExt, folder});
  if (!path) return;
  CheckArchivePath(*path);
  ArchiveFileName = *path;
  OpenDiary();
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
  StopSearch();
  if (DayModified && Ask(text::kCloseQuestion, Buttons::YesNo) == Answer::Yes) {
    if (SaveDayForClose().answer == CloseAnswer::Abandon) return;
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
