// VEL: the diary program.
#include <QApplication>
#include <QFileInfo>
#include <filesystem>
#include <string>

#include "app/MainUnit.h"
#include "archive/ArchiveControl.h"
#include "archive/VersionText.h"
#include "archive/info_Zip_API.h"
#include "platform/ProcessPrivacy.h"
#include "platform/ProgramStart.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/Translations.h"
#include "platform/qt/WorkDirLock.h"
#include "views/Passwd.h"
#include "views/Print.h"

namespace {

constexpr const char* kNoAnswer =
    "この作業フォルダでは別の VEL が動いていますが、応答がありません。";

}  // namespace

int main(int argc, char* argv[]) {
  vel::KeepMemoryPrivate();
  const std::string version = std::string(VEL_VERSION) + "\n" + vel::ZipLibraryVersions();
  const vel::ProgramInfo info{"VEL", "[DIARY.VEL]",
                              "日記と予定表の VEL を開きます。DIARY.VEL を指定すると、その日記を"
                              "開きます。",
                              version.c_str()};
  if (const auto exitCode = vel::StartDesktopProgram(argc, argv, info)) return *exitCode;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(vel::kApplicationTitle));
  // The main window's close ends the program; the calendar is a window of its own.
  QApplication::setQuitOnLastWindowClosed(false);
  vel::LoadQtTranslations(app);

  vel::QtDialogs dialogs;
  dialogs.PasswordPrompt = [] { return vel::PasswordDlg ? vel::PasswordDlg->Ask() : std::nullopt; };
  dialogs.NoticeSink = [](const std::string& line) {
    if (vel::OKBottomDlg) vel::OKBottomDlg->AddLine(QString::fromStdString(line));
  };
  vel::SetUi(&dialogs);

  vel::StartupOptions options;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i)
    options.Arguments.push_back(arguments[i].toStdString());

  const std::string workDir = vel::WorkingFolder(options);
  options.WorkDirSource = [workDir] { return std::filesystem::path(workDir); };
  vel::WorkDirLock lock(QString::fromStdString(workDir));
  const QString diary =
      arguments.size() > 1 ? QFileInfo(arguments[1]).absoluteFilePath() : QString();
  switch (lock.Acquire(diary)) {
    case vel::WorkDirLock::Outcome::HandedOver:
      return 0;
    case vel::WorkDirLock::Outcome::Unreachable:
      dialogs.Beep();
      dialogs.Message(vel::MessageKind::Error, kNoAnswer, vel::Buttons::Ok);
      return 1;
    case vel::WorkDirLock::Outcome::Owner:
      break;
  }

  vel::CreateForms(std::move(options));
  QObject::connect(&lock, &vel::WorkDirLock::DiaryHandedOver, vel::MainForm,
                   [](const QString& path) { vel::MainForm->ReceiveDiary(path.toStdString()); });
  dialogs.parent = vel::MainForm;
  QObject::connect(vel::MainForm, &vel::TMainForm::Closed, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  vel::MainForm->show();

  const int result = app.exec();
  vel::CloseArchive();
  vel::ClearZipPendingOutput();
  vel::DestroyForms();
  vel::SetUi(nullptr);
  return result;
}
