/*
 * Runs the command line program as a child process and checks its `day dump` and `day write`
 * commands, which turn a binary day file into JSON and back. Tests build a TDayBook in memory,
 * save it with the library's own writer, then compare the program's output, exit code and files
 * with what went in. A slot whose name ends in `_data` fills the table that its namesake reads row
 * by row. Every test works in its own temporary folder, so no test depends on files another one
 * left.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "support/CliRun.h"
#include "support/TempDir.h"
#include "tests/day/DayFixtures.h"

using namespace vel;
using namespace vel::test;

namespace {

using Run = CliResult;

Run Cli(const QStringList& args, const QByteArray& input = {}) {
  return RunCli(VEL_CLI, args, input);
}

// The size is passed explicitly, so zero bytes inside a picture are kept.
void SetImage(TDayBook& book, const QByteArray& bytes, int kind) {
  book.SetImage(bytes.constData(), static_cast<std::int32_t>(bytes.size()), kind);
}

}  // namespace

class TestCliDay : public QObject {
  Q_OBJECT
 private slots:
  // Day files as the writer makes them; dump then write must give them back byte for byte.
  void dumpThenWriteGivesSameBytes_data() {
    QTest::addColumn<QByteArray>("day");
    // Each row starts from a fresh book, so fields set for one row cannot leak into the next.
    auto file = [](auto fill) {
      TDayBook book;
      fill(book);
      return QByteArray::fromStdString(WriteDayFile(book));
    };
    QTest::newRow("empty") << file([](TDayBook&) {});
    QTest::newRow("weather") << file([](TDayBook& b) { b.Weather = "\x90\xB0\x82\xEA"; });
    QTest::newRow("every field") << file([](TDayBook& b) {
      // Each field holds its own entry name, so two swapped fields would change the bytes. The
      // quotes, backslash and tab must be escaped in JSON and come back unescaped.
      for (const auto& e : kDayStringEntries) b.*e.field = std::string(e.name) + " \"q\" \\ \t";
      // 308 bytes in all, more than a one-byte length can count, with CR LF pairs that must not be
      // normalised.
      b.Diary = std::string(300, 'x') + "\r\n\x93\xFA\x8B\x4C\r\n";
      SetImage(b, Pattern(70000), kImageJpeg);
    });
    // Bytes that are not CP932, and duplicate codes that decode to the same character as
    // their twins (NEC-selected IBM extension ED40 and IBM extension FA5C).
    QTest::newRow("undecodable and twin codes") << file([](TDayBook& b) {
      // A lead byte with no second byte after it.
      b.Weather = "\x82";
      b.Temperature = "\xED\x40";
      // The explicit length 3 keeps the zero byte; a plain literal would end after "a".
      b.Diary = std::string("a\0b", 3);
    });
    // The kind is carried as a plain number: 7 must survive even though the bytes are a BMP.
    QTest::newRow("bmp picture, odd kind") << file([](TDayBook& b) { SetImage(b, Bmp(4, 4), 7); });
    // Both picture entries are filled, so neither may replace the other on the way back.
    QTest::newRow("legacy photo") << file([](TDayBook& b) {
      b.GetPhoto().LoadFromBmpFile(Bmp(3, 3).toStdString());
      SetImage(b, Pattern(5), kImageJpeg);
    });
  }
  void dumpThenWriteGivesSameBytes() {
    QFETCH(QByteArray, day);
    TempDir dir;
    WriteFile(dir / "in.DAY", day.toStdString());
    // `write` has to accept both forms of dump. On the second pass out.DAY already exists, so it
    // must also succeed over an existing file.
    for (const QStringList& dump : {QStringList{"day", "dump", P(dir / "in.DAY")},
                                    QStringList{"day", "dump", "--hex", P(dir / "in.DAY")}}) {
      const Run dumped = Cli(dump);
      QCOMPARE(dumped.exitCode, 0);
      QVERIFY(QJsonDocument::fromJson(dumped.out).isObject());
      WriteFile(dir / "day.json", dumped.out.toStdString());
      const Run written = Cli({"day", "write", P(dir / "day.json"), P(dir / "out.DAY")});
      QVERIFY2(written.exitCode == 0, written.err.constData());
      QCOMPARE(QByteArray::fromStdString(ReadFile(dir / "out.DAY")), day);
    }
  }

  void dumpShowsTextHexAndPictures() {
    TempDir dir;
    TDayBook book;
    book.Weather = "\x90\xB0\x82\xEA";
    book.Diary = "a\r\nb";
    book.Temperature = "\xED\x40";  // decodes, but would come back as FA5C
    SetImage(book, "\xFF\xD8\xFF\xD9", kImageJpeg);
    book.GetPhoto().LoadFromBmpFile(Bmp(1, 1).toStdString());
    SaveDayFile(dir / "d.DAY", book);

    QJsonObject json = QJsonDocument::fromJson(Cli({"day", "dump", P(dir / "d.DAY")}).out).object();
    QCOMPARE(json.value("Weather").toString(), QString("晴れ"));
    QCOMPARE(json.value("Diary").toString(), QString("a\r\nb"));
    // Dump falls back to a hex object when the text would not encode to the same bytes again.
    QCOMPARE(json.value("Temperature").toObject().value("hex").toString(), QString("ed40"));
    const QJsonObject img = json.value("img").toObject();
    QCOMPARE(img.value("kind").toInt(), 2);
    QCOMPARE(img.value("size").toInt(), 4);
    QCOMPARE(QByteArray::fromBase64(img.value("base64").toString().toLatin1()),
             QByteArray("\xFF\xD8\xFF\xD9"));
    QCOMPARE(QByteArray::fromBase64(
                 json.value("Photo.Data").toObject().value("base64").toString().toLatin1()),
             Bmp(1, 1));
    // Weather, Diary, Temperature, img and Photo.Data: entries left empty are not printed at all.
    QCOMPARE(json.size(), 5);

    // With --hex even a string that would survive as text is given as bytes.
    json = QJsonDocument::fromJson(Cli({"day", "dump", "--hex", P(dir / "d.DAY")}).out).object();
    QCOMPARE(json.value("Weather").toObject().value("hex").toString(), QString("90b082ea"));
  }

  // The picture is encoded in pieces: every tail of a group, at and across a piece's end.
  void pictureBase64AtEverySize() {
    TempDir dir;
    // 49152 is divisible by 3, so its base64 needs no padding; 49153 leaves one byte over and
    // 49154 two. 98305 is 2 * 49152 + 1, one byte past a second piece.
    for (const int size : {1, 2, 3, 4, 49151, 49152, 49153, 49154, 98305}) {
      QByteArray image(size, '\0');
      // Neighbours differ by 7 (size 4 gives 4, 11, 18, 25), so a byte lost or swapped at a seam
      // changes the text.
      for (int i = 0; i < size; ++i) image[i] = static_cast<char>(i * 7 + size);
      TDayBook book;
      SetImage(book, image, kImageJpeg);
      SaveDayFile(dir / "d.DAY", book);
      const QJsonObject img = QJsonDocument::fromJson(Cli({"day", "dump", P(dir / "d.DAY")}).out)
                                  .object()
                                  .value("img")
                                  .toObject();
      QCOMPARE(img.value("base64").toString().toLatin1(), image.toBase64());
    }
  }

  // "-" is standard input for both: JSON for write, the day file's bytes for dump.
  void standardInput() {
    TempDir dir;
    const Run run = Cli({"day", "write", "-", P(dir / "d.DAY")}, R"({"Weather": "晴れ"})");
    QCOMPARE(run.exitCode, 0);
    // Written out instead of made by WriteDayFile, so a mistake shared by reader and writer would
    // still show. Spaces are skipped by fromHex. Names and text carry their length first: 08
    // before TDayBook, 07 before Weather, 04 before the four CP932 bytes.
    const QByteArray day = QByteArray::fromHex(
        "54504630 08 5444617942 6F6F6B 00 07 57656174686572 06 04 90B082EA 00 00");
    QCOMPARE(QByteArray::fromStdString(ReadFile(dir / "d.DAY")), day);
    const Run dump = Cli({"day", "dump", "-"}, day);
    QCOMPARE(dump.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(dump.out).object().value("Weather").toString(),
             QStringLiteral("晴れ"));
    // The last byte announces a name of eight bytes, but the input ends there.
    const Run broken = Cli({"day", "dump", "-"}, QByteArray("TPF0\x08"));
    QCOMPARE(broken.exitCode, 1);
  }

  void errorsExitWithReason_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("json");  // written to in.json first when not empty
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    // Bare names; the test below moves them into its temporary folder. Exit code 2 stands for a
    // command line that does not fit, 1 for files or contents that cannot be used.
    const QStringList write = {"day", "write", "in.json", "out.DAY"};
    QTest::newRow("no command") << QStringList() << QByteArray() << 2 << "使い方";
    QTest::newRow("unknown command") << QStringList{"frob"} << QByteArray() << 2 << "frob";
    QTest::newRow("day alone") << QStringList{"day"} << QByteArray() << 2 << "使い方";
    QTest::newRow("unknown day command")
        << QStringList{"day", "frob"} << QByteArray() << 2 << "frob";
    QTest::newRow("dump without file")
        << QStringList{"day", "dump"} << QByteArray() << 2 << "使い方";
    QTest::newRow("dump unknown option")
        << QStringList{"day", "dump", "--x", "a"} << QByteArray() << 2 << "--x";
    QTest::newRow("write one argument")
        << QStringList{"day", "write", "in.json"} << QByteArray() << 2 << "使い方";
    QTest::newRow("dump missing file")
        << QStringList{"day", "dump", "none.DAY"} << QByteArray() << 1 << "none.DAY";
    // The broken day file goes under the name in.json, the one input file the table can supply.
    QTest::newRow("dump broken file")
        << QStringList{"day", "dump", "in.json"} << QByteArray("TPF0\x08") << 1
        << "日記ファイルが壊れています。";
    // Empty json means in.json is never created.
    QTest::newRow("write missing json") << write << QByteArray() << 1 << "in.json";
    QTest::newRow("not json") << write << QByteArray("{\"Weather\": ") << 1 << "JSON";
    QTest::newRow("json array") << write << QByteArray("[]") << 1 << "JSON";
    QTest::newRow("unknown entry") << write << QByteArray(R"({"Name": "x"})") << 1 << "「Name」";
    // 日記 has CP932 codes but the emoji has none, and one such character refuses the whole write.
    QTest::newRow("not cp932") << write << QByteArray(R"({"Diary": "日記😀"})") << 1 << "「Diary」";
    QTest::newRow("string as number")
        << write << QByteArray(R"({"Weather": 3})") << 1 << "「Weather」";
    QTest::newRow("odd hex") << write << QByteArray(R"({"Weather": {"hex": "abc"}})") << 1
                             << "「Weather」";
    QTest::newRow("non-hex digits")
        << write << QByteArray(R"({"Weather": {"hex": "zz"}})") << 1 << "「Weather」";
    QTest::newRow("bad base64") << write << QByteArray(R"({"img": {"kind": 2, "base64": "@@"}})")
                                << 1 << "「img」";
    QTest::newRow("fractional kind")
        << write << QByteArray(R"({"img": {"kind": 1.5, "base64": "AA=="}})") << 1 << "「img」";
    // Four characters long, so a check of the length alone would let it through.
    QTest::newRow("padding inside base64")
        << write << QByteArray(R"({"img": {"kind": 2, "base64": "AA=A"}})") << 1 << "「img」";
    // 4294967298 is 2^32 + 2; cut to 32 bits it would pass as kind 2, a JPEG.
    QTest::newRow("kind beyond 32 bits")
        << write << QByteArray(R"({"img": {"kind": 4294967298, "base64": "AA=="}})") << 1
        << "「img」";
    // The raw string leaves the escape for the JSON parser to meet, so the reason names JSON and
    // not the entry.
    QTest::newRow("lone surrogate escape")
        << write << QByteArray(R"({"Diary": "\ud800"})") << 1 << "JSON";
    // "AA==" decodes to one byte, not nine.
    QTest::newRow("size mismatch")
        << write << QByteArray(R"({"img": {"kind": 2, "size": 9, "base64": "AA=="}})") << 1
        << "「img」";
    // Valid base64 for three zero bytes, so the refusal has to come from the BMP check.
    QTest::newRow("photo not bmp")
        << write << QByteArray(R"({"Photo.Data": {"base64": "AAAA"}})") << 1 << "「Photo.Data」";
  }
  void errorsExitWithReason() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, json);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    TempDir dir;
    if (!json.isEmpty()) WriteFile(dir / "in.json", json.toStdString());
    // Only arguments with these endings become paths, so commands and options pass unchanged. The
    // file name still ends the path, which lets a reason such as "none.DAY" match.
    for (QString& arg : args) {
      if (arg.endsWith(".json") || arg.endsWith(".DAY")) arg = P(dir / arg.toStdString());
    }
    const Run run = Cli(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
    // A failure prints nothing on standard output and leaves no output file, even when the fault
    // lies deep in the JSON.
    QVERIFY(run.out.isEmpty());
    QVERIFY(!std::filesystem::exists(dir / "out.DAY"));
  }
};

QTEST_GUILESS_MAIN(TestCliDay)
#include "test_cli_day.moc"
