/*
 * Builds a fixed-size dialog from hand-placed labels and an OK button, and turns two integer
 * version numbers into text in the default locale. The constructor publishes the window in
 * AboutForm and the destructor withdraws it. Closing deletes the object, so a form that the user
 * can close must be created with new.
 */
#include "About.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/WindowPlacement.h"

namespace vel {

TAboutForm* AboutForm = nullptr;

namespace {
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  // No layout sizes these labels, so each is fitted to its text here.
  label->adjustSize();
  return label;
}
}  // namespace

QString ZipVersionText(int zipVersion) {
  // One decimal only: 232 gives 2.32 and shows as 2.3.
  return QStringLiteral("ZipVersion : ") + QLocale().toString(zipVersion / 100.0, 'f', 1);
}

QString UnZipVersionText(unsigned unzipVersion) {
  // Drops the upper 16 bits: 0x0001021C becomes 0x021C = 540, shown as 5.40.
  const unsigned short number = static_cast<unsigned short>(unzipVersion);
  return QStringLiteral("UnZipVersion : ") + QLocale().toString(number / 100.0, 'f', 2);
}

TAboutForm::TAboutForm(int zipVersion, unsigned unzipVersion, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("AboutForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("バージョン情報"));
  setFont(SystemFont(12));
  SetOuterSize(this, QSize(200, 300));
  move(333, 142);
  KeepOnScreenWhenShown(this);

  Label1 = MakeLabel(this, QStringLiteral("ファイル名："), 8, 8);
  Label2 = MakeLabel(this, QStringLiteral("VEL.EXE"), 40, 24);
  Label3 = MakeLabel(this, QStringLiteral("Version:"), 8, 48);
  Label4 = MakeLabel(this, QStringLiteral("1.13"), 40, 64);
  ZipVersionLabel = MakeLabel(this, ZipVersionText(zipVersion), 32, 128);
  UnZipVersionLabel = MakeLabel(this, UnZipVersionText(unzipVersion), 32, 152);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setGeometry(56, 184, 75, 25);
  OKButton->setDefault(true);
  OKButton->setFocus();
  connect(OKButton, &QPushButton::clicked, this, &TAboutForm::OKButtonClick);
  AboutForm = this;
}

TAboutForm::~TAboutForm() {
  // A later form may have taken over the pointer; then it must stay.
  if (AboutForm == this) AboutForm = nullptr;
}

void TAboutForm::OKButtonClick() {
  Guarded([this] {
    setResult(QDialog::Accepted);
    close();
  });
}

}  // namespace vel
