// The search over real archives written by Debian's zip, through the archive operations, and
// vel-cli search end to end.
#include <QProcess>
#include <QtTest>

#include "archive/ArchiveControl.h"
#include "archive/UnZipCalls.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Cp932.h"
#include "search/KeywordMatch.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;
using vel::test::Event;
using vel::test::ScriptedDialogs;
using vel::test::TempDir;

namespace {

// The conversion result is dereferenced without a test, so pass only text that code page 932 can
// represent.
std::string Sjis(const char* utf8) { return *cp932::FromUtf8(utf8); }

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Writes the whole input, waits up to 60 seconds and then hands out whatever the caller asked for.
// A caller that passes exitCode judges the code itself and gets true for a non-zero exit too;
// without it, only exit code 0 counts as success.
bool Run(const QString& program, const QStringList& args, const QByteArray& input = {},
         QByteArray* out = nullptr, QByteArray* err = nullptr, int* exitCode = nullptr) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted()) return false;
  process.write(input);
  // Gives the child end of file on its standard input; a program that reads to the end would
  // otherwise sit there until the timeout.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return false;
  if (out) *out = process.readAllStandardOutput();
  if (err) *err = process.readAllStandardError();
  if (exitCode) *exitCode = process.exitCode();
  return exitCode || process.exitCode() == 0;
}

// Offset of a member's data in an archive whose members carry no data descriptor.
qsizetype DataOffset(const QByteArray& zip, const QByteArray& name) {
  // Walks the local file headers by their signature. The name starts 30 bytes into a header and
  // the data follows name and extra field: a 12-byte name with a 28-byte extra field puts the data
  // at at + 70.
  for (qsizetype at = zip.indexOf("PK\x03\x04"); at >= 0; at = zip.indexOf("PK\x03\x04", at + 4)) {
    // The casts keep bytes above 0x7F from turning negative where char is signed. The low byte
    // comes first, so 0x0C 0x00 reads as 12.
    auto le16 = [&](qsizetype i) { return quint8(zip[i]) | quint8(zip[i + 1]) << 8; };
    const int nameLength = le16(at + 26), extraLength = le16(at + 28);
    if (zip.mid(at + 30, nameLength) == name) return at + 30 + nameLength + extraLength;
  }
  return -1;
}

// The bytes the extractions gave, counted on their way to the search.
std::size_t BytesExtracted = 0;
// CountBytes must pass the search's own context through untouched, so it has no other way to learn
// the real sink than this variable. It holds one sink, set anew at the start of each extraction.
UnZipChunkFn SearchSink = nullptr;
int CountBytes(void* context, uint64_t offset, const unsigned char* data, uint32_t size) {
  BytesExtracted += size;
  // Returning the sink's own result lets the search's wish to stop reach the library unchanged.
  return SearchSink(context, offset, data, size);
}
int ExtractCountingBytes(void* host, const char* command, UnZipChunkFn sink, void* context) {
  SearchSink = sink;
  return ::UnZipExtractChunks(host, command, &CountBytes, context);
}

}  // namespace

class TestSearchArchive : public QObject {
  Q_OBJECT

  std::unique_ptr<TempDir> dir_;
  std::filesystem::path archive_;

  // Day files yyyymmdd.DAY with the given diary texts, zipped by Debian's zip in the order given.
  void MakeArchive(const std::vector<std::pair<std::string, const char*>>& days,
                   const QStringList& zipOptions = {}) {
    // With -j zip stores bare file names, so the members are called yyyymmdd.DAY without the
    // temporary folder's path.
    QStringList args = {"-q", "-j"};
    args << zipOptions << Q(archive_);
    for (const auto& [name, diary] : days) {
      TDayBook book;
      book.Diary = Sjis(diary);
      // This word stands in every day built here, in another field than the diary text, so a
      // search for it together with a diary word has to match across fields.
      book.Schedule3 = Sjis("打ち合わせ");
      vel::test::WriteFile(dir_->path() / name, WriteDayFile(book));
      args << Q(dir_->path() / name);
    }
    QVERIFY(Run("zip", args));
  }

  QStringList Search(const std::vector<std::string>& keywords, SearchOutcome* outcome = nullptr) {
    QStringList hits;
    SearchHooks hooks;
    hooks.Hit = [&](const std::string& line) { hits << QString::fromStdString(line); };
    SearchOutcome o = SearchArchive(archive_.string(), keywords, hooks);
    if (outcome) *outcome = o;
    return hits;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<TempDir>();
    // The non-ASCII name sends such a path through zip, the library and the command line.
    archive_ = dir_->path() / "日記.VEL";
    // The lambda takes its own copy of the path, because the context outlives this function.
    const std::string work = dir_->path().string();
    SetArchiveContext({[work] { return work; }, [] { return false; }});
  }
  void cleanup() { dir_.reset(); }

