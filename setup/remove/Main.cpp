/*
 * Tells the user what the removal does and what is left to do by hand, with one button to run it
 * and one to leave. The labels and buttons are children of the window at fixed positions. Both
 * buttons end in close(), 実行 only when Remover reports that the removal ran.
 */
#include "Main.h"

#include <QLabel>
#include <QPushButton>

#include "platform/qt/Fonts.h"
#include "setup/common/WindowFrame.h"

namespace vel::purgo {
namespace {

constexpr int kFontPixels = 12;

void AddLabel(QWidget* parent, const char* text, int left, int top, int width, int height) {
  // The parent owns the label and deletes it, so no pointer is kept.
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(left, top, width, height);
}

}  // namespace

TMainForm::TMainForm(Remover& remover, QWidget* parent) : QWidget(parent), remover_(remover) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("VELの関連づけ削除"));
  setFont(SystemFont(kFontPixels));
  move(234, 178);
  setFixedSize(337 - setup::kFrameWidth, 273 - setup::kFrameHeight);

  AddLabel(this, "VELの関連づけをすべて削除します。", 48, 48, 194, 12);
  AddLabel(this, "終了後、VELディレクトリーごと削除してください。", 48, 72, 250, 12);
  AddLabel(this, "このあと、再起動すれば、", 48, 96, 130, 12);
  AddLabel(this, "インストール以前の状態に戻ります。", 48, 120, 186, 12);
  OKButton = new QPushButton(QStringLiteral("実行"), this);
  OKButton->setGeometry(48, 184, 75, 25);
  ExitButton = new QPushButton(QStringLiteral("終了"), this);
  ExitButton->setGeometry(168, 184, 75, 25);
  setTabOrder(OKButton, ExitButton);

  connect(OKButton, &QPushButton::clicked, this, &TMainForm::OKButtonClick);
  connect(ExitButton, &QPushButton::clicked, this, &TMainForm::ExitButtonClick);
}

void TMainForm::OKButtonClick() {
  // False, as after a No, leaves the window open, and 実行 can be pressed again.
  if (remover_.OKButtonClick()) close();
}

void TMainForm::ExitButtonClick() { close(); }

}  // namespace vel::purgo
