/*
 * Tests the in-memory day record and the bitmap it can carry. Fixture bytes go in through SetImage
 * or LoadFromBmpFile and come back through ImageBytes or BmpFile for an exact comparison. Where a
 * record should hold nothing, the length of WriteDayFile's output is compared with that of an
 * empty file, which also shows up leftovers that no accessor was asked about. Each test builds its
 * own records, so the tests do not depend on their order.
 */
#include <QtTest>

#include "day/Bitmap.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "tests/day/DayFixtures.h"

using namespace vel;
using namespace vel::test;

namespace {

// The pointer is tested first because the size can be nonzero while no block is held, as with -5
// below. The result is a deep copy and outlives later changes to the record.
QByteArray ImageBytes(const TDayBook& book) {
  if (!book.ImageData()) return {};
  return QByteArray(reinterpret_cast<const char*>(book.ImageData()), book.ImageSize());
}

void SetImage(TDayBook& book, const QByteArray& bytes, int kind) {
  book.SetImage(bytes.constData(), static_cast<std::int32_t>(bytes.size()), kind);
}

// Gives each string field its own entry name, so a field that Clear misses is reported by that
// name.
void Fill(TDayBook& book) {
  for (const auto& entry : kDayStringEntries) book.*entry.field = entry.name;
}

// Replaces four bytes of a BMP header.
QByteArray With32(QByteArray bmp, int at, std::int32_t value) {
  // The offset counts from the start of the file, and the length stays the same because four bytes
  // replace four.
  return bmp.replace(at, 4, Le32(value));
}
QByteArray With16(QByteArray bmp, int at, int value) { return bmp.replace(at, 2, Le16(value)); }

}  // namespace

class TestDayBook : public QObject {
  Q_OBJECT
 private slots:
  void scheduleRowsAreTheHourFields() {
    TDayBook book;
    // Writes through the returned reference, so row 1 puts "8:00" into Schedule1 and row 11 puts
    // "18:00" into Schedule11.
    for (int row = 1; row <= TDayBook::kScheduleRows; ++row)
      book.Schedule(row) = std::to_string(row + 7) + ":00";
    QCOMPARE(book.Schedule1, std::string("8:00"));
    QCOMPARE(book.Schedule11, std::string("18:00"));
    QCOMPARE(book.Schedule(6), book.Schedule6);
    // Rows count from 1, so both neighbours of the valid range 1 to 11 must throw.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, book.Schedule(0));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, book.Schedule(12));
  }

  void clearEmptiesEverything() {
    TDayBook book;
    Fill(book);
    SetImage(book, Pattern(64), kImageJpeg);
    QVERIFY(book.GetPhoto().LoadFromBmpFile(Bmp().toStdString()));
    book.Clear();
    for (const auto& entry : kDayStringEntries) QVERIFY2((book.*entry.field).empty(), entry.name);
    QVERIFY(!book.ImageData());
    QCOMPARE(book.ImageSize(), 0);
    QCOMPARE(book.ImageKind(), kImageNone);
    QVERIFY(book.GetPhoto().Empty());
    QCOMPARE(WriteDayFile(book).size(), kEmptyDayFileSize);
  }

