// VEL: the diary program.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QMdiArea>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/MainUnit.h"
#include "archive/ArchiveControl.h"
#include "archive/VersionText.h"
#include "archive/info_Zip_API.h"
#include "platform/ProcessPrivacy.h"
#include "platform/ProgramStart.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/Translations.h"
#include "platform/qt/WindowPlacement.h"
#include "platform/qt/WorkDirLock.h"
#include "views/CalendarUnit.h"
#include "views/Passwd.h"
#include "views/Print.h"

namespace {

constexpr const char* kNoAnswer =
    "この作業フォルダでは別の VEL が動いていますが、応答がありません。";
constexpr const char* kNoHandOver =
    "後から起動した VEL から日記を受け取れません。日記はこの VEL の「開く」で開いてください。";

// SIGTERM, SIGHUP and SIGINT end VEL at once (logout, shutdown, a terminal closed). The
// handler only writes to a socket; the event loop keeps the edited day and quits.
int SignalPipe[2] = {-1, -1};

void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(SignalPipe[0], &byte, 1);
}

void CatchEndSignals(QObject* owner, const std::function<void()>& end) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(SignalPipe[1], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [end] {
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(SignalPipe[1], &byte, 1);
    end();
  });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}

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
  QApplication::setApplicationName(QString::fromUtf8(vel::kWindowClass));
  // The main window's close ends the program; the calendar is a window of its own.
  QApplication::setQuitOnLastWindowClosed(false);
  vel::LoadQtTranslations(app);

  vel::QtDialogs dialogs;
  dialogs.PasswordPrompt = [] { return vel::PasswordDlg ? vel::PasswordDlg->Ask() : std::nullopt; };
  dialogs.NewPasswordPrompt = [] {
    return vel::PasswordDlg ? vel::PasswordDlg->AskNew() : std::nullopt;
  };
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
  if (!lock.ServeError().isEmpty()) {
    dialogs.Message(vel::MessageKind::Warning,
                    std::string(kNoHandOver) + "\r\n(" + lock.ServeError().toStdString() + ")",
                    vel::Buttons::Ok);
  }

  vel::CreateForms(std::move(options));
  vel::RestoreWindowLayout(*vel::MainForm, *vel::MainForm->MdiArea, vel::CalendarForm);
  QObject::connect(&lock, &vel::WorkDirLock::DiaryHandedOver, vel::MainForm,
                   [](const QString& path) { vel::MainForm->ReceiveDiary(path.toStdString()); });
  dialogs.parent = vel::MainForm;
  // VEL is its main window: whatever else is open (help, calendar), VEL ends with it. exit,
  // not quit: quit first asks every window to close, and the calendar, which only hides,
  // refuses and so cancels the end.
  const auto end = [] { QApplication::exit(0); };
  QObject::connect(vel::MainForm, &vel::TMainForm::Closed, &app, end, Qt::QueuedConnection);
  QObject::connect(vel::MainForm, &QObject::destroyed, &app, end, Qt::QueuedConnection);
  bool ended = false;
  auto endSession = [&ended] {
    if (ended || !vel::MainForm) return;
    ended = true;
    vel::MainForm->EndSession();
  };
  CatchEndSignals(&app, [&] {
    endSession();
    QApplication::exit(0);
  });
  // The session manager is about to end the desktop session: the day is kept first (the end
  // itself comes as a signal; a cancelled logout goes on as before).
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {
    if (vel::MainForm) vel::RunGuarded([] { vel::MainForm->KeepShownDay(); });
  });
  vel::MainForm->show();

  const int result = app.exec();
  vel::SaveWindowLayout(*vel::MainForm, *vel::MainForm->MdiArea, vel::CalendarForm);
  // Ended some other way than FormClose (a signal, the main window destroyed): what is held
  // stays held.
  if (!ended && vel::MainForm && vel::MainForm->isVisible()) vel::MainForm->EndSession();
  vel::CloseArchive();
  vel::ClearZipPendingOutput();
  vel::DestroyForms();
  vel::SetUi(nullptr);
  return result;
}
