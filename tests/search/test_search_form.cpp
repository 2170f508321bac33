// The search window with the archive replaced by a table of members and the main window by a
// stand-in; the calendar window is the real one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QtTest>
#include <functional>
#include <map>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "platform/FileWrite.h"
#include "search/Search.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "views/CalendarUnit.h"
#include "views/FakeHost.h"
#include "views/MainHost.h"

using namespace vel;
using vel::test::ScriptedDialogs;

namespace {

// Members yyyymmdd.DAY whose diary text is given; a null text fails to extract. `during`
// runs inside the extraction of the member it names, as if the user acted meanwhile.
struct FakeArchive {
  // The order here is the order in which the list names the days. Index 2 of FiveDays is therefore
  // the 3rd of January.
  std::vector<std::pair<std::string, std::optional<QString>>> days;
  // Keyed by the full member name, with .DAY.
  std::map<std::string, std::function<void()>> during;
  // Counts attempts, including those that fail, so a test can tell how far a search got.
  int extractions = 0;

  // Both functions hold a pointer to this object instead of a copy, so it must stay in place while
  // a search can run, and changes made to days after the call still take effect.
  SearchSource Source() {
    return {[this](const std::string&) {
              std::string list;
              for (const auto& d : days) list += d.first + "\r\n";
              return list;
            },
            [this](const std::string&, const std::string& member, std::string& stream) {
              ++extractions;
              // Runs before the day's data is produced, so the search is in the middle of this
              // extraction when the hook acts.
              if (auto hook = during.find(member); hook != during.end()) hook->second();
              for (const auto& d : days) {
                if (d.first != member) continue;
                if (!d.second) return false;
                TDayBook book;
                book.Diary = *cp932::FromUtf8(d.second->toStdString());
                // The seven bytes break off almost at once, yet the extraction still reports
                // success. The error therefore has to come from reading the day, unlike the null
                // text, which fails the extraction itself.
                stream += d.second->startsWith("BROKEN") ? std::string("TPF0\x08TD", 7)
                                                         : WriteDayFile(book);
                return true;
              }
              return false;
            }};
  }
};

const QString kSummary2 = "検索が終わりました。\r\n\r\n2件ヒットしました。";

// Whether a writer of the diaries in folder would have to wait now.
bool WriterWaits(const std::filesystem::path& archive) {
  vel::WriteLock writer;
  return !writer.TryAcquire(archive);
}

QStringList Messages(const ScriptedDialogs& ui) {
  QStringList out;
  for (const auto& m : ui.Messages()) out << QString::fromStdString(m);
  return out;
}

}  // namespace

class TestSearchForm : public QObject {
  Q_OBJECT

  std::unique_ptr<test::FakeHost> host_;
  std::unique_ptr<TCalendarForm> calendar_;
  // A QPointer turns null when the window is destroyed, which is how the closing tests see that it
  // went, and why cleanup can delete it regardless.
  QPointer<TSearchForm> form_;

  TSearchForm* NewForm(FakeArchive& archive) {
    form_ = new TSearchForm;
    // The global is set as well, so that the closing tests can check that the window clears it.
    SearchForm = form_;
    form_->Source = archive.Source();
    form_->show();
    return form_;
  }

  // Five days, snow on the 1st, 3rd and 5th.
  static FakeArchive FiveDays() {
    FakeArchive a;
    // Odd numbers get the snow text, even ones the fair-weather text: d = 3 gives 20010103.DAY
    // with snow.
    for (int d = 1; d <= 5; ++d)
      a.days.push_back(
          {"2001010" + std::to_string(d) + ".DAY", QString(d % 2 ? "雪の日" : "晴れ")});
    return a;
  }

 private slots:
  void init() {
    host_ = std::make_unique<test::FakeHost>();
    // This name comes back in the failure message. No such file is needed, because the form's
    // Source is replaced.
    host_->archive = "/diaries/a.VEL";
    // This is the day shown; the rows of show_data that choose 2001/01/05 rely on it.
    host_->current = QDate(2001, 1, 5);
    // Starts true so that the closing tests can see it go false.
    host_->findEnabled = true;
    calendar_ = std::make_unique<TCalendarForm>();
    CalendarForm = calendar_.get();
  }
  void cleanup() {
    // The window goes before the calendar and the host it works with. If a test already got rid of
    // it, form_ is null and the delete does nothing.
    delete form_;
    CalendarForm = nullptr;
    calendar_.reset();
    host_.reset();
  }

