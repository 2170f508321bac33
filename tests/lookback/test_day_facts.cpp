// What the looking-back views take from a day: the temperature reader and the weather classes
// over the texts people write, and the counts of one day.
#include <QtTest>

#include "day/DiaryClassUnit.h"
#include "lookback/DayFacts.h"
#include "platform/Cp932.h"

using namespace vel;

// QTest::addColumn and QFETCH pass the column values through Qt's meta-type system, hence these
// declarations. The macro specializes a template, so it has to stay outside any namespace.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(vel::WeatherClass)

class TestDayFacts : public QObject {
  Q_OBJECT
 private slots:
  void temperature_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("degrees");
    const std::optional<double> none;
    // The expected value is wrapped in std::optional because a row entry must have exactly the
    // type of its column; a bare 18.0 would be a double and be rejected at run time.
    QTest::newRow("plain") << "18" << std::optional(18.0);
    QTest::newRow("full width with unit") << "１８度" << std::optional(18.0);
    QTest::newRow("minus and point") << "-2.5℃" << std::optional(-2.5);
    QTest::newRow("full-width minus and point") << "－２．５度" << std::optional(-2.5);
    QTest::newRow("minus sign U+2212") << "−3" << std::optional(-3.0);
    QTest::newRow("range: the first") << "18/25" << std::optional(18.0);
    QTest::newRow("text before") << "最高 31度" << std::optional(31.0);
    // A minus counts as a sign only directly before the number: the space here makes it a dash and
    // the result 4, not -4.
    QTest::newRow("minus apart is a dash") << "- 4" << std::optional(4.0);
    QTest::newRow("hyphen in a word, then number") << "朝-夕 12" << std::optional(12.0);
    QTest::newRow("point without digit after") << "18.度" << std::optional(18.0);
    QTest::newRow("two points") << "1.2.3" << std::optional(1.2);
    QTest::newRow("leading zeros") << "007" << std::optional(7.0);
    QTest::newRow("words only") << "暑い" << none;
    QTest::newRow("kanji numerals are not read") << "十八度" << none;
    QTest::newRow("minus alone") << "-" << none;
    QTest::newRow("empty") << "" << none;
  }
  void temperature() {
    QFETCH(QString, text);
    QFETCH(std::optional<double>, degrees);
    const std::optional<double> read = TemperatureOf(text.toStdString());
    // QCOMPARE leaves the function when it fails, so past this line both optionals are set or both
    // are empty, and dereferencing them under the check of degrees is sound.
    QCOMPARE(read.has_value(), degrees.has_value());
    if (degrees) QCOMPARE(*read, *degrees);
  }

  void weatherClass_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<WeatherClass>("weather");
    QTest::newRow("晴れ") << "晴れ" << WeatherClass::Sunny;
    QTest::newRow("快晴") << "快晴" << WeatherClass::Sunny;
    QTest::newRow("曇り") << "曇り" << WeatherClass::Cloudy;
    QTest::newRow("くもり") << "くもり" << WeatherClass::Cloudy;
    QTest::newRow("the first counts") << "雨のち晴れ" << WeatherClass::Rain;
    QTest::newRow("くもり before 雨") << "くもり時々雨" << WeatherClass::Cloudy;
    QTest::newRow("雪") << "大雪" << WeatherClass::Snow;
    QTest::newRow("other words") << "みぞれ" << WeatherClass::Other;
    // A full-width and an ASCII space: text of blanks alone gives None like empty text, while
    // unknown words give Other.
    QTest::newRow("blank") << "　 " << WeatherClass::None;
    QTest::newRow("empty") << "" << WeatherClass::None;
  }
  void weatherClass() {
    QFETCH(QString, text);
    QFETCH(WeatherClass, weather);
    QCOMPARE(WeatherClassOf(text.toStdString()), weather);
  }

  // The texts come as CP932 bytes; bytes that do not decode spoil nothing else.
  void factsOfOneDay() {
    TDayBook book;
    book.Weather = *cp932::FromUtf8("晴のち雨");
    // The added 0x82 is a CP932 lead byte without its trail, yet the number before it must still
    // be read as -3.
    book.Temperature = *cp932::FromUtf8("－３度") + "\x82";
    book.Diary = *cp932::FromUtf8("一行目\r\n二行目");
    book.Schedule(1) = *cp932::FromUtf8("会議");
    book.Schedule(2) = *cp932::FromUtf8("　");  // a full-width blank is not an entry
    book.Schedule(11) = std::string("x");
    const DayFacts facts = FactsOf(
        DayDate{std::chrono::year(2024), std::chrono::month(2), std::chrono::day(29)}, book, true);
    QCOMPARE(facts.weatherClass, WeatherClass::Sunny);
    QCOMPARE(*facts.degrees, -3.0);
    // Three characters on each of the two lines; the CR LF between them is not counted, nor are
    // bytes.
    QCOMPARE(facts.textLength, 6);
    // Rows 1 and 11 count, the blank row 2 does not.
    QCOMPARE(facts.filledHours, 2);
    QCOMPARE(QString::fromStdString(facts.firstLine), QString("一行目"));
    QCOMPARE(QString(WeekdayName(facts.date)), QString("木"));
    QVERIFY(facts.picture);
  }
};

QTEST_GUILESS_MAIN(TestDayFacts)
#include "test_day_facts.moc"
