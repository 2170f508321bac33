// The archive operations on real archives, with the dialogs scripted and Debian's zip and unzip
// as independent peers; the reading library's entries are replaced only where a sound library
// cannot give the answer under test.
#include <sys/resource.h>

#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "archive/ArchiveControl.h"
#include "archive/DiaryCipher.h"
#include "archive/UnZipCalls.h"
#include "archive/info_Zip_API.h"
#include "platform/TailRewrite.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;
using vel::test::Event;
using vel::test::ReadFile;
using vel::test::ScriptedDialogs;
using vel::test::TempDir;
using vel::test::WriteFile;

namespace {

// These texts are compared whole, so a change of wording in the operations has to be made here
// too. In order they say: not a valid archive; the archive is damaged, repair it from the menu;
// the archive cannot be closed; the library is in use by another process.
constexpr const char* kNotArchive = "選んだファイルは、書庫として正しくありません。";
constexpr const char* kDamaged = "日記書庫が壊れています。ツール → 書庫の修復 で修復してください。";
constexpr const char* kCannotClose = "書庫を閉じられません。";
constexpr const char* kBusy = "UnZip32.dll は、現在ほかのプロセスに呼び出されていて、使えません。";

// Passes the call on, keeping the largest piece and the bytes the sink was given.
std::size_t LargestPiece = 0;
std::size_t BytesGiven = 0;
// The sink the caller passed in. It is kept here because CountingSink must have the sink's own
// signature and the context already belongs to the caller.
UnZipChunkFn RealSink = nullptr;
int CountingSink(void* context, uint64_t offset, const unsigned char* data, uint32_t size) {
  LargestPiece = std::max<std::size_t>(LargestPiece, size);
  BytesGiven += size;
  // Hands back the real sink's result, so a sink that wants to stop the extraction still can.
  return RealSink(context, offset, data, size);
}
int ExtractCounting(void* host, const char* command, UnZipChunkFn sink, void* context) {
  LargestPiece = BytesGiven = 0;
  RealSink = sink;
  // Calls the library function itself, not the entry in UnZipLibrary(): that entry points to this
  // function while a test uses it, and the call would recurse without end.
  return ::UnZipExtractChunks(host, command, &CountingSink, context);
}

// Gives one byte, then fails with the code.
int ExtractCode = 0;
int ExtractFails(void*, const char*, UnZipChunkFn sink, void* context) {
  const unsigned char byte = 'X';
  // The opening call carries no data; the byte follows only if the sink accepted it with 0. So a
  // test can check that bytes handed over before a failure do not reach the caller's stream.
  if (sink(context, 0, nullptr, 0) == 0) sink(context, 0, &byte, 1);
  return ExtractCode;
}

int Busy() { return 1; }
int CloseFails(UnZipHandle) { return 1; }

// The last message box shown (the library's progress lines are notices, not messages).
Event LastMessage(const ScriptedDialogs& ui) {
  // Walks from the newest event back. Without any message the result is a Notice event, so callers
  // need not check for an empty list.
  for (auto it = ui.events.rbegin(); it != ui.events.rend(); ++it) {
    if (it->type == Event::Type::Message) return *it;
  }
  Event none;
  none.type = Event::Type::Notice;
  return none;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

bool RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess process;
  process.start(program, args);
  // A program that cannot be started, runs longer than a minute or crashes counts as failed.
  // Output is filled in even when the exit code is not 0.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return false;
  if (out) *out = process.readAllStandardOutput();
  return process.exitCode() == 0;
}

}  // namespace

