// vel-cli history and restore end to end, and the vel-cli writes that fail leaving no history.
// Earlier dates are simulated by renaming the history file each date's writes made.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "archive/Backup.h"
#include "archive/BackupNotice.h"
#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "support/CliRun.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

CliResult Cli(const QStringList& args, const QByteArray& input = {}) {
  return RunCli(VEL_CLI, args, input);
}

std::string DayWith(const std::string& diaryUtf8) {
  TDayBook book;
  book.Diary = *cp932::FromUtf8(diaryUtf8);
  return WriteDayFile(book);
}

QByteArray Unzipped(const fs::path& archive, const char* member, const char* password = nullptr) {
  QProcess unzip;
  QStringList args{"-p"};
  if (password) args << "-P" << password;
  unzip.start("unzip", args << P(archive) << member);
  unzip.waitForFinished(30000);
  return unzip.readAllStandardOutput();
}

fs::path TodayFile(const fs::path& archive) {
  return BackupFolderOf(archive.string()) /
         (archive.stem().string() + "-" + HistoryToday() + ".VEL");
}

void Age(const fs::path& archive, const std::string& date) {
  fs::rename(TodayFile(archive),
             BackupFolderOf(archive.string()) / (archive.stem().string() + "-" + date + ".VEL"));
}

QList<QJsonObject> Lines(const QByteArray& out) {
  QList<QJsonObject> lines;
  for (const QByteArray& line : out.split('\n')) {
    if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
  }
  return lines;
}

}  // namespace

class CliHistoryTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { fs::remove_all(BackupRoot().parent_path()); }

  // A day replaced on three dates lists three versions, newest first, and each comes back
  // byte for byte; putting one back keeps the version it replaces.
  void threeVersionsComeBack() {
    TempDir dir;
    const fs::path archive = dir / "日記.VEL", day = dir / "20010105.DAY";
    const std::vector<std::string> days = {DayWith("一つ目\r\n続き"), DayWith("second"),
                                           DayWith("third"), DayWith("fourth")};
    for (std::size_t i = 0; i < days.size(); ++i) {
      WriteFile(day, days[i]);
      QCOMPARE(Cli({"put", P(archive), P(day)}).exitCode, 0);
      Age(archive, "1999010" + std::to_string(i + 1));
    }
    const CliResult history = Cli({"history", P(archive), "2001/01/05"});
    QCOMPARE(history.exitCode, 0);
    const QList<QJsonObject> lines = Lines(history.out);
    QCOMPARE(lines.size(), 3);
    const char* const expected[][3] = {{"19990104", "1999/01/04", "third"},
                                       {"19990103", "1999/01/03", "second"},
                                       {"19990102", "1999/01/02", "一つ目"}};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(lines[i]["version"].toString(), QString(expected[i][0]));
      QCOMPARE(lines[i]["replaced"].toString(), QString(expected[i][1]));
      QCOMPARE(lines[i]["first_line"].toString(), QString(expected[i][2]));
      QCOMPARE(lines[i]["size"].toInteger(), qint64(days[2 - i].size()));
    }
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(Cli({"restore", P(archive), "2001/01/05", "--version", expected[i][0]}).exitCode, 0);
      QCOMPARE(Unzipped(archive, "20010105.DAY"), QByteArray::fromStdString(days[2 - i]));
    }
    // Each put back kept the day it replaced, though today's history already kept one: the
    // fourth version as the day stood, then the third and the second.
    const QList<QJsonObject> after = Lines(Cli({"history", P(archive), "2001/01/05"}).out);
    QCOMPARE(after.size(), 6);
    QStringList keptToday;
    for (const QJsonObject& line : after) {
      if (line["version"].toString().startsWith(QString::fromStdString(HistoryToday())))
        keptToday << line["first_line"].toString();
    }
    keptToday.sort();
    QCOMPARE(keptToday, QStringList({"fourth", "second", "third"}));
    QVERIFY(std::any_of(after.begin(), after.end(), [](const QJsonObject& line) {
      return line["version"].toString() == QString::fromStdString(HistoryToday()) &&
             line["first_line"].toString() == "fourth";
    }));
    QCOMPARE(Cli({"restore", P(archive), "2001/01/05", "--version", "19990101"}).exitCode, 1);
  }

  // A day a repair dropped as damaged is listed unread, and the versions before it still come
  // back.
  void damagedVersionIsListed() {
    TempDir dir;
    const fs::path archive = dir / "torn.VEL", day = dir / "20010105.DAY";
    WriteFile(dir / "20010203.DAY", DayWith("another day"));
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010203.DAY")}).exitCode, 0);
    WriteFile(day, DayWith("first"));
    QCOMPARE(Cli({"put", P(archive), P(day)}).exitCode, 0);
    WriteFile(day, DayWith("second"));
    QCOMPARE(Cli({"put", P(archive), P(day)}).exitCode, 0);
    Age(archive, "19990102");
    std::string bytes = ReadFile(archive);
    const std::size_t at = bytes.find("second");
    QVERIFY(at != std::string::npos);  // stored: a day this small does not shrink
    bytes[at] = 'S';
    WriteFile(archive, bytes);
    QCOMPARE(Cli({"repair", P(archive)}).exitCode, 0);

    const CliResult history = Cli({"history", P(archive), "2001/01/05"});
    QCOMPARE(history.exitCode, 0);
    const QList<QJsonObject> lines = Lines(history.out);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0]["version"].toString(), QString::fromStdString(HistoryToday()));
    QVERIFY(lines[0]["damaged"].toBool());
    QCOMPARE(lines[0]["first_line"].toString(), QString());
    QCOMPARE(lines[1]["first_line"].toString(), QString("first"));
    QVERIFY(!lines[1]["damaged"].toBool());
    QCOMPARE(Cli({"restore", P(archive), "2001/01/05", "--version", "19990102"}).exitCode, 0);
    QCOMPARE(Unzipped(archive, "20010105.DAY"), QByteArray::fromStdString(DayWith("first")));
  }

  // An encrypted version stays encrypted in the history and comes back with its password.
  void encryptedVersion() {
    TempDir dir;
    const fs::path archive = dir / "secret.VEL", day = dir / "20010105.DAY";
    WriteFile(day, DayWith("hidden"));
    QCOMPARE(
        Cli({"put", P(archive), P(day), "--encrypt", "--password-fd", "0"}, "pw\npw\n").exitCode,
        0);
    WriteFile(day, DayWith("later"));
    QCOMPARE(
        Cli({"put", P(archive), P(day), "--encrypt", "--password-fd", "0"}, "pw\npw\n").exitCode,
        0);
    QVERIFY(Unzipped(TodayFile(archive), "20010105.DAY").isEmpty());  // no password, no day
    QCOMPARE(Unzipped(TodayFile(archive), "20010105.DAY", "pw"),
             QByteArray::fromStdString(DayWith("hidden")));
    const CliResult history =
        Cli({"history", P(archive), "2001/01/05", "--password-fd", "0"}, "pw\n");
    QCOMPARE(history.exitCode, 0);
    QCOMPARE(Lines(history.out).value(0)["first_line"].toString(), QString("hidden"));
    QCOMPARE(Cli({"restore", P(archive), "2001/01/05", "--version",
                  QString::fromStdString(HistoryToday()), "--password-fd", "0"},
                 "pw\npw\npw\n")
                 .exitCode,
             0);
    QCOMPARE(Unzipped(archive, "20010105.DAY", "pw"), QByteArray::fromStdString(DayWith("hidden")));
  }

  // The diary as of a date comes out as a new archive; a date before the history, or an
  // output that exists, is refused.
  void asOf() {
    TempDir dir;
    const fs::path archive = dir / "asof.VEL", day = dir / "20010105.DAY";
    WriteFile(day, DayWith("first"));
    QCOMPARE(Cli({"put", P(archive), P(day)}).exitCode, 0);
    Age(archive, "19990101");
    const std::string before = ReadFile(archive);
    WriteFile(day, DayWith("second"));
    QCOMPARE(Cli({"put", P(archive), P(day)}).exitCode, 0);

    const CliResult run = Cli({"restore", P(archive), "--as-of", "1999/01/02", P(dir / "out.VEL")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray::fromStdString((dir / "out.VEL").string() + "\n"));
    QCOMPARE(Unzipped(dir / "out.VEL", "20010105.DAY"),
             QByteArray::fromStdString(DayWith("first")));
    const CliResult exists =
        Cli({"restore", P(archive), "--as-of", "1999/01/02", P(dir / "out.VEL")});
    QCOMPARE(exists.exitCode, 1);
    const CliResult old = Cli({"restore", P(archive), "--as-of", "1998/12/31", P(dir / "o.VEL")});
    QCOMPARE(old.exitCode, 1);
    QVERIFY(old.err.contains("1998/12/31 の時点の履歴は残っていません。"));
    QVERIFY(!fs::exists(dir / "o.VEL"));
    QCOMPARE(Cli({"restore", P(archive), "--as-of", "1999/01/02", "--version", "19990101",
                  P(dir / "x.VEL")})
                 .exitCode,
             2);
  }

  // Writers side by side: each waits for the others, so the date keeps the day exactly as
  // it was before the first of them, in a sound archive.
  void concurrentWriters() {
    TempDir dir;
    const fs::path archive = dir / "busy.VEL";
    WriteFile(dir / "20010105.DAY", DayWith("original"));
    QCOMPARE(Cli({"put", P(archive), P(dir / "20010105.DAY")}).exitCode, 0);
    fs::remove(TodayFile(archive));
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 6; ++i) {
      const fs::path folder = dir / ("w" + std::to_string(i));
      fs::create_directories(folder);
      WriteFile(folder / "20010105.DAY", DayWith("writer " + std::to_string(i)));
      writers.push_back(std::make_unique<QProcess>());
      writers.back()->start(VEL_CLI, {"put", P(archive), P(folder / "20010105.DAY")});
    }
    for (auto& writer : writers) {
      QVERIFY(writer->waitForFinished(60000));
      QCOMPARE(writer->exitCode(), 0);
    }
    QCOMPARE(Unzipped(TodayFile(archive), "20010105.DAY"),
             QByteArray::fromStdString(DayWith("original")));
    for (const fs::path& file : {TodayFile(archive), archive}) {
      QProcess unzip;
      unzip.start("unzip", {"-tq", P(file)});
      QVERIFY(unzip.waitForFinished(30000));
      QCOMPARE(unzip.exitCode(), 0);
    }
  }

  // A history that cannot be written is told on stderr, and the put is made.
  void unwrittenHistoryIsTold() {
    TempDir dir;
    const fs::path day = dir / "20010105.DAY";
    WriteFile(day, DayWith("one"));
    QCOMPARE(Cli({"put", P(dir / "d.VEL"), P(day)}).exitCode, 0);
    fs::remove_all(BackupRoot());
    WriteFile(BackupRoot(), "a file where the histories' folder belongs");
    WriteFile(day, DayWith("two"));
    const CliResult put = Cli({"put", P(dir / "d.VEL"), P(day)});
    QCOMPARE(put.exitCode, 0);
    QVERIFY2(put.err.contains(kBackupFailed), put.err.constData());
    QVERIFY(Cli({"show", P(dir / "d.VEL"), "2001/01/05"}).out.contains("two"));
  }

  // Writes that fail keep no history and make no folder.
  void failedPutsLeaveNothing() {
    TempDir dir;
    const fs::path day = dir / "20010105.DAY";
    WriteFile(day, DayWith("one"));
    WriteFile(dir / "text.VEL", "not an archive");
    QCOMPARE(Cli({"put", P(dir / "text.VEL"), P(day)}).exitCode, 1);
    QCOMPARE(Cli({"put", P(dir / "new.VEL"), P(day), "--encrypt"}).exitCode, 1);
    QCOMPARE(Cli({"put", P(dir / "ro.VEL"), P(day)}).exitCode, 0);
    fs::remove_all(BackupRoot().parent_path());
    fs::permissions(dir / "ro.VEL", fs::perms::owner_read);
    QCOMPARE(Cli({"put", P(dir / "ro.VEL"), P(day)}).exitCode, 1);
    QVERIFY(!fs::exists(BackupRoot()));  // the writers' locks live beside it
  }
};

QTEST_GUILESS_MAIN(CliHistoryTest)
#include "test_cli_history.moc"
