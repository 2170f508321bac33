#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace vel {

// File name, program version and the versions of the two archive libraries.
class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  // zipVersion: ZipVersionNumber() (230 for 2.3.0); unzipVersion: UnZipGetVersion() (540).
  TAboutForm(int zipVersion, unsigned unzipVersion, QWidget* owner = nullptr);
  ~TAboutForm() override;  // clears AboutForm

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* ZipVersionLabel;
  QLabel* UnZipVersionLabel;
  QPushButton* OKButton;

 public slots:
  void OKButtonClick();
};

extern TAboutForm* AboutForm;

// "ZipVersion : 2.3" for 230; "UnZipVersion : 5.40" for 540 (the low 16 bits count).
QString ZipVersionText(int zipVersion);
QString UnZipVersionText(unsigned unzipVersion);

}  // namespace vel
