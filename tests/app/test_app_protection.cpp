// A protected diary stays protected through VEL's windows: an AES diary written by 7-Zip,
// opened, edited and saved with the AES menu item off, still holds only AES members.
#include <QAction>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QtTest>

#include "AppFixture.h"
#include "platform/Registry.h"

using namespace vel;
using namespace vel::test;

namespace {

const QDate kFirst(2011, 3, 1);
const QDate kSecond(2011, 3, 2);
const QDate kAdded(2011, 3, 3);
const char kPassword[] = "aes-pw";

// Returns the program's standard output and its exit code through code. If the program cannot
// start or runs past 60 seconds, the result is empty and *code stays as the caller set it, which
// is why callers begin with -1: a run that never finished cannot pass for exit code 0.
QString Run(const QString& program, const QStringList& args, int* code) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(60000)) return {};
  *code = process.exitCode();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// An AES-256 diary written by 7-Zip, the independent writer.
void MakeAesDiary(const std::filesystem::path& archive, const std::map<QDate, std::string>& days) {
  TempDir staging;
  QStringList args{"a", "-tzip", "-mem=AES256", QStringLiteral("-p") + kPassword,
                   QString::fromStdString(archive.string())};
  for (const auto& [date, bytes] : days) {
    // The days are staged as real files because 7-Zip takes its input from disk. It stores a file
    // given by full path under its bare name, so the members are called DayName(date). Run waits
    // for 7-Zip, so the staging folder may go when this function returns.
    WriteFile(staging / DayName(date), bytes);
    args << QString::fromStdString((staging / DayName(date)).string());
  }
  int code = -1;
  Run("7z", args, &code);
  QCOMPARE(code, 0);
}

// Member name -> the method 7-Zip reports for it ("AES-256 Deflate", "Deflate", "ZipCrypto …").
std::map<QString, QString> Methods(const std::filesystem::path& archive) {
  int code = -1;
  const QString listing = Run("7z", {"l", "-slt", QString::fromStdString(archive.string())}, &code);
  std::map<QString, QString> methods;
  QString path;
  for (const QString& line : listing.split('\n')) {
    // In the -slt listing a member's "Path = " line comes before its "Method = " line, so path
    // holds the member that the next method belongs to. The offsets 7 and 9 are the lengths of the
    // two prefixes. A failed listing gives an empty map, which the caller's count of three
    // rejects.
    if (line.startsWith("Path = ")) path = line.mid(7).trimmed();
    if (line.startsWith("Method = ") && !path.isEmpty()) methods[path] = line.mid(9).trimmed();
  }
  return methods;
}

std::string SevenZipDiary(const std::filesystem::path& archive, const QDate& date) {
  QProcess sevenZip;
  sevenZip.start(
      "7z", {"x", "-so", QStringLiteral("-p") + kPassword, QString::fromStdString(archive.string()),
             QString::fromStdString(DayName(date))});
  // The text returned on failure equals none of the expected diaries, so the caller's comparison
  // fails and shows it.
  if (!sevenZip.waitForFinished(60000) || sevenZip.exitCode() != 0) return "<unreadable>";
  TDayBook book;
  ReadDayFile(sevenZip.readAllStandardOutput().toStdString(), book);
  return book.Diary;
}

}  // namespace

class AppProtectionTest : public QObject {
  Q_OBJECT

 private slots:
  void aesDiaryStaysAes() {
    Registry().DeleteKey("\\VEL\\Settings");  // the AES menu item off
    TempDir files;
    const auto diary = files / "aes.VEL";
    MakeAesDiary(diary, {{kFirst, DayBytes("first")}, {kSecond, DayBytes("second")}});

    AppHarness app({diary.string()});
    MainForm->show();
    QTRY_VERIFY(!FirstShow);
    QVERIFY(!MainForm->StrongEncryption1->isChecked());
    QVERIFY(CalendarForm->PassWordCheckBox->isChecked());  // its days are encrypted

    app.ui.PasswordReply(kPassword);
    app.Pick(kFirst);
    QCOMPARE(DayBook().Diary, std::string("first"));
    app.TypeDiary(QStringLiteral("first, edited"));
    // Queued before the pick and the save that use them. ScriptDone and the empty unexpected list
    // below check both sides: no answer left over, and no question beyond these.
    app.ui.Reply(Answer::Yes).PasswordReply(kPassword).PasswordReply(kPassword);
    app.Pick(kAdded);  // leaving the edited day stores it
    app.TypeDiary(QStringLiteral("a new day"));
    MainForm->Save1->trigger();
    QCOMPARE(app.ui.unexpected, std::vector<std::string>());
    QVERIFY(app.ui.ScriptDone());

    const auto methods = Methods(diary);
    // Two days from 7-Zip plus the one typed here. The three reads below cover an edited member,
    // an untouched one and a new one.
    QCOMPARE(methods.size(), std::size_t(3));
    for (const auto& [member, method] : methods)
      QVERIFY2(method.startsWith("AES-256"), qPrintable(member + ": " + method));
    QCOMPARE(SevenZipDiary(diary, kFirst), std::string("first, edited"));
    QCOMPARE(SevenZipDiary(diary, kSecond), std::string("second"));
    QCOMPARE(SevenZipDiary(diary, kAdded), std::string("a new day"));
  }
};

QTEST_MAIN(AppProtectionTest)
#include "test_app_protection.moc"
