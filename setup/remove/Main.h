#pragma once
// Purgo's one window: it arranges the controls and hands the removal to Remover.
#include <QWidget>

#include "Remover.h"

class QLabel;
class QPushButton;

namespace vel::purgo {

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TMainForm(Remover& remover, QWidget* parent = nullptr);

  QPushButton* OKButton = nullptr;
  QPushButton* ExitButton = nullptr;

 private:
  void OKButtonClick();
  void ExitButtonClick();

  Remover& remover_;
};

}  // namespace vel::purgo
