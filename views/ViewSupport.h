#pragma once
// What the windows of this folder set up alike: fonts, hints, help keys, child-window shells.
#include <QString>

class QMdiSubWindow;
class QWidget;

namespace vel::views {

// A control's hint: its status tip and tool tip.
void SetHint(QWidget* control, const QString& hint);
// F1 anywhere in `window` opens help at `context`.
void BindHelp(QWidget* window, int context);
// Gives a child window its client widget (returned), the interface font, the design's outer
// size 544 x 375 and its help context.
QWidget* MakeChildClient(QMdiSubWindow* window, int helpContext);
// Marks the day as edited, when there is a main window.
void MarkDayModified();

}  // namespace vel::views
