// vel-cli on-this-day and stats end to end, on the small diary of known days: plain, protected,
// and with its member that is no day file.
#include <QtTest>
#include <filesystem>

#include "KnownDiary.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

CliResult Cli(const QStringList& args, const QByteArray& input = {}) {
  return RunCli(VEL_CLI, args, input);
}

const QByteArray kEarlierLines =
    "{\"date\":\"2023/12/18\",\"weekday\":\"月\",\"weather\":\"晴れ\",\"temperature\":\"１２度\","
    "\"first_line\":\"去年の今日\"}\n"
    "{\"date\":\"2022/12/18\",\"weekday\":\"日\",\"weather\":\"雨\",\"temperature\":\"-1.5℃\","
    "\"first_line\":\"寒い日\"}\n";

const QByteArray kUnreadLine = "vel-cli: 警告: 2021/12/18 の日記を読めませんでした。(";

}  // namespace

class TestLookBackCli : public QObject {
  Q_OBJECT
 private slots:
  // Earlier years only, newest first; the day that is no day file is named with its reason,
  // the exit status says it was passed over, and the diary is left as it was.
  void onThisDay() {
    TempDir dir;
    const fs::path archive = PackKnownDiary(dir.path());
    const std::string before = ReadFile(archive);
    const CliResult run = Cli({"on-this-day", P(archive), "2024/12/18"});
    QCOMPARE(run.out, kEarlierLines);
    QVERIFY2(run.err.startsWith(kUnreadLine + "日記ファイルが壊れています。"), run.err);
    QVERIFY(run.err.contains("1 日分の日記を読めずに飛ばしました。"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY(ReadFile(archive) == before);

    // A date no earlier year holds prints nothing and succeeds.
    const CliResult none = Cli({"on-this-day", P(archive), "2024/06/02"});
    QCOMPARE(none.exitCode, 0);
    QVERIFY(none.out.isEmpty() && none.err.isEmpty());
  }

  void stats() {
    TempDir dir;
    const fs::path archive = PackKnownDiary(dir.path());
    const CliResult csv = Cli({"stats", P(archive), "--year", "2024"});
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(csv.out, QByteArray("date,temperature,weather,length,hours,picture\n"
                                 "2024/06/01,,くもり,0,11,no\n"
                                 "2024/12/18,0,雪,2,0,no\n"));
    const CliResult json = Cli({"stats", P(archive), "--format", "json"});
    QCOMPARE(json.exitCode, 1);
    QVERIFY(json.err.startsWith(kUnreadLine));
    const QList<QByteArray> rows = json.out.split('\n');
    QCOMPARE(rows.size(), 5);  // four days and the empty tail
    QCOMPARE(rows[0], QByteArray("{\"date\":\"2022/12/18\",\"temperature\":-1.5,\"weather\":\"雨\","
                                 "\"length\":3,\"hours\":0,\"picture\":true}"));
    QCOMPARE(rows[1], QByteArray("{\"date\":\"2023/12/18\",\"temperature\":12,\"weather\":\"晴れ\","
                                 "\"length\":8,\"hours\":2,\"picture\":false}"));

    for (const QStringList& wrong :
         {QStringList{"--year", "20x4"}, {"--year", "0"}, {"--format", "xml"}}) {
      const CliResult usage = Cli(QStringList{"stats", P(archive)} + wrong);
      QCOMPARE(usage.exitCode, 2);
    }
  }

  // One password question for all the protected days; refused, they are all named and
  // nothing more is asked.
  void protectedDiary() {
    TempDir dir;
    const fs::path archive = PackKnownDiary(dir.path(), "pw");
    const CliResult run =
        Cli({"on-this-day", P(archive), "2024/12/18", "--password-fd", "0"}, "pw\n");
    QCOMPARE(run.out, kEarlierLines);
    QCOMPARE(run.exitCode, 1);  // the day that is no day file

    const CliResult refused =
        Cli({"stats", P(archive), "--year", "2023", "--password-fd", "0"}, "wrong\n");
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.out == "date,temperature,weather,length,hours,picture\n");
    QVERIFY2(refused.err.contains("2023/12/18 の日記を読めませんでした。"), refused.err);
    const CliResult all = Cli({"stats", P(archive), "--password-fd", "0"}, "wrong\n");
    QCOMPARE(all.err.count("の日記を読めませんでした。"), 5);
  }
};

QTEST_GUILESS_MAIN(TestLookBackCli)
#include "test_lookback_cli.moc"
