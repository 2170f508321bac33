// The diary session under simulation, a short run: random sequences from fixed seeds, each
// step checked against the model of every version that must never be lost. bench_session
// runs the long one.
#include <QtTest>

#include "session/SessionSimulation.h"
#include "support/TempDir.h"

using vel::test::TempDir;

class SessionSimulationTest : public QObject {
  Q_OBJECT

 private slots:
  void nothingIsLost() {
    TempDir dir;
    const vel::sim::Figures figures = vel::sim::RunMany(dir.path().string(), 1, 40, 30);
    for (const vel::sim::Violation& violation : figures.violations)
      qWarning("seed %llu: %s\n  %s", static_cast<unsigned long long>(violation.seed),
               violation.what.c_str(), vel::sim::Describe(violation.sequence).c_str());
    QVERIFY(figures.questions > 0);
    QVERIFY(figures.ends > 0);
    QCOMPARE(figures.violations.size(), std::size_t(0));
  }
};

QTEST_GUILESS_MAIN(SessionSimulationTest)
#include "test_session_simulation.moc"