  void hitsInDateOrderFromAnyMemberOrder() {
    // The members go in as March, January, February. The February day holds only the second
    // keyword and must stay out, which shows that both are required.
    MakeArchive(
        {{"20010304.DAY", "雪まつり"}, {"20010105.DAY", "雪の日"}, {"20010203.DAY", "晴れ"}});
    ScriptedDialogs ui;
    SearchOutcome outcome;
    QCOMPARE(Search({Sjis("雪"), Sjis("打ち合わせ")}, &outcome),
             (QStringList{"2001/01/05", "2001/03/04"}));
    QCOMPARE(outcome.end, SearchEnd::Finished);
    QCOMPARE(ui.Messages(),
             (std::vector<std::string>{"検索が終わりました。\r\n\r\n2件ヒットしました。"}));
  }

  void archiveWithoutDays() {
    vel::test::WriteFile(dir_->path() / "note.txt", "not a day");
    QVERIFY(Run("zip", {"-q", "-j", Q(archive_), Q(dir_->path() / "note.txt")}));
    ScriptedDialogs ui;
    QVERIFY(Search({Sjis("雪")}).isEmpty());
    QCOMPARE(ui.Messages(),
             (std::vector<std::string>{"検索が終わりました。\r\n\r\n0件ヒットしました。"}));
  }

  void encryptedArchiveAsksThePasswordOnce() {
    // Three encrypted members but a single scripted password: the answer given for the first has
    // to serve the other two.
    MakeArchive({{"20010105.DAY", "雪の日"}, {"20010106.DAY", "雪"}, {"20010107.DAY", "晴れ"}},
                {"-P", "himitsu"});
    ScriptedDialogs ui;
    ui.PasswordReply(std::string("himitsu"));
    QCOMPARE(Search({Sjis("雪")}), (QStringList{"2001/01/05", "2001/01/06"}));
    QCOMPARE(ui.Count(Event::Type::Password), 1);
    QVERIFY(ui.unexpected.empty());
    QCOMPARE(ui.Messages().back(), std::string("検索が終わりました。\r\n\r\n2件ヒットしました。"));
  }

  void damagedMemberEndsTheSearch() {
    // Stored without compression, so changing one data byte leaves the archive's structure intact
    // and shows up as a wrong checksum in that member alone.
    MakeArchive({{"20010101.DAY", "雪"}, {"20010102.DAY", "雪"}, {"20010103.DAY", "雪"}}, {"-0"});
    QByteArray zip = QByteArray::fromStdString(vel::test::ReadFile(archive_));
    const qsizetype data = DataOffset(zip, "20010102.DAY");
    QVERIFY(data > 0);
    // An exclusive or with a non-zero value changes the byte whatever it was; 0x41 becomes 0x14.
    zip[data + 20] = char(zip[data + 20] ^ 0x55);
    vel::test::WriteFile(archive_, zip.toStdString());

    ScriptedDialogs ui;
    SearchOutcome outcome;
    // The day before the damaged one is still reported; the sound day after it is not reached.
    QCOMPARE(Search({Sjis("雪")}, &outcome), QStringList{"2001/01/01"});
    QCOMPARE(outcome.end, SearchEnd::Failed);
    const auto messages = ui.Messages();
    QCOMPARE(messages.size(), size_t(2));  // the archive operation's, then the search's
    QCOMPARE(messages.back(), archive_.string() + "の検索に失敗しました。");
    QVERIFY(ui.events.back().beepBefore);
  }

  // Members not named for a real date are skipped with one notice, and a day deleted while
  // the search runs is skipped; neither ends the search.
  void oddNamesAndVanishedDaysAreSkipped() {
    MakeArchive({{"20110101.DAY", "旅"}, {"20110102.DAY", "旅"}, {"20110103.DAY", "旅"}});
    // The added members hold a copy of a real day that contains the keyword, so only their names
    // can keep them out of the hits. 20111340 would be day 40 of month 13.
    const char* script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
        "day = z.read('20110101.DAY')\n"
        "for n in ['20110104/../x.DAY', 'x' * 400 + '.DAY', '20111340.DAY', '\\x1b[2J.DAY']:\n"
        "  z.writestr(n, day)\n";
    QVERIFY(Run("python3", {"-c", script, Q(archive_)}));
    ScriptedDialogs ui;
    SearchSource source = ArchiveSource();
    // Copied before ListDays is replaced; the new function would otherwise call itself.
    const auto list = source.ListDays;
    source.ListDays = [&](const std::string& archive) {
      const std::string days = list(archive);
      // Deleting after the listing was taken leaves the search with the name of a day that is
      // gone.
      Run("zip", {"-q", "-d", Q(archive_), "20110102.DAY"});
      return days;
    };
    QStringList hits;
    SearchHooks hooks;
    hooks.Hit = [&](const std::string& line) { hits << QString::fromStdString(line); };
    const SearchOutcome outcome = SearchArchive(archive_.string(), {Sjis("旅")}, hooks, source);
    QCOMPARE(outcome.end, SearchEnd::Finished);
    QCOMPARE(hits, (QStringList{"2011/01/01", "2011/01/03"}));
    QCOMPARE(ui.Count(Event::Type::Notice), 1);
  }

