// Shows each window of views/ with a sample day and saves a picture of it, for looking at
// the layout by eye. Usage: vel_views_showcase <output folder>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>

#include "FakeHost.h"
#include "platform/qt/HelpWindow.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/Translations.h"
#include "views/About.h"
#include "views/CalendarUnit.h"
#include "views/DiaryUnit.h"
#include "views/Passwd.h"
#include "views/PictureUnit.h"
#include "views/Print.h"
#include "views/ScheduleUnit.h"
#include "views/TextBridge.h"

using namespace vel;

namespace {

void Save(QWidget* window, const QString& folder, const QString& name) {
  // Lets pending layout and paint events run first, so that the picture shows the window's settled
  // state.
  QApplication::processEvents();
  window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Returns the bytes of a JPEG file, the form in which a day record takes its picture.
QByteArray SamplePicture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, size.width(), size.height());
  gradient.setColorAt(0, QColor(70, 130, 180));
  gradient.setColorAt(1, QColor(250, 220, 120));
  painter.fillRect(image.rect(), gradient);
  // The painter has to let go of the image before the image is encoded.
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  LoadQtTranslations(app);
  // Without an argument the pictures go to the current folder.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  QtDialogs dialogs;
  SetUi(&dialogs);
  // Declared before the main window, so that it is destroyed after it and the child windows still
  // have a host while they go.
  test::FakeHost host;

  QMainWindow main;
  auto* area = new QMdiArea;
  main.setCentralWidget(area);
  main.resize(1120, 800);
  PictureForm = new TPictureForm;
  DiaryForm = new TDiaryForm;
  ScheduleForm = new TScheduleForm;
  // The casts give the braced list a single element type; three different pointer types would not
  // compile. The MDI area takes ownership of the windows added.
  for (QMdiSubWindow* w :
       {static_cast<QMdiSubWindow*>(PictureForm), static_cast<QMdiSubWindow*>(DiaryForm),
        static_cast<QMdiSubWindow*>(ScheduleForm)})
    area->addSubWindow(w);
  PasswordDlg = new TPasswordDlg(&main);
  OKBottomDlg = new TOKBottomDlg(&main);
  CalendarForm = new TCalendarForm;
  main.show();
  area->tileSubWindows();

  // The literals are CP932 bytes, as a day record stores them: two bytes for each character here,
  // and plain ASCII for the digits of the temperature.
  LoadText(DiaryForm->WeatherEdit, "\x90\xb0\x82\xea");  // 晴れ
  LoadText(DiaryForm->TemperatureEdit, "18\x81\x8e");    // 18℃
  DiaryForm->DayBookMemo->setPlainText(
      QStringLiteral("朝から良い天気だった。\n公園を散歩して、午後は図書館で本を読んだ。"));
  ScheduleForm->SetEntryText(2, QStringLiteral("打ち合わせ"));
  ScheduleForm->SetEntryText(5, QStringLiteral("昼食"));
  ScheduleForm->ScheduleMemo->setPlainText(QStringLiteral("資料を忘れないこと"));
  const QByteArray picture = SamplePicture(QSize(160, 120));
  // Kind 2 marks the bytes as JPEG, which must match the format SamplePicture encodes.
  host.book.SetImage(picture.constData(), picture.size(), 2);
  PictureForm->ShowDayPicture(host.book);
  CalendarForm->SetDateList("2000/01/02\r\n2000/01/03\r\n");

  for (QMdiSubWindow* w : area->subWindowList()) {
    // Leaves any maximised or minimised state, so that the size set next takes effect.
    w->showNormal();
    w->resize(544, 375);
    // The object name becomes the file name, so the names of the three windows have to differ or
    // one picture overwrites another.
    Save(w, folder, w->objectName());
  }
  Save(&main, folder, QStringLiteral("MdiArea"));
  Save(CalendarForm, folder, QStringLiteral("CalendarForm"));
  PasswordDlg->Password->setText(QStringLiteral("secret"));
  PasswordDlg->show();
  Save(PasswordDlg, folder, QStringLiteral("PasswordDlg"));
  // Hidden again so that it does not stay in front of the windows shown after it.
  PasswordDlg->hide();
  OKBottomDlg->AddLine(QStringLiteral("  adding: 20000102.DAY (deflated 60%)"));
  OKBottomDlg->AddLine(QStringLiteral("  adding: 20000103.DAY (deflated 58%)"));
  Save(OKBottomDlg, folder, QStringLiteral("OKBottomDlg"));
  auto* about = new TAboutForm(230, 540, &main);
  about->show();
  Save(about, folder, QStringLiteral("AboutForm"));
  about->close();
  ShowHelp(help_context::kDiary);
  QApplication::processEvents();  // lets the closed about box go
  // The help window is found by its type, as the first top-level QTextBrowser; if there is none,
  // no Help picture is written.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* help = qobject_cast<QTextBrowser*>(w)) {
      Save(help, folder, QStringLiteral("Help"));
      break;
    }
  // The event loop is never entered: the explicit processEvents calls do its work, and the program
  // ends by itself.
  return 0;
}
