#pragma once
// Window sizes given as outer sizes (frame included) and windows centred on the screen. Qt
// sizes and places the client area, and a window's frame is known only once the window
// manager has framed it, so both are settled after the window is shown.
#include <QSize>

class QMainWindow;
class QMdiArea;
class QWidget;

namespace vel {

// Sizes a top-level window so that, frame included, it is `outer` when first shown.
void SetOuterSize(QWidget* window, QSize outer);

// Centres the window, frame included, on its screen each time it is shown.
void CentreOnScreenWhenShown(QWidget* window);

// The main window's size and place and its sub-windows' arrangement, kept in the per-user
// store between runs; sub-windows are known by their object names. Nothing kept, or a store
// that cannot be read or written, leaves the design's places.
void SaveWindowLayout(const QMainWindow& main, const QMdiArea& area);
// Before the main window is first shown; its design size then no longer applies.
void RestoreWindowLayout(QMainWindow& main, QMdiArea& area);

}  // namespace vel
