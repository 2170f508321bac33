#pragma once
#include <QMdiSubWindow>
#include <optional>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QTableView;
class QTableWidget;
class QTableWidgetItem;

namespace vel {

// The caption for today's day; other days get their date before "の予定".
inline constexpr const char* kTodayScheduleCaption = "今日の予定";

// The timetable of the day shown: column 1, rows 1 to 11 hold Schedule1 … Schedule11 (8:00 to
// 18:00); row 0 and column 0 are fixed labels drawn as cells.
class TScheduleForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TScheduleForm(QWidget* parent = nullptr);

  QTableWidget* ScheduleStringGrid = nullptr;
  QLabel* Label3;
  QPlainTextEdit* ScheduleMemo;
  // The header row and the time column, kept in view over the grid's edges.
  QTableView* HeaderRowView;
  QTableView* TimeColumnView;

  // Text of an entry cell (column 1, row 1..11) as shown, and setting it from code.
  QString EntryText(int row) const;
  void SetEntryText(int row, const QString& text);
  // Re-aligns one cell by leading spaces: Mode 1 left, 2 centred, 3 right.
  void AlignCell(int ACol, int ARow, int Mode);
  // The entry cell of row 1..11 (for views/TextBridge.h's LoadText and RecordText); null
  // for any other row.
  QTableWidgetItem* EntryItem(int row) const;
  // Lays out grid and memo for the client area's size.
  void FormResize();
  // Takes what an open cell editor holds into its cell, as Enter would, and closes it.
  void CommitEditor();
  // The row and text of the open cell editor, left open; none when no cell is edited.
  std::optional<std::pair<int, QString>> EditorEntry() const;
  // A day that could not be read is shown but not edited.
  void SetReadOnly(bool readOnly);

 public slots:
  void ScheduleMemoChange();
  void ScheduleStringGridKeyDown();

 protected:
  void resizeEvent(QResizeEvent* event) override;  // FormResize
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MakeFixedCellViews();
  void PlaceFixedCellViews();
  void KeepEntryInView();
  QTableView* cornerView_ = nullptr;  // where the header row and the time column meet
  QWidget* editor_ = nullptr;         // the open cell editor, if any
};

extern TScheduleForm* ScheduleForm;

}  // namespace vel
