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
// so the text typed last is offered again, masked; another diary empties it. A password given
// for the first time is typed twice, the second time into a field of its own.
class TPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDlg(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Password;  // any characters, as long as PasswordFits
  QLabel* Label2;
  QLineEdit* Confirmation;  // shown for a new password only
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  // Shows the dialog modally; the field's text in UTF-8 on OK, nullopt otherwise.
  std::optional<Secret> Ask();
  // The same for a new password, with both fields empty: OK passes only when they agree.
  std::optional<Secret> AskNew();
  // Empties the field: another diary's password is not offered.
  void Forget();

 private:
  std::optional<Secret> Run(bool confirm);
  bool confirm_ = false;

 public slots:
  void OKBtnClick();
  void CancelBtnClick();
};

extern TPasswordDlg* PasswordDlg;

}  // namespace vel
