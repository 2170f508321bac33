#include "platform/qt/WindowPlacement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vel {
namespace {

QSize FrameOf(const QWidget* window) { return window->frameGeometry().size() - window->size(); }

// How long after a show the window manager may take to frame the window, and how often the
// window is settled meanwhile: Qt learns the frame from a property of the window manager's,
// with no event to the widget.
constexpr int kFramingMs = 2000;
constexpr int kSettleEveryMs = 50;

// Settles a window after each show (or after the first only) until it has been framed.
class AfterShow : public QObject {
 public:
  AfterShow(QWidget* window, std::function<void(QWidget*)> settle, bool once)
      : QObject(window), window_(window), settle_(std::move(settle)), once_(once) {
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

}  // namespace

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
