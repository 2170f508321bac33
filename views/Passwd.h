#pragma once
#include <QDialog>
#include <optional>
#include <string>

#include "platform/Secret.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vel {

// The password entry of encrypted archive writes. It keeps its field while one diary is open,
// so the text typed last is offered again, masked; another diary empties it.
class TPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDlg(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Password;  // any characters, as long as PasswordFits
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // Shows the dialog modally; the field's text in UTF-8 on OK, nullopt otherwise.
  std::optional<Secret> Ask();
  // Empties the field: another diary's password is not offered.
  void Forget();

 public slots:
  void OKBtnClick();
  void CancelBtnClick();
};

extern TPasswordDlg* PasswordDlg;

}  // namespace vel
