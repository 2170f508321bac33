/*
 * Pins the day-file format from both sides: the exact bytes WriteDayFile produces, and what
 * ReadDayFile accepts or refuses. The rows in Variants and MalformedInputs are used twice, first
 * against ReadDayFile and then against DayFileFeed, which must agree with it. A feed is driven in
 * a fixed order: Restart with the size, Take for the pieces until it returns false or the input
 * ends, then DayFile, whose bytes go to ReadDayFile while the picture goes to the sink. Further
 * tests cover day names, the move of a legacy photo into the picture, and files on disk.
 */
#include <QtTest>

#include "day/DayFile.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "fuzz/DayFileCheck.h"
#include "support/TempDir.h"
#include "tests/day/DayFixtures.h"

using namespace vel;
using namespace vel::test;

namespace {

// Both conversions go by length, so the zero bytes that day files are full of survive.
std::string Std(const QByteArray& b) { return b.toStdString(); }
QByteArray AsBytes(const std::string& s) { return QByteArray::fromStdString(s); }

QByteArray Written(const TDayBook& book) { return AsBytes(WriteDayFile(book)); }

// Returns empty bytes when no block is held, so records without a picture compare equal whatever
// size they report.
QByteArray ImageBytes(const TDayBook& book) {
  if (!book.ImageData()) return {};
  return QByteArray(reinterpret_cast<const char*>(book.ImageData()), book.ImageSize());
}

void SetImage(TDayBook& book, const QByteArray& bytes, int kind) {
  book.SetImage(bytes.constData(), static_cast<std::int32_t>(bytes.size()), kind);
}

const QByteArray kHare("\x90\xB0\x82\xEA");  // 晴れ in CP932

// Inputs other writers of the stream format may produce, each with the bytes of the record
// it reads into.
template <class Row>
void Variants(Row&& row) {
  // The caller's row function takes a name and returns something that accepts two values with <<,
  // the input and the expected bytes. That lets the same rows fill a QTest table or a plain list.
  const QByteArray weather = Name("Weather") + ShortStr(kHare);
  const QByteArray diary = Name("Diary") + ShortStr("d");
  const QByteArray jpeg = Pattern(10);
  // An img value is a presence byte, a size, a kind and then the raw bytes. Here the size is 0x0A,
  // matching the 10 bytes of the pattern, and the kind is 2, as for a JPEG.
  const QByteArray img = Name("img") + "\x09\x02\x0A\x02\x02" + jpeg;
  // Entries may arrive in any order, but the writer puts them back into its own: Weather, Diary,
  // img.
  row("other order") << Head() + img + diary + weather + Tail()
                     << Head() + weather + diary + img + Tail();
  // Entry names match without regard to case and are written back in the usual spelling.
  row("capitals") << Head() + Name("WEATHER") + ShortStr(kHare) + Name("IMG") +
                         "\x09\x02\x0A\x02\x02" + jpeg + Tail()
                  << Head() + weather + img + Tail();
  // A repeated entry replaces the earlier value, so "x" is gone.
  row("later wins") << Head() + Name("Weather") + ShortStr("x") + diary + weather + Tail()
                    << Head() + weather + diary + Tail();
  // A four-byte length is accepted for a four-byte text, and the writer goes back to the one-byte
  // form.
  row("long form of a short string")
      << Head() + Name("Weather") + LongStr(kHare) + Tail() << Head() + weather + Tail();
  // The empty text replaces the earlier one, and since empty fields are not written, the result is
  // an empty day.
  row("empty string entry") << Head() + weather + Name("Weather") + ShortStr("") + Tail()
                            << Head() + Tail();
  // Size 10 comes as a 32-bit integer and kind 2 as a 16-bit one; both are written back in the
  // one-byte form.
  row("wide integer forms") << Head() + Name("img") + "\x09\x04" + Le32(10) + "\x03" + Le16(2) +
                                   jpeg + Tail()
                            << Head() + img + Tail();
  // The second img says there is no picture. It does not erase the one read before, unlike an
  // empty string entry.
  row("img without picture") << Head() + img + Name("img") + "\x08" + weather + Tail()
                             << Head() + weather + img + Tail();
  row("flags prefix") << "TPF0\xF0" + Head().mid(4) + weather + Tail() << Head() + weather + Tail();
  // The literal contains a zero byte, so its length of 8 is given; otherwise it would be cut
  // there.
  row("flags prefix with position")
      << QByteArray("TPF0\xF2\x03\x10\x00", 8) + Head().mid(4) + weather + Tail()
      << Head() + weather + Tail();
  // The class and object names are read past without being compared, and the writer puts its own
  // in their place.
  row("other class and object names")
      << "TPF0" + Name("TOther") + Name("Day1") + weather + Tail() << Head() + weather + Tail();
  // Reading stops at the second list end, so whatever follows is ignored.
  row("bytes after the end") << Head() + weather + Tail() + "junk" << Head() + weather + Tail();
}

// Malformed inputs, each with a word of the reason; each fills Weather first, so the record
// shows what was read before the failure.
template <class Row>
void MalformedInputs(Row&& row) {
  // Ends right after the first entry, without the list ends, so each row can add its fault and
  // decide whether Tail follows.
  const QByteArray w = Head() + Name("Weather") + ShortStr("W");
  row("empty file") << QByteArray() << "TPF0";
  row("wrong signature") << "TPF1" + w.mid(4) + Tail() << "TPF0";
  row("signature only") << QByteArray("TPF0") << "途中で終わって";
  row("unknown entry") << w + Name("Name") + ShortStr("x") + Tail() << "「Name」";
  // Bytes of an unknown name are shown as hex escapes, which keeps the message valid UTF-8
  // whatever the file contains.
  row("unknown entry with odd bytes")
      << w + Name("\x82\xA0\n") + ShortStr("x") + Tail() << "\\x82\\xA0\\x0A";
  row("integer for a string") << w + Name("Diary") + "\x02\x05" + Tail() << "「Diary」";
  // Nine bytes are promised and three follow. The literal is split because "\x09abc" would be read
  // as a single hex escape.
  row("string cut short") << w + Name("Diary") +
                                 "\x06\x09"
                                 "abc"
                          << "途中で終わって";
  // The length is 0x7FFFFFFF, or 2147483647, with three bytes left. It must be reported as a file
  // that ends midway.
  row("long string larger than the file") << w + Name("Diary") + "\x0C\xFF\xFF\xFF\x7F" + "abc"
                                          << "途中で終わって";
  // Four FF bytes are -1 as a signed length, which has its own reason and is not treated as a huge
  // size.
  row("negative long string") << w + Name("Diary") + "\x0C\xFF\xFF\xFF\xFF" + Tail() << "負";
  row("img size not an integer") << w + Name("img") + "\x09\x06\x01x" + Tail() << "「img」";
  // One-byte integers are signed, so FF is -1 here too.
  row("img negative size") << w + Name("img") + "\x09\x02\xFF\x02\x01" + Tail() << "負";
  // 0x64 promises 100 bytes and only 50 follow.
  row("img cut in its bytes") << w + Name("img") + "\x09\x02\x64\x02\x02" + Pattern(50)
                              << "途中で終わって";
  row("img huge size") << w + Name("img") + "\x09\x04\xFF\xFF\xFF\x7F\x02\x02" + Pattern(50)
                       << "途中で終わって";
  row("photo wrong tag") << w + Name("Photo.Data") + ShortStr("x") + Tail() << "「Photo.Data」";
  // The block has 8 bytes, 4 of them for the inner size, so 4 remain and an inner size of 5 does
  // not fit.
  row("photo size beyond block") << w + Name("Photo.Data") + "\x0A" + Le32(8) + Le32(5) + "abcd" +
                                        Tail()
                                 << "「Photo.Data」";
  // Two bytes cannot hold the four-byte inner size.
  row("photo block too small") << w + Name("Photo.Data") + "\x0A" + Le32(2) + "ab" + Tail()
                               << "「Photo.Data」";
  row("photo negative block") << w + Name("Photo.Data") + "\x0A" + Le32(-4) + Tail() << "負";
  // PhotoEntry makes both sizes agree with the content, so the failure has to come from the bitmap
  // check and not from the framing.
  row("photo not a bmp") << w + PhotoEntry("GIF89a" + Pattern(60)) + Tail() << "ビットマップ";
  // Bmp(4, 4) has 54 + 48 = 102 bytes. Cut to 60 it still has whole headers but lacks most of its
  // pixels.
  row("photo bmp cut short") << w + PhotoEntry(Bmp(4, 4).left(60)) + Tail() << "ビットマップ";
  row("no list ends") << w << "途中で終わって";
  // Two list ends are needed, one for the entries and one for the sub-objects.
  row("no sub-object end") << w + QByteArray(1, '\0') << "途中で終わって";
  // The zero ends the entries, so the name after it starts a sub-object, which a day file must not
  // have.
  row("sub-object present") << w + QByteArray(1, '\0') + "\x06TChild"
                            << "子オブジェクト";
}

// The first value of a fixture row: its input.
struct FirstValue {
  // Refers to storage owned by the caller, so it must be used up before that storage moves.
  QByteArray& input;
  int given = 0;
  template <class T>
  FirstValue& operator<<(const T& value) {
    // Only the first value is stored. Later ones are counted and dropped, but each must still
    // convert to QByteArray for this line to compile.
    if (given++ == 0) input = QByteArray(value);
    return *this;
  }
};

// A day written by the program: texts and a picture of pictureSize bytes.
QByteArray DayWithPicture(int pictureSize) {
  TDayBook book;
  book.Weather = Std(kHare);
  // Longer than 255 bytes, so it takes the long string form, and it spans several of the 1000-byte
  // pieces used below.
  book.Diary = std::string(3000, 'd');
  book.Schedule(11) = "18";
  SetImage(book, Pattern(pictureSize), kImageJpeg);
  return Written(book);
}

}  // namespace

