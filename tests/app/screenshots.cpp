// The screenshots of the README and the metainfo, taken by scripts/screenshots.sh on a virtual
// display with a window manager: a small sample diary of one week, open in VEL's own windows,
// with a search that found days and the kept versions of a day. Each PNG is the part of the
// screen its windows cover. Usage: vel_app_screenshots OUTFOLDER
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MainUnit.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "lookback/YearChartsForm.h"
#include "platform/qt/Translations.h"
#include "search/Search.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "views/CalendarUnit.h"
#include "views/DayDate.h"
#include "views/DiaryUnit.h"
#include "views/HistoryDialog.h"
#include "views/PictureUnit.h"
#include "views/ScheduleUnit.h"
#include "views/TextBridge.h"

using namespace vel;
namespace fs = std::filesystem;

namespace {

QString outFolder;
// Set by Fail and by the check for unexpected questions. main turns it into exit code 1 at the
// end, so one bad picture does not stop the others.
bool failed = false;

void Fail(const char* what) {
  std::fprintf(stderr, "screenshots: %s\n", what);
  failed = true;
}

// Runs the event loop for about half a second, 10 rounds of 50 ms, so that moves, repaints and the
// window manager's work reach the screen before it is grabbed.
void Settle() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(50);
  }
}

// The screen under the windows' frames, with a small margin.
void Shot(const char* name, const std::vector<QWidget*>& windows) {
  Settle();
  QRect area;
  // frameGeometry takes in the title bar and borders. The union starts from a null rectangle,
  // which adds nothing to it.
  for (const QWidget* window : windows) area |= window->frameGeometry();
  QScreen* screen = QApplication::primaryScreen();
  // Eight pixels of margin, cut off at the screen's edge: on a screen that starts at 0, a frame at
  // x = 2 gives -6, which becomes 0.
  area = area.adjusted(-8, -8, 8, 8) & screen->geometry();
  const QString file = QStringLiteral("%1/%2.png").arg(outFolder, QString::fromUtf8(name));
  // Window 0 stands for the whole screen, so the frames drawn by the window manager are in the
  // picture, and so is anything lying on top.
  if (!screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file))
    Fail("a screenshot could not be saved");
  std::printf("%s\n", file.toLocal8Bit().constData());
}

// The day record holds CP932 bytes, so the UTF-8 literals of this file pass through here before
// they go into a TDayBook.
std::string Cp932(const char* utf8) { return FromWidgetText(QString::fromUtf8(utf8)); }

// Draws the sample photo and returns it as JPEG bytes, so no picture file is needed. The two green
// ellipses have their centres below the 220-pixel edge, and only their tops show, as hills.
std::string Photo() {
  QImage image(320, 220, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, 220);
  sky.setColorAt(0, QColor(110, 170, 220));
  sky.setColorAt(1, QColor(235, 240, 250));
  p.fillRect(image.rect(), sky);
  p.setBrush(QColor(90, 140, 80));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPoint(80, 260), 200, 110);
  p.drawEllipse(QPoint(280, 270), 170, 100);
  p.setBrush(QColor(245, 190, 200));
  // Nine blossoms 32 pixels apart, at three heights in turn: i = 4 lands at (168, 138).
  for (int i = 0; i < 9; ++i) p.drawEllipse(QPoint(40 + i * 32, 150 - (i % 3) * 12), 14, 14);
  // The painter has to let go of the image before the image is saved.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return bytes.toStdString();
}

// One row of the sample diary, its texts in UTF-8. daysAgo counts back from the day of the run.
struct SampleDay {
  int daysAgo;
  const char* weather;
  const char* temperature;
  const char* diary;
  const char* at9;   // 9:00
  const char* at14;  // 14:00
  const char* memo;
};

// The last row must stay the one with daysAgo 1: MakeSampleDiary shows that day, gives it the
// photo and builds its earlier versions from kDays[3].
const SampleDay kDays[] = {
    {6, "晴れ", "17℃", "川沿いを散歩した。桜が咲き始めている。", "散歩", "", "カメラの電池"},
    {4, "くもり", "14℃", "一日中、部屋の片付け。古い手紙が出てきた。", "", "片付け", ""},
    {3, "雨", "11℃", "雨の音を聞きながら本を読んだ。", "", "図書館", "返却日は来週"},
    {1, "晴れ", "19℃",
     "朝早く公園へ散歩に出た。\r\n桜が満開で、写真をたくさん撮った。\r\n午後は友人とお茶。", "散歩",
     "お茶", "写真を整理する"},
};