  // Only the texts are searched: a day's extraction stops where its picture begins, in the
  // clear or encrypted.
  void pictureIsNotRead_data() {
    QTest::addColumn<QStringList>("zipOptions");
    QTest::newRow("plain") << QStringList{};
    // A password no earlier case used: the library keeps the one that worked.
    QTest::newRow("encrypted") << QStringList{"-P", "shashin"};
  }
  void pictureIsNotRead() {
    QFETCH(QStringList, zipOptions);
    std::string picture(1 << 20, '\0');
    // Fills the picture with changing bytes instead of one repeated value: byte 0 is 0, byte 1 is
    // 0xBB.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = char((i * 2654435761u) >> 13);
    TDayBook book;
    book.Diary = Sjis("雪の写真");
    book.SetImage(picture.data(), std::int32_t(picture.size()), kImageJpeg);
    vel::test::WriteFile(dir_->path() / "20010105.DAY", WriteDayFile(book));
    TDayBook plain;
    // The second day has no picture and matches by its weather, so it also shows that an
    // extraction after a cut-short one works.
    plain.Weather = Sjis("雪");
    vel::test::WriteFile(dir_->path() / "20010106.DAY", WriteDayFile(plain));
    QVERIFY(Run("zip", QStringList{"-q", "-j"} << zipOptions << Q(archive_)
                                               << Q(dir_->path() / "20010105.DAY")
                                               << Q(dir_->path() / "20010106.DAY")));
    ScriptedDialogs ui;
    ui.PasswordReply(std::string("shashin"));
    // The counter lives outside the test object, so each data row has to start it at zero.
    BytesExtracted = 0;
    UnZipLibrary().ExtractChunks = &ExtractCountingBytes;
    const QStringList hits = Search({Sjis("雪")});
    // Put back before the checks, because a failing check returns from the test and would leave
    // the counting function in place for later ones.
    UnZipLibrary() = UnZipCalls{};
    QCOMPARE(hits, (QStringList{"2001/01/05", "2001/01/06"}));
    // The picture has 1048576 bytes, so both days together may deliver fewer than 262144.
    QVERIFY2(BytesExtracted < picture.size() / 4, qPrintable(QString::number(BytesExtracted)));
    // The password the picture day's cut-short extraction took serves the next day too.
    QCOMPARE(ui.Count(Event::Type::Password), zipOptions.isEmpty() ? 0 : 1);
  }

  void commandLine() {
    MakeArchive({{"20010105.DAY", "雪の日"}, {"20010106.DAY", "雪"}}, {"-P", "himitsu"});
    QByteArray out, err;
    int code = -1;
    // The password arrives on descriptor 0, the input Run writes. Only the first day contains both
    // keywords.
    QVERIFY(Run(VEL_CLI, {"search", Q(archive_), "雪", "日", "--password-fd", "0"}, "himitsu\n",
                &out, &err, &code));
    QCOMPARE(code, 0);
    // Standard output carries the hits alone; the summary is looked for on standard error.
    QCOMPARE(out, QByteArray("2001/01/05\n"));
    QVERIFY(QString::fromUtf8(err).contains("検索が終わりました。"));
    QVERIFY(QString::fromUtf8(err).contains("1件ヒットしました。"));

    // No keyword at all, and four keywords further down, both have to end with exit code 2.
    QVERIFY(Run(VEL_CLI, {"search", Q(archive_)}, {}, &out, &err, &code));
    QCOMPARE(code, 2);
    QVERIFY(Run(VEL_CLI, {"search", Q(archive_), "a", "b", "c", "d"}, {}, &out, &err, &code));
    QCOMPARE(code, 2);
  }
};

QTEST_GUILESS_MAIN(TestSearchArchive)
#include "test_search_archive.moc"
