#include "Passwd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/qt/Cp932Input.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/WindowPlacement.h"
#include "views/ViewSupport.h"

namespace vel {

TPasswordDlg* PasswordDlg = nullptr;

namespace {
constexpr Qt::WindowFlags kDialogBorder =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
}  // namespace

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent, kDialogBorder) {
  setObjectName(QStringLiteral("PasswordDlg"));
  setWindowTitle(QStringLiteral("VEL"));
  setFont(SystemFont(12));
  setFixedSize(233, 93);
  CentreOnScreenWhenShown(this);
  setModal(true);

  Label1 = new QLabel(QStringLiteral("パスワードの入力 :"), this);
  Label1->move(8, 9);
  Label1->adjustSize();

  Password = new QLineEdit(this);
  Password->setObjectName(QStringLiteral("Password"));
  Password->setGeometry(8, 27, 217, 20);
  Password->setEchoMode(QLineEdit::Password);
  Password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
  GuardPasswordInput(Password);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setGeometry(70, 59, 75, 25);
  OKBtn->setDefault(true);
  OKBtn->setAutoDefault(true);

  CancelBtn = new QPushButton(QStringLiteral("キャンセル"), this);
  CancelBtn->setGeometry(150, 59, 75, 25);
  CancelBtn->setAutoDefault(false);

  setTabOrder(Password, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  connect(OKBtn, &QPushButton::clicked, this, &TPasswordDlg::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TPasswordDlg::CancelBtnClick);
}

std::optional<Secret> TPasswordDlg::Ask() {
  Password->setFocus();
  Password->selectAll();
  if (exec() != QDialog::Accepted) return std::nullopt;
  QByteArray utf8 = Password->text().toUtf8();
  Secret typed(std::string_view(utf8.constData(), utf8.size()));
  WipeBytes(utf8.data(), utf8.size());
  return typed;
}

void TPasswordDlg::Forget() { Password->clear(); }

void TPasswordDlg::OKBtnClick() {
  Guarded([this] { accept(); });
}
void TPasswordDlg::CancelBtnClick() {
  Guarded([this] { reject(); });
}

}  // namespace vel
