#pragma once
#include <QColor>
#include <QMdiSubWindow>
#include <QSize>

class QLabel;
class QScrollArea;

namespace vel {

class TDayBook;

// Shows the day's picture: centred on black when it fits the client area, else at natural
// size from the top-left corner with scroll bars. Never scaled.
class TPictureForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TPictureForm(QWidget* parent = nullptr);

  QScrollArea* ScrollArea;
  QLabel* Image1;

  void ClearPicture();
  // Shows Book's picture (after Book.PackPhoto()). A damaged picture raises vel::Error with
  // the decoder's message and leaves the window empty.
  void ShowDayPicture(TDayBook& Book);
  // Whether a (non-empty) bitmap is on display: counts as day content.
  bool HasPicture() const;
  // The size of the picture on display (a large JPEG is decoded only where it is seen, so
  // Image1 then holds no pixmap).
  QSize PictureSize() const;
  // Whether the last picture shown was laid out centred on black.
  bool CentredOnBlack() const;
  // The area a picture must fit into to be centred: the window's client area without
  // scroll bars.
  QSize ClientSize() const;
  // Black while a fitting picture is shown, else the button face.
  QColor BackgroundColour() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetBackgroundColour(const QColor& colour);
  bool centred_ = false;
  QColor background_;
};

extern TPictureForm* PictureForm;
// Empties Image1 of PictureForm and releases its bitmap.
void ResetImage();

}  // namespace vel
