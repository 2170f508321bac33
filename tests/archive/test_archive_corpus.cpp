// Replays the archive fuzzers' corpus (seeds and every crasher they ever found) in the
// ordinary suite: each file is read whole, then repaired in a copy.
#include <QtTest>
#include <filesystem>

#include "fuzz/ArchiveCheck.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

class TestArchiveCorpus : public QObject {
  Q_OBJECT
 private slots:
  void corpusFileIsReadAndRepairedSafely_data() {
    QTest::addColumn<QString>("file");
    const auto corpus = vel::test::DataDir() / "archive" / "corpus";
    QVERIFY(fs::is_directory(corpus));
    for (const auto& entry : fs::directory_iterator(corpus)) {
      QTest::newRow(entry.path().filename().string().c_str())
          << QString::fromStdString(entry.path().string());
    }
  }
  void corpusFileIsReadAndRepairedSafely() {
    QFETCH(QString, file);
    QVERIFY(vel::fuzz::CheckRead(file.toStdString()));
    vel::test::TempDir dir;
    const std::string bytes = vel::test::ReadFile(file.toStdString());
    const std::string copy = (dir / "a.VEL").string();
    vel::test::WriteFile(copy, bytes);
    QVERIFY(vel::fuzz::CheckRepair(copy, bytes));
  }
};

QTEST_GUILESS_MAIN(TestArchiveCorpus)
#include "test_archive_corpus.moc"
