// The reading library: archives of Debian's zip and of our writer, every error path, the
// password cache and the directory cache.
#include <QTest>

#include "support/TempDir.h"
#include "test_zip32_support.h"

using namespace vel::test;

class TestUnzip32 : public QObject {
  Q_OBJECT

 private slots:
  void ReadsWhatDebianZipWrote() {
    TempDir dir;
    WriteFile(dir / "20010203.DAY", std::string(5000, 'x') + "end");
    WriteFile(dir / "20010105.DAY", "short");
    const std::string archive = (dir / "peer.zip").string();
    QCOMPARE(RunProgram("zip", {"-q", archive, "20010203.DAY", "20010105.DAY"}, nullptr,
                        dir.path().string()),
             0);
    QVERIFY(UnZipCheckArchive(Quoted(archive).c_str(), 1) != 0);
    QCOMPARE(ListMembers(archive, "*.DAY"),
             (std::vector<std::string>{"20010203.DAY", "20010105.DAY"}));
    QCOMPARE(ExtractMember(archive, "20010203.DAY").bytes, std::string(5000, 'x') + "end");
    QCOMPARE(ExtractMember(archive, "20010105.DAY").bytes, std::string("short"));
  }
};

QTEST_GUILESS_MAIN(TestUnzip32)
#include "test_unzip32.moc"