// The diary text comes separately, so that an earlier version can share the row's other fields.
// Schedule2 and Schedule7 lie five rows apart, for the five hours from 9:00 to 14:00.
TDayBook BookOf(const SampleDay& day, const char* diary) {
  TDayBook book;
  book.Weather = Cp932(day.weather);
  book.Temperature = Cp932(day.temperature);
  book.Diary = Cp932(diary);
  book.Schedule2 = Cp932(day.at9);
  book.Schedule7 = Cp932(day.at14);
  book.ScheduleMemo = Cp932(day.memo);
  return book;
}

// Debian's zip writes an archive of the day files, as any ZIP tool may.
bool Zip(const fs::path& archive, const std::vector<std::pair<QDate, std::string>>& days) {
  vel::test::TempDir staging;
  // -j stores each file under its bare name, without the path of the staging folder.
  QStringList args{QStringLiteral("-q"), QStringLiteral("-j"),
                   QString::fromStdString(archive.string())};
  for (const auto& [date, bytes] : days) {
    const fs::path file = staging / DayFileName(date);
    vel::test::WriteFile(file, bytes);
    args << QString::fromStdString(file.string());
  }
  QProcess zip;
  zip.start(QStringLiteral("zip"), args);
  // A zip that cannot start, takes over 30 seconds, crashes or reports an error counts as a
  // failure. The exit code means nothing after a crash, hence the test of exitStatus.
  return zip.waitForFinished(30000) && zip.exitStatus() == QProcess::NormalExit &&
         zip.exitCode() == 0;
}

// The diary, and two earlier versions of its newest day in the history.
bool MakeSampleDiary(const fs::path& diary, QDate* shown) {
  // Read once, so that all dates here count from the same day even when midnight passes meanwhile.
  const QDate today = QDate::currentDate();
  std::vector<std::pair<QDate, std::string>> days;
  for (const SampleDay& day : kDays) {
    TDayBook book = BookOf(day, day.diary);
    if (day.daysAgo == 1) {
      const std::string photo = Photo();
      book.SetImage(photo.data(), std::int32_t(photo.size()), kImageJpeg);
    }
    days.emplace_back(today.addDays(-day.daysAgo), WriteDayFile(book));
  }
  *shown = today.addDays(-1);
  if (!Zip(diary, days)) return false;
  const char* earlier[] = {"朝早く公園へ散歩に出た。", "朝早く公園へ散歩に出た。\r\n桜が満開。"};
  const fs::path folder = BackupFolderOf(diary.string());
  fs::create_directories(folder);
  for (int i = 0; i < 2; ++i) {
    // Yesterday for i = 0 and today for i = 1. The date goes into the file name and keeps the two
    // archives apart, though both hold the same day, *shown.
    const QDate replaced = today.addDays(i - 1);
    const std::string name = HistoryNameOf(diary.string()) + "-" +
                             replaced.toString(QStringLiteral("yyyyMMdd")).toStdString() + ".VEL";
    if (!Zip(folder / name, {{*shown, WriteDayFile(BookOf(kDays[3], earlier[i]))}})) return false;
  }
  return true;
}

// A whole year of days, for the charts: a temperature that follows the seasons, the weather
// of a few kinds, the diary written on most days and the timetable on weekdays. Fixed, so the
// picture is the same at every run.
bool MakeYearDiary(const fs::path& diary, int year) {
  std::vector<std::pair<QDate, std::string>> days;
  unsigned seed = 20261218;
  // A linear congruential generator. Unsigned overflow wraps by definition, and the shift drops
  // the low bits, which repeat soonest. Each call moves the sequence on, so a call added or
  // removed below changes the days that follow.
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (QDate date(year, 1, 1); date.year() == year; date = date.addDays(1)) {
    // Runs from +1 on day 200, 19 July in a common year, to about -1 half a year away in
    // mid-January.
    const double season = std::cos((date.dayOfYear() - 200) * 2 * M_PI / 365.0);
    // The draw adds -3 to +3, so temperatures stay within 2 to 30: day 200 with a draw of 5 gives
    // 16 + 11 + 2 = 29.
    const int temperature = int(std::lround(16 + 11 * season + int(next() % 7) - 3));
    if (next() % 10 == 0) continue;  // a day not written
    // Of the 20 outcomes 8 are clear, 2 clear then cloudy, 4 cloudy, 5 rain and 1 fog. Rain turns
    // to snow at 4 degrees or below.
    const unsigned roll = next() % 20;
    const char* weather = roll < 8    ? "晴れ"
                          : roll < 10 ? "晴れのちくもり"
                          : roll < 14 ? "くもり"
                          : roll < 19 ? (temperature <= 4 ? "雪" : "雨")
                                      : "霧";
    TDayBook book;
    book.Weather = Cp932(weather);
    if (next() % 12 != 0) book.Temperature = Cp932((std::to_string(temperature) + "℃").c_str());
    // Filler of 20 to 419 letters; only its length varies.
    book.Diary = Cp932(std::string(20 + next() % 400, 'a').c_str());
    // Qt numbers Monday 1, so up to 5 means a weekday.
    if (date.dayOfWeek() <= 5) {
      book.Schedule2 = Cp932("会議");
      if (next() % 2) book.Schedule7 = Cp932("作業");
    }
    days.emplace_back(date, WriteDayFile(book));
  }
  return Zip(diary, days);
}

