#include <fcntl.h>
#include <unistd.h>

#include <QtTest>
#include <fstream>
#include <iterator>

#include "platform/AsciiText.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;

class TestPlatform : public QObject {
  Q_OBJECT
 private slots:
  void cp932RoundTrip_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("cp932");
    QTest::newRow("ascii") << QByteArray("abc 123") << QByteArray("abc 123");
    QTest::newRow("kana") << QByteArray("晴れ") << QByteArray("\x90\xB0\x82\xEA");
    QTest::newRow("nec circled one") << QByteArray("①") << QByteArray("\x87\x40");
    QTest::newRow("ibm extension") << QByteArray("纊") << QByteArray("\xFA\x5C");
    QTest::newRow("wave dash form") << QByteArray("～") << QByteArray("\x81\x60");
    QTest::newRow("half-width kana") << QByteArray("ｱ") << QByteArray("\xB1");
  }
  void cp932RoundTrip() {
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, cp932);
    auto bytes = cp932::FromUtf8(utf8.toStdString());
    QVERIFY(bytes);
    QCOMPARE(QByteArray::fromStdString(*bytes), cp932);
    auto back = cp932::ToUtf8(cp932.toStdString());
    QVERIFY(back);
    QCOMPARE(QByteArray::fromStdString(*back), utf8);
    QCOMPARE(cp932::ByteLength(utf8.toStdString()), static_cast<size_t>(cp932.size()));
  }

  void cp932RefusesWhatItCannotHold() {
    QVERIFY(!cp932::CanHold("日記😀"));
    QVERIFY(!cp932::CanHold("Ελληνικά"));
    QVERIFY(cp932::CanHold("日記"));
    QVERIFY(!cp932::ToUtf8(std::string("\x82", 1)));  // lead byte without its trail
    QCOMPARE(cp932::ByteLength("a😀"), size_t(2));
  }

  void asciiFoldingLeavesOtherBytes() {
    QCOMPARE(ascii::Folded("20000102.DAY Ab_z"), std::string("20000102.day ab_z"));
    QVERIFY(ascii::SameFolded("x.DAY", "X.day"));
    QVERIFY(!ascii::SameFolded("\x82\x60", "\x82\x81"));  // CP932 Ａ and ａ stay distinct
    QVERIFY(!ascii::SameFolded("a", "ab"));
    // Order ignores case and puts high bytes after ASCII.
    QVERIFY(ascii::LessFolded("abc", "ABD") && !ascii::LessFolded("ABC", "abc"));
    QVERIFY(ascii::LessFolded("z", "\xE9"));
  }

  void utf8CharacterLength_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("lengths");  // of the characters, front to back
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("ab") << QList<int>{1, 1} << true;
    QTest::newRow("two three four") << QByteArray("é日😀") << QList<int>{2, 3, 4} << true;
    QTest::newRow("stray continuation") << QByteArray(
                                               "\x80"
                                               "a")
                                        << QList<int>{1, 1} << false;
    QTest::newRow("cut short") << QByteArray("a\xE6\x97") << QList<int>{1, 2} << false;
    QTest::newRow("bad continuation") << QByteArray(
                                             "\xC3"
                                             "a")
                                      << QList<int>{2} << false;
  }
  void utf8CharacterLength() {
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, lengths);
    QFETCH(bool, valid);
    const std::string bytes = text.toStdString();
    QList<int> seen;
    for (std::size_t i = 0; i < bytes.size(); i += utf8::CharLength(bytes, i))
      seen << int(utf8::CharLength(bytes, i));
    QCOMPARE(seen, lengths);
    QCOMPARE(utf8::IsValid(bytes), valid);
  }

  void lineEnds() {
    QCOMPARE(QByteArray::fromStdString(text::LfToCrLf("a\nb\r\nc")), QByteArray("a\r\nb\r\nc"));
    QCOMPARE(QByteArray::fromStdString(text::CrLfToLf("a\r\nb\rc")), QByteArray("a\nb\rc"));
  }

  void registryKeysAndValuesPersist() {
    test::TempDir dir;
    const auto store = dir / "VEL" / "registry";
    {
      Registry reg(store);
      QVERIFY(!reg.OpenKey("\\VEL_FILE", false));
      QVERIFY(reg.OpenKey("\\VEL_FILE\\shell\\open\\command", true));
      reg.WriteString("", "/opt/VEL/VEL %1");
      QVERIFY(reg.OpenKey("\\VEL_FILE", true));
      reg.WriteString("InstDir", "C:\\x \"quoted\"\nline");
    }
    Registry reg(store);
    QVERIFY(reg.OpenKey("\\vel_file", false));
    QCOMPARE(QString::fromStdString(reg.ReadString("instdir")), QString("C:\\x \"quoted\"\nline"));
    QVERIFY(reg.KeyExists("\\VEL_FILE\\shell"));
    QVERIFY(reg.DeleteKey("\\VEL_FILE"));
    QVERIFY(!reg.KeyExists("\\VEL_FILE\\shell\\open\\command"));
    QVERIFY(!reg.DeleteKey("\\VEL_FILE"));
    QVERIFY(!Registry(store).KeyExists("\\VEL_FILE"));
  }

  void registryKeyThatCannotBeStored() {
    test::TempDir dir;
    test::WriteFile(dir / "VEL", "a file where the folder should be");
    Registry reg(dir / "VEL" / "registry");
    QVERIFY(!reg.OpenKey("\\.VEL", true));
    QVERIFY(!reg.KeyExists("\\.VEL"));
    QVERIFY_THROWS_EXCEPTION(RegistryError, reg.WriteString("", "x"));
  }

  // Day files of an encrypted diary lie in the clear in the working folder: only its user
  // may enter it, also when an older run made it wider.
  void privateFolders() {
    test::TempDir dir;
    const auto mode = [](const std::filesystem::path& p) {
      return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
    };
    const auto fresh = dir / "a" / "work";
    QVERIFY(paths::MakePrivateFolder(fresh));
    QCOMPARE(mode(fresh), std::filesystem::perms::owner_all);
    std::filesystem::permissions(fresh, std::filesystem::perms(0755));
    QVERIFY(paths::MakePrivateFolder(fresh));
    QCOMPARE(mode(fresh), std::filesystem::perms::owner_all);
    test::WriteFile(dir / "file", "x");
    QVERIFY(!paths::MakePrivateFolder(dir / "file"));
  }

  void guardedHandlerShowsErrors() {
    test::ScriptedDialogs ui;
    QVERIFY(RunGuarded([] {}));
    QVERIFY(!RunGuarded([] { throw Error("壊れています"); }));
    QVERIFY(!RunGuarded([] { throw 42; }));
    QCOMPARE(ui.events.size(), size_t(2));
    QCOMPARE(QString::fromStdString(ui.events[0].caption), QString("エラー"));
    QCOMPARE(QString::fromStdString(ui.events[0].text), QString("壊れています"));
    QVERIFY(ui.unexpected.empty());
  }
  // Clones, kernel copies and plain writes each land after what came before, in any order.
  void atomicFileMixesCopiesAndWrites() {
    test::TempDir dir;
    { std::ofstream(dir / "src", std::ios::binary) << "0123456789"; }
    const int in = ::open((dir / "src").c_str(), O_RDONLY);
    QVERIFY(in >= 0);
    AtomicFile out;
    QVERIFY(out.Open(dir / "dst"));
    QVERIFY(out.CopyWhole(in));
    QVERIFY(out.Write(std::string_view("ab")));
    QVERIFY(out.CopyFrom(in, 2, 3));
    QVERIFY(out.Write(std::string_view("c")));
    QVERIFY(out.Commit(0644));
    ::close(in);
    std::ifstream back(dir / "dst", std::ios::binary);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(back), {}),
             std::string("0123456789ab234c"));
  }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
