#include "HelpWindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include "platform/WorkDir.h"
#include "platform/qt/Fonts.h"

namespace vel {
namespace {

constexpr const char* kHelpFile = "Vel.hlp";
constexpr const char* kBuiltInHelp = ":/help/Vel.hlp";

QPointer<QTextBrowser> window;

QTextBrowser& HelpBrowser() {
  if (!window) {
    window = new QTextBrowser;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("VELの日記 ヘルプ"));
    window->setFont(SystemFont(12));
    window->resize(560, 480);
    window->setOpenExternalLinks(false);
  }
  return *window;
}

}  // namespace

QString HelpFilePath() {
  // Beside the program in an installation folder, in the data folder of an installation
  // from a package (bin/../share/VEL), or where the registration says the programs are.
  const QString programs = QCoreApplication::applicationDirPath();
  QStringList candidates{programs + QLatin1Char('/') + kHelpFile,
                         programs + QStringLiteral("/../share/VEL/") + kHelpFile};
  try {
    if (auto instDir = RegisteredInstDir())
      candidates << QString::fromStdString((*instDir / kHelpFile).string());
  } catch (...) {
    // An unreadable registration only costs this candidate.
  }
  for (const QString& path : candidates)
    if (QFileInfo(path).isFile()) return path;
  return QString::fromLatin1(kBuiltInHelp);
}

void ShowHelp(int context) {
  QTextBrowser& browser = HelpBrowser();
  const QString path = HelpFilePath();
  QFile file(path);
  QString html;
  if (file.open(QIODevice::ReadOnly)) html = QString::fromUtf8(file.readAll());
  if (html.isEmpty()) {
    QFile builtIn(QString::fromLatin1(kBuiltInHelp));
    if (builtIn.open(QIODevice::ReadOnly)) html = QString::fromUtf8(builtIn.readAll());
  }
  browser.setHtml(html);
  browser.show();
  browser.raise();
  browser.activateWindow();
  browser.scrollToAnchor(QString::number(context));
}

}  // namespace vel
