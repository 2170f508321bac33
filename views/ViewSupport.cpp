/*
 * Shared setup for child windows, in which MakeChildClient sizes the window and also binds its
 * help key, plus a helper that flags the day as changed.
 */
#include "ViewSupport.h"

#include <QKeySequence>
#include <QMdiSubWindow>
#include <QShortcut>

#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/HelpWindow.h"
#include "views/MainHost.h"

namespace vel::views {

void SetHint(QWidget* control, const QString& hint) {
  control->setStatusTip(hint);
  control->setToolTip(hint);
}

void BindHelp(QWidget* window, int context) {
  auto* shortcut = new QShortcut(QKeySequence::HelpContents, window);
  // Limits F1 to the window holding the focus, itself or through a child widget, so several open
  // windows can bind the same key without an ambiguous shortcut.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(shortcut, &QShortcut::activated, window,
                   [context] { Guarded([context] { ShowHelp(context); }); });
}

QWidget* MakeChildClient(QMdiSubWindow* window, int helpContext) {
  window->setFont(SystemFont(12));
  auto* client = new QWidget;
  client->resize(536, 348);
  window->setWidget(client);
  window->resize(544, 375);
  BindHelp(window, helpContext);
  return client;
}

void MarkDayModified() {
  if (TMainHost* host = MainHost()) host->SetDayModified(true);
}

}  // namespace vel::views
