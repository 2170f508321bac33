// Install: copies the delivered files from the folder this program lies in into the chosen
// folder's VEL, registers the diary file type and adds the menu entry.
#include "Main.h"

#include <QApplication>

#include "Installer.h"
#include "platform/ProgramStart.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/Translations.h"

int main(int argc, char* argv[]) {
  const vel::ProgramInfo info{"Install", "",
                              "VEL をインストールします。選んだフォルダの VEL に VEL "
                              "を置き、日記のファイル (*.VEL) に登録し、メニューに加えます。",
                              VEL_VERSION};
  if (const auto exitCode = vel::StartDesktopProgram(argc, argv, info)) return *exitCode;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VEL Installer"));
  vel::LoadQtTranslations(app);
  vel::QtDialogs dialogs;
  vel::SetUi(&dialogs);
  vel::Installer installer(QCoreApplication::applicationDirPath().toStdString());
  vel::install::TMainForm form(installer);
  dialogs.parent = &form;
  form.show();
  return QApplication::exec();
}