// Qt runs init() and cleanup() around each test and each data row, so every run has a fresh
// folder, an empty archive path and the real library entries. Tests make a ScriptedDialogs, queue
// the replies they need, call the operations and then check the messages it recorded.
class ArchiveControlTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> dir_;
  // Without a trailing slash: DayPath puts one in, and the command lines show that the operations
  // add their own.
  std::string work_;
  std::string archive_;
  bool ticked_ = false;

  std::string DayPath(const std::string& name) const { return work_ + "/" + name; }
  void PutDay(const std::string& name, const std::string& bytes) {
    WriteFile(DayPath(name), bytes);
  }
  void Context() {
    // The functions read work_ and ticked_ when they are called, so a test can set ticked_ halfway
    // through and the next write sees it.
    SetArchiveContext(ArchiveContext{[this] { return work_; }, [this] { return ticked_; }, this});
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    // A folder name outside ASCII and, below, an archive name with a space put every test through
    // the encoding and quoting of paths.
    work_ = (dir_->path() / "作業").string();
    std::filesystem::create_directories(work_);
    archive_ = (dir_->path() / "日記 帳.VEL").string();
    ticked_ = false;
    Context();
  }
  void cleanup() {
    // The real entries come back before the close. With CloseFails still in place the handle would
    // stay open, and the next test's OpenArchive would answer true without opening anything.
    UnZipLibrary() = UnZipCalls{};
    CloseArchive();
    dir_.reset();
  }

  void commandLines_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("command");
    // The path has a space, so each expected command shows it quoted. Commands are compared
    // literally, and the runs of two or three spaces in some rows are part of what is expected.
    const QString a = "\"/d/a b.VEL\"";
    QTest::newRow("all days") << "all" << false << "-r -D " + a + " \"/w/\" \"*.DAY\"";
    QTest::newRow("all days, encrypted") << "all" << true << "-r -D -e " + a + " \"/w/\" \"*.DAY\"";
    QTest::newRow("one day") << "day" << false << "-D " + a + " \"/w/\" \"20010203.DAY\"";
    QTest::newRow("one day, encrypted")
        << "day" << true << "-D -e " + a + " \"/w/\" \"20010203.DAY\"";
    // Strong encryption only changes what an encrypted write asks for.
    QTest::newRow("all days, AES")
        << "all+aes" << true << "-r -D -e -E " + a + " \"/w/\" \"*.DAY\"";
    QTest::newRow("one day, AES") << "day+aes" << true
                                  << "-D -e -E " + a + " \"/w/\" \"20010203.DAY\"";
    // The choice of AES alone adds neither -e nor -E; the ticked box decides whether a write
    // encrypts at all.
    QTest::newRow("one day, AES chosen, box unticked")
        << "day+aes" << false << "-D " + a + " \"/w/\" \"20010203.DAY\"";
    QTest::newRow("repair") << "repair" << false << "-FF   " + a;
    QTest::newRow("delete") << "delete" << true << " -d " + a + "  \"20010203.DAY\"";
    QTest::newRow("extract") << "extract" << true
                             << " -x -s --i -C   " + a + "   \"/w/\"  \"20010203.DAY\"";
  }
  void commandLines() {
    QFETCH(QString, operation);
    QFETCH(bool, ticked);
    QFETCH(QString, command);
    const bool strong = operation.endsWith("+aes");
    // The suffix only sets strong; without it the name matches the branches below, so "day+aes"
    // runs as "day".
    operation.remove("+aes");
    // These lambdas refer to locals of this function. init() installs another context before the
    // next test starts its operations.
    SetArchiveContext(ArchiveContext{[] { return std::string("/w"); }, [&] { return ticked; },
                                     nullptr, [&] { return strong; }});
    ScriptedDialogs ui;  // every run fails on the missing paths; only the command matters
    const std::string a = "/d/a b.VEL";
    const std::string day = "/w/20010203.DAY";
    std::string stream;
    if (operation == "all") ZipAllDays(a);
    if (operation == "day") ZipDay(a, day);
    if (operation == "repair") RepairArchive(a);
    if (operation == "delete") DeleteDayFromArchive(a, day);
    // Extraction records its command separately from the zip runs, hence the comparison here and
    // the early return.
    if (operation == "extract") {
      ExtractDayToStream(a, day, stream);
      QCOMPARE(Q(LastExtractionCommand()), command);
      return;
    }
    QCOMPARE(Q(LastZipCommandLine()), command);
  }

  // Members stored February first come out listed by date; each read closes the archive.
  void writeListExtractDelete() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "february");
    PutDay("20010105.DAY", "january");
    // Written out of date order on purpose: a listing that just followed the archive would put
    // February first.
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    QVERIFY(ZipDay(archive_, DayPath("20010105.DAY")));
    QCOMPARE(Q(ListArchiveDays(archive_)), QString("20010105.DAY\r\n20010203.DAY\r\n"));
    QCOMPARE(Q(ArchiveDateList(archive_)), QString("2001/01/05\r\n2001/02/03\r\n"));
    QVERIFY(ArchiveHasDay(archive_, DayPath("20010203.DAY")));
    QVERIFY(!ArchiveHasDay(archive_, DayPath("20010106.DAY")));

    // The text already in the stream must survive, since extraction appends to it.
    std::string stream = "head|";
    QVERIFY(ExtractDayToStream(archive_, DayPath("20010105.DAY"), stream));
    QCOMPARE(Q(stream), QString("head|january"));

    QVERIFY(DeleteDayFromArchive(archive_, DayPath("20010105.DAY")));
    QCOMPARE(Q(ArchiveDateList(archive_)), QString("2001/02/03\r\n"));
    QVERIFY(ui.Messages().empty());

    QByteArray names;  // bare member names, no folder entries
    // -Z1 prints one name per line and nothing else, so the comparison also rules out a stored
    // folder path.
    QVERIFY(RunTool("unzip", {"-Z1", Q(archive_)}, &names));
    QCOMPARE(names, QByteArray("20010203.DAY\n"));
  }

  void allDaysReplacesAndAdds() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "old");
    QVERIFY(ZipAllDays(archive_));
    // Same name with new content: the second run must replace the member, and the date must still
    // be listed once.
    PutDay("20010203.DAY", "new");
    PutDay("20010204.DAY", "other");
    // Lies in the working folder but does not match the *.DAY pattern of the command.
    WriteFile(work_ + "/note.txt", "not a day");
    QVERIFY(ZipAllDays(archive_));
    QCOMPARE(Q(ArchiveDateList(archive_)), QString("2001/02/03\r\n2001/02/04\r\n"));
    std::string stream;
    QVERIFY(ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    QCOMPARE(Q(stream), QString("new"));
  }

  void namesDifferingInCaseListedOnce() {
    ScriptedDialogs ui;
    // Two separate files where file names are case-sensitive, yet the list must treat them as one
    // day.
    PutDay("Ab.DAY", "1");
    PutDay("aB.DAY", "2");
    QVERIFY(ZipAllDays(archive_));
    const QString list = Q(ListArchiveDays(archive_));
    QCOMPARE(list.count("\r\n"), 1);
    // Lower-cased because either spelling may be the one that is listed.
    QCOMPARE(list.toLower(), QString("ab.day\r\n"));
  }

  void emptyListings_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("no day members") << "zip" << QStringList{};
    QTest::newRow("not an archive") << "text" << QStringList{kNotArchive};
    // The cause is named: repair can mend the one, the other waits for its rollback.
    QTest::newRow("members left out") << "appended end" << QStringList{kDamaged};
    QTest::newRow("interrupted write")
        << "journal"
        << QStringList{
               "日記書庫への書き込みが途中で止まったままで、元に戻"
               "せません。書き込みを許可してから開き直してください。"};
  }
  void emptyListings() {
    QFETCH(QString, kind);
    QFETCH(QStringList, messages);
    WriteFile(work_ + "/note.txt", "just a note");
    if (kind == "zip" || kind == "appended end") {
      QVERIFY(RunTool("zip", {"-j", "-q", Q(archive_), Q(work_ + "/note.txt")}));
      // Adds a second end record: 4 bytes of signature and 18 zeros, 22 in all, which declares no
      // members although the real directory lies before it. An empty list without a message would
      // hide the day files of such an archive.
      if (kind == "appended end")
        WriteFile(archive_,
                  ReadFile(archive_) + std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    } else {
      WriteFile(archive_, "this is no zip file at all");
      // A journal this reader cannot apply (here: one that fails its checks).
      if (kind == "journal") WriteFile(JournalOf(archive_).string(), "VELJRNL2 cut short");
    }
    ScriptedDialogs ui;
    // Every row gives the same empty list, so only the messages tell the user an archive without
    // days from one that cannot be read.
    QCOMPARE(Q(ArchiveDateList(archive_)), QString());
    QStringList shown;
    for (const std::string& m : ui.Messages()) shown << Q(m);
    QCOMPARE(shown, messages);
    QCOMPARE(ui.beeps, messages.size());
    // remove() just returns false in the rows that wrote no journal.
    std::filesystem::remove(JournalOf(archive_));
  }

  // The member comes in pieces, appended to what the stream held.
  void extractionPieces_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("127") << 127;
    // More than three times 64 KiB, so with the limit checked below the member takes at least four
    // pieces.
    QTest::newRow("more than a piece") << 200000;
  }
  void extractionPieces() {
    QFETCH(int, size);
    ScriptedDialogs ui;
    std::string bytes;
    // The last term shifts the letters every 4096 bytes, so pieces swapped or given twice would
    // not compare equal. For i = 0 the byte is 'a'; for i = 4096 it is 'a' + 20 + 1, or 'v'; for i
    // = 65536, the start of a second full piece, it is 'a' + 8 + 1, or 'j'.
    for (int i = 0; i < size; ++i) bytes += char('a' + i * 7 % 26 + (i / 4096) % 3);
    PutDay("20010203.DAY", bytes);
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    // Replaced only after the write, so the counts belong to the one extraction that follows.
    UnZipLibrary().ExtractChunks = &ExtractCounting;
    std::string stream = "s";
    QVERIFY(ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    QVERIFY(stream == "s" + bytes);
    QVERIFY(LargestPiece <= 64 * 1024);
  }

  void busyLibraryLeavesStreamAlone() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    // Any nonzero answer means that the library is in use. The day was written before this, so the
    // member exists and only the busy answer can stop the extraction.
    UnZipLibrary().GetRunning = &Busy;
    std::string stream = "keep";
    QVERIFY(!ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    QCOMPARE(Q(stream), QString("keep"));
    QCOMPARE(ui.Messages(), std::vector<std::string>{kBusy});
    QVERIFY(LastMessage(ui).beepBefore);
    // ArchiveHasDay needs the real entries again; with Busy in place its answer would tell nothing
    // about the archive.
    UnZipLibrary() = UnZipCalls{};
    QVERIFY(ArchiveHasDay(archive_, DayPath("20010203.DAY")));  // closed after the failure
  }

  void extractionErrors_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The row names are the codes in hexadecimal: 32786 is 0x8012, 32776 is 0x8008 and 32799 is
    // 0x801F. 32800 has no text of its own and gets the general message.
    QTest::newRow("8012") << 32786 << "ディレクトリーが作成できません。";
    QTest::newRow("8008, full-width space")
        << 32776 << "格納ファイルの種類が\u3000MS-DOS で扱える形式以外です。";
    QTest::newRow("801F") << 32799 << "すでに UNZIP32.DLL が別のプロセスから呼ばれています。";
    QTest::newRow("unknown") << 32800 << "解凍中にエラーが発生しました。";
  }
  void extractionErrors() {
    QFETCH(int, code);
    QFETCH(QString, message);
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    ExtractCode = code;
    UnZipLibrary().ExtractChunks = &ExtractFails;
    std::string stream = "keep";
    QVERIFY(!ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    // ExtractFails offered an 'X' before it failed, so this shows that a partial member is dropped
    // rather than appended to the caller's text.
    QCOMPARE(Q(stream), QString("keep"));
    QCOMPARE(ui.Messages().size(), std::size_t{1});
    QCOMPARE(Q(ui.Messages()[0]), message);
    QVERIFY(LastMessage(ui).beepBefore);
    QCOMPARE(LastMessage(ui).kind, MessageKind::Error);
  }

  void missingMemberFails() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    std::string stream;
    QVERIFY(!ExtractDayToStream(archive_, DayPath("20010204.DAY"), stream));
    QCOMPARE(ui.Messages().size(), std::size_t{1});
    QVERIFY(stream.empty());
  }

  // A failed close keeps the handle: the next open answers true for any path and opens nothing.
  void failedCloseKeepsTheHandle() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    UnZipLibrary().CloseArchive = &CloseFails;
    // The answer is still true, because the member was found before the close failed; the failure
    // shows only as a message, and that one comes without a beep.
    QVERIFY(ArchiveHasDay(archive_, DayPath("20010203.DAY")));
    QCOMPARE(ui.Messages(), std::vector<std::string>{kCannotClose});
    QVERIFY(!LastMessage(ui).beepBefore);
    // The kept handle makes this path, which does not exist, look open. The message count below
    // stays at one, so the path was not even tried.
    QVERIFY(OpenArchive("/no/such/archive.VEL"));
    QCOMPARE(ui.Messages().size(), std::size_t{1});

    UnZipLibrary() = UnZipCalls{};
    // With the real entry back this close releases the kept handle, and the next open has to look
    // at its path and fails.
    CloseArchive();
    QVERIFY(!OpenArchive("/no/such/archive.VEL"));
    QCOMPARE(ui.Messages().back(), std::string(kNotArchive));
  }

  // Each encrypted write asks once; Debian's unzip reads the member with that password, and
  // our reading side asks through the same dialog interface.
  void encryptedDays() {
    ScriptedDialogs ui;
    ticked_ = true;
    PutDay("20010203.DAY", "secret day");
    // Replies are queued before the operation that will ask for them.
    ui.PasswordReply("himitsu");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    QCOMPARE(ui.Count(Event::Type::Password), 1);
    QByteArray out;
    QVERIFY(RunTool("unzip", {"-p", "-P", "himitsu", Q(archive_), "20010203.DAY"}, &out));
    QCOMPARE(out, QByteArray("secret day"));

    // The password given for the write does not serve the read: our reading side asks again and
    // needs a reply of its own.
    ui.PasswordReply("himitsu");
    std::string stream;
    QVERIFY(ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    QCOMPARE(Q(stream), QString("secret day"));

    // A member under another password, and the user cancels its prompt.
    PutDay("20010204.DAY", "other day");
    ui.PasswordReply("betsu");
    QVERIFY(ZipDay(archive_, DayPath("20010204.DAY")));
    // No value stands for a cancelled prompt. The password of the other day must not open this
    // member, so the extraction has to fail.
    ui.PasswordReply(std::nullopt);
    stream.clear();
    QVERIFY(!ExtractDayToStream(archive_, DayPath("20010204.DAY"), stream));
    QCOMPARE(ui.Messages().back(), std::string("格納ファイルにパスワードがかかっています。"));
    QVERIFY(stream.empty());
  }

  // What a diary's days use, read without a password; a save never writes the traditional
  // cipher beside AES days, whatever the menu says.
  void ciphersOfDiary() {
    ScriptedDialogs ui;
    bool strong = false;
    // The fourth function tells whether AES is chosen. It reads the local variable at each call,
    // so setting strong below changes the next write.
    SetArchiveContext(ArchiveContext{[this] { return work_; }, [this] { return ticked_; }, this,
                                     [&] { return strong; }});
    // Reads the archive anew each time and returns a tuple, so one comparison covers all three
    // flags and the strongest cipher.
    const auto ciphers = [&] {
      const DiaryCiphers c = CiphersOfDiary(archive_);
      return std::tuple(c.plain, c.traditional, c.aes, c.Strongest());
    };
    QCOMPARE(ciphers(), std::tuple(false, false, false, Cipher::None));  // no diary yet
    PutDay("20010203.DAY", "plain");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    QCOMPARE(ciphers(), std::tuple(true, false, false, Cipher::None));
    ticked_ = true;
    PutDay("20010204.DAY", "traditional");
    ui.PasswordReply("pw");
    QVERIFY(ZipDay(archive_, DayPath("20010204.DAY")));
    QCOMPARE(ciphers(), std::tuple(true, true, false, Cipher::Traditional));
    strong = true;
    PutDay("20010205.DAY", "aes");
    ui.PasswordReply("pw");
    QVERIFY(ZipDay(archive_, DayPath("20010205.DAY")));
    QCOMPARE(ciphers(), std::tuple(true, true, true, Cipher::Aes));

    strong = false;
    PutDay("20010206.DAY", "asked traditional");
    ui.PasswordReply("pw");
    QVERIFY(ZipDay(archive_, DayPath("20010206.DAY")));
    // The menu asked for the traditional cipher, yet the command has -E because the archive
    // already holds an AES day.
    QVERIFY(Q(LastZipCommandLine()).startsWith("-D -e -E "));
    QCOMPARE(SaveCipher(CiphersOfDiary(archive_), Cipher::None), Cipher::Aes);
    // The opposite case: no AES day yet, but AES was asked for, so the request decides.
    QCOMPARE(SaveCipher(DiaryCiphers{true, true, false}, Cipher::Aes), Cipher::Aes);

    WriteFile(archive_, "not an archive");
    QCOMPARE(ciphers(), std::tuple(false, false, false, Cipher::None));
    // Covers the whole test: neither a missing diary nor a file that is no archive may bring up a
    // message when only its ciphers are looked up.
    QCOMPARE(ui.Count(Event::Type::Message), 0);
  }

  void writeFailures_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::newRow("add") << "day"
                         << "圧縮中にエラーが発生しました。";
    QTest::newRow("add all") << "all"
                             << "圧縮中にエラーが発生しました。";
    QTest::newRow("repair") << "repair"
                            << "修復中にエラーが発生しました。";
    QTest::newRow("delete") << "delete"
                            << "日記書庫内の日記を削除中にエラーが発生しました。";
  }
  void writeFailures() {
    QFETCH(QString, operation);
    QFETCH(QString, message);
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    // The archive's folder does not exist, so every operation meets the same cause, ENOENT, and
    // the rows differ only in the first part of the message.
    const std::string missing = (dir_->path() / "no such folder" / "a.VEL").string();
    // Starts as true so that an operation name matching no branch fails the check below instead of
    // passing unnoticed.
    bool ok = true;
    if (operation == "day") ok = ZipDay(missing, DayPath("20010203.DAY"));
    if (operation == "all") ok = ZipAllDays(missing);
    if (operation == "repair") ok = RepairArchive(missing);
    if (operation == "delete") ok = DeleteDayFromArchive(missing, DayPath("20010203.DAY"));
    QVERIFY(!ok);
    QCOMPARE(ui.Messages().size(), std::size_t{1});
    // The cause follows the operation's message.
    QCOMPARE(Q(ui.Messages()[0]), message + "\r\n(" + strerror(ENOENT) + ")");
    QVERIFY(LastMessage(ui).beepBefore);
  }

  void repairSalvagesDays() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", std::string(2000, 'a'));
    PutDay("20010204.DAY", std::string(2000, 'b'));
    QVERIFY(ZipAllDays(archive_));
    std::string bytes = ReadFile(archive_);
    // rfind gives the last central record, the second day's. The first record stays but the end
    // record is gone, so the directory cannot be found from the end of the file.
    WriteFile(archive_, bytes.substr(0, bytes.rfind("PK\x01\x02")));  // cut the directory
    QVERIFY(RepairArchive(archive_));
    QCOMPARE(Q(ArchiveDateList(archive_)), QString("2001/02/03\r\n2001/02/04\r\n"));
    QVERIFY(ui.Messages().empty());
  }

  // A path holding a double quote would split its token and name another file.
  void quotedPathsNeverRun() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    const std::string quoted = (dir_->path() / "a\" \"b.VEL").string();
    // Leaves a known command line behind. Had any of the refused calls below reached the library,
    // LastZipCommandLine() would show its command instead.
    RunZip("-FF \"/nonexistent/marker.VEL\"");
    QVERIFY(!ZipDay(quoted, DayPath("20010203.DAY")));
    QVERIFY(!DeleteDayFromArchive(quoted, DayPath("20010203.DAY")));
    QVERIFY(!RepairArchive(quoted));
    QCOMPARE(Q(LastZipCommandLine()), QString("-FF \"/nonexistent/marker.VEL\""));
    std::string stream;
    QVERIFY(!ExtractDayToStream(quoted, DayPath("20010203.DAY"), stream));
    QCOMPARE(Q(ui.Messages().back()), QString("コマンド指定が間違っています。"));
    // One message for each of the four refused calls: write, delete, repair and extract.
    QCOMPARE(ui.Messages().size(), std::size_t{4});
    QCOMPARE(std::distance(std::filesystem::directory_iterator(dir_->path()),
                           std::filesystem::directory_iterator()),
             1);  // only the working folder: nothing was written
  }

  // The library writes nothing to the temporary folder, so a TMPDIR naming no folder must
  // not stop a save.
  void missingTemporaryFolderIsNoFailure() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/vel-tmp");
    // The result is kept and checked only after TMPDIR is back: a failing QVERIFY returns at once
    // and would leave the false folder set for the tests that follow.
    const bool ok = ZipDay(archive_, DayPath("20010203.DAY"));
    // qgetenv gives a null array for a variable that was not set, so that case is restored by
    // unsetting it, not by setting it to nothing.
    saved.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", saved);
    QVERIFY(ok);
    QVERIFY(ui.Messages().empty());
    QCOMPARE(Q(ArchiveDateList(archive_)), QString("2001/02/03\r\n"));
  }

  // An end record that counts fewer days than the directory holds: reads say the archive is
  // broken instead of listing a few days, writes refuse and leave it alone, repair recovers
  // every day.
  void directoryThatDisagreesWithItsCount() {
    ScriptedDialogs ui;
    // The eighth character is the last digit of the date, so the days get different contents: '3',
    // '4', '5' and '6'.
    for (const char* day : {"20010203.DAY", "20010204.DAY", "20010205.DAY", "20010206.DAY"})
      PutDay(day, std::string(300, day[7]));
    QVERIFY(ZipAllDays(archive_));
    std::string bytes = ReadFile(archive_);
    const std::size_t end = bytes.rfind("PK\x05\x06");
    // Offsets 8 and 10 of the end record hold the member count for this disk and in total. Both
    // now say 1 while the directory still has four records.
    bytes[end + 8] = bytes[end + 10] = 1;
    WriteFile(archive_, bytes);

    QCOMPARE(Q(ArchiveDateList(archive_)), QString());
    QCOMPARE(ui.Messages(), std::vector<std::string>{kDamaged});
    PutDay("20010207.DAY", "new");
    QVERIFY(!ZipDay(archive_, DayPath("20010207.DAY")));
    QVERIFY(!DeleteDayFromArchive(archive_, DayPath("20010203.DAY")));
    // Compared with the altered bytes, so this shows that the refused write and delete changed
    // nothing, not even to correct the count.
    QCOMPARE(ReadFile(archive_), bytes);
    QVERIFY(RepairArchive(archive_));
    QCOMPARE(Q(ArchiveDateList(archive_)),
             QString("2001/02/03\r\n2001/02/04\r\n2001/02/05\r\n2001/02/06\r\n"));
  }

  // A small member claiming far more than it holds, in a large archive: refused before any
  // allocation when its compressed size cannot make that much; where it could, memory follows
  // what really comes out.
  void lyingSizesCostNoMemory_data() {
    QTest::addColumn<quint32>("claimed");
    QTest::addColumn<QString>("message");
    // Deflate makes at most about 1032 bytes from one. The day below has 1572864 letters out of
    // 16, about 4 bits each, so some 790 KB compressed: enough for roughly 810 MB, which is less
    // than the 4026531840 bytes claimed here but more than the 629145600 of the next row.
    QTest::newRow("beyond what its data can make")
        << quint32(0xF0000000) << "格納ファイルのヘッダーが壊れています。";
    QTest::newRow("within it") << quint32(600u << 20)
                               << "格納ファイルのチェックサムがあっていません。";
  }
  void lyingSizesCostNoMemory() {
    QFETCH(quint32, claimed);
    QFETCH(QString, message);
    ScriptedDialogs ui;
    std::string noise(5u << 20, '\0');
    uint32_t state = 1;
    // A fixed starting state gives the same noise in every run. The shift takes the upper bits,
    // because the low bits of such a generator repeat after short periods. These 5 MiB hardly
    // compress and make the archive large.
    for (char& c : noise) c = char((state = state * 1103515245u + 12345u) >> 23);
    PutDay("20010101.DAY", noise);
    // Half-random: it deflates, to enough compressed bytes to make the claimed size.
    std::string day = noise.substr(0, 3u << 19);
    // Keeps four bits of each byte and maps them to the letters 'a' to 'p'.
    for (char& c : day) c = char('a' + (c & 0x0F));
    PutDay("20010203.DAY", day);
    QVERIFY(ZipAllDays(archive_));
    std::string bytes = ReadFile(archive_);
    const std::size_t record = bytes.rfind("PK\x01\x02");  // the second day's
    // The uncompressed size is at offset 24 of a central record, low byte first. The compressed
    // size and the local header stay as they were.
    for (int i = 0; i < 4; ++i) bytes[record + 24 + i] = char(claimed >> (8 * i));
    WriteFile(archive_, bytes);
    rusage before{};
    // Taken right before the extraction, since ru_maxrss is the peak of the whole process and the
    // archive was built in memory above.
    getrusage(RUSAGE_SELF, &before);
    std::string stream = "keep";
    QVERIFY(!ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QCOMPARE(Q(stream), QString("keep"));
    QCOMPARE(Q(ui.Messages().back()), message);
    // Linux counts ru_maxrss in kilobytes, so the limit is 64 MiB, far below either claimed size.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 64 * 1024,
             qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss) + " KB more"));
  }

  // A member claiming gigabytes in a small file is damaged: no allocation of that size.
  void enormousDeclaredSize() {
    ScriptedDialogs ui;
    PutDay("20010203.DAY", "day");
    QVERIFY(ZipDay(archive_, DayPath("20010203.DAY")));
    std::string bytes = ReadFile(archive_);
    const std::size_t central = bytes.rfind("PK\x01\x02");
    QVERIFY(central != std::string::npos);
    // Low byte first this is 0xFFFFFFF0, just under the 0xFFFFFFFF that zip reserves for sizes
    // kept in a Zip64 field.
    const char huge[4] = {'\xF0', '\xFF', '\xFF', '\xFF'};
    bytes.replace(central + 24, 4, huge, 4);  // uncompressed size
    // The archive has one member, so its local header starts at offset 0 and its uncompressed size
    // is at 22. With both headers agreeing, the member cannot be refused for a mismatch between
    // them.
    bytes.replace(22, 4, huge, 4);            // and in the local header
    WriteFile(archive_, bytes);
    std::string stream = "keep";
    QVERIFY(!ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream));
    QCOMPARE(Q(stream), QString("keep"));
    QCOMPARE(ui.Messages(), std::vector<std::string>{"格納ファイルのヘッダーが壊れています。"});
  }

  // An allocation that fails becomes the memory message.
  void failedAllocationIsReported() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves more address space than the limit allows");
