#pragma once
// Window sizes given as outer sizes (frame included) and windows centred on the screen. Qt
// sizes and places the client area, and a window's frame is known only once the window
// manager has framed it, so both are settled after the window is shown.
#include <QSize>

class QWidget;

namespace vel {

// Sizes a top-level window so that, frame included, it is `outer` when first shown.
void SetOuterSize(QWidget* window, QSize outer);

// Centres the window, frame included, on its screen each time it is shown.
void CentreOnScreenWhenShown(QWidget* window);

}  // namespace vel
