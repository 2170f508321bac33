// The matching rules and the search loop, with the archive replaced by a table of members.
#include <QtTest>
#include <map>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "search/KeywordMatch.h"
#include "support/ScriptedDialogs.h"

using namespace vel;
using vel::test::Event;
using vel::test::ScriptedDialogs;

namespace {

// Keywords and fields are compared as CP932 bytes, so the literals are converted first. One that
// cannot be encoded ends the run at once instead of testing something else.
std::string Sjis(const QString& utf8) {
  auto bytes = cp932::FromUtf8(utf8.toStdString());
  if (!bytes) qFatal("not CP932: %s", qPrintable(utf8));
  return *bytes;
}

// Fields in record order: Schedule1..11, ScheduleMemo, Weather, Temperature, Diary.
void Fill(TDayBook& book, const QStringList& fields) {
  std::string* targets[] = {
      &book.Schedule1,  &book.Schedule2,    &book.Schedule3, &book.Schedule4,   &book.Schedule5,
      &book.Schedule6,  &book.Schedule7,    &book.Schedule8, &book.Schedule9,   &book.Schedule10,
      &book.Schedule11, &book.ScheduleMemo, &book.Weather,   &book.Temperature, &book.Diary};
  // A shorter list leaves the remaining fields empty; the list may hold at most 15 entries, one
  // per target.
  for (int i = 0; i < fields.size(); ++i) *targets[i] = Sjis(fields[i]);
}

std::vector<std::string> Keywords(const QStringList& words) {
  std::vector<std::string> out;
  for (const QString& w : words) out.push_back(Sjis(w));
  return out;
}

// A diary in memory: member name -> day-file bytes; a missing entry fails to extract.
struct FakeArchive {
  std::vector<std::string> names;
  std::map<std::string, std::string> bytes;
  // Members in the order they were asked for, failed ones included, so a test can see where the
  // search stopped.
  std::vector<std::string> extracted;

  void AddDay(const std::string& name, const QString& diary) {
    TDayBook book;
    book.Diary = Sjis(diary);
    names.push_back(name);
    // The bytes come from the real writer, so each search also goes through the real day-file
    // reader.
    bytes[name] = WriteDayFile(book);
  }
  void AddBroken(const std::string& name, std::string raw) {
    names.push_back(name);
    bytes[name] = std::move(raw);
  }
  // Listed but without bytes, so the extraction callback returns false for it.
  void AddUnreadable(const std::string& name) { names.push_back(name); }

  // The two callbacks stand for listing and extracting. They hold a pointer to this archive, which
  // must live until the search is over.
  SearchSource Source() {
    return {[this](const std::string&) {
              std::string list;
              for (const auto& n : names) list += n + "\r\n";
              return list;
            },
            [this](const std::string&, const std::string& member, std::string& stream) {
              extracted.push_back(member);
              auto it = bytes.find(member);
              if (it == bytes.end()) return false;
              stream += it->second;
              return true;
            }};
  }
};

// What the window would see of one search.
struct Recorder {
  int resets = 0;
  // Stays -1 while no total has been reported, which differs from a reported 0.
  int total = -1;
  QStringList hits;
  std::vector<int> progress;
  // Progress counts start at 1, so -1 matches none of them and the search runs to its end.
  int stopAfter = -1;

  SearchHooks Hooks() {
    return {[this] { ++resets; }, [this](int days) { total = days; },
            [this](const std::string& line) { hits << QString::fromStdString(line); },
            [this](int done) {
              progress.push_back(done);
              // Returning false asks the search to stop; this happens right after the day numbered
              // stopAfter.
              return done != stopAfter;
            },
            nullptr};
  }
};

const std::string kArchive = "/diaries/日記.VEL";

}  // namespace

