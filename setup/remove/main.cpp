// Purgo: removes the diary file type, the menu entry and the MIME type that Install wrote.
#include "Main.h"

#include <QApplication>

#include "Remover.h"
#include "platform/ProgramStart.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/Translations.h"

int main(int argc, char* argv[]) {
  const vel::ProgramInfo info{"Purgo", "",
                              "Install が書いた日記のファイル (*.VEL) "
                              "の登録とメニュー項目を取り除きます。日記は消しません。",
                              VEL_VERSION};
  // A value here is the exit code of a run that ends without a window, so it is tested before
  // QApplication is made.
  if (const auto exitCode = vel::StartDesktopProgram(argc, argv, info)) return *exitCode;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VEL Purgoer"));
  vel::LoadQtTranslations(app);
  vel::QtDialogs dialogs;
  vel::SetUi(&dialogs);
  vel::Remover remover;
  vel::purgo::TMainForm form(remover);
  // The form did not exist when dialogs was made, so the parent window is filled in afterwards.
  dialogs.parent = &form;
  form.show();
  return QApplication::exec();
}
