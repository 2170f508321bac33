#pragma once
#include <QMdiSubWindow>

#include "search/KeywordMatch.h"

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

  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* StartBitBtn = nullptr;
  QPushButton* CloseBitBtn = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Show1 = nullptr;

  // Whether a search is running (it yields to the event loop after each day).
  bool Searching() const;
  // Ends a running search cleanly before the diary changes or the window closes; returns
  // at once when none runs.
  void StopSearch();

  // Where searches read the archive; tests replace it.
  SearchSource Source = ArchiveSource();

 public slots:
  void Edit1Change();
  void Edit2Change();
  void StartBitBtnClick();
  void Show1Click();
  void CloseBitBtnClick();

 protected:
  void closeEvent(QCloseEvent* event) override;  // FormClose: FindMenu disabled, window freed
  bool eventFilter(QObject* watched, QEvent* event) override;  // Memo1MouseDown

 private:
  // Selects the whole result line under the pointer (viewport coordinates); nothing on the
  // empty line after the last result.
  void Memo1MouseDown(const QPoint& pos);
  void ChainBox(QLineEdit* earlier, QLineEdit* later);
  void RunSearch();
  void EndSearch();
  void ShowSelectedDay();

  bool searching_ = false;
  bool stopRequested_ = false;
  bool closePending_ = false;  // a close came while searching
};

// The search window while it exists, else null.
extern TSearchForm* SearchForm;

}  // namespace vel