#endif
    ScriptedDialogs ui;
    // A sparse file large enough that the claimed size is possible for it.
    { std::ofstream(archive_).flush(); }
    // Setting the length writes no data. At about 1032 to 1 the claimed 4294967040 bytes need at
    // least 4.2 million compressed bytes, and this file has 8388608.
    std::filesystem::resize_file(archive_, 8u << 20);
    UnZipLibrary().CheckArchive = [](const char*, int) { return 1; };
    // The address of a static serves as a handle that is not null; the replaced entries here never
    // look behind it.
    UnZipLibrary().OpenArchive = [](void*, const char*, uint32_t) -> UnZipHandle {
      static int handle;
      return &handle;
    };
    UnZipLibrary().FindFirst = [](UnZipHandle, const char*, UnZipMemberInfo* record) {
      // The record may be null when a caller only wants to know whether the member exists.
      if (record) {
        record->originalSize = 0xFFFFFF00u;
        record->compressedSize = 0xFFFFFF00u;  // enough to make that much
        record->method = 8;
      }
      return 0;
    };
    UnZipLibrary().CloseArchive = [](UnZipHandle) { return 0; };
    UnZipLibrary().ExtractChunks = &ExtractFails;
    // The library side then reports success, so the failure checked below can only come from the
    // memory that could not be had.
    ExtractCode = 0;

    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t{3} << 30;  // well below the 4 GB the member claims
    // A limit that is already lower is kept, so the test only ever tightens it.
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < tight.rlim_cur) tight = saved;
    setrlimit(RLIMIT_AS, &tight);
    std::string stream = "keep";
    const bool ok = ExtractDayToStream(archive_, DayPath("20010203.DAY"), stream);
    // Restored before the first check: a failing QVERIFY returns from the function, and the rest
    // of the run would go on with the tight limit.
    setrlimit(RLIMIT_AS, &saved);

    QVERIFY(!ok);
    QCOMPARE(Q(stream), QString("keep"));
    QCOMPARE(ui.Messages(), std::vector<std::string>{"作業用のヒープメモリーが不足しています。"});
  }
};

// The operations talk to ScriptedDialogs instead of real windows, so an application object without
// a GUI is enough.
QTEST_GUILESS_MAIN(ArchiveControlTest)
#include "test_archive_control.moc"