class TestDayFile : public QObject {
  Q_OBJECT
 private slots:
  // Names of days: which texts name a real date, and the names written for it.
  void dayNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kind");  // file, stamp or short
    QTest::addColumn<QString>("date");  // yyyymmdd, empty when no date
    QTest::newRow("file") << "20000102.DAY"
                          << "file"
                          << "20000102";
    QTest::newRow("file lower case") << "20000102.day"
                                     << "file"
                                     << "20000102";
    // 2000 is divisible by 400 and therefore a leap year; 1900 in the next row is divisible by 100
    // only.
    QTest::newRow("leap day") << "20000229.DAY"
                              << "file"
                              << "20000229";
    QTest::newRow("no leap day") << "19000229.DAY"
                                 << "file"
                                 << "";
    QTest::newRow("month 13") << "20001301.DAY"
                              << "file"
                              << "";
    QTest::newRow("longer") << "20000102x.DAY"
                            << "file"
                            << "";
    QTest::newRow("other extension") << "20000102.BAK"
                                     << "file"
                                     << "";
    // Eight characters that a lenient number parser would accept; only digits may form the date.
    QTest::newRow("sign") << "+2000102.DAY"
                          << "file"
                          << "";
    QTest::newRow("stamp") << "20001231"
                           << "stamp"
                           << "20001231";
    QTest::newRow("short stamp") << "2000123"
                                 << "stamp"
                                 << "";
    QTest::newRow("short date") << "2000/01/02"
                                << "short"
                                << "20000102";
    // Short dates may have one-digit months and days and surrounding blanks, including a carriage
    // return left from a line end.
    QTest::newRow("one digit, blanks") << " 2000/1/2\r"
                                       << "short"
                                       << "20000102";
    QTest::newRow("three digits") << "2000/001/2"
                                  << "short"
                                  << "";
    QTest::newRow("no day") << "2000/01/"
                            << "short"
                            << "";
    // The year needs all four digits, since no century is assumed.
    QTest::newRow("two-digit year") << "00/01/02"
                                    << "short"
                                    << "";
  }
  void dayNames() {
    QFETCH(QString, text);
    QFETCH(QString, kind);
    QFETCH(QString, date);
    const std::string t = text.toStdString();
    // The kind column selects the parser, so each text is tried by one of the three only.
    const auto parsed = kind == "file"    ? DateOfDayFileName(t)
                        : kind == "stamp" ? DateOfStamp(t)
                                          : DateOfShortDate(std::string_view(t));
    QCOMPARE(parsed.has_value(), !date.isEmpty());
    if (!parsed) return;
    QCOMPARE(QString::fromStdString(DayStamp(*parsed)), date);
    QCOMPARE(QString::fromStdString(DayFileName(*parsed)), date + ".DAY");
    // The written short date must parse back to the same day. Its length is always 10, so 2000/1/2
    // comes out with padded zeros.
    QCOMPARE(DateOfShortDate(ShortDate(*parsed)), parsed);
    QCOMPARE(ShortDate(*parsed).size(), std::size_t(10));
  }

  // The writer's bytes are what every stored archive holds, so they are checked to the byte.
  void writesExactBytes_data() {
    // A comma-separated list of the words that writesExactBytes turns into field values.
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray weather = Name("Weather") + ShortStr(kHare);
    const QByteArray bmp1234 = Pattern(1234);
    // 4 signature bytes, 9 for the class name with its length, 1 for the empty object name and 2
    // list ends make 16. fromHex skips the blanks.
    QTest::newRow("empty record") << ""
                                  << QByteArray::fromHex("54504630 08 5444617942 6F6F6B 00 0000");
    QTest::newRow("weather only")
        << "weather"
        << QByteArray::fromHex(
               "54504630 08 5444617942 6F6F6B 00 07 57656174686572 06 04 90B082EA 00 00");
    // 1234 is 0x04D2, stored low byte first as D2 04 in the 16-bit form.
    QTest::newRow("weather and bmp")
        << "weather,bmp1234"
        << Head() + weather + Name("img") + "\x09\x03\xD2\x04\x02\x01" + bmp1234 + Tail();
    // 255 is the longest text whose length fits in one byte.
    QTest::newRow("255-byte string")
        << "memo255" << Head() + Name("ScheduleMemo") + "\x06\xFF" + QByteArray(255, 'm') + Tail();
    // One byte more switches to the four-byte length, 00 01 00 00. The literal contains zeros, so
    // its size is spelled out.
    QTest::newRow("256-byte string")
        << "memo256"
        << Head() + Name("ScheduleMemo") + QByteArray("\x0C\x00\x01\x00\x00", 5) +
               QByteArray(256, 'm') + Tail();
    QTest::newRow("100-byte jpeg")
        << "jpeg100" << Head() + Name("img") + "\x09\x02\x64\x02\x02" + Pattern(100) + Tail();
    // 200 would fit an unsigned byte, but as a signed one C8 means -56, so the 16-bit form is
    // needed.
    QTest::newRow("200-byte jpeg")
        << "jpeg200"
        << Head() + Name("img") + QByteArray("\x09\x03\xC8\x00\x02\x02", 6) + Pattern(200) + Tail();
    // 70000 is 0x11170, beyond 16 bits, and is stored as 70 11 01 00.
    QTest::newRow("70000-byte jpeg")
        << "jpeg70000"
        << Head() + Name("img") + QByteArray("\x09\x04\x70\x11\x01\x00\x02\x02", 8) +
               Pattern(70000) + Tail();
    // The fields are filled in a different order from the expected one, which shows that the
    // writer's order is fixed and does not follow assignment.
    QTest::newRow("entry order") << "diary,schedule11,schedule1,temperature,memo,weather"
                                 << Head() + Name("Schedule1") + ShortStr("8") +
                                        Name("Schedule11") + ShortStr("18") + Name("ScheduleMemo") +
                                        ShortStr("m") + weather + Name("Temperature") +
                                        ShortStr("20") + Name("Diary") + ShortStr("a\r\nb") +
                                        Tail();
  }
  void writesExactBytes() {
    QFETCH(QString, fill);
    QFETCH(QByteArray, expected);
    TDayBook book;
    for (const QString& what : fill.split(',', Qt::SkipEmptyParts)) {
      if (what == "weather") book.Weather = Std(kHare);
      if (what == "bmp1234") SetImage(book, Pattern(1234), kImageBmp);
      if (what == "memo255") book.ScheduleMemo.assign(255, 'm');
      if (what == "memo256") book.ScheduleMemo.assign(256, 'm');
      // The digits after "jpeg" are the size, so "jpeg200" gives 200 bytes.
      if (what.startsWith("jpeg")) SetImage(book, Pattern(what.mid(4).toInt()), kImageJpeg);
      if (what == "diary") book.Diary = "a\r\nb";
      if (what == "schedule1") book.Schedule(1) = "8";
      if (what == "schedule11") book.Schedule(11) = "18";
      if (what == "temperature") book.Temperature = "20";
      if (what == "memo") book.ScheduleMemo = "m";
    }
    QCOMPARE(Written(book), expected);
    if (fill.isEmpty()) QCOMPARE(static_cast<size_t>(expected.size()), kEmptyDayFileSize);

    // Everything the writer produces reads back into a record that writes the same bytes.
    TDayBook back;
    ReadDayFile(Std(expected), back);
    QCOMPARE(Written(back), expected);
    QCOMPARE(ImageBytes(back), ImageBytes(book));
    // A record read without a picture must report kind 0.
    QCOMPARE(back.ImageKind(), book.ImageData() ? book.ImageKind() : 0);
  }

  void roundTripsEveryField() {
    TDayBook book;
    // The counter gives each field a different value, so two fields swapped by the reader or
    // writer would be noticed.
    int n = 0;
    for (const auto& entry : kDayStringEntries)
      book.*entry.field = "v" + std::to_string(++n) + Std(kHare);
    // Too long for a 16-bit length, with a line end and non-ASCII bytes that must come through
    // unchanged.
    book.Diary = std::string(70000, 'd') + "\r\n\x82\xA0";
    const QByteArray jpeg = "\xFF\xD8\xFF\xE0" + Pattern(5000) + "\xFF\xD9";
    SetImage(book, jpeg, kImageJpeg);

    const std::string bytes = WriteDayFile(book);
    TDayBook back;
    ReadDayFile(bytes, back);
    for (const auto& entry : kDayStringEntries) QCOMPARE(back.*entry.field, book.*entry.field);
    QCOMPARE(ImageBytes(back), jpeg);  // no re-encoding on either side
    QCOMPARE(back.ImageKind(), kImageJpeg);
    QCOMPARE(WriteDayFile(back), bytes);
  }

  // Inputs other writers of the stream format may produce; each reads into the record whose
  // own bytes are given.
  void acceptsVariants_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("canonical");
    // The return type is spelled out because a lambda would otherwise return by value, and
    // QTestData cannot be copied.
    Variants([](const char* name) -> QTestData& { return QTest::newRow(name); });
  }
  void acceptsVariants() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, canonical);
    TDayBook book;
    ReadDayFile(Std(input), book);
    QCOMPARE(Written(book), canonical);
  }

  void rejectsMalformed_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("reason");
    MalformedInputs([](const char* name) -> QTestData& { return QTest::newRow(name); });
  }
  void rejectsMalformed() {
    QFETCH(QByteArray, input);
    QFETCH(QString, reason);
    TDayBook book;
    try {
      ReadDayFile(Std(input), book);
      QFAIL("read succeeded");
    } catch (const DayFileError& e) {
      const QString message = QString::fromUtf8(e.what());
      // Each refusal opens with the same sentence for the user; the row's word only has to appear
      // somewhere in the message.
      QVERIFY2(message.startsWith("日記ファイルが壊れています。"), e.what());
      QVERIFY2(message.contains(reason), e.what());
    }
    // Entries are stored as they are read, and a later failure does not undo them. The rows that
    // fail before Weather are left out by the condition.
    if (input.startsWith(Head() + Name("Weather"))) QCOMPARE(book.Weather, std::string("W"));
    // A picture or photo that fails partway must not be left in the record.
    QVERIFY(!book.ImageData());
    QVERIFY(book.GetPhoto().Empty());
  }

  // A day read as it arrives reads as the whole file does: the picture goes to the sink and
  // the rest, errors included, comes out the same, however the bytes are cut and when a pass
  // starts again.
  void feedReadsAsTheWholeFile_data() {
    QTest::addColumn<QByteArray>("input");
    std::vector<std::pair<std::string, QByteArray>> rows;
    const auto collect = [&](const char* name) {
      rows.push_back({name, {}});
      // The reference into the vector is valid only until the next push_back. That is enough,
      // because each row's values are streamed before the next row begins.
      return FirstValue{rows.back().second};
    };
    Variants(collect);
    MalformedInputs(collect);
    for (const auto& [name, input] : rows) QTest::newRow(name.c_str()) << input;
    QTest::newRow("written with a picture") << DayWithPicture(70000);
    QTest::newRow("legacy photo, then picture") << Head() + Name("Weather") + ShortStr(kHare) +
                                                       PhotoEntry(Bmp(3, 2)) + Name("img") +
                                                       "\x09\x02\x03\x02\x02" + "jpg" + Tail();
    // The reverse of the row above: the photo entry stays in the feed's bytes while the picture
    // before it goes to the sink.
    QTest::newRow("picture, then legacy photo")
        << Head() + Name("img") + "\x09\x02\x03\x02\x02" + "jpg" + PhotoEntry(Bmp(1, 1)) + Tail();
    // Entries behind the picture must still reach the day file, so the feed has to resume after
    // the picture's last byte.
    QTest::newRow("text after the picture") << Head() + Name("img") + "\x09\x02\x03\x02\x02" +
                                                   "jpg" + Name("Diary") + ShortStr("late") +
                                                   Tail();
    QTest::newRow("empty picture") << Head() + Name("img") + "\x09\x02\x00\x02\x02" + Tail();
  }
  void feedReadsAsTheWholeFile() {
    QFETCH(QByteArray, input);
    const std::string bytes = Std(input);
    // ReadOutcome reads the whole input in one go and gives the result that the feed must
    // reproduce.
    QVERIFY(vel::fuzz::CheckFeed(bytes, vel::fuzz::ReadOutcome(bytes)));
  }

  // Pictures one after another are taken in a loop: a piece full of empty ones reads as the
  // whole file does, without a call per picture piling up.
  void feedTakesManyPicturesInOnePiece() {
    QByteArray input = Head();
    // Each entry takes 9 bytes, so a single Take receives about 1.8 million bytes. The explicit
    // length 5 keeps the zero size byte in the literal.
    for (int i = 0; i < 200000; ++i) input += Name("img") + QByteArray("\x09\x02\x00\x02\x02", 5);
    input += Name("Weather") + ShortStr(kHare) + Tail();
    vel::fuzz::KeptPicture picture;
    DayFileFeed feed(&picture);
    feed.Restart(std::uint64_t(input.size()));
    QVERIFY(feed.Take(Std(input)));
    TDayBook book;
    ReadDayFile(feed.DayFile(), book);
    // Weather comes last, so it is found only if all the pictures before it were passed correctly.
    QCOMPARE(book.Weather, Std(kHare));
  }

  // A file of unknown size is read through, but its picture is never kept.
  void feedWithoutSinkStopsAtThePicture() {
    const QByteArray input = DayWithPicture(1 << 20);
    for (std::uint64_t size : {std::uint64_t(input.size()), DayFileFeed::kUnknownSize}) {
      DayFileFeed feed;
      std::size_t taken = 0;
      feed.Restart(size);
      for (qsizetype at = 0; at < input.size(); at += 1000) {
        // Counted before Take, so the piece at which the feed stops is included.
        taken += std::size_t(std::min<qsizetype>(1000, input.size() - at));
        if (!feed.Take(Std(input.mid(at, 1000)))) break;
      }
      // Head, schedule, weather and diary take 14 + 15 + 14 + 3011 = 3054 bytes, so the picture
      // begins in the fourth piece and a feed of known size stops at 4000.
      QVERIFY(size == DayFileFeed::kUnknownSize ? taken == std::size_t(input.size())
                                                : taken < 5000);
      // Room for the 3054 bytes of text and the list ends, but not for the picture of 1048576
      // bytes.
      QVERIFY(feed.DayFile().size() < 4000);
      TDayBook book;
      ReadDayFile(feed.DayFile(), book);
      QCOMPARE(book.Diary, std::string(3000, 'd'));
      QCOMPARE(book.Weather, Std(kHare));
      QCOMPARE(book.Schedule(11), std::string("18"));
      QVERIFY(!book.ImageData());
    }
  }

  // A member is read only as far as its day file goes: bytes after the day, however many,
  // are never taken in, and bytes that are no day file are refused at their first piece. A
  // day file that ends where its size says, or is malformed after its start, is taken to its
  // end (keeping nothing after the fault), so that its member is checked whole.
  void feedStopsWhereTheDayFileEnds_data() {
    QTest::addColumn<QByteArray>("day");
    QTest::addColumn<int>("trailing");  // zero bytes after it
    QTest::addColumn<QString>("outcome");
    QTest::newRow("day, then zeros") << DayWithPicture(5000) << (1 << 20) << "day";
    QTest::newRow("day alone") << DayWithPicture(5000) << 0 << "day";
    QTest::newRow("legacy photo, then zeros")
        << Head() + Name("Weather") + ShortStr(kHare) + PhotoEntry(Bmp(3, 2)) + Tail() << (1 << 20)
        << "day";
    // Nothing but zeros, so the signature already fails in the first piece.
    QTest::newRow("no day file") << QByteArray() << (1 << 20) << "no day file";
    // The value type 0B is not one a string entry accepts, so the fault comes after a valid head.
    QTest::newRow("broken in its first entry")
        << Head() + Name("Weather") + "\x0B" << (1 << 20) << "broken";
  }
  void feedStopsWhereTheDayFileEnds() {
    QFETCH(QByteArray, day);
    QFETCH(int, trailing);
    QFETCH(QString, outcome);
    const std::string input = Std(day) + std::string(std::size_t(trailing), '\0');
    for (const bool withSink : {true, false}) {
      vel::fuzz::KeptPicture picture;
      DayFileFeed feed(withSink ? &picture : nullptr);
      // The size covers the trailing zeros too, so the feed has to find the end of the day from
      // the entries themselves.
      feed.Restart(input.size());
      std::size_t taken = 0;
      for (std::size_t at = 0; at < input.size(); at += 4096) {
        const std::string_view piece = std::string_view(input).substr(at, 4096);
        // The last piece may reach past the end of the day, which is why the limits below allow
        // one piece of 4096 bytes more.
        taken += piece.size();
        if (!feed.Take(piece)) break;
      }
      // Without a sink, a day stops at its last picture.
      if (outcome == "broken" || (trailing == 0 && withSink))
        QCOMPARE(taken, input.size());
      else
        QVERIFY(taken <= std::size_t(day.size()) + 4096);
      // Malformed bytes are kept as far as the piece that showed it, for ReadDayFile to tell.
      QVERIFY(feed.DayFile().size() <= std::size_t(day.size()) + (outcome == "day" ? 0 : 4096));
      TDayBook book;
      try {
        ReadDayFile(feed.DayFile(), book);
        // Reached only if the read succeeded, which is right for the "day" rows alone.
        QCOMPARE(outcome, QString("day"));
        QCOMPARE(book.Weather, Std(kHare));
      } catch (const DayFileError& e) {
        QVERIFY2(outcome != "day", e.what());
        // The feed's bytes must fail with the same message as the whole input. The first 7
        // characters of ReadOutcome's text come before that message and are cut off.
        QCOMPARE(QString(e.what()), QString::fromStdString(vel::fuzz::ReadOutcome(input)).mid(7));
      }
    }
  }

  // Old day files carried the picture as a bitmap; showing the day moves it into "img".
  void legacyPhotoBecomesPicture() {
    const QByteArray bmp = Bmp(3, 2);
    const QByteArray weather = Name("Weather") + ShortStr(kHare);
    const QByteArray legacy = Head() + weather + PhotoEntry(bmp) + Tail();
    TDayBook book;
    ReadDayFile(Std(legacy), book);
    QVERIFY(!book.GetPhoto().Empty());
    QVERIFY(!book.ImageData());
    QCOMPARE(Written(book), legacy);  // not yet shown: written back as it came

    book.PackPhoto();
    // The photo is emptied once moved, so the next write has an img entry and no Photo.Data beside
    // it.
    QVERIFY(book.GetPhoto().Empty());
    QCOMPARE(book.ImageKind(), kImageBmp);
    QCOMPARE(ImageBytes(book), bmp);
    // Bmp(3, 2) has 54 + 24 = 78 bytes, which fits the signed one-byte size.
    QCOMPARE(Written(book), Head() + weather + Name("img") + "\x09\x02" + char(bmp.size()) +
                                "\x02\x01" + bmp + Tail());
  }

  void legacyPhotoReplacesOlderPicture() {
    const QByteArray bmp = Bmp(1, 1);
    TDayBook book;
    ReadDayFile(
        Std(Head() + Name("img") + "\x09\x02\x03\x02\x02" + "jpg" + PhotoEntry(bmp) + Tail()),
        book);
    // Reading keeps both; the photo takes the picture's place only when PackPhoto runs.
    QCOMPARE(book.ImageKind(), kImageJpeg);
    book.PackPhoto();
    QCOMPARE(ImageBytes(book), bmp);
    QCOMPARE(book.ImageKind(), kImageBmp);
  }

  void emptyLegacyPhotoEmptiesBitmap() {
    TDayBook book;
    // The second entry's block holds only an inner size of 0. It has to empty the bitmap set by
    // the first entry and not be refused as a bad BMP.
    ReadDayFile(
        Std(Head() + PhotoEntry(Bmp()) + Name("Photo.Data") + "\x0A" + Le32(4) + Le32(0) + Tail()),
        book);
    QVERIFY(book.GetPhoto().Empty());
    QCOMPARE(Written(book), Head() + Tail());
  }

  void savesAndLoadsFiles() {
    TempDir dir;
    const auto path = dir / "20000105.DAY";
    TDayBook book;
    book.Weather = Std(kHare);
    SetImage(book, Pattern(300), kImageJpeg);
    // The target exists beforehand, so saving has to replace a file and not just create one.
    WriteFile(path, "an older, longer day file that is replaced as a whole");
    SaveDayFile(path, book);
    QCOMPARE(AsBytes(ReadFile(path)), Written(book));
    QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
             std::ptrdiff_t(1));  // no leftovers

    TDayBook back;
    LoadDayFile(path, back);
    QCOMPARE(Written(back), Written(book));
  }

  void fileErrorsSayWhichFile() {
    TempDir dir;
    TDayBook book;
    // The parent directory does not exist either, so saving fails as well as loading.
    const auto missing = dir / "nowhere" / "20000105.DAY";
    // The unary plus turns each lambda into a plain function pointer, giving the list a single
    // element type.
    for (auto action : {+[](const std::filesystem::path&p, TDayBook&b) { LoadDayFile(p, b); },
                        +[](const std::filesystem::path&p, TDayBook&b) { SaveDayFile(p, b); }}) {
      try {
        action(missing, book);
        QFAIL("no error");
      } catch (const Error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QString::fromStdString(missing.string())),
                 e.what());
      }
    }
    // A failed save must not have created the directory.
    QVERIFY(!std::filesystem::exists(dir / "nowhere"));
  }
};

QTEST_GUILESS_MAIN(TestDayFile)
#include "test_dayfile.moc"
