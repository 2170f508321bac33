// "以前の版…": the kept versions of the shown day; the chosen one goes into the day as an edit,
// saved as any other.
#include <QPointer>
#include <filesystem>

#include "app/MainUnit.h"
#include "archive/BackupFormat.h"
#include "archive/BackupHistory.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/qt/Guarded.h"
#include "views/DayDate.h"
#include "views/HistoryDialog.h"

namespace vel {
namespace {

namespace versions_text {
constexpr const char* kNoDiary = "日記が開いていないので以前の版はありません。";
constexpr const char* kUnreadable = "日記の以前の版を読めません。";
}  // namespace versions_text

QString Utf8(const std::string& cp932) {
  return QString::fromStdString(cp932::ToUtf8Lenient(cp932)).replace(QStringLiteral("\r\n"), "\n");
}

}  // namespace

void TMainForm::PreviousVersionsClick() {
  if (ArchiveFileName().empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, versions_text::kNoDiary, Buttons::Ok);
    return;
  }
  const QDate date = CurrentDate();
  std::vector<DayVersion> versions;
  try {
    versions = DayVersions(ArchiveFileName(), vel::DayFileName(date));
  } catch (const history::HistoryError& e) {
    Ui().Message(MessageKind::Error, std::string(versions_text::kUnreadable) + "(" + e.what() + ")",
                 Buttons::Ok);
    return;
  }
  std::vector<THistoryForm::Version> shown;
  auto dayFiles = std::make_shared<std::vector<std::string>>();
  for (const DayVersion& version : versions) {
    if (version.damaged) continue;  // neither shown nor put back; it stays in the history
    std::string dayFile;
    if (!ExtractVersion(version, dayFile)) return;  // the failure was reported
    TDayBook book;
    try {
      ReadDayFile(dayFile, book);
    } catch (const std::exception& e) {
      Ui().Message(MessageKind::Error,
                   std::string(versions_text::kUnreadable) + "(" + e.what() + ")", Buttons::Ok);
      return;
    }
    shown.push_back({QString::fromStdString(ShortDateOfStamp(version.date)) + QStringLiteral("  ") +
                         QString::fromStdString(FirstDiaryLine(dayFile)),
                     Utf8(book.Diary)});
    dayFiles->push_back(std::move(dayFile));
  }
  QPointer<THistoryForm> form =
      new THistoryForm(QString::fromStdString(ShortDate(date)), std::move(shown), this);
  form->setAttribute(Qt::WA_DeleteOnClose);
  connect(form, &QDialog::accepted, this, [this, form, dayFiles, date] {
    const int row = form ? form->Chosen() : -1;
    if (row < 0 || std::size_t(row) >= dayFiles->size() || CurrentDate() != date) return;
    RunGuarded([&] {
      ClearViews();
      ScheduleMark.clear();
      DiaryMark.clear();
      TDayBook& book = GetDayBook();
      book.Clear();
      ReadDayFile((*dayFiles)[std::size_t(row)], book);
      RecordToViews();
      DayModified = true;
      // What the day stores now is replaced, not edited: its save keeps it.
      session_->KeepWhatItReplaces();
      SetCaptions();
    });
  });
  form->open();
}

}  // namespace vel
