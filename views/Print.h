#pragma once
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace vel {

// Collects the lines the zip library prints; closing it empties it.
class TOKBottomDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TOKBottomDlg(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1;  // read-only
  QPushButton* OKBtn;

  // Adds a line, repaints, and shows the dialog (non-modally, in front) when it is not the
  // active window.
  void AddLine(const QString& line);

 public slots:
  void OKBtnClick();
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose: empties Memo1
};

extern TOKBottomDlg* OKBottomDlg;

}  // namespace vel
