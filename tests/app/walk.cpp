// A walk through VEL as a person would take it, on a real display (run under xvfb-run by
// screenshots/take.sh): keep three days with text, schedule and a picture, save the diary
// under a name, close it, open it again and move between the days. The file dialogs and
// questions are answered by a script; everything else is the program's own windows. The
// whole screen is saved after each step.
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/MainUnit.h"
#include "platform/qt/Translations.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "views/CalendarUnit.h"
#include "views/DiaryUnit.h"
#include "views/PictureUnit.h"
#include "views/ScheduleUnit.h"

using namespace vel;

namespace {

QString outFolder;
int shotNumber = 0;

void Settle() {
  for (int i = 0; i < 5; ++i) {
    QApplication::processEvents();
    QTest::qWait(40);
  }
}

void Shot(const char* name) {
  Settle();
  const QString file = QStringLiteral("%1/walk-%2-%3.png")
                           .arg(outFolder)
                           .arg(++shotNumber, 2, 10, QChar('0'))
                           .arg(QString::fromUtf8(name));
  QApplication::primaryScreen()->grabWindow(0).save(file);
  std::printf("%s\n", file.toLocal8Bit().constData());
}

// Japanese text arrives as an input method's committed string; line breaks as Return.
void Type(QWidget* widget, const QString& text) {
  widget->setFocus();
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) QTest::keyClick(widget, Qt::Key_Return);
    QInputMethodEvent commit;
    commit.setCommitString(lines[i]);
    QApplication::sendEvent(widget, &commit);
  }
}

void Pick(const QDate& date) {
  CalendarForm->SetDate(date);
  CalendarForm->MonthCalendar1Click(date);
}

// A key pressed in the calendar moves the date, and the day with it.
void CalendarKey(Qt::Key key) {
  QWidget* view =
      CalendarForm->MonthCalendar1->findChild<QWidget*>(QStringLiteral("qt_calendar_calendarview"));
  view->setFocus();
  QTest::keyClick(view, key);
}

void KeepDay(const QString& weather, const QString& temperature, const QString& diary,
             const QString& schedule9, const QString& memo) {
  Type(DiaryForm->WeatherEdit, weather);
  Type(DiaryForm->TemperatureEdit, temperature);
  Type(DiaryForm->DayBookMemo, diary);
  ScheduleForm->SetEntryText(2, schedule9);
  Type(ScheduleForm->ScheduleMemo, memo);
}

std::string MakePicture(const std::filesystem::path& file) {
  QImage image(240, 160, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, 240, 160);
  g.setColorAt(0, QColor(70, 130, 180));
  g.setColorAt(1, QColor(250, 220, 120));
  p.fillRect(image.rect(), g);
  p.setPen(Qt::white);
  p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("散歩道"));
  p.end();
  image.save(QString::fromStdString(file.string()), "JPEG");
  return file.string();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  LoadQtTranslations(app);
  outFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

  test::ScriptedDialogs ui;
  test::TempDir work;
  test::TempDir files;
  const auto archive = files / "diary.VEL";
  const std::string picture = MakePicture(files / "walk.jpg");

  StartupOptions options;
  const std::filesystem::path workDir = work.path();
  options.WorkDirSource = [workDir] { return workDir; };
  CreateForms(std::move(options));
  MainForm->show();
  if (!QTest::qWaitForWindowExposed(MainForm)) return 1;
  Shot("start");

  MainForm->menuBar()->setActiveAction(MainForm->File1->menuAction());
  Shot("file-menu");
  MainForm->File1->hide();
  MainForm->menuBar()->setActiveAction(nullptr);

  // The design's window is small; the user makes room for the three day windows and moves
  // the calendar beside it.
  MainForm->setGeometry(10, 108, 1080, 880);
  CalendarForm->move(1100, 107);
  ScheduleForm->move(0, 0);
  DiaryForm->move(544, 0);
  PictureForm->move(544, 375);
  Shot("enlarged");

  const QDate today = QDate::currentDate();
  const QDate first = today.addDays(-2);
  const QDate second = today.addDays(-1);

  // The first day, then named by "名前を付けて保存".
  Pick(first);
  KeepDay(QStringLiteral("晴れ"), QStringLiteral("18℃"),
          QStringLiteral("朝から良い天気だった。\n公園を散歩した。"), QStringLiteral("散歩"),
          QStringLiteral("カメラを持っていく"));
  ui.OpenFile(picture);
  MainForm->PictureInsert->trigger();
  Shot("first-day");
  ui.SaveFile(archive.string());
  MainForm->SaveAs1->trigger();
  Shot("saved-as");

  // The second day; leaving it (with the arrow key, to today) asks whether to save it.
  Pick(second);
  KeepDay(QStringLiteral("くもり"), QStringLiteral("15℃"), QStringLiteral("図書館で本を読んだ。"),
          QStringLiteral("打ち合わせ"), QStringLiteral("資料を忘れないこと"));
  ui.Reply(Answer::Yes);
  CalendarKey(Qt::Key_Right);
  KeepDay(QStringLiteral("雨"), QStringLiteral("12℃"), QStringLiteral("一日中雨。家で片付け。"),
          QStringLiteral("買い物"), QStringLiteral("牛乳、パン"));
  Shot("today");
  MainForm->Save1->trigger();

  MainForm->Close1->trigger();
  Shot("closed");

  ui.OpenFile(archive.string());
  MainForm->Open1->trigger();
  Shot("reopened");

  for (int i = 0; i < CalendarForm->DiaryComboBox->count(); ++i) {
    CalendarForm->DiaryComboBox->setCurrentIndex(i);
    CalendarForm->DiaryComboBoxChange(i);
    Shot(("day-" + std::to_string(i + 1)).c_str());
  }

  int status = 0;
  if (!ui.unexpected.empty() || !ui.ScriptDone()) {
    for (const auto& u : ui.unexpected) std::fprintf(stderr, "unexpected: %s\n", u.c_str());
    status = 1;
  }
  for (const auto& m : ui.Messages()) std::fprintf(stderr, "message: %s\n", m.c_str());
  MainForm->close();
  DestroyForms();
  return status;
}
