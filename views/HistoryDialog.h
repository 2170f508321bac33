#pragma once
// ツール → 以前の版…: the kept versions of the shown day, each with the date it was replaced
// and its first diary line; the chosen one is shown read-only, and 元に戻す hands it back to
// the caller, which puts it into the day as an edit.
#include <QDialog>
#include <QString>
#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vel {

class THistoryForm : public QDialog {
  Q_OBJECT
 public:
  struct Version {
    QString label;  // yyyy/mm/dd and the first diary line
    QString diary;  // the whole diary text
  };
  THistoryForm(const QString& day, std::vector<Version> versions, QWidget* owner = nullptr);

  // The version 元に戻す was pressed for: the row chosen, -1 when none.
  int Chosen() const;

  QLabel* Caption;
  QListWidget* VersionList;
  QPlainTextEdit* DiaryView;
  QPushButton* RestoreButton;
  QPushButton* CloseButton;

 private:
  void ShowChosen();
  std::vector<Version> versions_;
};

}  // namespace vel