  void startsEmptyWithLaterBoxesDisabled() {
    FakeArchive none;
    TSearchForm* f = NewForm(none);
    QCOMPARE(f->windowTitle(), QString("キーワードで探す"));
    QVERIFY(f->Edit1->isEnabled());
    QVERIFY(!f->Edit2->isEnabled());
    QVERIFY(!f->Edit3->isEnabled());
    QVERIFY(f->Memo1->toPlainText().isEmpty());
    QCOMPARE(f->ProgressBar1->value(), 0);
    QCOMPARE(f->ProgressBar1->maximum(), 100);
    QVERIFY(!f->Searching());
  }

  void boxChain() {
    FakeArchive none;
    TSearchForm* f = NewForm(none);
    // Each box opens the next one once it has text.
    f->Edit1->setText("雪");
    QVERIFY(f->Edit2->isEnabled());
    QVERIFY(!f->Edit3->isEnabled());
    f->Edit2->setText("晴");
    QVERIFY(f->Edit3->isEnabled());
    f->Edit3->setText("雨");
    // Emptying the middle box has to clear and disable the third but leave the first alone.
    f->Edit2->clear();
    QVERIFY(f->Edit3->text().isEmpty() && !f->Edit3->isEnabled());
    f->Edit2->setText("晴");
    f->Edit3->setText("雨");
    // Emptying the first box has to run down the whole chain, through the second to the third.
    f->Edit1->clear();
    QVERIFY(f->Edit2->text().isEmpty() && !f->Edit2->isEnabled());
    QVERIFY(f->Edit3->text().isEmpty() && !f->Edit3->isEnabled());
  }

  void searchListsHitsAndSummarises() {
    FakeArchive archive = FiveDays();
    TSearchForm* f = NewForm(archive);
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->Edit2->setText("日");
    // The click returns only when the search has ended, so the results can be checked on the next
    // line.
    f->StartBitBtn->click();
    QCOMPARE(f->Memo1->toPlainText(), QString("2001/01/01\n2001/01/03\n2001/01/05\n"));
    // The bar's range becomes the number of days listed, in place of the initial 100.
    QCOMPARE(f->ProgressBar1->maximum(), 5);
    QCOMPARE(f->ProgressBar1->value(), 5);
    QCOMPARE(Messages(ui), QStringList{"検索が終わりました。\r\n\r\n3件ヒットしました。"});
    QVERIFY(f->StartBitBtn->isEnabled());

    // An empty first box refuses to search and leaves the results alone.
    f->Edit1->clear();
    f->StartBitBtn->click();
    QCOMPARE(f->Memo1->toPlainText(), QString("2001/01/01\n2001/01/03\n2001/01/05\n"));
    QCOMPARE(f->ProgressBar1->value(), 5);
    QCOMPARE(Messages(ui).last(), QString("キーワードが書き込まれていないと、検索できません。"));
    // Still the five extractions of the first search, so the refused one read nothing.
    QCOMPARE(archive.extractions, 5);
  }

  void failedExtractionKeepsHitsAndProgress() {
    FakeArchive archive = FiveDays();
    // The 3rd of January now fails to extract. Two days are done by then, one of them a hit, and
    // the snow on the 5th is not reached.
    archive.days[2].second.reset();
    TSearchForm* f = NewForm(archive);
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QCOMPARE(f->Memo1->toPlainText(), QString("2001/01/01\n"));
    QCOMPARE(f->ProgressBar1->value(), 2);
    QCOMPARE(f->ProgressBar1->maximum(), 5);
    QCOMPARE(Messages(ui), QStringList{"/diaries/a.VELの検索に失敗しました。"});
    QVERIFY(f->StartBitBtn->isEnabled());
  }

  void damagedDayShowsTheReadersError() {
    FakeArchive archive = FiveDays();
    // The 4th of January extracts but cannot be read, so the hits of the 1st and 3rd are already
    // listed when the error comes.
    archive.days[3].second = "BROKEN";
    TSearchForm* f = NewForm(archive);
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QCOMPARE(f->Memo1->toPlainText(), QString("2001/01/01\n2001/01/03\n"));
    QCOMPARE(ui.events.size(), size_t(1));
    QCOMPARE(ui.events[0].kind, MessageKind::Error);
    // Only the presence of a text is checked, since its wording belongs to the day reader.
    QVERIFY(!ui.events[0].text.empty());
    QVERIFY(!Messages(ui).join("").contains("検索が終わりました"));
    // An error in the middle must still leave the form ready for another search.
    QVERIFY(f->StartBitBtn->isEnabled() && !f->Searching());
  }

