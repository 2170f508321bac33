/*
 * Lays out the installer's window at fixed pixel positions and passes what the user does to the
 * Installer it was given. The constructor builds the controls, connects the buttons and fills the
 * folder box last. A completed installation and 終了 both end in close(), so closeEvent has the last
 * word on whether the window goes.
 */
#include "Main.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/Dialogs.h"
#include "platform/qt/Fonts.h"
#include "setup/common/WindowFrame.h"

namespace vel::install {
namespace {

constexpr int kFontPixels = 12;

template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TMainForm::TMainForm(Installer& installer, QWidget* parent)
    : QWidget(parent), installer_(installer) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("インストールディレクトリーを選択してください。"));
  setFont(SystemFont(kFontPixels));
  move(218, 218);
  // setFixedSize leaves out the window frame, so the frame's share comes off 396 and 181.
  setFixedSize(396 - setup::kFrameWidth, 181 - setup::kFrameHeight);

  Label1 = Place(new QLabel(QStringLiteral("VELのディレクトリーをどこに作りますか？"), this), 40,
                 24, 218, 12);
  DirectoryEdit = Place(new QLineEdit(this), 40, 48, 217, 20);
  BrowseButton = Place(new QPushButton(QStringLiteral("参照"), this), 272, 48, 75, 25);
  OKButton = Place(new QPushButton(QStringLiteral("OK"), this), 64, 104, 75, 25);
  ExitButton = Place(new QPushButton(QStringLiteral("終了"), this), 176, 104, 75, 25);
  setTabOrder(DirectoryEdit, BrowseButton);
  setTabOrder(BrowseButton, OKButton);
  setTabOrder(OKButton, ExitButton);

  connect(BrowseButton, &QPushButton::clicked, this, &TMainForm::BrowseButtonClick);
  connect(OKButton, &QPushButton::clicked, this, &TMainForm::OKButtonClick);
  connect(ExitButton, &QPushButton::clicked, this, &TMainForm::ExitButtonClick);
  // Runs last because it writes into DirectoryEdit, which must exist by then.
  FormCreate();
}

void TMainForm::FormCreate() {
  DirectoryEdit->setText(QString::fromStdString(installer_.FormCreate()));
}

void TMainForm::BrowseButtonClick() {
  if (auto folder = installer_.BrowseButtonClick()) {
    DirectoryEdit->setText(QString::fromStdString(*folder));
  }
}

void TMainForm::OKButtonClick() {
  // On false the window stays, with the folder text still in the box for another try.
  if (installer_.OKButtonClick(DirectoryEdit->text().toStdString())) close();
}

void TMainForm::ExitButtonClick() { close(); }

void TMainForm::closeEvent(QCloseEvent* event) {
  // Starts false, so a query that throws before the assignment leaves the window open.
  bool canClose = false;
  RunGuarded([&] { canClose = installer_.FormCloseQuery(); });
  if (canClose) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace vel::install
