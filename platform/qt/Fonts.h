#pragma once
// The interface's one typeface, asked for by the names a Japanese desktop may know it by.
#include <QFont>
#include <QStringList>

namespace vel {

inline QFont SystemFont(int pixelSize) {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                    QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(pixelSize);
  return font;
}

}  // namespace vel
