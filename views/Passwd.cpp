/*
 * Runs one modal password dialog in two forms, with and without confirmation. Ask and AskNew both
 * go through Run, which lays the window out, executes it and hands the text back as a Secret. Run
 * sets confirm_ first, because OKBtnClick reads it to decide whether the dialog may close. The
 * first field's text outlasts a run; AskNew and Forget empty it.
 */
#include "Passwd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Dialogs.h"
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
constexpr int kWidth = 233, kHeight = 93;
// What the confirmation field and its label add to the height.
constexpr int kConfirmationHeight = 44;
constexpr int kButtonsY = 59;

QLineEdit* NewPasswordField(QWidget* parent, const char* name, int y) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setGeometry(8, y, 217, 20);
  field->setEchoMode(QLineEdit::Password);
  field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // '*'
  GuardPasswordInput(field);
  return field;
}
}  // namespace

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent, kDialogBorder) {
  setObjectName(QStringLiteral("PasswordDlg"));
  setWindowTitle(QStringLiteral("VEL"));
  setFont(SystemFont(12));
  setFixedSize(kWidth, kHeight);
  CentreOnScreenWhenShown(this);
  setModal(true);

  Label1 = new QLabel(QStringLiteral("パスワードの入力 :"), this);
  Label1->move(8, 9);
  Label1->adjustSize();

  Password = NewPasswordField(this, "Password", 27);

  Label2 = new QLabel(QStringLiteral("確認のため、もう一度入力 :"), this);
  Label2->move(8, 53);
  Label2->adjustSize();
  Confirmation = NewPasswordField(this, "Confirmation", 71);
  Label2->hide();
  Confirmation->hide();

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setGeometry(70, kButtonsY, 75, 25);
  OKBtn->setDefault(true);
  OKBtn->setAutoDefault(true);

  CancelBtn = new QPushButton(QStringLiteral("キャンセル"), this);
  CancelBtn->setGeometry(150, kButtonsY, 75, 25);
  CancelBtn->setAutoDefault(false);

  setTabOrder(Password, Confirmation);
  setTabOrder(Confirmation, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  connect(OKBtn, &QPushButton::clicked, this, &TPasswordDlg::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TPasswordDlg::CancelBtnClick);
}

std::optional<Secret> TPasswordDlg::Ask() { return Run(false); }

std::optional<Secret> TPasswordDlg::AskNew() {
  Password->clear();
  return Run(true);
}

std::optional<Secret> TPasswordDlg::Run(bool confirm) {
  confirm_ = confirm;
  Confirmation->clear();
  Label2->setVisible(confirm);
  Confirmation->setVisible(confirm);
  // The layout is set on each run, since the same window serves both forms. With confirmation the
  // height is 93 + 44 = 137 and the buttons move from y 59 to 103, below the second field.
  const int extra = confirm ? kConfirmationHeight : 0;
  setFixedSize(kWidth, kHeight + extra);
  OKBtn->move(OKBtn->x(), kButtonsY + extra);
  CancelBtn->move(CancelBtn->x(), kButtonsY + extra);
  Password->setFocus();
  Password->selectAll();
  const bool accepted = exec() == QDialog::Accepted;
  // Cleared after OK and Cancel alike, so the repeated password does not stay in the hidden field.
  Confirmation->clear();
  if (!accepted) return std::nullopt;
  QByteArray utf8 = Password->text().toUtf8();
  Secret typed(std::string_view(utf8.constData(), utf8.size()));
  // Wiped only after typed has been built from these bytes. Password itself keeps its text for the
  // next Ask.
  WipeBytes(utf8.data(), utf8.size());
  return typed;
}

void TPasswordDlg::Forget() { Password->clear(); }

// Two empty fields agree as well, and Run then returns an empty Secret, not nullopt.
void TPasswordDlg::OKBtnClick() {
  Guarded([this] {
    // Enter in the first field goes on to the second.
    if (confirm_ && Confirmation->text().isEmpty() && !Password->text().isEmpty()) {
      Confirmation->setFocus();
      return;
    }
    if (confirm_ && Confirmation->text() != Password->text()) {
      Ui().Beep();
      Ui().Message(MessageKind::Error, kPasswordMismatch, Buttons::Ok);
      // The first entry is selected again, so typing replaces it, and the emptied second field
      // must be filled anew.
      Confirmation->clear();
      Password->setFocus();
      Password->selectAll();
      return;
    }
    accept();
  });
}
void TPasswordDlg::CancelBtnClick() {
  Guarded([this] { reject(); });
}

}  // namespace vel
