// The writing library: what it writes must pass Debian's unzip, and a failed run must leave
// the archive exactly as it was.
#include <unistd.h>

#include <QTest>

#include "archive/unzip32/ZipFormat.h"
#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;
namespace fs = std::filesystem;

namespace {

std::string DayBytes(int seed) {
  std::string bytes("TPF0\x09TDayBook\x00", 14);
  for (int i = 0; i < 200 + seed * 37; ++i) bytes += char('a' + (i * seed) % 26);
  return bytes;
}

// A diary folder: the archive path and a working folder holding day files.
struct Diary {
  TempDir dir;
  std::string archive = (dir / "diary.VEL").string();
  fs::path work = dir / "work";

  Diary() { fs::create_directories(work); }
  void Day(const std::string& name, const std::string& bytes) { WriteFile(work / name, bytes); }
  ZipRun Add(const std::string& name) const {
    ZipRun run;
    run.archive = archive;
    run.root = work.string() + "/";
    run.names = {name};
    return run;
  }
  ZipRun Delete(const std::string& name) const {
    ZipRun run;
    run.archive = archive;
    run.names = {name};
    run.deleteMembers = true;
    return run;
  }
  ZipRun Repair() const {
    ZipRun run;
    run.archive = archive;
    run.repair = true;
    return run;
  }
  // Three days stored plainly.
  void Fill() {
    Day("20010101.DAY", DayBytes(1));
    Day("20010102.DAY", DayBytes(2));
    Day("20010103.DAY", DayBytes(3));
    ZipRun run = Add("*.DAY");
    run.recurse = true;
    QCOMPARE(run.Execute(), 0);
  }
};

int UnzipTest(const std::string& archive, const std::string& password = {}) {
  std::vector<std::string> args = {"-t", "-qq"};
  if (!password.empty()) args.insert(args.begin(), {"-P", password});
  args.push_back(archive);
  return RunProgram("unzip", args);
}

std::string UnzipPrint(const std::string& archive, const std::string& member,
                       const std::string& password = {}) {
  std::vector<std::string> args = {"-p"};
  if (!password.empty()) args.insert(args.begin(), {"-P", password});
  args.push_back(archive);
  args.push_back(member);
  std::string output;
  RunProgram("unzip", args, &output);
  return output;
}

// Makes a folder refuse new files for as long as it lives, also for root.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
    if (geteuid() == 0)
      ok_ = RunProgram("chattr", {"+i", folder_.string()}) == 0;
    else
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::remove);
  }
  ~ReadOnlyFolder() {
    if (geteuid() == 0)
      RunProgram("chattr", {"-i", folder_.string()});
    else
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
  }
  bool ok() const { return ok_; }

 private:
  fs::path folder_;
  bool ok_ = true;
};

}  // namespace

class TestZip32 : public QObject {
  Q_OBJECT

 private slots:
  void AddsDayFilesThatUnzipAccepts_data() {
    QTest::addColumn<char>("level");
    QTest::addColumn<QString>("method");
    QTest::newRow("level 6") << '6' << "deflated";
    QTest::newRow("level 0") << '0' << "stored";
  }
  void AddsDayFilesThatUnzipAccepts() {
    QFETCH(char, level);
    QFETCH(QString, method);
    Diary diary;
    diary.Day("20010203.DAY", DayBytes(1));
    diary.Day("20010105.DAY", DayBytes(2));
    diary.Day("notes.txt", "not a day");
    ZipRun run = diary.Add("*.DAY");
    run.recurse = true;
    run.level = level;
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010203.DAY"), DayBytes(1));
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010105.DAY", "20010203.DAY"}));
    QCOMPARE(ExtractMember(diary.archive, "20010105.DAY").bytes, DayBytes(2));
    const std::string line = "  adding: 20010203.DAY (" + method.toStdString() + " ";
    QVERIFY2(run.printed.find(line) != std::string::npos, run.printed.c_str());
  }