// Looks through the top-level windows for the list that the PreviousVersions action opens. A form
// that exists but is not on screen is passed over, and nullptr means none was found.
THistoryForm* HistoryWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<THistoryForm*>(window); form && form->isVisible()) return form;
  return nullptr;
}

}  // namespace

// Takes all pictures in one run: main window, search, earlier versions, then two chart tabs from a
// second diary. A failed sample diary or a main window that never appears ends the run at once;
// later failures are noted and the next picture is tried.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  LoadQtTranslations(app);
  outFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

  test::ScriptedDialogs ui;
  test::TempDir work;
  test::TempDir files;
  const fs::path diary = files / "日記.VEL";
  QDate shown;
  if (!MakeSampleDiary(diary, &shown)) {
    Fail("the sample diary could not be made (is zip installed?)");
    return 1;
  }

  StartupOptions options;
  const fs::path workDir = work.path();
  options.WorkDirSource = [workDir] { return workDir; };
  CreateForms(std::move(options));
  MainForm->show();
  if (!QTest::qWaitForWindowExposed(MainForm)) return 1;
  // Once the windows have their design sizes (settled while the window manager frames them):
  // room for the three day windows side by side, the calendar beside the main window.
  QTest::qWait(2500);
  MainForm->setGeometry(12, 40, 960, 700);
  CalendarForm->move(990, 40);
  MainForm->OpenHandedDiary(diary.string());
  // The same pair of calls as AppHarness::Pick: the calendar is set, then its click handler runs,
  // as for a user's click.
  CalendarForm->SetDate(shown);
  CalendarForm->MonthCalendar1Click(shown);
  // These positions are inside the main window, not on the screen. The diary and picture heights,
  // 330 + 290, add up to the schedule's 620, so both columns end level.
  ScheduleForm->setGeometry(0, 0, 470, 620);
  DiaryForm->setGeometry(470, 0, 470, 330);
  PictureForm->setGeometry(470, 330, 470, 290);
  Shot("vel-main", {MainForm, CalendarForm});

  MainForm->Find1->trigger();
  if (!SearchForm) {
    Fail("no search window");
  } else {
    SearchForm->setGeometry(200, 120, 560, 380);
    SearchForm->Edit1->setText(QStringLiteral("散歩"));
    // The search yields to events between days, so the wait below keeps the event loop running
    // until it ends. After 20 seconds the picture is taken as things stand.
    SearchForm->StartBitBtnClick();
    (void)QTest::qWaitFor([] { return !SearchForm->Searching(); }, 20000);
    Shot("vel-search", {MainForm});
    SearchForm->close();
  }

  MainForm->PreviousVersions->trigger();
  QPointer<THistoryForm> history = HistoryWindow();
  if (!history) {
    Fail("no list of earlier versions");
  } else {
    history->move(MainForm->frameGeometry().x() + 240, MainForm->frameGeometry().y() + 140);
    if (history->VersionList->count() > 0) history->VersionList->setCurrentRow(0);
    Shot("vel-history", {MainForm, history});
    history->close();
  }

  // The charts of a whole year, in a diary of their own.
  const fs::path yearDiary = files / "一年.VEL";
  // Last year is complete whatever the date of the run; the current year could include days still
  // to come.
  const int chartYear = QDate::currentDate().year() - 1;
  if (!MakeYearDiary(yearDiary, chartYear)) {
    Fail("the year's diary could not be made");
  } else {
    MainForm->OpenHandedDiary(yearDiary.string());
    const QDate day(chartYear, 6, 15);
    CalendarForm->SetDate(day);
    CalendarForm->MonthCalendar1Click(day);
    MainForm->YearCharts1->trigger();
    if (!YearChartsForm) {
      Fail("no charts window");
    } else {
      YearChartsForm->setGeometry(10, 10, 900, 600);
      YearChartsForm->Tabs->setCurrentIndex(0);
      Shot("vel-charts", {MainForm});
      YearChartsForm->Tabs->setCurrentIndex(1);
      Shot("vel-charts-weather", {MainForm});
      YearChartsForm->close();
    }
  }

  // No answers are scripted in this program, so a question that came up may have altered what the
  // pictures show. It fails the run even when each file was saved.
  for (const auto& u : ui.unexpected) {
    std::fprintf(stderr, "unexpected question: %s\n", u.c_str());
    failed = true;
  }
  MainForm->close();
  // The windows go while ui, work and app still exist; those are destroyed only when main returns.
  DestroyForms();
  return failed ? 1 : 0;
}
