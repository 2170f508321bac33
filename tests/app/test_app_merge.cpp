// Conflict copies beside a diary: offered once when it opens, merged through ツール →
// 競合したコピーを統合… with the plan asked first, then moved into the backup folder.
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QtTest>

#include "AppFixture.h"
#include "archive/Backup.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

const QDate kShared = QDate(2001, 2, 3);
const QDate kTheirs = QDate(2001, 1, 5);
constexpr const char* kCopyName = "d.sync-conflict-20261215-103000-ABCDEFG.VEL";
constexpr std::string_view kFound = "この日記の競合したコピーが見つかりました。";
constexpr std::string_view kPlan = "次のように統合します。";
constexpr std::string_view kDone = "統合しました。";

struct Pair {
  explicit Pair(AppHarness& app) : archive(app.files / "d.VEL"), copy(app.files / kCopyName) {
    MakeArchive(archive, {{kShared, DayBytes("shared")}});
    MakeArchive(copy, {{kShared, DayBytes("shared")}, {kTheirs, DayBytes("theirs")}});
  }
  fs::path archive, copy;
};

// Opens the diary through the menu, answering the questions that follow.
void Open(AppHarness& app, const fs::path& archive, std::vector<Answer> answers = {}) {
  app.ui.OpenFile(archive.string());
  for (Answer answer : answers) app.ui.Reply(answer);
  MainForm->Open1->trigger();
}

std::vector<std::string> MessagesStarting(const AppHarness& app, std::string_view start) {
  std::vector<std::string> found;
  for (const std::string& text : app.ui.Messages())
    if (text.starts_with(start)) found.push_back(text);
  return found;
}

}  // namespace

class TestAppMerge : public QObject {
  Q_OBJECT

 private slots:
  // Yes to the offer and to the plan: the copy's day is in the diary and the calendar, and
  // the copy is in the backup folder, not beside the diary; opening again asks nothing.
  void offeredOnOpenAndMerged() {
    AppHarness app;
    Pair pair(app);
    Open(app, pair.archive, {Answer::Yes, Answer::Yes});
    QVERIFY(app.ui.ScriptDone());
    QVERIFY(app.ui.unexpected.empty());
    QCOMPARE(MessagesStarting(app, kFound).size(), size_t(1));
    const std::vector<std::string> plan = MessagesStarting(app, kPlan);
    QCOMPARE(plan.size(), size_t(1));
    QVERIFY2(
        plan[0].find(std::string(kCopyName) + "\r\n  2001/01/05  追加\r\n") != std::string::npos,
        plan[0].c_str());
    QCOMPARE(MessagesStarting(app, kDone).size(), size_t(1));
    QCOMPARE(ArchiveDiary(pair.archive, kTheirs), std::string("theirs"));
    QVERIFY(!fs::exists(pair.copy));
    QVERIFY(fs::exists(BackupFolderOf(pair.archive.string()) / kCopyName));
    QVERIFY(CalendarForm->DiaryComboBox->findText(QStringLiteral("2001/01/05")) >= 0);

    const std::size_t before = app.ui.events.size();
    Open(app, pair.archive);
    QVERIFY(app.ui.unexpected.empty());
    for (std::size_t i = before; i < app.ui.events.size(); ++i)
      QVERIFY(app.ui.events[i].type != Event::Type::Message);
  }

  // No to the offer: it is not made again for the same copies; the menu still merges, and No
  // to its plan changes nothing.
  void declinedOfferIsNotRepeated() {
    AppHarness app;
    Pair pair(app);
    const std::string before = ReadFile(pair.archive);
    Open(app, pair.archive, {Answer::No});
    Open(app, pair.archive);
    QVERIFY(app.ui.unexpected.empty());
    QCOMPARE(MessagesStarting(app, kFound).size(), size_t(1));

    app.ui.Reply(Answer::No);
    MainForm->MergeCopies->trigger();
    QVERIFY(app.ui.ScriptDone());
    QCOMPARE(MessagesStarting(app, kPlan).size(), size_t(1));
    QCOMPARE(ReadFile(pair.archive), before);
    QVERIFY(fs::exists(pair.copy));

    app.ui.Reply(Answer::Yes);
    MainForm->MergeCopies->trigger();
    QCOMPARE(ArchiveDiary(pair.archive, kTheirs), std::string("theirs"));
    QVERIFY(!fs::exists(pair.copy));
  }

  // Without a diary, or without copies, the command says so.
  void nothingToMerge() {
    AppHarness app;
    MainForm->MergeCopies->trigger();
    const auto archive = app.files / "d.VEL";
    MakeArchive(archive, {{kShared, DayBytes("shared")}});
    Open(app, archive);
    MainForm->MergeCopies->trigger();
    QCOMPARE(app.ui.Messages(),
             (std::vector<std::string>{"日記が開いていないので、統合するものはありません。",
                                       "この日記の競合したコピーは見つかりませんでした。"}));
  }
};

QTEST_MAIN(TestAppMerge)
#include "test_app_merge.moc"
