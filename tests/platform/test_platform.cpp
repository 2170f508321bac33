/*
 * Exercises the platform layer: CP932 and UTF-8 text, the registry kept on disk, private folders,
 * password forms, error dialogs, diary locks, file writing and the handing over of held day files.
 * Slots with a _data partner run once for each of its rows; the others build their own files,
 * usually in a TempDir. Where a question or message may appear, a ScriptedDialogs object is
 * created first, answers it and records it. Two slots reach further: busyLockAsks forks a second
 * process, and oldWorkDirsHandOverHeldDays works in the data folder and default registry and so
 * clears up after itself.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/AsciiText.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Secret.h"
#include "platform/WorkDir.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;

class TestPlatform : public QObject {
  Q_OBJECT
 private slots:
  // Each row is checked in both directions, so it may only hold text whose CP932 bytes decode to
  // the very same characters.
  void cp932RoundTrip_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("cp932");
    QTest::newRow("ascii") << QByteArray("abc 123") << QByteArray("abc 123");
    QTest::newRow("kana") << QByteArray("晴れ") << QByteArray("\x90\xB0\x82\xEA");
    QTest::newRow("nec circled one") << QByteArray("①") << QByteArray("\x87\x40");
    // CP932 holds this character at two codes, 0xED40 and 0xFA5C. Encoding has to choose the IBM
    // one, as Windows does.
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
    // One byte for the letter and one for the emoji: a character CP932 cannot hold still counts as
    // one byte, so a length exists even for text that CanHold refuses.
    QCOMPARE(cp932::ByteLength("a😀"), size_t(2));
  }

  void asciiFoldingLeavesOtherBytes() {
    QCOMPARE(ascii::Folded("20000102.DAY Ab_z"), std::string("20000102.day ab_z"));
    QVERIFY(ascii::SameFolded("x.DAY", "X.day"));
    QVERIFY(!ascii::SameFolded("\x82\x60", "\x82\x81"));  // CP932 Ａ and ａ stay distinct
    QVERIFY(!ascii::SameFolded("a", "ab"));
    // Order ignores case and puts high bytes after ASCII.
    QVERIFY(ascii::LessFolded("abc", "ABD") && !ascii::LessFolded("ABC", "abc"));
    // High bytes must be compared as unsigned: as a signed char 0xE9 is negative and would sort
    // before z.
    QVERIFY(ascii::LessFolded("z", "\xE9"));
  }

  void utf8CharacterLength_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("lengths");  // of the characters, front to back
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("ab") << QList<int>{1, 1} << true;
    QTest::newRow("two three four") << QByteArray("é日😀") << QList<int>{2, 3, 4} << true;
    // The literal is split because a hex escape swallows every hex digit after it; written
    // together, the a would become part of the escape.
    QTest::newRow("stray continuation") << QByteArray(
                                               "\x80"
                                               "a")
                                        << QList<int>{1, 1} << false;
    // 0xE6 announces three bytes but only two are left, so the length is cut to 2 and a caller
    // stepping by it never passes the end of the text.
    QTest::newRow("cut short") << QByteArray("a\xE6\x97") << QList<int>{1, 2} << false;
    // The length goes by the lead byte alone: 0xC3 claims two bytes although the second is no
    // continuation. Only IsValid notices that.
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
    // Walks the text as a caller would, which ends only because each length is at least 1, even at
    // a stray byte.
    for (std::size_t i = 0; i < bytes.size(); i += utf8::CharLength(bytes, i))
      seen << int(utf8::CharLength(bytes, i));
    QCOMPARE(seen, lengths);
    QCOMPARE(utf8::IsValid(bytes), valid);
  }

  void lineEnds() {
    // A line end that is already CR LF must not gain a second CR; in the other direction a CR
    // without LF stays as it is.
    QCOMPARE(QByteArray::fromStdString(text::LfToCrLf("a\nb\r\nc")), QByteArray("a\r\nb\r\nc"));
    QCOMPARE(QByteArray::fromStdString(text::CrLfToLf("a\r\nb\rc")), QByteArray("a\nb\rc"));
  }

  void registryKeysAndValuesPersist() {
    test::TempDir dir;
    const auto store = dir / "VEL" / "registry";
    {
      // The inner scope destroys this object before the store is opened again, so what is read
      // below must have come from disk.
      Registry reg(store);
      QVERIFY(!reg.OpenKey("\\VEL_FILE", false));
      QVERIFY(reg.OpenKey("\\VEL_FILE\\shell\\open\\command", true));
      reg.WriteString("", "/opt/VEL/VEL %1");
      QVERIFY(reg.OpenKey("\\VEL_FILE", true));
      // Values go to the key opened last, here \VEL_FILE and no longer its command subkey.
      // Backslash, quotes and line feed test that the store brings such characters back unchanged.
      reg.WriteString("InstDir", "C:\\x \"quoted\"\nline");
    }
    Registry reg(store);
    // Key and value names are found regardless of case.
    QVERIFY(reg.OpenKey("\\vel_file", false));
    QCOMPARE(QString::fromStdString(reg.ReadString("instdir")), QString("C:\\x \"quoted\"\nline"));
    QVERIFY(reg.KeyExists("\\VEL_FILE\\shell"));
    // Deleting a key takes its subkeys along; a second deletion finds nothing and returns false.
    QVERIFY(reg.DeleteKey("\\VEL_FILE"));
    QVERIFY(!reg.KeyExists("\\VEL_FILE\\shell\\open\\command"));
    QVERIFY(!reg.DeleteKey("\\VEL_FILE"));
    // A new object sees the deletion while reg still exists, so the change is stored without
    // waiting for the destructor.
    QVERIFY(!Registry(store).KeyExists("\\VEL_FILE"));
  }

  void registryKeyThatCannotBeStored() {
    test::TempDir dir;
    test::WriteFile(dir / "VEL", "a file where the folder should be");
    // The store's parent is a plain file, so nothing can be saved there. Creating a key then has
    // to fail without leaving the key in memory, and writing with no key open throws.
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
    std::vector<std::filesystem::path> made;
    QVERIFY(paths::MakePrivateFolder(fresh, &made));
    // The list names the folders that were created, outermost first. The parent made on the way
    // gets owner-only rights too.
    QCOMPARE(made, (std::vector<std::filesystem::path>{dir / "a", fresh}));
    QCOMPARE(mode(dir / "a"), std::filesystem::perms::owner_all);
    QCOMPARE(mode(fresh), std::filesystem::perms::owner_all);
    std::filesystem::permissions(fresh, std::filesystem::perms(0755));
    QVERIFY(paths::MakePrivateFolder(fresh));
    QCOMPARE(mode(fresh), std::filesystem::perms::owner_all);
    test::WriteFile(dir / "file", "x");
    QVERIFY(!paths::MakePrivateFolder(dir / "file"));
    QCOMPARE(errno, ENOTDIR);
    std::filesystem::create_symlink(fresh, dir / "link");
    // A link is refused even though it leads to a folder that would itself pass.
    QVERIFY(!paths::MakePrivateFolder(dir / "link"));
  }

  // The bytes each cipher takes for a typed (UTF-8) password, and the limit on them.
  void passwordForms_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("cp932");  // empty: CP932 cannot hold it
    QTest::addColumn<bool>("fitsTraditional");
    QTest::addColumn<bool>("fitsAes");
    QTest::newRow("ASCII") << "himitsu" << QByteArray("himitsu") << true << true;
    QTest::newRow("Japanese") << "日記" << QByteArray("\x93\xfa\x8b\x4c") << true << true;
    QTest::newRow("accented") << "café" << QByteArray() << true << true;
    // Each character takes two bytes in CP932 and three in UTF-8, so the forms are 80 and 120
    // bytes long: the first fits the traditional cipher, the second does not fit AES. The 40
    // placeholder bytes only let passwordForms recognize this row.
    QTest::newRow("40 full-width")
        << QString(40, QChar(0x3042)) << QByteArray(40, 'x') << true << false;
    QTest::newRow("81 ASCII") << QString(81, 'a') << QByteArray(81, 'a') << false << false;
  }
  void passwordForms() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, cp932);
    QFETCH(bool, fitsTraditional);
    QFETCH(bool, fitsAes);
    const QByteArray utf8 = typed.toUtf8();
    const Secret password{std::string_view(utf8.constData(), utf8.size())};
    const Secret cp = Cp932Form(password);
    if (cp932.size() == 40) {  // the row of 40 full-width characters: two bytes each
      QCOMPARE(cp.size(), std::size_t(80));
    } else {
      QCOMPARE(QByteArray(cp.View().data(), qsizetype(cp.size())), cp932);
    }
    const Secret traditional = TraditionalForm(password);
    QVERIFY(traditional == (cp.empty() ? password.Copy() : cp.Copy()));
    QCOMPARE(FitsTraditional(password), fitsTraditional);
    QCOMPARE(FitsAes(password), fitsAes);
    // Reading tries the cipher's own form first, then the other where they differ.
    const std::vector<Secret> forTraditional = FormsToTry(password, false);
    const std::vector<Secret> forAes = FormsToTry(password, true);
    // There is a second form to try only if CP932 can hold the password and its bytes differ from
    // UTF-8: two for 日記, one for himitsu (same bytes) and one for café (no CP932 form).
    const bool differs = !cp.empty() && !(cp == password);
    QCOMPARE(forTraditional.size(), std::size_t(differs ? 2 : 1));
    QVERIFY(forTraditional.front() == traditional);
    QVERIFY(forAes.front() == password);
    if (differs) QVERIFY(forAes.back() == cp);
  }

  // One owner at a time: a move leaves nothing behind in the source.
  void secretMoves() {
    Secret a("pw");
    Secret b = std::move(a);
    QVERIFY(a.empty());
    QCOMPARE(b.View(), std::string_view("pw"));
    char buffer[3] = {'#', '#', '#'};
    QVERIFY(!b.CopyTo(buffer, 2));  // no room for the NUL: nothing, never a cut password
    QCOMPARE(buffer[0], '\0');
    QVERIFY(b.CopyTo(buffer, 3));
    QCOMPARE(std::string_view(buffer), std::string_view("pw"));
    char typed[8] = "secret";
    // The whole array size is passed, but the text ends at the first NUL: six characters, not
    // eight.
    QCOMPARE(Secret::TakeFrom(typed, sizeof typed).View(), std::string_view("secret"));
    QCOMPARE(typed[0], '\0');  // the callback's buffer is wiped once taken
  }

  void guardedHandlerShowsErrors() {
    test::ScriptedDialogs ui;
    QVERIFY(RunGuarded([] {}));
    QVERIFY(!RunGuarded([] { throw Error("壊れています"); }));
    // An int is no std::exception; it must be caught and shown all the same, which makes two
    // dialogs for two failures and none for the success.
    QVERIFY(!RunGuarded([] { throw 42; }));
    QCOMPARE(ui.events.size(), size_t(2));
    QCOMPARE(QString::fromStdString(ui.events[0].caption), QString("エラー"));
    QCOMPARE(QString::fromStdString(ui.events[0].text), QString("壊れています"));
    QVERIFY(ui.unexpected.empty());
  }
  // Clones, kernel copies and plain writes each land after what came before, in any order.
  // A diary's lock held by another program makes the next holder ask after a while: stopping
  // fails with EBUSY, waiting on gets the lock once it is let go.
  void busyLockAsks() {
    test::TempDir dir;
    const std::filesystem::path diary = dir / "d.VEL";
    test::WriteFile(diary, "x");
    int held[2];
    QCOMPARE(pipe(held), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      WriteLock lock;
      // The byte is sent only once the lock is held, and the child then keeps it for seven
      // seconds. The parent's read below blocks until that byte arrives, so it cannot reach for
      // the lock first.
      if (lock.Acquire(diary) && write(held[1], "1", 1) == 1) sleep(7);
      // Ends the child without running destructors or exit handlers copied from the parent;
      // returning would let it go on through the remaining tests.
      _exit(0);
    }
    char c = 0;
    QCOMPARE(read(held[0], &c, 1), ssize_t(1));
    {
      test::ScriptedDialogs ui;
      ui.Choice(1);
      WriteLock lock;
      QVERIFY(!lock.Acquire(diary, true));
      QCOMPARE(errno, EBUSY);
      QCOMPARE(ui.Messages(), std::vector<std::string>{diary.string() + kDiaryBusy});
    }
    {
      test::ScriptedDialogs ui;
      // How often the question comes depends on timing, so several answers to wait on are ready
      // and unused ones are not checked. The lock is gained when the child's sleep is over.
      ui.Choice(0).Choice(0).Choice(0);
      WriteLock lock;
      QVERIFY(lock.Acquire(diary));
      QVERIFY(ui.unexpected.empty());
    }
    // The child has not been waited for yet, so its process number cannot belong to another
    // process even if it has already ended.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }

  void atomicFileMixesCopiesAndWrites() {
    test::TempDir dir;
    { std::ofstream(dir / "src", std::ios::binary) << "0123456789"; }
    const int in = ::open((dir / "src").c_str(), O_RDONLY);
    QVERIFY(in >= 0);
    AtomicFile out;
    QVERIFY(out.Open(dir / "dst"));
    QVERIFY(out.CopyWhole(in));
    QVERIFY(out.Write(std::string_view("ab")));
    // Three bytes from offset 2 of the source, "234", although CopyWhole has read the same
    // descriptor to its end before. With the writes around it the result is 0123456789, ab, 234,
    // c.
    QVERIFY(out.CopyFrom(in, 2, 3));
    QVERIFY(out.Write(std::string_view("c")));
    QVERIFY(out.Commit(0644));
    ::close(in);
    std::ifstream back(dir / "dst", std::ios::binary);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(back), {}),
             std::string("0123456789ab234c"));
  }

  // Day files held in an earlier version's working folder (the data folder itself, then the
  // registered installation folder) move to the working folder once, with their record; the
  // working folder's own come first, and nothing else moves.
  void oldWorkDirsHandOverHeldDays() {
    namespace fs = std::filesystem;
    using test::ReadFile;
    using test::WriteFile;
    test::TempDir install;
    fs::remove_all(paths::VelDataHome());  // this test's own data folder, from a run before
    const fs::path work = paths::WorkDir();
    const fs::path data = paths::VelDataHome();
    QCOMPARE(work, paths::DataHome() / "VEL/work");
    WriteFile(data / "20260101.DAY", "old day");
    WriteFile(data / kHeldRecordName, "/diaries/a.VEL\n");
    // Unlike the data folder, the installation folder has a day but no held record; the help file
    // must stay where it is.
    WriteFile(install / "20260202.DAY", "installed day");
    WriteFile(install / "Vel.hlp", "help");
    Registry registry;
    QVERIFY(registry.OpenKey(kRegistrationKey, true));
    registry.WriteString(kInstDirValue, install.path().string());

    const auto isDayFile = [](std::string_view name) { return name.ends_with(".DAY"); };
    AdoptOldWorkDirs(work, isDayFile);
    QCOMPARE(ReadFile(work / "20260101.DAY"), std::string("old day"));
    QCOMPARE(ReadHeldRecord(work), std::optional<std::string>("/diaries/a.VEL"));
    QVERIFY(!fs::exists(data / "20260101.DAY") && !fs::exists(data / kHeldRecordName));
    // The working folder now holds a day, so this second call leaves the installed day alone.
    AdoptOldWorkDirs(work, isDayFile);  // the working folder's own come first
    QVERIFY(fs::exists(install / "20260202.DAY"));

    // Day and record both go, leaving the working folder with nothing of its own, so the next call
    // can take over from the installation folder.
    fs::remove(work / "20260101.DAY");
    RemoveHeldRecord(work);
    AdoptOldWorkDirs(work, isDayFile);
    QCOMPARE(ReadFile(work / "20260202.DAY"), std::string("installed day"));
    QVERIFY(!fs::exists(work / kHeldRecordName));
    QVERIFY(fs::exists(install / "Vel.hlp") && !fs::exists(work / "Vel.hlp"));
    // The registration names a temporary folder, so it must not outlast this test.
    QVERIFY(registry.DeleteKey(kRegistrationKey));
  }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
