// "エクスポート…": the open diary written out as a document to read and print.
#include <QCoreApplication>
#include <QProgressDialog>
#include <algorithm>
#include <filesystem>

#include "app/MainUnit.h"
#include "app/Messages.h"
#include "archive/DiaryExport.h"
#include "platform/Dialogs.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

namespace text {
constexpr const char* kNoDiary = "日記が開いていないのでエクスポートはできません。";
constexpr const char* kFilter =
    "HTML 文書 ( *.html )|*.html|Markdown 文書 ( *.md )|*.md|テキスト ( *.txt )|*.txt";
constexpr const char* kUnknownFormat =
    "書き出す形式は、ファイル名の拡張子 .html、.md、.txt で選んでください。";
constexpr const char* kExporting = "日記を書き出しています…";
constexpr const char* kCancelled = "エクスポートを中止しました。文書は書き出していません。";
}  // namespace text

// Below this the dialog would only flash.
constexpr int kProgressDelayMs = 500;

}  // namespace

void TMainForm::Export1Click() {
  CommitEdits();
  const std::string ArchiveFileName = session_->ArchiveFileName();
  if (ArchiveFileName.empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, text::kNoDiary, Buttons::Ok);
    return;
  }
  const fs::path archive(ArchiveFileName);
  const ExportFormat preset = ExportFormat::Html;
  // The suggested name is the diary's own path with the extension swapped for the preset's, so the
  // document lands beside the archive unless the user picks otherwise.
  const auto path = Ui().SaveFileName(
      {text::kFilter, ExportExtension(preset),
       (archive.parent_path() / archive.stem()).string() + "." + ExportExtension(preset)});
  if (!path) return;
  // The extension of the chosen name decides the format, not the filter picked in the dialog. An
  // unknown one ends the command before any question about overwriting.
  const auto format = ExportFormatOfExtension(fs::path(*path).extension().string());
  if (!format) {
    Ui().Beep();
    Ui().Message(MessageKind::Error, text::kUnknownFormat, Buttons::Ok);
    return;
  }
  if (fs::exists(*path) &&
      Ui().Message(MessageKind::Warning, msg::kOverwriteQuestion, Buttons::YesNo) != Answer::Yes)
    return;

  QProgressDialog progress(QString::fromUtf8(text::kExporting),
                           QString::fromUtf8(button_text::kCancel), 0, 1, this);
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(kProgressDelayMs);
  // With auto reset the dialog would reset itself on reaching the maximum, while the export may
  // still be finishing its document.
  progress.setAutoReset(false);
  ExportHooks hooks;
  // Zero days would make the range 0 to 0, which Qt draws as an endless busy bar; at least 1 keeps
  // it a normal one.
  hooks.Total = [&progress](int days) { progress.setMaximum(std::max(days, 1)); };
  hooks.DayDone = [&progress](int done) {
    progress.setValue(done);
    // The export runs on this thread, so a click on the cancel button is only seen when events are
    // processed here. Returning false then asks the export to stop.
    QCoreApplication::processEvents();
    return !progress.wasCanceled();
  };
  session_->BindArchive();
  const ExportOutcome outcome = ExportDiary({ArchiveFileName, *path, *format, {}, {}}, hooks);
  progress.close();
  switch (outcome.end) {
    case ExportEnd::Written:
      // A document written with some days left out is told as a warning, so the summary is not
      // taken for a full success.
      Ui().Message(outcome.skipped.empty() ? MessageKind::Information : MessageKind::Warning,
                   ExportSummary(outcome), Buttons::Ok);
      break;
    case ExportEnd::Cancelled:
      Ui().Message(MessageKind::Information, text::kCancelled, Buttons::Ok);
      break;
    case ExportEnd::Failed:  // the archive operation has told the user
      break;
  }
}

}  // namespace vel
