// The windows この日の過去 and 一年のグラフ over a small diary, with the main window replaced by
// a stand-in; the calendar window is the real one.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <set>

#include "KnownDiary.h"
#include "lookback/OnThisDay.h"
#include "lookback/YearChartsForm.h"
#include "support/ScriptedDialogs.h"
#include "views/CalendarUnit.h"
#include "views/FakeHost.h"

using namespace vel;
using namespace vel::test;

namespace {

// Every day a click somewhere on the chart would show.
std::set<QDate> ReachableDays(const TChartView& chart) {
  std::set<QDate> days;
  const QRectF area = chart.rect();
  for (int y = 0; y < chart.height(); y += 2) {
    for (int x = 0; x < chart.width(); x += 2) {
      if (const auto day = chart.DayAt(QPointF(x, y), area)) days.insert(*day);
    }
  }
  return days;
}

QPoint PointOf(const TChartView& chart, const QDate& day) {
  for (int y = 0; y < chart.height(); y += 2) {
    for (int x = 0; x < chart.width(); x += 2) {
      if (chart.DayAt(QPointF(x, y), chart.rect()) == day) return {x, y};
    }
  }
  return {-1, -1};
}

}  // namespace

class TestLookBackViews : public QObject {
  Q_OBJECT

  TempDir dir_;
  std::filesystem::path archive_;
  std::unique_ptr<FakeHost> host_;
  std::unique_ptr<TCalendarForm> calendar_;

 private slots:
  void initTestCase() { archive_ = PackKnownDiary(dir_.path()); }

  void init() {
    host_ = std::make_unique<FakeHost>();
    host_->archive = archive_.string();
    host_->current = QDate(2024, 12, 18);
    calendar_ = std::make_unique<TCalendarForm>();
    CalendarForm = calendar_.get();
  }
  void cleanup() {
    CalendarForm = nullptr;
    calendar_.reset();
    host_.reset();
  }

  // Earlier years, newest first, with what each day says; the unreadable day is named; a
  // click and Enter show a day through the main window; the list follows the shown day.
  void onThisDay() {
    ScriptedDialogs ui;
    TOnThisDayForm form;
    form.show();
    form.Refresh();
    QCOMPARE(form.DayList->topLevelItemCount(), 2);
    const QTreeWidgetItem* last = form.DayList->topLevelItem(0);
    QCOMPARE(
        QStringList({last->text(0), last->text(1), last->text(2), last->text(3), last->text(4)}),
        QStringList({"2023/12/18", "月", "晴れ", "１２度", "去年の今日"}));
    QCOMPARE(form.DayList->topLevelItem(1)->text(0), QString("2022/12/18"));
    QVERIFY2(form.StatusLabel->text().contains("2021/12/18 の日記を読めませんでした。"),
             qPrintable(form.StatusLabel->text()));
    QVERIFY(ui.events.empty());  // named in the window, never in a box

    QTreeWidgetItem* older = form.DayList->topLevelItem(1);
    QTest::mouseClick(form.DayList->viewport(), Qt::LeftButton, {},
                      form.DayList->visualItemRect(older).center());
    form.DayList->setCurrentItem(form.DayList->topLevelItem(0));
    QTest::keyClick(form.DayList, Qt::Key_Return);
    QCOMPARE(host_->calls, QStringList({"SwitchDay 2022/12/18", "SwitchDay 2023/12/18"}));

    host_->current = QDate(2023, 12, 18);
    form.FollowShownDay();
    QTRY_COMPARE(form.DayList->topLevelItemCount(), 1);
    QCOMPARE(form.Caption->text(), QString("12月18日"));

    host_->archive.clear();
    form.Refresh();
    QCOMPARE(form.DayList->topLevelItemCount(), 0);
    QCOMPARE(form.StatusLabel->text(), QString("日記が開いていません。"));
  }

  // The shown day's year first; every day held can be clicked in each chart, and only those.
  void yearCharts() {
    ScriptedDialogs ui;
    TYearChartsForm form;
    form.resize(900, 600);
    form.show();
    form.Refresh();
    QStringList years;
    for (int i = 0; i < form.YearBox->count(); ++i) years << form.YearBox->itemText(i);
    QCOMPARE(years, QStringList({"2021年", "2022年", "2023年", "2024年", "日記全体"}));
    QCOMPARE(form.YearBox->currentText(), QString("2024年"));

    const QDate june(2024, 6, 1), december(2024, 12, 18);
    for (TChartView* chart : form.Charts) {
      form.Tabs->setCurrentWidget(chart);
      const std::set<QDate> expected = chart->Kind() == ChartKind::Temperature
                                           ? std::set<QDate>{december}  // June has no number
                                           : std::set<QDate>{june, december};
      QCOMPARE(ReachableDays(*chart), expected);
    }
    QTest::mouseClick(form.Charts[2], Qt::LeftButton, {}, PointOf(*form.Charts[2], june));
    QCOMPARE(host_->calls, QStringList({"SwitchDay 2024/06/01"}));

    // The whole diary: the unreadable day is named, the others all reachable.
    form.YearBox->setCurrentIndex(4);
    form.YearBoxChange(4);
    QVERIFY(form.StatusLabel->text().startsWith("4 日分"));
    QVERIFY(form.StatusLabel->text().contains("2021/12/18"));
    form.Tabs->setCurrentWidget(form.Charts[0]);
    QCOMPARE(ReachableDays(*form.Charts[0]).size(), std::size_t(3));
    QVERIFY(ui.events.empty());
  }

  // Each chart goes to PNG and SVG beside the diary; an existing file is replaced only when
  // the user says so.
  void saveCharts() {
    ScriptedDialogs reading;
    TYearChartsForm form;
    form.Refresh();
    const std::string png = (dir_.path() / "t.png").string(),
                      svg = (dir_.path() / "t.svg").string();
    {
      ScriptedDialogs ui;
      ui.SaveFile(png).SaveFile(svg);
      form.SavePngButtonClick();
      form.Tabs->setCurrentIndex(1);
      form.SaveSvgButtonClick();
      QVERIFY(ui.ScriptDone() && ui.unexpected.empty());
      QCOMPARE(QString::fromStdString(ui.events[0].request.fileName),
               QString::fromStdString((dir_.path() / "日記-2024年-気温.png").string()));
    }
    const QImage image(QString::fromStdString(png));
    QCOMPARE(image.size(), QSize(1920, 1080));
    const QByteArray svgText = QByteArray::fromStdString(ReadFile(svg));
    QVERIFY(svgText.contains("<svg") && svgText.contains("天気 2024年"));

    ScriptedDialogs ui;
    ui.SaveFile(svg).Reply(Answer::No);
    form.SavePngButtonClick();
    QCOMPARE(QByteArray::fromStdString(ReadFile(svg)), svgText);
    QCOMPARE(ui.events.back().buttons, Buttons::YesNo);
  }
};

QTEST_MAIN(TestLookBackViews)
#include "test_lookback_views.moc"
