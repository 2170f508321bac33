// A diary written out as a document: every field in each format, pictures beside it as their
// bytes, escaping, undecodable bytes, an encrypted day, the date range, and what a cancelled
// or failed export leaves.
#include <sys/stat.h>

#include <QProcess>
#include <QtTest>
#include <filesystem>

#include "archive/ArchiveControl.h"
#include "archive/DiaryExport.h"
#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "tests/day/DayFixtures.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

// Day files hold their text in CP932. The conversion result is dereferenced unchecked, so pass
// only text that CP932 can represent.
std::string Sjis(const char* utf8) { return *cp932::FromUtf8(utf8); }

const QByteArray kBmp = Bmp(3, 2);
const QByteArray kJpeg = Pattern(300, 5);

// Lists folders as well as files, by path relative to the folder, so an empty folder left behind
// shows up too. Directory order is unspecified, hence the sort.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class ExportTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  // The archive code gets this folder through the context set in initTestCase(); day files are
  // written here before they are zipped.
  std::string workDir_;
  // Read by the archive code through a lambda, so changing it takes effect without setting the
  // context again.
  bool encrypt_ = false;
  // Shared by the tests that use Request(). fileModes() points it elsewhere for a while and must
  // put it back.
  fs::path archive_;

  // Encryption is switched on for this one ZipDay call and off again, so a test that zips a day
  // directly gets a plain member.
  void Put(const char* date, const TDayBook& book, bool encrypted) {
    WriteFile(fs::path(workDir_) / (std::string(date) + ".DAY"), WriteDayFile(book));
    encrypt_ = encrypted;
    QVERIFY(ZipDay(archive_.string(), workDir_ + "/" + date + ".DAY"));
    encrypt_ = false;
  }

  // The two empty strings are the first and last day: empty means no limit on that side.
  ExportRequest Request(const fs::path& document, ExportFormat format) const {
    return {archive_.string(), document, format, {}, {}};
  }

 private slots:
  // Runs once before all tests and builds the three-day archive they share: a plain day with a
  // bitmap, an encrypted day with a JPEG, and a plain day in another year without a picture. The
  // counts and file lists below rest on this set.
  void initTestCase() {
    workDir_ = (dir_ / "work").string();
    fs::create_directories(workDir_);
    // The lambdas capture this and are evaluated when called, so they see the current members
    // rather than copies.
    SetArchiveContext({[this] { return workDir_; }, [this] { return encrypt_; }});
    archive_ = dir_ / "旅行.VEL";
    ScriptedDialogs ui;
    // One reply for three days: only the encrypted day may ask.
    ui.PasswordReply("himitsu");

    TDayBook full;
    // The markup characters make the formats differ: HTML and Markdown must escape them, plain
    // text must not.
    full.Schedule1 = Sjis("会議 <b>&");
    // Schedule1 is printed at 8:00 and Schedule3 at 10:00. Schedule2 between them stays empty, so
    // no format may print a 9:00 line.
    full.Schedule3 = Sjis("昼食");
    full.ScheduleMemo = Sjis("メモ1\r\nメモ2");
    full.Weather = Sjis("晴れ \"'");
    full.Temperature = "\x82";  // a lead byte with nothing after it
    // Carries a script tag, a Markdown heading and emphasis, which must all come out as plain
    // words and not as markup.
    full.Diary = Sjis("一行目\r\n<script>alert(1)</script>\r\n# 見出し *強調*");
    full.SetImage(kBmp.constData(), std::int32_t(kBmp.size()), kImageBmp);
    Put("20010105", full, false);

    TDayBook secret;
    secret.Diary = Sjis("暗号の日");
    secret.SetImage(kJpeg.constData(), std::int32_t(kJpeg.size()), kImageJpeg);
    Put("20010203", secret, true);
    QVERIFY(ui.ScriptDone());  // the day is stored encrypted

    // The later year gives the contents list a second year, and the degree sign checks a CP932
    // symbol that does decode.
    TDayBook warm;
    warm.Temperature = Sjis("20℃");
    Put("20020304", warm, false);
  }

  void eachFormat_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // The title comes from the document's file name. Line breaks in a text become a bare LF, and
    // the apostrophe and the quote are escaped as well. The absent pieces prove that no raw tag
    // gets through.
    QTest::newRow("html")
        << int(ExportFormat::Html) << "旅行.html"
        << QStringList{"<title>旅行</title>",
                       "<a href=\"#m200101\">1月</a>",
                       "<li>2002年<ul>",
                       "<h3>2001/01/05（金）</h3>",
                       "<h3>2002/03/04（月）</h3>",
                       "天気: 晴れ &quot;&#39;",
                       "気温: \uFFFD",
                       "<tr><th>8:00</th><td class=\"text\">会議 &lt;b&gt;&amp;</td>",
                       "<tr><th>10:00</th><td class=\"text\">昼食</td>",
                       "メモ1\nメモ2",
                       "一行目\n&lt;script&gt;alert(1)&lt;/script&gt;\n# 見出し",
                       "<img src=\"pictures/20010105.bmp\"",
                       "<img src=\"pictures/20010203.jpg\"",
                       "暗号の日",
                       "気温: 20℃",
                       "@media print"}
        << QStringList{"<script>", "<th>9:00</th>", "<b>&"};
    // Two blanks before a line end are Markdown's hard break, which keeps the diary's own lines
    // apart. A backslash goes before each character that could start markup, so "# " opens no
    // heading.
    QTest::newRow("markdown") << int(ExportFormat::Markdown) << "旅行.md"
                              << QStringList{"# 旅行\n",
                                             "## 2001年1月",
                                             "### 2001/01/05（金）",
                                             "天気: 晴れ \"'",
                                             "| 8:00 | 会議 \\<b\\>\\& |",
                                             "| 10:00 | 昼食 |",
                                             "メモ1  \nメモ2",
                                             "一行目  \n\\<script\\>alert(1)\\</script\\>  \n\\# "
                                             "見出し \\*強調\\*",
                                             "![画像](pictures/20010105.bmp)",
                                             "![画像](pictures/20010203.jpg)",
                                             "暗号の日"}
                              << QStringList{"<script>", "| 9:00 |"};
    // The first piece is a whole day in one string, so it fixes the order of the fields too.
    // Nothing is escaped, and the tag stays as typed.
    QTest::newRow("text") << int(ExportFormat::Text) << "旅行.txt"
                          << QStringList{"2001/01/05（金）\n天気: 晴れ \"'\n気温: \uFFFD\n予定:\n"
                                         "  8:00  会議 <b>&\n  10:00  昼食\nメモ:\nメモ1\nメモ2\n"
                                         "日記:\n一行目\n<script>alert(1)</script>\n# 見出し "
                                         "*強調*\n画像: pictures/20010105.bmp\n",
                                         "画像: pictures/20010203.jpg", "暗号の日"}
                          << QStringList{"9:00"};
  }
  void eachFormat() {
    QFETCH(int, format);
    QFETCH(QString, file);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    ScriptedDialogs ui;
    // The archive has one encrypted day, so one reply covers the whole export.
    ui.PasswordReply("himitsu");
    TempDir out;
    const fs::path document = out / file.toStdString();

    const ExportOutcome outcome = ExportDiary(Request(document, ExportFormat(format)));
    QCOMPARE(int(outcome.end), int(ExportEnd::Written));
    QCOMPARE(outcome.days, 3);
    // The lone lead byte in the temperature counts its day once. That day is still written, with
    // U+FFFD in place of the byte.
    QCOMPARE(outcome.undecodableDays, 1);
    // Undecodable text is reported through the outcome, not in a message box.
    QVERIFY(ui.Messages().empty());
    const QString text = QString::fromStdString(ReadFile(document));
    for (const QString& piece : present) QVERIFY2(text.contains(piece), qPrintable(piece));
    for (const QString& piece : absent) QVERIFY2(!text.contains(piece), qPrintable(piece));
    QCOMPARE(QByteArray::fromStdString(ReadFile(out / "pictures/20010105.bmp")), kBmp);
    QCOMPARE(QByteArray::fromStdString(ReadFile(out / "pictures/20010203.jpg")), kJpeg);
    std::vector<std::string> files = {file.toStdString(), "pictures", "pictures/20010105.bmp",
                                      "pictures/20010203.jpg"};
    // FilesIn sorts by bytes, where "pictures" comes before the Japanese document name, so the
    // expected list must be sorted the same way.
    std::sort(files.begin(), files.end());
    // The full listing also proves that no temporary file is left beside the document.
    QCOMPARE(FilesIn(out.path()), files);
    QCOMPARE(ExportSummary(outcome),
             std::string("3 日分の日記を書き出しました。\r\n1 日分の日記に読めない文字があり、"
                         "\uFFFD で書き出しました。\r\n") +
                 kExportNotEncrypted);
  }

  // The decrypted days of a protected diary are the owner's alone; a plain diary's files get
  // what the umask allows, never more.
  void fileModes_data() {
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("folderMode");
    // Files start from 0666 and folders from 0777, less the mask: 022 leaves 0644 and 0755, 077
    // leaves 0600 and 0700.
    QTest::newRow("plain, umask 022") << false << 022 << 0644 << 0755;
    QTest::newRow("plain, umask 077") << false << 077 << 0600 << 0700;
    QTest::newRow("encrypted, umask 022") << true << 022 << 0600 << 0700;
    // This mask would allow 0666 and 0777, so the owner-only modes must come from the export
    // itself.
    QTest::newRow("encrypted, umask 000") << true << 0 << 0600 << 0700;
  }
  void fileModes() {
    QFETCH(bool, encrypted);
    QFETCH(int, mask);
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    ScriptedDialogs ui;
    if (encrypted) ui.PasswordReply("pw").PasswordReply("pw");  // the write, then the export
    const fs::path kept = archive_;
    archive_ = dir_ / "modes.VEL";
    // Each row needs a fresh archive: a day left by the row before would change whether the diary
    // counts as encrypted.
    fs::remove(archive_);
    TDayBook day;
    day.SetImage(kJpeg.constData(), std::int32_t(kJpeg.size()), kImageJpeg);
    Put("20050101", day, encrypted);
    TempDir out;
    // The mask belongs to the whole process, so it is set around the export alone and restored
    // before any check, since a failed QCOMPARE leaves the function at once.
    const mode_t before = umask(mode_t(mask));
    const ExportOutcome outcome = ExportDiary(Request(out / "m.txt", ExportFormat::Text));
    umask(before);
    archive_ = kept;
    QCOMPARE(int(outcome.end), int(ExportEnd::Written));
    // The outcome reports the source's protection, the same fact that decides the modes checked
    // below.
    QCOMPARE(outcome.fromEncryptedDiary, encrypted);
    for (const fs::path& file : {out / "m.txt", out / "pictures/20050101.jpg"})
      QCOMPARE(int(fs::status(file).permissions() & fs::perms::mask), mode);
    QCOMPARE(int(fs::status(out / "pictures").permissions() & fs::perms::mask), folderMode);
  }

  // Both ends are included.
  void dateRange() {
    ScriptedDialogs ui;
    TempDir out;
    ExportRequest request = Request(out / "r.html", ExportFormat::Html);
    // The limits are member names. Starting one day after 20010105 drops that day, and ending
    // exactly on 20020304 keeps it, which leaves two of three.
    request.first = "20010106.DAY";
    request.last = "20020304.DAY";
    ui.PasswordReply("himitsu");
    QCOMPARE(ExportDiary(request).days, 2);
    QString text = QString::fromStdString(ReadFile(out / "r.html"));
    // January 2001 has no other day, so its link in the contents must vanish along with the day's
    // heading.
    QVERIFY(!text.contains("2001/01/05") && !text.contains("#m200101"));
    QVERIFY(text.contains("2001/02/03") && text.contains("2002/03/04"));

    // Equal limits select a single day. It is a plain one, so no further password reply is needed.
    request.first = request.last = "20020304.DAY";
    QCOMPARE(ExportDiary(request).days, 1);
    // A picture must not be written for a day outside the range.
    QVERIFY(!fs::exists(out / "pictures/20010105.bmp"));
  }

  // A cancelled export leaves the document as it was and takes back the pictures it added.
  void cancelLeavesNoHalfDocument() {
    ScriptedDialogs ui;
    TempDir out;
    WriteFile(out / "旅行.html", "earlier export");
    ExportHooks hooks;
    int total = 0;
    // Total reports the number of days in the export, 3 here, even though the run is then cut
    // short.
    hooks.Total = [&total](int days) { total = days; };
    // Returning false cancels: true after the first day, false after the second. Two of the three
    // days have pictures, so at least one had been written by then and must be removed.
    hooks.DayDone = [](int done) { return done < 2; };
    ui.PasswordReply("himitsu");
    const ExportOutcome outcome =
        ExportDiary(Request(out / "旅行.html", ExportFormat::Html), hooks);
    QCOMPARE(int(outcome.end), int(ExportEnd::Cancelled));
    QCOMPARE(total, 3);
    QCOMPARE(ReadFile(out / "旅行.html"), std::string("earlier export"));
    // The pictures folder must be gone too, since this export created it.
    QCOMPARE(FilesIn(out.path()), (std::vector<std::string>{"旅行.html"}));
  }

  // A day that does not read is left out and named with the reason; the others are written.
  void unreadableDayIsLeftOutAndNamed() {
    ScriptedDialogs ui;
    TempDir out;
    const fs::path archive = out / "damaged.VEL";
    TDayBook good;
    good.SetImage(kJpeg.constData(), std::int32_t(kJpeg.size()), kImageJpeg);
    WriteFile(fs::path(workDir_) / "20010101.DAY", WriteDayFile(good));
    // The archive member itself will be sound; it is its content that is no complete day file, so
    // the failure arises while the day is read.
    WriteFile(fs::path(workDir_) / "20010102.DAY", "TPF0 cut off");
    QVERIFY(ZipDay(archive.string(), workDir_ + "/20010101.DAY"));
    QVERIFY(ZipDay(archive.string(), workDir_ + "/20010102.DAY"));
    // A separate folder keeps the archive out of the listing made at the end.
    fs::create_directories(out / "doc");
    const ExportOutcome outcome =
        ExportDiary({archive.string(), out / "doc" / "d.html", ExportFormat::Html, {}, {}});
    // A skipped day does not turn the export into a failure: the end is Written and the loss is
    // listed in skipped.
    QCOMPARE(int(outcome.end), int(ExportEnd::Written));
    QCOMPARE(outcome.days, 1);
    QCOMPARE(outcome.skipped.size(), size_t(1));
    QCOMPARE(outcome.skipped[0].date, std::string("2001/01/02"));
    // Date and reason must stand together on one line, so the user can tell which day is missing
    // and why.
    QVERIFY(ExportSummary(outcome).find("2001/01/02  日記ファイルが壊れています。") !=
            std::string::npos);
    QCOMPARE(FilesIn(out / "doc"),
             (std::vector<std::string>{"d.html", "pictures", "pictures/20010101.jpg"}));
  }

  // A picture goes to its file as it is extracted: whole when the member is sound, and
  // nothing left behind when the member proves damaged after the picture began (the day is
  // left out and named).
  void pictureStreamsToItsFile_data() {
    QTest::addColumn<bool>("damaged");
    QTest::newRow("sound") << false;
    QTest::newRow("damaged at its end") << true;
  }
  void pictureStreamsToItsFile() {
    QFETCH(bool, damaged);
    ScriptedDialogs ui;
    TempDir out;
    // FF D8 is how a JPEG begins. At about 250,000 bytes the picture is far larger than those in
    // the other tests.
    QByteArray picture = "\xFF\xD8" + Pattern(250000, 9);
    // Mixes the index into every third byte, so the content depends on its position.
    for (qsizetype i = 0; i < picture.size(); i += 3) picture[i] = char(picture[i] * 13 + i / 7);
    TDayBook day;
    day.Diary = Sjis("写真の日");
    day.SetImage(picture.constData(), std::int32_t(picture.size()), kImageJpeg);
    WriteFile(out / "20010101.DAY", WriteDayFile(day));
    const fs::path archive = out / "p.VEL";
    QProcess zip;
    // -0 stores the member uncompressed, so a byte changed in the archive is the same byte changed
    // in the picture, and -j drops the folders so that the member is named 20010101.DAY.
    zip.start("zip", {"-q", "-0", "-j", QString::fromStdString(archive.string()),
                      QString::fromStdString((out / "20010101.DAY").string())});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    if (damaged) {
      std::string bytes = ReadFile(archive);
      // The signature of the central directory, which follows the data of the archive's single
      // member; stepping back from it lands at the end of that data. The length stays the same, so
      // the checksum is what exposes the change.
      const std::size_t central = bytes.find("PK\x01\x02");
      bytes[central - 10] = char(bytes[central - 10] ^ 0x40);  // the picture's last bytes
      WriteFile(archive, bytes);
    }
    fs::create_directories(out / "doc");
    const ExportOutcome outcome =
        ExportDiary({archive.string(), out / "doc" / "p.html", ExportFormat::Html, {}, {}});
    if (damaged) {
      // The only day is lost, yet the document is still written, just without it.
      QCOMPARE(int(outcome.end), int(ExportEnd::Written));
      QCOMPARE(outcome.skipped.size(), size_t(1));
      QCOMPARE(outcome.skipped[0].reason,
               std::string("格納ファイルのチェックサムがあっていません。"));
      QVERIFY(ui.Messages().empty());
      // The picture had been started when the checksum failed. Neither its file nor the folder
      // made for it may remain.
      QCOMPARE(FilesIn(out / "doc"), std::vector<std::string>{"p.html"});
    } else {
      QCOMPARE(int(outcome.end), int(ExportEnd::Written));
      QCOMPARE(FilesIn(out / "doc"),
               (std::vector<std::string>{"p.html", "pictures", "pictures/20010101.jpg"}));
      QVERIFY(ReadFile(out / "doc" / "pictures" / "20010101.jpg") == picture.toStdString());
    }
  }

  // A day deleted after the list was read is skipped, not an error.
  void vanishedDayIsSkipped() {
    ScriptedDialogs ui;
    TempDir out;
    const fs::path archive = out / "d.VEL";
    TDayBook day;
    day.Diary = Sjis("日");
    for (const char* date : {"20010101", "20010102", "20010103"}) {
      WriteFile(fs::path(workDir_) / (std::string(date) + ".DAY"), WriteDayFile(day));
      QVERIFY(ZipDay(archive.string(), workDir_ + "/" + date + ".DAY"));
    }
    ExportHooks hooks;
    // Total is called after the list of days was read and before the days are extracted, so
    // deleting here leaves the export with a name the archive no longer has.
    hooks.Total = [&](int) { QVERIFY(DeleteDayFromArchive(archive.string(), "20010102.DAY")); };
    const ExportOutcome outcome =
        ExportDiary({archive.string(), out / "d.txt", ExportFormat::Text, {}, {}}, hooks);
    QCOMPARE(int(outcome.end), int(ExportEnd::Written));
    // The vanished day is not counted, and no message is shown for it.
    QCOMPARE(outcome.days, 2);
    QVERIFY(ui.Messages().empty());
  }

  // Output never follows a link planted in the output folder: the document and the pictures
  // replace a link of their name, and the linked file (or the file a dangling link names) is
  // left alone; a picture folder that is a link is refused.
  void plantedLinksAreNotFollowed_data() {
    QTest::addColumn<bool>("dangling");
    QTest::newRow("to another file") << false;
    QTest::newRow("dangling") << true;
  }
  void plantedLinksAreNotFollowed() {
    QFETCH(bool, dangling);
    ScriptedDialogs ui;
    ui.PasswordReply("himitsu");
    // One folder receives the export; the other holds what the links point at and must come
    // through unchanged.
    TempDir out, victim;
    const fs::path document = victim / "target.txt";
    const fs::path picture = victim / "picture.txt";
    if (!dangling) {
      WriteFile(document, "victim");
      WriteFile(picture, "victim picture");
      // Fixes a known mode. The diary has an encrypted day, so a mode change made through the link
      // would turn this into 0600.
      fs::permissions(document, fs::perms(0644));
    }
    fs::create_directories(out / "pictures");
    fs::create_symlink(document, out / "旅行.html");
    fs::create_symlink(picture, out / "pictures" / "20010105.bmp");
    const ExportOutcome outcome = ExportDiary(Request(out / "旅行.html", ExportFormat::Html));
    QCOMPARE(int(outcome.end), int(ExportEnd::Written));
    // symlink_status looks at the name itself, where status would follow a link and report its
    // target as a regular file.
    QVERIFY(fs::is_regular_file(fs::symlink_status(out / "旅行.html")));
    QVERIFY(ReadFile(out / "旅行.html").find("暗号の日") != std::string::npos);
    QVERIFY(fs::is_regular_file(fs::symlink_status(out / "pictures" / "20010105.bmp")));
    QCOMPARE(ReadFile(out / "pictures" / "20010105.bmp"), kBmp.toStdString());
    if (dangling) {
      // Writing through a dangling link would have created its target, so the folder must still be
      // empty.
      QCOMPARE(FilesIn(victim.path()), std::vector<std::string>{});
    } else {
      QCOMPARE(ReadFile(document), std::string("victim"));
      QCOMPARE(ReadFile(picture), std::string("victim picture"));
      // Content alone is not enough: the linked file's permissions must be untouched too.
      QCOMPARE(fs::status(document).permissions(), fs::perms(0644));
    }
  }
  void pictureFolderLinkIsRefused() {
    ScriptedDialogs ui;
    ui.PasswordReply("himitsu");
    TempDir out, victim;
    // The link leads to a real, writable folder, so nothing but the export's own check can stop
    // the pictures.
    fs::create_symlink(victim.path(), out / "pictures");
    try {
      ExportDiary(Request(out / "旅行.html", ExportFormat::Html));
      QFAIL("the pictures went through the link");
    } catch (const Error& e) {
      // The refusal is raised as an Error that names the link, not returned as ExportEnd::Failed.
      QCOMPARE(std::string(e.what()), "「" + (out / "pictures").string() +
                                          "」はリンクです。リンクの先には書き込みません。");
    }
    QCOMPARE(FilesIn(victim.path()), std::vector<std::string>{});
    // No document: the link alone is there, as it was.
    QCOMPARE(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
    // The link must be neither replaced nor removed, unlike a link in the place of a single file.
    QVERIFY(fs::is_symlink(fs::symlink_status(out / "pictures")));
  }

  // A file that is no archive is told once and writes nothing.
  void notAnArchive() {
    ScriptedDialogs ui;
    TempDir out;
    WriteFile(out / "bad.VEL", "no zip file");
    const ExportOutcome outcome =
        ExportDiary({(out / "bad.VEL").string(), out / "bad.html", ExportFormat::Html, {}, {}});
    // Unlike the refused picture folder, this failure is returned in the outcome, and the export
    // has already told the user itself.
    QCOMPARE(int(outcome.end), int(ExportEnd::Failed));
    // Comparing the whole list also fails if the same message appears twice.
    QCOMPARE(ui.Messages(),
             std::vector<std::string>{"選んだファイルは、書庫として正しくありません。"});
    QVERIFY(!fs::exists(out / "bad.html"));
  }
};

// Needs no display: ScriptedDialogs stands in for the dialogs, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(ExportTest)
#include "test_export.moc"
