#include "PictureUnit.h"

#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>

#include "day/Bitmap.h"
#include "day/DiaryClassUnit.h"
#include "day/Jpeg.h"
#include "platform/Dialogs.h"
#include "platform/qt/HelpWindow.h"
#include "views/ViewSupport.h"

namespace vel {

TPictureForm* PictureForm = nullptr;

namespace {
constexpr int kKindBmp = 1;
constexpr int kKindJpeg = 2;
constexpr const char* kBadBitmap = "ビットマップイメージが不正です";
// For a JPEG that the JPEG library passes and Qt still cannot show: the number that library
// gives a file that is not a JPEG at all (JERR_NO_SOI, 53).
constexpr int kJpegErrorNumber = 53;

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

[[noreturn]] void ThrowJpegError(int number) {
  throw Error(QStringLiteral("JPEG エラー #%1").arg(number).toStdString());
}

// Qt's decoders show what they can of a cut or damaged file, so the bytes are checked whole
// first.
QImage Decode(const unsigned char* data, int size, int kind) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  QImage image;
  if (kind == kKindBmp) {
    if (!TBitmap::BmpProblem(bytes).empty()) throw Error(kBadBitmap);
    if (!image.loadFromData(data, size, "BMP") || image.isNull()) throw Error(kBadBitmap);
  } else if (kind == kKindJpeg) {
    // One pass checks the whole picture and decodes it straight into the bitmap's pixels:
    // checking first and decoding again doubled the cost of a day switch.
    const int number =
        JpegPixels(bytes, [&image](int width, int height, std::size_t& stride) -> unsigned char* {
          image = QImage(width, height, QImage::Format_RGB32);
          if (image.isNull()) return nullptr;
          stride = std::size_t(image.bytesPerLine());
          return image.bits();
        });
    if (number == kJpegOtherColours) {
      if (const int other = JpegErrorNumber(bytes)) ThrowJpegError(other);
      if (!image.loadFromData(data, size, "JPEG") || image.isNull())
        ThrowJpegError(kJpegErrorNumber);
    } else if (number != 0) {
      ThrowJpegError(number);
    }
  }
  return image;
}
}  // namespace

TPictureForm::TPictureForm(QWidget* parent) : QMdiSubWindow(parent) {
  setObjectName(QStringLiteral("PictureForm"));
  setFont(QFont());
  ScrollArea = new QScrollArea;
  ScrollArea->setFrameShape(QFrame::NoFrame);
  ScrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAlignment(Qt::AlignCenter);
  views::SetHint(
      Image1,
      QStringLiteral("メニューバーの編集、画像の取り込み、と選んで行くと画像を貼りつけられます"));
  ScrollArea->setWidget(Image1);
  ScrollArea->setWidgetResizable(true);
  setWidget(ScrollArea);
  resize(544, 375);
  views::BindHelp(this, help_context::kPicture);
  setWindowTitle(QStringLiteral("画像"));
  ResetImage();
  ClearPicture();
}

void ResetImage() {
  if (!PictureForm) return;
  PictureForm->Image1->setPixmap(QPixmap());
  PictureForm->Image1->clear();
  PictureForm->Image1->update();
}

void TPictureForm::ClearPicture() {
  // ResetImage works on the program's instance; this one may be another (as in tests).
  Image1->setPixmap(QPixmap());
  Image1->clear();
  Image1->update();
  SetBackgroundColour(palette().color(QPalette::Button));
}

void TPictureForm::SetBackgroundColour(const QColor& colour) {
  background_ = colour;
  SetBackground(ScrollArea->viewport(), colour);
  SetBackground(Image1, colour);
}

QColor TPictureForm::BackgroundColour() const { return background_; }

QSize TPictureForm::ClientSize() const { return ScrollArea->maximumViewportSize(); }

void TPictureForm::ShowDayPicture(TDayBook& Book) {
  ClearPicture();
  Book.PackPhoto();
  if (Book.ImageSize() <= 0) return;
  QImage image = Decode(Book.ImageData(), Book.ImageSize(), Book.ImageKind());
  const QSize client = ClientSize();
  const QSize size = image.size();
  centred_ = size.width() <= client.width() && size.height() <= client.height();
  // Moved, so that the pixmap may take the pixels over instead of holding a second copy.
  if (!image.isNull()) Image1->setPixmap(QPixmap::fromImage(std::move(image)));
  if (centred_) {
    ScrollArea->setWidgetResizable(true);
    Image1->setAlignment(Qt::AlignCenter);
    SetBackgroundColour(Qt::black);
  } else {
    ScrollArea->setWidgetResizable(false);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->resize(size);
  }
}

bool TPictureForm::HasPicture() const {
  const QPixmap pixmap = Image1->pixmap();
  return !pixmap.isNull() && pixmap.width() > 0 && pixmap.height() > 0;
}

bool TPictureForm::CentredOnBlack() const { return centred_; }

void TPictureForm::closeEvent(QCloseEvent* event) {
  event->ignore();
  showMinimized();
}

}  // namespace vel