  void RecursionStoresRelativePathsAndNoFolders() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    fs::create_directories(diary.work / "old");
    diary.Day("old/19991231.DAY", DayBytes(2));
    ZipRun flat = diary.Add("*.DAY");
    QCOMPARE(flat.Execute(), 0);
    QCOMPARE(ListMembers(diary.archive, "*"), std::vector<std::string>{"20010101.DAY"});
    ZipRun deep = diary.Add("*.DAY");
    deep.recurse = true;
    QCOMPARE(deep.Execute(), 0);
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "old/19991231.DAY"}));
  }

  void EncryptsWithTheConfirmedPassword() {
    Diary diary;
    diary.Day("20010203.DAY", DayBytes(4));
    ZipRun run = diary.Add("20010203.DAY");
    run.encrypt = true;
    run.passwords = {"himitsu", "himitsu"};
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(run.passwordRequests, 2);
    QVERIFY(run.printed.find("himitsu") == std::string::npos);
    QCOMPARE(UnzipTest(diary.archive, "himitsu"), 0);
    QVERIFY(UnzipTest(diary.archive, "wrong") != 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010203.DAY", "himitsu"), DayBytes(4));
    UnzipPasswords::Install({"himitsu"});
    QCOMPARE(ExtractMember(diary.archive, "20010203.DAY").bytes, DayBytes(4));
  }

  void PasswordProblemsWriteNothing_data() {
    QTest::addColumn<QStringList>("answers");  // "-" refuses
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::newRow("cancelled") << QStringList{"-"} << int(ZIP32_ERROR_PASSWORD) << 1;
    QTest::newRow("confirmation cancelled")
        << QStringList{"pw", "-"} << int(ZIP32_ERROR_PASSWORD) << 2;
    QTest::newRow("empty") << QStringList{""} << int(ZIP32_ERROR_PASSWORD_EMPTY) << 1;
    QTest::newRow("mismatch") << QStringList{"pw", "pv"} << int(ZIP32_ERROR_PASSWORD_MISMATCH) << 2;
  }
  void PasswordProblemsWriteNothing() {
    QFETCH(QStringList, answers);
    QFETCH(int, code);
    QFETCH(int, requests);
    Diary diary;
    diary.Fill();
    const std::string before = ReadFile(diary.archive);
    diary.Day("20010101.DAY", DayBytes(9));
    for (bool existing : {true, false}) {
      if (!existing) fs::remove(diary.archive);
      ZipRun run = diary.Add("*.DAY");
      run.encrypt = true;
      for (const QString& a : answers) {
        run.passwords.push_back(a == "-" ? std::nullopt
                                         : std::optional<std::string>(a.toStdString()));
      }
      QCOMPARE(run.Execute(), code);
      QCOMPARE(run.passwordRequests, requests);
      if (existing)
        QCOMPARE(ReadFile(diary.archive), before);
      else
        QVERIFY(!fs::exists(diary.archive));
    }
  }

  void ReplaceAndDeleteKeepTheOtherMembers() {
    Diary diary;
    diary.Fill();
    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010103.DAY").Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "20010102.DAY"}));
    QCOMPARE(ExtractMember(diary.archive, "20010101.DAY").bytes, DayBytes(1));
    QCOMPARE(ExtractMember(diary.archive, "20010102.DAY").bytes, DayBytes(7));

    // A member that differs only in case is the same day, as on the original platform.
    diary.Day("20010101.day", DayBytes(8));
    QCOMPARE(diary.Add("20010101.day").Execute(), 0);
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.day", "20010102.DAY"}));
  }

  void DeletingTheLastDayLeavesAnEmptyDiary() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    QCOMPARE(diary.Add("20010101.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), 0);
    QVERIFY(UnZipCheckArchive(Quoted(diary.archive).c_str(), 1) != 0);
    QVERIFY(ListMembers(diary.archive, "*").empty());
  }

  void NothingToAddIsNoFailure() {
    Diary diary;
    QCOMPARE(diary.Add("*.DAY").Execute(), 0);  // a new diary starts empty
    QVERIFY(UnZipCheckArchive(Quoted(diary.archive).c_str(), 1) != 0);
    diary.Fill();
    const std::string before = ReadFile(diary.archive);
    QCOMPARE(diary.Add("20991231.DAY").Execute(), 0);
    QCOMPARE(ReadFile(diary.archive), before);
  }

  void FailedRunsLeaveTheArchiveAsItWas() {
    Diary diary;
    diary.Fill();
    diary.Day("20010104.DAY", DayBytes(4));
    const std::string before = ReadFile(diary.archive);

    QCOMPARE(diary.Delete("20990101.DAY").Execute(), int(ZIP32_ERROR_NO_MATCH));
    QCOMPARE(ReadFile(diary.archive), before);
    {
      ReadOnlyFolder readOnly(diary.dir.path());
      if (readOnly.ok()) {
        ZipRun run = diary.Add("*.DAY");
        QCOMPARE(run.Execute(), int(ZIP32_ERROR_WRITE));
        QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_WRITE));
        QCOMPARE(diary.Repair().Execute(), int(ZIP32_ERROR_WRITE));
      }
    }
    QCOMPARE(ReadFile(diary.archive), before);

    // A directory that points at something other than a member cannot be trusted to update.
    std::string broken = before;
    broken[broken.find("PK\x03\x04", 4) + 2] = 'X';
    WriteFile(diary.archive, broken);
    QCOMPARE(diary.Add("20010104.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(ReadFile(diary.archive), broken);

    const std::string text = "this is a letter, not a diary\n";
    WriteFile(diary.archive, text);
    QCOMPARE(diary.Add("*.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(diary.Repair().Execute(), int(ZIP32_ERROR_NOT_ZIP));
    QCOMPARE(ReadFile(diary.archive), text);

    fs::remove(diary.archive);
    QCOMPARE(diary.Delete("20010101.DAY").Execute(), int(ZIP32_ERROR_OPEN));
    QCOMPARE(diary.Repair().Execute(), int(ZIP32_ERROR_OPEN));
    QVERIFY(!fs::exists(diary.archive));
  }

  // Extra fields, data descriptors, ZIP64 fields, a comment, encryption: the members that
  // stay are carried over exactly as stored.
  void UpdatesArchivesDebianZipWrote_data() {
    QTest::addColumn<QString>("command");  // run in the working folder
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "zip -q ../diary.VEL *.DAY"
                           << "";
    QTest::newRow("ZIP64 fields") << "zip -q -fz ../diary.VEL *.DAY"
                                  << "";
    QTest::newRow("data descriptors") << "zip -q - *.DAY > ../diary.VEL"
                                      << "";
    QTest::newRow("comment") << "zip -q ../diary.VEL *.DAY && echo diary | zip -q -z ../diary.VEL"
                             << "";
    QTest::newRow("encrypted") << "zip -q -P pw ../diary.VEL *.DAY"
                               << "pw";
  }
  void UpdatesArchivesDebianZipWrote() {
    QFETCH(QString, command);
    QFETCH(QString, password);
    Diary diary;
    for (int i = 1; i <= 3; ++i) diary.Day("2001010" + std::to_string(i) + ".DAY", DayBytes(i));
    QCOMPARE(RunProgram("sh", {"-c", command.toStdString()}, nullptr, diary.work.string()), 0);
    const std::string before = ReadFile(diary.archive);
    const std::string firstMember = before.substr(0, before.find("PK\x03\x04", 4));

    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), 0);
    QCOMPARE(diary.Delete("20010103.DAY").Execute(), 0);
    const std::string after = ReadFile(diary.archive);
    QVERIFY(after.compare(0, firstMember.size(), firstMember) == 0);
    QCOMPARE(UnzipTest(diary.archive, password.toStdString()), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010101.DAY", password.toStdString()), DayBytes(1));
    QCOMPARE(UnzipPrint(diary.archive, "20010102.DAY", password.toStdString()), DayBytes(7));
    QCOMPARE(ListMembers(diary.archive, "*"),
             (std::vector<std::string>{"20010101.DAY", "20010102.DAY"}));
    if (command.contains("-z"))
      QVERIFY(after.find("diary", after.size() - 10) != std::string::npos);
  }

  // An end record with full fields leaves the figures to the ZIP64 one in front of it. What
  // fits a plain archive is updated; what does not is refused rather than written wrong.
  void ReadsZip64EndRecords_data() {
    QTest::addColumn<quint64>("entries");
    QTest::addColumn<int>("code");
    QTest::newRow("fits") << quint64(3) << 0;
    QTest::newRow("more members than a plain archive holds")
        << quint64(70000) << int(ZIP32_ERROR_WRITE);
  }
  void ReadsZip64EndRecords() {
    QFETCH(quint64, entries);
    QFETCH(int, code);
    using namespace vel::zipfmt;
    auto put64 = [](std::string& out, uint64_t v) {
      Put32(out, uint32_t(v));
      Put32(out, uint32_t(v >> 32));
    };
    Diary diary;
    diary.Fill();
    std::string bytes = ReadFile(diary.archive);
    const size_t endAt = bytes.size() - kEndSize;
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.data() + endAt);
    const uint32_t centralSize = Get32(end + 12), centralOffset = Get32(end + 16);
    bytes.resize(endAt);
    Put32(bytes, kZip64EndSig);
    put64(bytes, kZip64EndSize - 12);
    Put16(bytes, 45);
    Put16(bytes, 45);
    Put32(bytes, 0);
    Put32(bytes, 0);
    put64(bytes, entries);
    put64(bytes, entries);
    put64(bytes, centralSize);
    put64(bytes, centralOffset);
    Put32(bytes, kZip64LocatorSig);
    Put32(bytes, 0);
    put64(bytes, endAt);
    Put32(bytes, 1);
    Put32(bytes, kEndSig);
    bytes += std::string(4, '\0') + std::string(12, '\xFF') + std::string(2, '\0');
    WriteFile(diary.archive, bytes);

    diary.Day("20010102.DAY", DayBytes(7));
    QCOMPARE(diary.Add("20010102.DAY").Execute(), code);
    if (code != 0) {
      QCOMPARE(ReadFile(diary.archive), bytes);
      return;
    }
    QCOMPARE(UnzipTest(diary.archive), 0);
    QCOMPARE(ExtractMember(diary.archive, "20010101.DAY").bytes, DayBytes(1));
    QCOMPARE(ExtractMember(diary.archive, "20010102.DAY").bytes, DayBytes(7));
  }

  void RejectsBadCalls() {
    ZipRun run;
    QCOMPARE(run.Execute(), int(ZIP32_ERROR_ARGUMENTS));  // no archive path
    unsigned char block[60];
    ZpVersion(block);
    QVERIFY(block[56] * 100 + block[57] * 10 + block[58] >= 230);
  }

  void RepairSalvagesIntactMembers_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("survivors");
    const QStringList all{"20010101.DAY", "20010102.DAY", "20010103.DAY"};
    QTest::newRow("sound") << "none" << all;
    QTest::newRow("central directory cut") << "cut directory" << all;
    QTest::newRow("cut inside the second member") << "cut member" << QStringList{"20010101.DAY"};
    QTest::newRow("garbage before and after") << "garbage" << all;
    QTest::newRow("second member's data damaged")
        << "flip" << QStringList{"20010101.DAY", "20010103.DAY"};
  }
  void RepairSalvagesIntactMembers() {
    QFETCH(QString, damage);
    QFETCH(QStringList, survivors);
    Diary diary;
    diary.Fill();
    std::string bytes = ReadFile(diary.archive);
    const size_t second = bytes.find("PK\x03\x04", 4);
    const size_t central = bytes.find("PK\x01\x02");
    if (damage == "cut directory") bytes.resize(central + 30);
    if (damage == "cut member") bytes.resize(second + 60);
    if (damage == "garbage") bytes = std::string(1000, '\x5a') + bytes + std::string(700, '\x17');
    if (damage == "flip") bytes[second + 30 + 12 + 5] ^= 0x55;  // in its data
    WriteFile(diary.archive, bytes);

    ZipRun repair = diary.Repair();
    QCOMPARE(repair.Execute(), 0);
    QVERIFY2(UnzipTest(diary.archive) == 0, repair.printed.c_str());
    std::vector<std::string> expected;
    for (const QString& s : survivors) expected.push_back(s.toStdString());
    QCOMPARE(ListMembers(diary.archive, "*"), expected);
    for (const auto& name : expected) {
      QCOMPARE(ExtractMember(diary.archive, name).bytes, DayBytes(name[7] - '0'));
    }
  }

  void RepairKeepsEncryptedMembers() {
    Diary diary;
    diary.Day("20010101.DAY", DayBytes(1));
    diary.Day("20010102.DAY", DayBytes(2));
    ZipRun run = diary.Add("*.DAY");
    run.encrypt = true;
    run.passwords = {"pw", "pw"};
    QCOMPARE(run.Execute(), 0);
    std::string bytes = ReadFile(diary.archive);
    bytes.resize(bytes.find("PK\x01\x02") + 10);
    WriteFile(diary.archive, "junk" + bytes);
    QCOMPARE(diary.Repair().Execute(), 0);
    QCOMPARE(UnzipTest(diary.archive, "pw"), 0);
    QCOMPARE(UnzipPrint(diary.archive, "20010102.DAY", "pw"), DayBytes(2));
  }
};

QTEST_GUILESS_MAIN(TestZip32)
#include "test_zip32.moc"
