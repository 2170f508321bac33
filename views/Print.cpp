/*
 * Shows lines of text in a modeless window as they arrive. AddLine appends to the memo and brings
 * the window forward if it is not active. The OK button closes the window through closeEvent,
 * while Esc goes through done, so both empty the memo before the base class acts.
 */
#include "Print.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "platform/qt/WindowPlacement.h"

namespace vel {

TOKBottomDlg* OKBottomDlg = nullptr;

TOKBottomDlg::TOKBottomDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("OKBottomDlg"));
  setWindowTitle(QStringLiteral("VEL"));
  setFont(SystemFont(12));
  setFixedSize(313, 214);
  CentreOnScreenWhenShown(this);
  setModal(false);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(8, 8, 297, 161);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setGeometry(119, 180, 75, 25);
  OKBtn->setDefault(true);
  // Memo1 was created first and would otherwise come before the button in the tab order.
  setTabOrder(OKBtn, Memo1);
  connect(OKBtn, &QPushButton::clicked, this, &TOKBottomDlg::OKBtnClick);
}

void TOKBottomDlg::AddLine(const QString& line) {
  Memo1->appendPlainText(line);
  // Painted at once, so the line appears even if the caller goes on working without returning to
  // the event loop.
  Memo1->repaint();
  if (!isActiveWindow()) {
    show();
    raise();
    activateWindow();
  }
}

void TOKBottomDlg::OKBtnClick() {
  Guarded([this] { close(); });
}

void TOKBottomDlg::done(int result) {
  // Every way of closing empties the memo, Esc included.
  Memo1->clear();
  QDialog::done(result);
}

void TOKBottomDlg::closeEvent(QCloseEvent* event) {
  Memo1->clear();
  QDialog::closeEvent(event);
}

}  // namespace vel
