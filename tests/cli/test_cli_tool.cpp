// vel-cli as a Unix tool: what it links, the conventions people type first, and its messages.
#include <QProcess>
#include <QtTest>

#include "support/CliRun.h"
#include "support/TempDir.h"

using namespace vel::test;

class TestCliTool : public QObject {
  Q_OBJECT
 private slots:
  // vel-cli starts without loading Qt or ICU: they cost most of its start-up.
  void linksNoQtOrIcu() {
    QProcess ldd;
    ldd.start("ldd", {VEL_CLI});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    QVERIFY2(libraries.contains("libc.so"), qPrintable(libraries));
    for (const char* unwanted : {"libQt", "libicu"})
      QVERIFY2(!libraries.contains(unwanted), qPrintable(libraries));
  }
};

QTEST_GUILESS_MAIN(TestCliTool)
#include "test_cli_tool.moc"
