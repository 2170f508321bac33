#include "platform/qt/WindowPlacement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>
#include <QWidget>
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

const QString kAfterShowName = QStringLiteral("velAfterShow");

// Settles a window after each show (or after the first only) until it has been framed.
class AfterShow : public QObject {
 public:
  AfterShow(QWidget* window, std::function<void(QWidget*)> settle, bool once)
      : QObject(window), window_(window), settle_(std::move(settle)), once_(once) {
    setObjectName(kAfterShowName);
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

void SaveWindowLayout(const QMainWindow& main, const QMdiArea& area) {
  try {
    Registry registry;
    if (!registry.OpenKey(kLayoutKey, true)) return;
    registry.WriteString(kMainValue, main.saveGeometry().toBase64().toStdString());
    for (const QMdiSubWindow* window : area.subWindowList()) {
      if (!window->objectName().isEmpty())
        registry.WriteString(window->objectName().toStdString(), SubWindowText(window));
    }
  } catch (const std::exception&) {
    // The next run starts at the design's places.
  }
}

void RestoreWindowLayout(QMainWindow& main, QMdiArea& area) {
  try {
    Registry registry;
    if (!registry.OpenKey(kLayoutKey, false)) return;
    const QByteArray geometry =
        QByteArray::fromBase64(QByteArray::fromStdString(registry.ReadString(kMainValue)));
    if (!geometry.isEmpty() && main.restoreGeometry(geometry)) {
      for (QObject* child : main.children())
        if (child->objectName() == kAfterShowName) delete child;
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
      window, [outer](QWidget* w) { w->resize((outer - FrameOf(w)).expandedTo(QSize(1, 1))); },
      true);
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
      },
      false);
}

}  // namespace vel
