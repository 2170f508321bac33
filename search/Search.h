#pragma once
#include <QMdiSubWindow>

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QMenu;

namespace vel {

// Finds the days of the open diary that hold up to three keywords (AND) and shows a found day.
class TSearchForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TSearchForm(QWidget* owner = nullptr);
  ~TSearchForm() override;

  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QPlainTextEdit* Memo1;
  QPushButton* StartBitBtn;
  QPushButton* CloseBitBtn;
  QProgressBar* ProgressBar1;
  QMenu* PopupMenu1;
  QAction* Show1;

  // Whether a search is running (it yields to the event loop after each day).
  bool Searching() const;
  // Ends a running search cleanly before the diary changes or the window closes; returns
  // at once when none runs.
  void StopSearch();

 public slots:
  void Edit1Change();
  void Edit2Change();
  void StartBitBtnClick();
  void Show1Click();
  void CloseBitBtnClick();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose: FindMenu disabled, window freed
  bool eventFilter(QObject* watched, QEvent* event) override;  // Memo1MouseDown
};

// The search window while it exists, else null.
extern TSearchForm* SearchForm;

}  // namespace vel