  void pressSelectsTheWholeLine() {
    FakeArchive archive = FiveDays();
    TSearchForm* f = NewForm(archive);
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QWidget* viewport = f->Memo1->viewport();
    auto pointAt = [&](int line, int dx) {
      QTextCursor c(f->Memo1->document()->findBlockByNumber(line));
      QRect r = f->Memo1->cursorRect(c);
      return QPoint(r.left() + dx, r.center().y());
    };
    // The selection is checked between press and release, then again after the release, which must
    // not collapse it.
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(1, 10));
    QCOMPARE(f->Memo1->textCursor().selectedText(), QString("2001/01/03"));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(1, 10));
    QCOMPARE(f->Memo1->textCursor().selectedText(), QString("2001/01/03"));
    // Right of the text still picks the line; the empty last line picks nothing.
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(0, 110));
    QCOMPARE(f->Memo1->textCursor().selectedText(), QString("2001/01/01"));
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(3, 10));
    QVERIFY(f->Memo1->textCursor().selectedText().isEmpty());
  }

  void show_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<int>("answer");  // Answer, when asked
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("modifiedAfter");
    QTest::addColumn<QString>("error");
    // The answer column is an int and is turned back into an Answer in show. In rows with nothing
    // edited the value is only a filler, because no question is asked.
    const int no = int(Answer::No), yes = int(Answer::Yes);
    QTest::newRow("another day") << false << no << "2001/01/03"
                                 << QStringList{"SwitchDay 2001/01/03"} << false << "";
    QTest::newRow("the day shown, nothing edited")
        << false << no << "2001/01/05" << QStringList{"SwitchDay 2001/01/05"} << false << "";
    QTest::newRow("edited, Yes keeps everything")
        << true << yes << "2001/01/03" << QStringList{} << true << "";
    QTest::newRow("edited, No drops the edits")
        << true << no << "2001/01/03" << QStringList{"ClearViews", "SwitchDay 2001/01/03"} << false
        << "";
    // Dropping edits on the day already shown expects a reload, whereas the same choice without
    // edits expects an ordinary switch.
    QTest::newRow("edited, No on the day shown reloads it")
        << true << no << "2001/01/05" << QStringList{"ClearViews", "ReloadDay"} << false << "";
    QTest::newRow("nothing selected")
        << false << no << "" << QStringList{} << false << "'' は日付ではありません";
    // The edits are dropped and the day reloaded before the missing date is reported, so both the
    // calls and the error appear.
    QTest::newRow("edited, No, nothing selected")
        << true << no << "" << QStringList{"ClearViews", "ReloadDay"} << false
        << "'' は日付ではありません";
  }
  void show() {
    QFETCH(bool, modified);
    QFETCH(int, answer);
    QFETCH(QString, selected);
    QFETCH(QStringList, calls);
    QFETCH(bool, modifiedAfter);
    QFETCH(QString, error);
    FakeArchive none;
    TSearchForm* f = NewForm(none);
    f->Memo1->setPlainText("2001/01/03\n2001/01/05\n");
    if (!selected.isEmpty()) {
      // find returns a cursor with the match selected, and setting it makes that the window's
      // selection. With an empty text the window keeps a cursor that selects nothing.
      QTextCursor c = f->Memo1->document()->find(selected);
      f->Memo1->setTextCursor(c);
    }
    calendar_->SetDateList("2001/01/03\r\n2001/01/05\r\n");
    // Index 1 is the second date, 2001/01/05. A successful switch must reset it to -1, so the
    // starting value has to be a different one.
    calendar_->DiaryComboBox->setCurrentIndex(1);
    calendar_->SetDate(host_->current);
    host_->modified = modified;
    ScriptedDialogs ui;
    ui.Reply(Answer(answer));
    f->Show1->trigger();

    QCOMPARE(host_->calls, calls);
    QCOMPARE(host_->modified, modifiedAfter);
    QStringList expected;
    // Order counts: the question about the edits comes before any complaint about the date.
    if (modified) expected << "日記は変更されていますが、変更を保存しますか？";
    if (!error.isEmpty()) expected << error;
    QCOMPARE(Messages(ui), expected);
    if (modified) QVERIFY(ui.events[0].beepBefore && ui.events[0].kind == MessageKind::Warning);
    // A reload counts as a switch too, but the calendar is expected to move only if no error
    // followed.
    const bool switched = calls.contains("SwitchDay " + selected) || calls.contains("ReloadDay");
    if (switched && error.isEmpty()) {
      QCOMPARE(calendar_->Date(), QDate::fromString(selected, "yyyy/MM/dd"));
      QCOMPARE(calendar_->DiaryComboBox->currentIndex(), -1);
    } else {
      QCOMPARE(calendar_->Date(), host_->current);
      QCOMPARE(calendar_->DiaryComboBox->currentIndex(), 1);
    }
  }

  void closingFreesTheWindow() {
    FakeArchive none;
    TSearchForm* f = NewForm(none);
    f->CloseBitBtn->click();
    // The window is freed through a deferred delete, which no event loop would carry out here, so
    // the test delivers it by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form_.isNull());
    QCOMPARE(SearchForm, nullptr);
    QVERIFY(!host_->findEnabled);
  }

  void stopSearchEndsCleanly() {
    FakeArchive archive = FiveDays();
    TSearchForm* f = NewForm(archive);
    bool startDisabled = false;
    // The hook runs inside the second extraction, when the search is under way and the button must
    // be off.
    archive.during["20010102.DAY"] = [&] {
      startDisabled = f->Searching() && !f->StartBitBtn->isEnabled();
      f->StartBitBtnClick();  // a second search does not start inside the first
      QTimer::singleShot(0, f, [f] { f->StopSearch(); });  // runs while the search yields
    };
    f->Source = archive.Source();
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QVERIFY(startDisabled);
    // The stop takes effect when the search yields after the second day, so the third is not
    // extracted.
    QCOMPARE(archive.extractions, 2);
    QCOMPARE(f->Memo1->toPlainText(), QString("2001/01/01\n"));
    // A stopped search shows neither a summary nor an error.
    QVERIFY(ui.events.empty());
    QVERIFY(!f->Searching() && f->StartBitBtn->isEnabled());
    f->StopSearch();  // none runs: nothing happens
    QVERIFY(!f->Searching());
  }

  void closeWhileSearchingStopsFirst() {
    FakeArchive archive = FiveDays();
    TSearchForm* f = NewForm(archive);
    // Closing from a timer makes the close arrive while the search is still on the call stack; it
    // has to end before the window is freed.
    archive.during["20010102.DAY"] = [&] { QTimer::singleShot(0, f, [f] { f->close(); }); };
    f->Source = archive.Source();
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QCOMPARE(archive.extractions, 2);
    QVERIFY(ui.events.empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form_.isNull());
    QCOMPARE(SearchForm, nullptr);
    QVERIFY(!host_->findEnabled);
  }

  // The search holds the diary's read guard while it reads, and lets it go while it yields:
  // a save made there would otherwise wait for ever.
  void guardHeldWhileReadingLetGoWhileYielding() {
    test::TempDir dir;
    // The lock needs a real folder, and the host has to name the same archive that WriterWaits
    // asks about.
    host_->archive = (dir / "a.VEL").string();
    FakeArchive archive = FiveDays();
    TSearchForm* f = NewForm(archive);
    // Left empty until the hook or the timer runs, so a check that did not happen cannot pass for
    // a false.
    std::optional<bool> waitsReading, waitsYielding;
    archive.during["20010102.DAY"] = [&] {
      waitsReading = WriterWaits(dir / "a.VEL");
      // The zero timer fires only when events are handled, which is the moment the search yields.
      QTimer::singleShot(0, f, [&] { waitsYielding = WriterWaits(dir / "a.VEL"); });
    };
    f->Source = archive.Source();
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QCOMPARE(waitsReading, std::optional<bool>(true));
    QCOMPARE(waitsYielding, std::optional<bool>(false));
    QVERIFY(!WriterWaits(dir / "a.VEL"));  // and let go when the search ends
  }

  // The main window may free the window outright while the search yields (program end).
  void deletedWhileSearchingEndsTheSearch() {
    FakeArchive archive = FiveDays();
    TSearchForm* f = NewForm(archive);
    // The timer has no context object because its job is to destroy the window. From then on f
    // dangles, so the checks use form_ and archive only.
    archive.during["20010102.DAY"] = [&] { QTimer::singleShot(0, [f] { delete f; }); };
    f->Source = archive.Source();
    ScriptedDialogs ui;
    f->Edit1->setText("雪");
    f->StartBitBtn->click();
    QVERIFY(form_.isNull());
    QCOMPARE(archive.extractions, 2);
    QVERIFY(ui.events.empty());
  }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestSearchForm)
#include "test_search_form.moc"
