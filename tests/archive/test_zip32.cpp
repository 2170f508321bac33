// The writing library: what it writes must pass Debian's unzip, and a failed run must leave
// the archive exactly as it was.
#include <QTest>

#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;

namespace {

std::string DayBytes(int seed) {
  std::string bytes = "TPF0\x09TDayBook\x00";
  for (int i = 0; i < 200 + seed * 37; ++i) bytes += char('a' + (i * seed) % 26);
  return bytes;
}

ZipRun AddRun(const TempDir& dir, const std::string& name) {
  ZipRun run;
  run.archive = (dir / "diary.VEL").string();
  run.root = (dir / "work").string() + "/";
  run.names = {name};
  return run;
}

int UnzipTest(const std::string& archive, const std::string& password = {}) {
  std::vector<std::string> args = {"-t", "-qq"};
  if (!password.empty()) args.insert(args.begin(), {"-P", password});
  args.push_back(archive);
  return RunProgram("unzip", args);
}

}  // namespace

class TestZip32 : public QObject {
  Q_OBJECT

 private slots:
  void AddsDayFilesThatUnzipAccepts() {
    TempDir dir;
    std::filesystem::create_directories(dir / "work");
    WriteFile(dir / "work/20010203.DAY", DayBytes(1));
    WriteFile(dir / "work/20010105.DAY", DayBytes(2));
    WriteFile(dir / "work/notes.txt", "not a day");
    ZipRun run = AddRun(dir, "*.DAY");
    run.recurse = true;
    QCOMPARE(run.Execute(), 0);
    QCOMPARE(UnzipTest(run.archive), 0);
    QCOMPARE(ListMembers(run.archive, "*"),
             (std::vector<std::string>{"20010105.DAY", "20010203.DAY"}));
    QCOMPARE(ExtractMember(run.archive, "20010203.DAY").bytes, DayBytes(1));
    QVERIFY(run.printed.find("  adding: 20010203.DAY (deflated ") != std::string::npos);
  }
};

QTEST_GUILESS_MAIN(TestZip32)
#include "test_zip32.moc"
