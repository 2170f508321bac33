// The looking-back windows in VEL itself: a day shown from この日の過去 goes through the day
// switch with its question, the list follows the shown day, the charts start at its year.
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include "AppFixture.h"
#include "lookback/OnThisDay.h"
#include "lookback/YearChartsForm.h"

using namespace vel;
using namespace vel::test;

class TestAppLookBack : public QObject {
  Q_OBJECT
 private slots:
  void showsThroughTheSwitchAndFollows() {
    AppHarness app;
    const auto archive = app.files / "d.VEL";
    const QDate lastYear(2023, 12, 18), shown(2024, 12, 18);
    MakeArchive(archive, {{QDate(2022, 12, 18), DayBytes("two years ago")},
                          {lastYear, DayBytes("last year")},
                          {shown, DayBytes("stored")}});
    // The list is clicked as a user clicks it: on a window that is shown.
    MainForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(MainForm));
    app.ui.OpenFile(archive.string());
    MainForm->Open1->trigger();
    app.Pick(shown);
    MainForm->OnThisDay1->trigger();
    QVERIFY(OnThisDayForm);
    QCOMPARE(OnThisDayForm->DayList->topLevelItemCount(), 2);

    app.TypeDiary(QStringLiteral("edited"));
    app.ui.Reply(Answer::Yes);
    QTreeWidgetItem* item = OnThisDayForm->DayList->topLevelItem(0);
    QTest::mouseClick(OnThisDayForm->DayList->viewport(), Qt::LeftButton, {},
                      OnThisDayForm->DayList->visualItemRect(item).center());
    QCOMPARE(app.ui.Messages(), std::vector<std::string>{"変更された日記を保存しますか？"});
    QCOMPARE(CurrentDate(), lastYear);
    QCOMPARE(ArchiveDiary(archive, shown), std::string("edited"));
    QCOMPARE(DiaryForm->DayBookMemo->toPlainText(), QStringLiteral("last year"));
    // The list now shows the years before the day shown.
    QTRY_COMPARE(OnThisDayForm->DayList->topLevelItemCount(), 1);
    QCOMPARE(OnThisDayForm->DayList->topLevelItem(0)->text(0), QStringLiteral("2022/12/18"));

    MainForm->YearCharts1->trigger();
    QVERIFY(YearChartsForm);
    QCOMPARE(YearChartsForm->YearBox->currentText(), QStringLiteral("2023年"));
    QVERIFY(app.ui.unexpected.empty());
  }
};

QTEST_MAIN(TestAppLookBack)
#include "test_app_lookback.moc"
