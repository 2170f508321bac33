#pragma once
// openbox on the test's X display, for what needs a window manager: frames, stacking layers,
// focus given to a window the way a user's click gives it.
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace vel::test {

class WindowManager {
 public:
  // Starts openbox and waits until it frames a window shown anew; false when it never does.
  bool Start() {
    process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!process_.waitForStarted()) return false;
    for (int attempt = 0; attempt < 40; ++attempt) {
      QWidget probe;
      probe.show();
      if (QTest::qWaitFor([&probe] { return probe.frameGeometry() != probe.geometry(); }, 500))
        return true;
    }
    return false;
  }
  ~WindowManager() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    process_.waitForFinished();
  }

 private:
  QProcess process_;
};

// The top-level X windows from bottom to top, as the window manager stacks them.
inline QList<WId> StackingOrder() {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"),
              {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
  xprop.waitForFinished();
  const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
  QList<WId> order;
  const qsizetype hash = out.indexOf(QLatin1Char('#'));
  if (hash < 0) return order;
  for (const QString& id : out.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
    order << id.trimmed().toULongLong(nullptr, 0);
  return order;
}

// Sends keys through the X server as a keyboard would, to the window that has the focus.
inline bool XKeys(const QString& keys) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"),
                {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
  return xdotool.waitForFinished() && xdotool.exitCode() == 0;
}

}  // namespace vel::test