  void setImageOfNoBytesHoldsNoPicture_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
  }
  void setImageOfNoBytesHoldsNoPicture() {
    QFETCH(int, size);
    TDayBook book;
    // A picture is held first, so the call below has to drop it and not merely skip the copy.
    SetImage(book, Pattern(10), kImageBmp);
    book.SetImage("ignored", size, kImageJpeg);
    QVERIFY(!book.ImageData());
    QCOMPARE(book.ImageSize(), size);
    QCOMPARE(book.ImageKind(), kImageJpeg);                  // the kind passed in stays
    QCOMPARE(WriteDayFile(book).size(), kEmptyDayFileSize);  // and no "img" is written
  }

  void setImageCopiesEvenFromItsOwnBlock() {
    TDayBook book;
    const QByteArray bytes = Pattern(100);
    SetImage(book, bytes, kImageBmp);
    // The source lies inside the block being replaced, so the new bytes must be copied before the
    // old block is released. Bytes 10 to 59 are expected.
    book.SetImage(book.ImageData() + 10, 50, kImageJpeg);
    QCOMPARE(ImageBytes(book), bytes.mid(10, 50));
    QCOMPARE(book.ImageKind(), kImageJpeg);
  }

  void packPhotoWithoutPhotoKeepsPicture() {
    TDayBook book;
    const QByteArray jpeg = Pattern(300);
    SetImage(book, jpeg, kImageJpeg);
    // With an empty photo there is nothing to move, and overwriting the picture here would lose
    // it.
    book.PackPhoto();
    QCOMPARE(ImageBytes(book), jpeg);
    QCOMPARE(book.ImageKind(), kImageJpeg);
  }

  void setPhotoCopiesBitmapAsBmpPicture() {
    TDayBook book;
    book.SetPhoto(TBitmap());  // an empty bitmap changes nothing
    QVERIFY(!book.ImageData());
    TBitmap bitmap;
    QVERIFY(bitmap.LoadFromBmpFile(Bmp(5, 5).toStdString()));
    book.SetPhoto(bitmap);
    QCOMPARE(ImageBytes(book), Bmp(5, 5));
    QCOMPARE(book.ImageKind(), kImageBmp);
    QVERIFY(book.GetPhoto().Empty());  // FPhoto is not the bitmap given
    QVERIFY(!bitmap.Empty());
  }

  // Field offsets: 10 pixel offset, 14 header size, 18 width, 22 height, 26 planes, 28 bits,
  // 30 compression, 34 image size.
  void bitmapChecksBmpFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // Three 24-bit pixels take 9 bytes, padded to 12 per row, so the file has 54 + 36 = 90 bytes.
    const QByteArray good = Bmp(3, 3);
    QTest::newRow("24-bit") << good << true;
    QTest::newRow("top-down") << Bmp(3, -3) << true;
    QTest::newRow("trailing bytes") << good + "xyz" << true;
    // The core header has 12 bytes and 16-bit sides. With the 14-byte file header the pixels start
    // at 26, and one pixel padded to 4 bytes ends the file at 30.
    QTest::newRow("os/2 core header")
        << "BM" + Le32(26 + 4) + Le32(0) + Le32(26) + Le32(12) + Le16(1) + Le16(1) + Le16(1) +
               Le16(24) + QByteArray("\1\2\3\0", 4)
        << true;
    QTest::newRow("rle8") << With32(With16(good, 28, 8), 30, 1) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("signature") << "BN" + good.mid(2) << false;
    QTest::newRow("file header only") << good.left(14) << false;
    QTest::newRow("info header cut") << good.left(30) << false;
    QTest::newRow("unknown header size") << With32(good, 14, 41) << false;
    QTest::newRow("zero width") << With32(good, 18, 0) << false;
    QTest::newRow("negative width") << With32(good, 18, -3) << false;
    QTest::newRow("zero height") << With32(good, 22, 0) << false;
    // 100000 rows of 300000 bytes is 30 billion, more than 32-bit arithmetic can hold.
    QTest::newRow("huge sides") << With32(With32(good, 18, 100000), 22, 100000) << false;
    QTest::newRow("two planes") << With16(good, 26, 2) << false;
    QTest::newRow("odd bit count") << With16(good, 28, 7) << false;
    QTest::newRow("pixel data cut") << good.left(good.size() - 1) << false;
    // Three rows of 90000 bytes are claimed, but only 36 bytes follow the headers.
    QTest::newRow("wide picture, few bytes") << With32(good, 18, 30000) << false;
    QTest::newRow("pixel offset beyond file") << With32(good, 10, 100000) << false;
    QTest::newRow("pixel offset inside header") << With32(good, 10, 20) << false;
    QTest::newRow("unknown compression") << With32(good, 30, 9) << false;
    // Either property alone is accepted above; only the combination is refused.
    QTest::newRow("top-down rle") << With32(With16(Bmp(3, -3), 28, 8), 30, 1) << false;
  }
  void bitmapChecksBmpFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    TBitmap bitmap;
    QCOMPARE(bitmap.LoadFromBmpFile(bytes.toStdString()), accepted);
    QCOMPARE(bitmap.Empty(), !accepted);
    QCOMPARE(TBitmap::BmpProblem(bytes.toStdString()).empty(), accepted);
    // The file is kept byte for byte, including the "xyz" after the pixels.
    if (accepted) QCOMPARE(QByteArray::fromStdString(bitmap.BmpFile()), bytes);
  }

  void refusedBitmapKeepsWhatItHeld() {
    TBitmap bitmap;
    QVERIFY(bitmap.LoadFromBmpFile(Bmp(2, 2).toStdString()));
    // The signature matches, but ten bytes cannot hold even the 14-byte file header.
    QVERIFY(!bitmap.LoadFromBmpFile("BMnonsense"));
    QCOMPARE(QByteArray::fromStdString(bitmap.BmpFile()), Bmp(2, 2));
    bitmap.Clear();
    QVERIFY(bitmap.Empty());
  }
};

QTEST_GUILESS_MAIN(TestDayBook)
#include "test_daybook.moc"
