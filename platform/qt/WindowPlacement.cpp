#include "platform/qt/WindowPlacement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>

#include "platform/Registry.h"

namespace vel {
namespace {

QSize FrameOf(const QWidget* window) { return window->frameGeometry().size() - window->size(); }

// How long after a show the window manager may take to frame the window, and how often the
// window is settled meanwhile: Qt learns the frame from a property of the window manager's,
// with no event to the widget.
constexpr int kFramingMs = 2000;
constexpr int kSettleEveryMs = 50;

// The settling of a design size, which a kept size replaces.
const QString kOuterSizeName = QStringLiteral("velOuterSize");

// Settles a window after each show (or after the first only) until it has been framed.
class AfterShow : public QObject {
 public:
  AfterShow(QWidget* window, std::function<void(QWidget*)> settle, bool once,
            const QString& name = {})
      : QObject(window), window_(window), settle_(std::move(settle)), once_(once) {
    setObjectName(name);
    window->installEventFilter(this);
    timer_.setInterval(kSettleEveryMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      settle_(window_);
      framing_.start();
      timer_.start();
    }
    return false;
  }

 private:
  void Tick() {
    if (!window_->isVisible()) return timer_.stop();
    settle_(window_);
    if (!framing_.hasExpired(kFramingMs)) return;
    timer_.stop();
    if (once_) window_->removeEventFilter(this);
  }

  QWidget* window_;
  std::function<void(QWidget*)> settle_;
  bool once_;
  QTimer timer_;
  QElapsedTimer framing_;
};

constexpr const char* kLayoutKey = "\\VEL\\Windows";
constexpr const char* kMainValue = "Main";

void DropDesignSize(QWidget& window) {
  for (QObject* child : window.children())
    if (child->objectName() == kOuterSizeName) delete child;
}

// A top-level window's size and place as Qt keeps them, under its object name.
void SaveGeometry(Registry& registry, const std::string& name, const QWidget& window) {
  registry.WriteString(name, window.saveGeometry().toBase64().toStdString());
}

void RestoreGeometry(Registry& registry, const std::string& name, QWidget& window) {
  const QByteArray geometry =
      QByteArray::fromBase64(QByteArray::fromStdString(registry.ReadString(name)));
  if (!geometry.isEmpty() && window.restoreGeometry(geometry)) DropDesignSize(window);
}

// A sub-window as "left,top,width,height,state"; the state is 0 normal, 1 minimised (its close
// button minimises), 2 maximised. Only a normal window's rectangle is its own.
std::string SubWindowText(const QMdiSubWindow* window) {
  const int state = window->isMinimized() ? 1 : window->isMaximized() ? 2 : 0;
  const QRect r = window->geometry();
  return QStringLiteral("%1,%2,%3,%4,%5")
      .arg(r.x())
      .arg(r.y())
      .arg(r.width())
      .arg(r.height())
      .arg(state)
      .toStdString();
}

void ApplySubWindowText(QMdiSubWindow* window, const std::string& text) {
  const QStringList parts = QString::fromStdString(text).split(QLatin1Char(','));
  if (parts.size() != 5) return;
  int numbers[5];
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    numbers[i] = parts[i].toInt(&ok);
    if (!ok) return;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return;
  switch (numbers[4]) {
    case 0:
      window->setGeometry(numbers[0], numbers[1], numbers[2], numbers[3]);
      break;
    case 1:
      window->showMinimized();
      break;
    case 2:
      window->showMaximized();
      break;
  }
}

}  // namespace

void SaveWindowLayout(const QMainWindow& main, const QMdiArea& area, const QWidget* floating) {
  try {
    Registry registry;
    if (!registry.OpenKey(kLayoutKey, true)) return;
    SaveGeometry(registry, kMainValue, main);
    if (floating && !floating->objectName().isEmpty())
      SaveGeometry(registry, floating->objectName().toStdString(), *floating);
    for (const QMdiSubWindow* window : area.subWindowList()) {
      if (!window->objectName().isEmpty())
        registry.WriteString(window->objectName().toStdString(), SubWindowText(window));
    }
  } catch (const std::exception&) {
    // The next run starts at the design's places.
  }
}

void RestoreWindowLayout(QMainWindow& main, QMdiArea& area, QWidget* floating) {
  try {
    Registry registry;
    if (!registry.OpenKey(kLayoutKey, false)) return;
    RestoreGeometry(registry, kMainValue, main);
    if (floating && !floating->objectName().isEmpty()) {
      RestoreGeometry(registry, floating->objectName().toStdString(), *floating);
      // Shown already: kept on screen now rather than at its next showing.
      if (floating->isVisible()) FitOnScreen(floating);
    }
    for (QMdiSubWindow* window : area.subWindowList()) {
      const std::string kept = registry.ReadString(window->objectName().toStdString());
      if (!kept.empty()) ApplySubWindowText(window, kept);
    }
  } catch (const std::exception&) {
    // The design's places stay.
  }
}

void SetOuterSize(QWidget* window, QSize outer) {
  window->resize(outer);
  new AfterShow(
      window,
      [outer](QWidget* w) {
        w->resize((outer - FrameOf(w)).expandedTo(QSize(1, 1)));
        FitOnScreen(w);
      },
      true, kOuterSizeName);
}

void CentreOnScreenWhenShown(QWidget* window) {
  new AfterShow(
      window,
      [](QWidget* w) {
        const QScreen* screen = w->screen();
        if (!screen) return;
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        w->move(frame.topLeft());
        FitOnScreen(w);
      },
      false);
}

void FitOnScreen(QWidget* window) {
  if (!window->isWindow() || window->isMaximized() || window->isFullScreen()) return;
  const QRect frame = window->frameGeometry();
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize frameExtra = frame.size() - window->size();
  const QSize fitted = frame.size().boundedTo(area.size());
  if (fitted != frame.size()) window->resize((fitted - frameExtra).expandedTo(QSize(1, 1)));
  const QPoint place(std::clamp(frame.x(), area.left(), area.right() + 1 - fitted.width()),
                     std::clamp(frame.y(), area.top(), area.bottom() + 1 - fitted.height()));
  if (place != frame.topLeft()) window->move(place);
}

void KeepOnScreenWhenShown(QWidget* window) { new AfterShow(window, FitOnScreen, false); }

}  // namespace vel
