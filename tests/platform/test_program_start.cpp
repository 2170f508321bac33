// The desktop programs as people start them from a shell: --help and --version print and end
// without a window, and without a display they say so instead of aborting.
#include <QProcess>
#include <QtTest>

// Starts each desktop program as a child process with no display in its environment and checks how
// it ends. The data slot builds four rows for each of three programs, with the executable paths
// taken from build-time macros. Qt Test then runs the test slot once per row, which compares exit
// code, first output line and the whole error text.
class TestProgramStart : public QObject {
  Q_OBJECT
 private slots:
  void startFromShell_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // its first line
    QTest::addColumn<QString>("err");
    const std::pair<const char*, const char*> programs[] = {
        {"VEL", VEL_PROGRAM}, {"Install", INSTALL_PROGRAM}, {"Purgo", PURGO_PROGRAM}};
    for (const auto& [name, path] : programs) {
      const QString n = name;
      // Only VEL takes a diary argument, so only its usage line names one.
      const QString usage = n == "VEL" ? "使い方: VEL [DIARY.VEL]" : "使い方: " + n;
      QTest::addRow("%s --help", name) << path << QStringList{"--help"} << 0 << usage << "";
      QTest::addRow("%s -h", name) << path << QStringList{"-h"} << 0 << usage << "";
      QTest::addRow("%s --version", name)
          << path << QStringList{"--version"} << 0 << n + " " VEL_VERSION << "";
      QTest::addRow("%s without a display", name)
          << path << QStringList{} << 1 << ""
          << n + ": 画面がありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。\n";
    }
  }
  void startFromShell() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the tester's own display or platform plugin, and the last
    // row of each program could not fail as expected.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    process.setProcessEnvironment(env);
    process.start(program, args);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).section('\n', 0, 0), out);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), err);
  }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "test_program_start.moc"
