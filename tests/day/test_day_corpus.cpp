// Replays the fuzzer's corpus (seeds and every crasher it ever found) in the ordinary suite.
#include <QtTest>
#include <filesystem>

#include "fuzz/DayFileCheck.h"
#include "support/TempDir.h"

// Each file in the corpus directory becomes one row named after it, so a new crasher is covered by
// adding its file.
class TestDayCorpus : public QObject {
  Q_OBJECT
 private slots:
  void corpusFileIsReadOrRefused_data() {
    QTest::addColumn<QString>("file");
    const auto corpus = vel::test::DataDir() / "day" / "corpus";
    // Without this check a missing directory would surface as an exception from the iterator
    // below.
    QVERIFY(std::filesystem::is_directory(corpus));
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      const QString path = QString::fromStdString(entry.path().string());
      QTest::newRow(entry.path().filename().string().c_str()) << path;
    }
  }
  void corpusFileIsReadOrRefused() {
    QFETCH(QString, file);
    const std::string bytes = vel::test::ReadFile(file.toStdString());
    // Reading and refusing both pass; only a false result fails the row.
    QVERIFY(vel::fuzz::CheckDayFile(bytes));
  }
};

QTEST_GUILESS_MAIN(TestDayCorpus)
#include "test_day_corpus.moc"
