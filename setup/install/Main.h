#pragma once
// The installer's one window: it arranges the controls and hands every event to Installer.
#include <QWidget>

#include "Installer.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vel::install {

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TMainForm(Installer& installer, QWidget* parent = nullptr);

  QLineEdit* DirectoryEdit = nullptr;
  QPushButton* BrowseButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* ExitButton = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BrowseButtonClick();
  void OKButtonClick();
  void ExitButtonClick();

  Installer& installer_;
  QLabel* Label1 = nullptr;
};

}  // namespace vel::install
