/*
 * Assembles a fallback icon from PNG resources of 16 to 256 pixels behind the theme's icon.
 */
#include "AppIcon.h"

#include <QString>

namespace vel {

QIcon AppIcon() {
  QIcon builtIn;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    builtIn.addFile(QStringLiteral(":/icons/%1/vel-diary.png").arg(size), QSize(size, size));
  return QIcon::fromTheme(QStringLiteral("vel-diary"), builtIn);
}

}  // namespace vel