class TestKeywordMatch : public QObject {
  Q_OBJECT
 private slots:
  void dayTextJoinsFifteenFieldsInRecordOrder() {
    TDayBook book;
    Fill(book, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "memo", "晴れ", "20",
                "日記\r\n二行目"});
    // Picture data must stay out of the searched text; the comparison below would show the word
    // needle if it got in.
    book.SetImage("needle", 6, kImageJpeg);
    QCOMPARE(QByteArray::fromStdString(DayText(book)),
             QByteArray::fromStdString(Sjis("a b c d e f g h i j k memo 晴れ 20 日記\r\n二行目")));
    TDayBook empty;
    // Fifteen empty fields still have their 14 separating blanks, which is why a blank keyword
    // matches an empty day.
    QCOMPARE(DayText(empty), std::string(14, ' '));
  }

  void matching_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<bool>("hit");
    const QStringList diary = {
        "", "", "", "", "", "", "", "", "", "", "", "", "", "", "今日はABCの会議"};
    QTest::newRow("plain") << diary << QStringList{"会議"} << true;
    QTest::newRow("absent") << diary << QStringList{"旅行"} << false;
    QTest::newRow("a blank matches an empty day") << QStringList{} << QStringList{" "} << true;
    // The fields join to 朝会 準備, so a keyword containing the separating blank can span two of them.
    QTest::newRow("across a field boundary")
        << QStringList{"朝会", "準備"} << QStringList{"会 準"} << true;
    QTest::newRow("half-width against full-width") << diary << QStringList{"ＡＢＣ"} << false;
    QTest::newRow("lower against upper case") << diary << QStringList{"abc"} << false;
    QTest::newRow("hiragana against katakana")
        << QStringList{"", "", "", "", "", "", "", "", "", "", "", "", "", "", "カイギ"}
        << QStringList{"かいぎ"} << false;
    QTest::newRow("half-width kana against full-width kana")
        << QStringList{"ｶｲｷﾞ"} << QStringList{"カイギ"} << false;
    // "ア" is 83 41: the bytes of "Aア" (41 83 41) stand in "アア" from its trail byte only.
    QTest::newRow("bytes from a trail byte") << QStringList{"アア"} << QStringList{"Aア"} << false;
    // The bytes are 83 41 41 83 41. The keyword's 41 83 41 starts at the third byte, which is the
    // letter A and so a true character start.
    QTest::newRow("same bytes at a boundary") << QStringList{"アAア"} << QStringList{"Aア"} << true;
    // "表" is 95 5C: its trail byte is the code of "\".
    QTest::newRow("backslash in a trail byte") << QStringList{"表"} << QStringList{"\\"} << false;
    // The bytes are 95 5C 5C: the first 5C is a trail byte and is passed over, the second is a
    // real backslash. The search must go on after a rejected place.
    QTest::newRow("found after a trail-byte candidate")
        << QStringList{"表\\"} << QStringList{"\\"} << true;
    QTest::newRow("three keywords, all present")
        << diary << QStringList{"今日", "ABC", "会議"} << true;
    QTest::newRow("three keywords, one missing")
        << diary << QStringList{"今日", "XYZ", "会議"} << false;
    QTest::newRow("blank boxes are not searched") << diary << QStringList{"会議", "", ""} << true;
    // The diary has の right before 会議 and no blank, so a keyword is not trimmed before it is
    // compared.
    QTest::newRow("keyword blanks count") << diary << QStringList{" 会議"} << false;
  }
  void matching() {
    QFETCH(QStringList, fields);
    QFETCH(QStringList, keywords);
    QFETCH(bool, hit);
    TDayBook book;
    Fill(book, fields);
    QCOMPARE(MatchesKeywords(DayText(book), Keywords(keywords)), hit);
  }

  void truncatedLeadByteAtTheEndIsSafe() {
    // The text ends in a lead byte without its trail byte. The keyword needs one byte more than is
    // left, so the comparison must not read past the end.
    QVERIFY(!ContainsKeyword(std::string("ab\x83", 3), "b\x83\x41"));
    QVERIFY(ContainsKeyword(std::string("ab\x83", 3), "b"));
  }

  void resultLines() {
    QCOMPARE(ResultLine("20010203.DAY"), std::string("2001/02/03"));
    // The CRLF after the last name ends that line and does not start an empty one, which would
    // otherwise be taken for a member.
    QCOMPARE(SplitLines("20010105.DAY\r\n20010203.DAY\r\n"),
             (std::vector<std::string>{"20010105.DAY", "20010203.DAY"}));
    QVERIFY(SplitLines("").empty());
  }

  void hitsListedInArchiveOrderWithSummary() {
    FakeArchive archive;
    archive.AddDay("20010105.DAY", "雪の日");
    archive.AddDay("20010203.DAY", "晴れ");
    archive.AddDay("20010304.DAY", "雪まつり");
    // Stands in for the message boxes while it is in scope, so it has to exist before the search
    // starts.
    ScriptedDialogs ui;
    Recorder rec;
    SearchOutcome out = SearchArchive(kArchive, Keywords({"雪"}), rec.Hooks(), archive.Source());
    QCOMPARE(out.end, SearchEnd::Finished);
    QCOMPARE(out.hits, 2);
    QCOMPARE(rec.resets, 1);
    QCOMPARE(rec.total, 3);
    QCOMPARE(rec.hits, (QStringList{"2001/01/05", "2001/03/04"}));
    // Progress is reported for each day, whether it is a hit or not.
    QCOMPARE(rec.progress, (std::vector<int>{1, 2, 3}));
    QCOMPARE(ui.events.size(), size_t(1));
    QCOMPARE(ui.events[0].kind, MessageKind::Information);
    QVERIFY(ui.events[0].beepBefore);
    QCOMPARE(ui.events[0].text, std::string("検索が終わりました。\r\n\r\n2件ヒットしました。"));
  }

  void emptyArchiveStillSummarises() {
    FakeArchive archive;
    ScriptedDialogs ui;
    Recorder rec;
    SearchOutcome out = SearchArchive(kArchive, Keywords({"雪"}), rec.Hooks(), archive.Source());
    QCOMPARE(out.end, SearchEnd::Finished);
    QCOMPARE(rec.resets, 1);
    // With no members the total is not reported at all, yet the list is still cleared and the
    // summary shown.
    QCOMPARE(rec.total, -1);  // the progress bar keeps its maximum
    QCOMPARE(ui.Messages(),
             (std::vector<std::string>{"検索が終わりました。\r\n\r\n0件ヒットしました。"}));
  }

  void emptyFirstKeywordSearchesNothing() {
    FakeArchive archive;
    archive.AddDay("20010105.DAY", "雪");
    ScriptedDialogs ui;
    Recorder rec;
    // The first box decides: 雪 in the second would match the day, but the search is refused before
    // the list is cleared or a member extracted.
    SearchOutcome out =
        SearchArchive(kArchive, Keywords({"", "雪"}), rec.Hooks(), archive.Source());
    QCOMPARE(out.end, SearchEnd::NoKeyword);
    QCOMPARE(rec.resets, 0);
    QVERIFY(archive.extracted.empty());
    QCOMPARE(ui.events.size(), size_t(1));
    QCOMPARE(ui.events[0].kind, MessageKind::Information);
    QVERIFY(ui.events[0].beepBefore);
    QCOMPARE(ui.events[0].text, std::string("キーワードが書き込まれていないと、検索できません。"));
  }

  void failedExtractionEndsTheSearch() {
    FakeArchive archive;
    archive.AddDay("20010101.DAY", "雪");
    archive.AddDay("20010102.DAY", "雪");
    archive.AddUnreadable("20010103.DAY");
    archive.AddDay("20010104.DAY", "雪");
    archive.AddDay("20010105.DAY", "雪");
    ScriptedDialogs ui;
    Recorder rec;
    SearchOutcome out = SearchArchive(kArchive, Keywords({"雪"}), rec.Hooks(), archive.Source());
    QCOMPARE(out.end, SearchEnd::Failed);
    QCOMPARE(rec.hits, (QStringList{"2001/01/01", "2001/01/02"}));
    QCOMPARE(rec.total, 5);
    // The third of five members fails. The total was reported before, the two earlier hits stay
    // listed, and neither progress for the third day nor a summary follows.
    QCOMPARE(rec.progress, (std::vector<int>{1, 2}));
    QCOMPARE(archive.extracted.size(), size_t(3));
    QCOMPARE(ui.events.size(), size_t(1));
    QCOMPARE(ui.events[0].kind, MessageKind::Error);
    QVERIFY(ui.events[0].beepBefore);
    QCOMPARE(ui.events[0].text, kArchive + "の検索に失敗しました。");
  }

  void damagedDayRaisesTheReadersError() {
    FakeArchive archive;
    archive.AddDay("20010101.DAY", "雪");
    // The length byte announces a name of eight letters but only six follow, so the stream ends in
    // the middle of it.
    archive.AddBroken("20010102.DAY", "TPF0\x08TDayBo");
    archive.AddDay("20010103.DAY", "雪");
    ScriptedDialogs ui;
    Recorder rec;
    // A damaged day is not turned into a Failed outcome: the reader's exception passes through
    // SearchArchive to the caller, without a message box and without touching the third day.
    QVERIFY_THROWS_EXCEPTION(
        DayFileError, SearchArchive(kArchive, Keywords({"雪"}), rec.Hooks(), archive.Source()));
    QCOMPARE(rec.hits, QStringList{"2001/01/01"});
    QCOMPARE(archive.extracted.size(), size_t(2));
    QVERIFY(ui.events.empty());
  }

  void stoppingEndsAtOnceWithoutMessages() {
    FakeArchive archive;
    // All four days match, so the number of hits tells how far the search got.
    for (int d = 1; d <= 4; ++d) archive.AddDay("2001010" + std::to_string(d) + ".DAY", "雪");
    ScriptedDialogs ui;
    Recorder rec;
    rec.stopAfter = 2;
    SearchOutcome out = SearchArchive(kArchive, Keywords({"雪"}), rec.Hooks(), archive.Source());
    QCOMPARE(out.end, SearchEnd::Stopped);
    // The second day's hit still counts, because it is recorded before the progress hook asks to
    // stop.
    QCOMPARE(out.hits, 2);
    QCOMPARE(archive.extracted.size(), size_t(2));
    QVERIFY(ui.events.empty());
    QCOMPARE(ui.beeps, 0);
  }
};

QTEST_GUILESS_MAIN(TestKeywordMatch)
#include "test_keyword_match.moc"
