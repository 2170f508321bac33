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

// Each time the window is shown, moves it, and shrinks it where it is larger, so that frame
// included it lies on the available area of the screen it belongs to (the one under its centre,
// else the one it is on): design places in pixels, a scale factor or a place kept from a larger
// screen would otherwise put it partly out of reach.
void KeepOnScreenWhenShown(QWidget* window);
// The same at once, for a window shown and framed.
void FitOnScreen(QWidget* window);

// The main window's size and place, its sub-windows' arrangement and the place of the floating
// window (the calendar), kept in the per-user store between runs; sub-windows are known by
// their object names. Nothing kept, or a store that cannot be read or written, leaves the
// design's places.
void SaveWindowLayout(const QMainWindow& main, const QMdiArea& area,
                      const QWidget* floating = nullptr);
// Before the windows are first shown; their design places then no longer apply.
void RestoreWindowLayout(QMainWindow& main, QMdiArea& area, QWidget* floating = nullptr);

}  // namespace vel
