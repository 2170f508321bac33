// The real VEL on an X display with a window manager, driven through the X server as a user
// drives it (xdotool), its diaries read back with vel-cli: the ways VEL used to lose a day.
// Run under Xvfb.
#include <signal.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "AppFixture.h"
#include "platform/qt/WorkDirLock.h"
#include "support/WindowManager.h"

using namespace vel;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 20000;
// Where a double click lands on the 9:00 row of the schedule, in the main window at its
// first-run size and place.
constexpr int kCellX = 300, kCellY = 150;

const QDate kToday = QDate::currentDate();
const QString kTodayArg = QString::fromStdString(ShortDate(kToday));

// Runs a tool to its end; its standard output, trimmed, or nullopt when it failed or timed out.
std::optional<QString> Run(const QString& program, const QStringList& args,
                           const QProcessEnvironment& env, int timeoutMs = kWaitMs) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::optional<QString> Xdo(const QStringList& args, int timeoutMs = kWaitMs) {
  return Run(QStringLiteral("xdotool"), args, QProcessEnvironment::systemEnvironment(), timeoutMs);
}

// A JPEG that decodes, as a picture of a day.
std::string GoodJpeg() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG");
  return bytes.toStdString();
}

}  // namespace

class VelX11Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY2(windowManager_.Start(), "openbox frames no window"); }
  void init();
  void cleanup();

  void openCellIsSavedByCtrlS();
  void keptDayStaysWithItsDiary();
  void sigtermKeepsTheDay();
  void keptDayAsksAfterAnotherWriter();
  void endAtTheQuestionKeepsTheBase_data();
  void endAtTheQuestionKeepsTheBase();
  void typingWithoutAPauseIsKept();
  void escapeKeepsTheEdits_data();
  void escapeKeepsTheEdits();
  void unreadableDayIsNotStoredOver();
  void passwordPromptLocksNothing();
  void calendarQuestionStandsAboveTheCalendar();
  void damagedPictureKeepsTheGoodOne();
  void helpWindowDoesNotOutliveVel();
  void windowsFitTheScreenAtScaleTwo();

 private:
  fs::path Path(const std::string& name) const { return home_->path() / name; }
  // Starts VEL (on a diary) and waits for its main window, which it returns, active. With a
  // question coming first, the window is not activated: under a modal question it never
  // becomes active, and waiting for that took the whole timeout.
  QString StartVel(const QStringList& args = {}, bool questionFirst = false);
  // The window of VEL whose title matches, once it shows; empty when none comes.
  QString WaitWindow(const QString& title) const;
  QString WindowOf(const QString& title) const;
  bool WindowGone(const QString& title, int timeoutMs = kWaitMs) const;
  void Keys(const QString& keys) const { QVERIFY(XKeys(keys)); }
  void Type(const QString& text) const { QVERIFY(Xdo({"type", "--delay", "20", text})); }
  // Waits for VEL's window of that title and gives it the focus; false when none comes.
  bool Focus(const QString& title) const;
  // Opens the editor of the 9:00 row with a double click and types into it.
  void TypeInCell(const QString& mainWindow, const QString& text) const;
  // Starts VEL on the diary, answers No to the leftover question (the held days come back)
  // and presses Ctrl+S; the main window, empty when a step failed.
  QString TakeBackAndSave(const fs::path& diary);
  // Ends VEL with Ctrl+Q, with no question on the way. Keys sent before it (a save) are
  // handled first: the X server delivers them in order, so no fixed wait is needed.
  void Quit(const QString& mainWindow);
  void Kill(int signal);
  // Day files VEL holds in its working folder, kept while edited or left by a run.
  int HeldDays() const;
  // Whether a held day file holds the text (ASCII): kept with it, not only with its start.
  bool HeldDayHolds(const std::string& text) const;
  // vel-cli show's JSON of today's day in the archive.
  QString Show(const fs::path& archive) const;
  // A window's place and size on the X screen, in the screen's pixels, frame excluded.
  QRect Geometry(const QString& window) const;

  WindowManager windowManager_;
  std::unique_ptr<TempDir> home_;
  QProcessEnvironment env_;
  std::unique_ptr<QProcess> vel_;
};

void VelX11Test::init() {
  home_ = std::make_unique<TempDir>();
  env_ = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    const fs::path folder = Path(name);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    env_.insert(name, QString::fromStdString(folder.string()));
  }
}

void VelX11Test::cleanup() {
  if (vel_ && vel_->state() != QProcess::NotRunning) {
    vel_->kill();
    vel_->waitForFinished();
  }
  vel_.reset();
  home_.reset();
}

QString VelX11Test::StartVel(const QStringList& args, bool questionFirst) {
  vel_ = std::make_unique<QProcess>();
  vel_->setProcessEnvironment(env_);
  vel_->start(QStringLiteral(VEL_PROGRAM), args);
  if (!vel_->waitForStarted()) return {};
  const QString window = WaitWindow(QStringLiteral("^VELの日記 \\("));
  if (!window.isEmpty() && !questionFirst) Xdo({"windowactivate", "--sync", window});
  return window;
}

bool VelX11Test::Focus(const QString& title) const {
  const QString window = WaitWindow(title);
  return !window.isEmpty() && Xdo({"windowactivate", "--sync", window});
}

QString VelX11Test::WindowOf(const QString& title) const {
  if (!vel_) return {};
  // xdotool's own pattern matching is byte-wise: the titles are matched here.
  const QRegularExpression pattern(title);
  const QString ids =
      Xdo({"search", "--onlyvisible", "--pid", QString::number(vel_->processId()), "--name", "."},
          2000)
          .value_or(QString());
  for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (pattern.match(Xdo({"getwindowname", id}, 2000).value_or(QString())).hasMatch()) return id;
  }
  return {};
}

QString VelX11Test::WaitWindow(const QString& title) const {
  QString found;
  (void)QTest::qWaitFor(
      [&] {
        found = WindowOf(title);
        return !found.isEmpty();
      },
      kWaitMs);
  return found;
}

bool VelX11Test::WindowGone(const QString& title, int timeoutMs) const {
  return QTest::qWaitFor([&] { return WindowOf(title).isEmpty(); }, timeoutMs);
}

void VelX11Test::TypeInCell(const QString& mainWindow, const QString& text) const {
  QVERIFY(Xdo({"mousemove", "--window", mainWindow, QString::number(kCellX),
               QString::number(kCellY), "click", "--repeat", "2", "--delay", "80", "1"}));
  // The X server hands VEL the clicks before the keys: the editor the double click opens has
  // the focus when the first key comes.
  Type(text);
}

QString VelX11Test::TakeBackAndSave(const fs::path& diary) {
  const QString window = StartVel({QString::fromStdString(diary.string())}, true);
  if (window.isEmpty() || !Focus(QStringLiteral("^警告$")) || !XKeys(QStringLiteral("alt+n")) ||
      !WindowGone(QStringLiteral("^警告$")) || !Xdo({"windowactivate", "--sync", window}) ||
      !XKeys(QStringLiteral("ctrl+s")))
    return {};
  return window;
}

void VelX11Test::Quit(const QString& mainWindow) {
  Xdo({"windowactivate", "--sync", mainWindow});
  Keys(QStringLiteral("ctrl+q"));
  QVERIFY(vel_->waitForFinished(kWaitMs));
  QCOMPARE(vel_->exitStatus(), QProcess::NormalExit);
  QCOMPARE(vel_->exitCode(), 0);
}

void VelX11Test::Kill(int signal) {
  ::kill(static_cast<pid_t>(vel_->processId()), signal);
  QVERIFY(vel_->waitForFinished(kWaitMs));
}

int VelX11Test::HeldDays() const {
  int n = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(Path("XDG_DATA_HOME") / "VEL" / "work", error), end;
       !error && it != end; it.increment(error))
    n += IsDayFileName(it->path().filename().string());
  return n;
}

bool VelX11Test::HeldDayHolds(const std::string& text) const {
  std::error_code error;
  for (fs::recursive_directory_iterator it(Path("XDG_DATA_HOME") / "VEL" / "work", error), end;
       !error && it != end; it.increment(error)) {
    if (IsDayFileName(it->path().filename().string()) &&
        ReadFile(it->path()).find(text) != std::string::npos)
      return true;
  }
  return false;
}

QString VelX11Test::Show(const fs::path& archive) const {
  return Run(QStringLiteral(VEL_CLI), {"show", QString::fromStdString(archive.string()), kTodayArg},
             env_)
      .value_or(QStringLiteral("<failed>"));
}

// A schedule cell still being edited is saved by Ctrl+S, and the day is saved, not lost, when
// VEL ends afterwards.
void VelX11Test::openCellIsSavedByCtrlS() {
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  const QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("typed cell"));
  Keys(QStringLiteral("ctrl+s"));
  QTRY_VERIFY_WITH_TIMEOUT(Show(diary).contains(QStringLiteral("\"Schedule2\": \"typed cell\"")),
                           kWaitMs);
  QVERIFY(Show(diary).contains(QStringLiteral("\"Diary\": \"stored\"")));
  Quit(window);
}

// A day typed and left for a moment survives SIGKILL as a held day of its diary: another
// diary opened next neither shows nor stores it, and its own diary offers it back.
void VelX11Test::keptDayStaysWithItsDiary() {
  const fs::path a = Path("a.VEL"), b = Path("b.VEL");
  MakeArchive(a, {{kToday, DayBytes("a stored")}});
  MakeArchive(b, {{kToday, DayBytes("b stored")}});
  QString window = StartVel({QString::fromStdString(a.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("typed in a"));
  Keys(QStringLiteral("Return"));
  // Kept a moment after the change, whatever the machine's load.
  QTRY_VERIFY_WITH_TIMEOUT(HeldDayHolds("typed in a"), kWaitMs);
  Kill(SIGKILL);

  window = StartVel({QString::fromStdString(b.string())});
  QVERIFY(!window.isEmpty());
  Keys(QStringLiteral("ctrl+s"));
  Quit(window);
  QVERIFY(!Show(b).contains(QStringLiteral("typed in a")));
  QVERIFY(Show(b).contains(QStringLiteral("b stored")));

  // Started without a diary, VEL opens the one the held day waits for and offers it: No keeps
  // it, and the save stores it there.
  window = StartVel({}, true);
  QVERIFY(Focus(QStringLiteral("^警告$")));
  Keys(QStringLiteral("alt+n"));
  QVERIFY(WindowGone(QStringLiteral("^警告$")));
  window = WaitWindow(QStringLiteral("^VELの日記 \\(.*a\\.VEL"));
  QVERIFY(!window.isEmpty());
  Xdo({"windowactivate", "--sync", window});
  Keys(QStringLiteral("ctrl+s"));
  QTRY_VERIFY_WITH_TIMEOUT(Show(a).contains(QStringLiteral("\"Schedule2\": \"typed in a\"")),
                           kWaitMs);
  Quit(window);
}

// SIGTERM (logout, shutdown) keeps the typed day at once; the next start offers it.
void VelX11Test::sigtermKeepsTheDay() {
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("before logout"));
  Keys(QStringLiteral("Return"));
  Kill(SIGTERM);
  QCOMPARE(vel_->exitStatus(), QProcess::NormalExit);

  window = TakeBackAndSave(diary);
  QVERIFY(!window.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(Show(diary).contains(QStringLiteral("before logout")), kWaitMs);
  Quit(window);
}

// Killed while a typed day was kept; before the next start another writer (vel-cli put)
// stores that day. The save of the day taken back asks, and Enter keeps both.
void VelX11Test::keptDayAsksAfterAnotherWriter() {
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("typed before the kill"));
  Keys(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(HeldDayHolds("typed before the kill"), kWaitMs);
  Kill(SIGKILL);

  const fs::path put = Path(DayName(kToday));
  WriteFile(put, DayBytes("put meanwhile"));
  QVERIFY(Run(QStringLiteral(VEL_CLI),
              {"put", QString::fromStdString(diary.string()), QString::fromStdString(put.string())},
              env_));
  QVERIFY(Show(diary).contains(QStringLiteral("put meanwhile")));

  window = TakeBackAndSave(diary);
  QVERIFY(!window.isEmpty());
  QVERIFY(Focus(QStringLiteral("^警告$")));
  Keys(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(
      Show(diary).contains(QStringLiteral("\"Schedule2\": \"typed before the kill\"")), kWaitMs);
  const QString history = Run(QStringLiteral(VEL_CLI),
                              {"history", QString::fromStdString(diary.string()), kTodayArg}, env_)
                              .value_or(QString());
  QVERIFY2(history.count(QLatin1Char('\n')) >= 1, qPrintable(history));  // the put's version too
  Quit(window);
}

// VEL ends (SIGTERM or SIGKILL) while a save's question about another writer's version stands
// open: the day taken back at the next start still asks at its save, and Enter keeps both.
void VelX11Test::endAtTheQuestionKeepsTheBase_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << int(SIGTERM);
  QTest::newRow("SIGKILL") << int(SIGKILL);
}
void VelX11Test::endAtTheQuestionKeepsTheBase() {
  QFETCH(int, signal);
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("typed before the end"));
  Keys(QStringLiteral("Return"));
  const fs::path put = Path(DayName(kToday));
  WriteFile(put, DayBytes("put meanwhile"));
  QVERIFY(Run(QStringLiteral(VEL_CLI),
              {"put", QString::fromStdString(diary.string()), QString::fromStdString(put.string())},
              env_));
  Xdo({"windowactivate", "--sync", window});
  Keys(QStringLiteral("ctrl+s"));
  QVERIFY(WaitWindow(QStringLiteral("^警告$")) != QString());
  Kill(signal);

  window = TakeBackAndSave(diary);
  QVERIFY(!window.isEmpty());
  QVERIFY(Focus(QStringLiteral("^警告$")));
  Keys(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(
      Show(diary).contains(QStringLiteral("\"Schedule2\": \"typed before the end\"")), kWaitMs);
  const QString history = Run(QStringLiteral(VEL_CLI),
                              {"history", QString::fromStdString(diary.string()), kTodayArg}, env_)
                              .value_or(QString());
  QVERIFY2(history.contains(QStringLiteral("put meanwhile")), qPrintable(history));
  Quit(window);
}

// Typing into a schedule cell whose editor stays open, with pauses shorter than the keep's
// delay, is kept all the same, the editor's text with it: it survives SIGKILL.
void VelX11Test::typingWithoutAPauseIsKept() {
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("k"));
  for (int key = 0; key < 5; ++key) {
    QTest::qWait(1200);
    Type(QStringLiteral("k"));
  }
  QVERIFY(HeldDays() > 0);
  Kill(SIGKILL);

  window = TakeBackAndSave(diary);
  QVERIFY(!window.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(Show(diary).contains(QStringLiteral("\"Schedule2\": \"kk")), kWaitMs);
  Quit(window);
}

// Escape at the question about saving the edited day, on a day switch and on Ctrl+O, withdraws
// the command: the edits stay and Ctrl+S saves them.
void VelX11Test::escapeKeepsTheEdits_data() {
  QTest::addColumn<QString>("command");
  QTest::newRow("next day") << QStringLiteral("alt+Right");
  QTest::newRow("open") << QStringLiteral("ctrl+o");
}
void VelX11Test::escapeKeepsTheEdits() {
  QFETCH(QString, command);
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  const QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("kept on escape"));
  Keys(QStringLiteral("Return"));
  Keys(command);
  QVERIFY(Focus(QStringLiteral("^警告$")));
  Keys(QStringLiteral("Escape"));
  QVERIFY(WindowGone(QStringLiteral("^警告$")));
  QVERIFY(WindowOf(QStringLiteral("^開く$")).isEmpty());
  Xdo({"windowactivate", "--sync", window});
  Keys(QStringLiteral("ctrl+s"));
  QTRY_VERIFY_WITH_TIMEOUT(
      Show(diary).contains(QStringLiteral("\"Schedule2\": \"kept on escape\"")), kWaitMs);
  Quit(window);
}

// Cancel at the password prompt: the day is shown read-only, and neither typing nor a save
// changes what the diary stores for it.
void VelX11Test::unreadableDayIsNotStoredOver() {
  const fs::path diary = Path("secret.VEL");
  {
    TempDir staging;
    WriteFile(staging / DayName(kToday), DayBytes("secret"));
    QVERIFY(Run(QStringLiteral("zip"),
                {"-q", "-j", "-P", "x11-pw", QString::fromStdString(diary.string()),
                 QString::fromStdString((staging / DayName(kToday)).string())},
                env_));
  }
  const std::vector<StoredMember> before = ListStoredMembers(diary.string());
  QCOMPARE(before.size(), std::size_t(1));
  vel_ = std::make_unique<QProcess>();
  vel_->setProcessEnvironment(env_);
  vel_->start(QStringLiteral(VEL_PROGRAM), {QString::fromStdString(diary.string())});
  QVERIFY(vel_->waitForStarted());
  QVERIFY(Focus(QStringLiteral("^VEL$")));
  Keys(QStringLiteral("Escape"));
  // The day could not be read: said once, then the day shows read-only.
  QVERIFY(Focus(QStringLiteral("^エラー$")));
  Keys(QStringLiteral("Return"));
  QVERIFY(WindowGone(QStringLiteral("^エラー$")));
  const QString window = WaitWindow(QStringLiteral("^VELの日記 \\("));
  Xdo({"windowactivate", "--sync", window});
  TypeInCell(window, QStringLiteral("over it"));
  Keys(QStringLiteral("Return"));
  Keys(QStringLiteral("ctrl+s"));
  Quit(window);
  QCOMPARE(ListStoredMembers(diary.string()), before);
}

// While a save's password prompt stands open, vel-cli reads the diary without waiting on the
// prompt. The save then goes on.
void VelX11Test::passwordPromptLocksNothing() {
  const fs::path diary = Path("secret.VEL");
  const QString diaryArg = QString::fromStdString(diary.string());
  {
    // Another day is encrypted: today's save is encrypted too, and asks the password.
    TempDir staging;
    const fs::path day = staging / DayName(kToday.addDays(-1));
    WriteFile(day, DayBytes("secret"));
    QVERIFY(Run(QStringLiteral("zip"),
                {"-q", "-j", "-P", "x11-pw", diaryArg, QString::fromStdString(day.string())},
                env_));
  }
  const QString window = StartVel({diaryArg});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("saved after the prompt"));
  Keys(QStringLiteral("Return"));
  Keys(QStringLiteral("ctrl+s"));
  QVERIFY(Focus(QStringLiteral("^VEL$")));

  const std::optional<QString> listed = Run(QStringLiteral(VEL_CLI), {"list", diaryArg}, env_);
  QVERIFY2(listed && listed->contains(QString::fromStdString(ShortDate(kToday.addDays(-1)))),
           qPrintable(listed.value_or(QStringLiteral("<waited or failed>"))));
  QVERIFY(Focus(QStringLiteral("^VEL$")));
  Type(QStringLiteral("x11-pw"));
  Keys(QStringLiteral("Return"));
  QTRY_VERIFY_WITH_TIMEOUT(ListStoredMembers(diary.string()).size() == 2, kWaitMs);
  Quit(window);
}

// A question raised by a pick in the calendar window stands above the calendar, where the
// user looks, not under it.
void VelX11Test::calendarQuestionStandsAboveTheCalendar() {
  const fs::path diary = Path("d.VEL");
  MakeArchive(diary, {{kToday, DayBytes("stored")}});
  const QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  TypeInCell(window, QStringLiteral("edited"));
  Keys(QStringLiteral("Return"));
  QVERIFY(Focus(QStringLiteral("^カレンダー$")));
  Keys(QStringLiteral("alt+Right"));
  const QString question = WaitWindow(QStringLiteral("^警告$"));
  QVERIFY(!question.isEmpty());
  const QString calendar = WindowOf(QStringLiteral("^カレンダー$"));
  // The window manager's stacking order, bottom first, as "0x..., 0x...".
  const QString stacking =
      Run(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"}, env_)
          .value_or(QString());
  QStringList order;
  for (const QString& id : stacking.mid(stacking.indexOf('#') + 1).split(',', Qt::SkipEmptyParts))
    order << QString::number(id.trimmed().toULongLong(nullptr, 16));
  QVERIFY2(order.contains(calendar) && order.indexOf(question) > order.indexOf(calendar),
           qPrintable(stacking));
  Keys(QStringLiteral("Escape"));
  QVERIFY(WindowGone(QStringLiteral("^警告$")));
}

// A picture that does not decode raises its error and leaves the day's good picture.
void VelX11Test::damagedPictureKeepsTheGoodOne() {
  const fs::path diary = Path("d.VEL");
  const std::string good = GoodJpeg();
  TDayBook book;
  book.Diary = "with picture";
  book.SetImage(good.data(), static_cast<std::int32_t>(good.size()), kImageJpeg);
  MakeArchive(diary, {{kToday, WriteDayFile(book)}});
  const fs::path damaged = Path("damaged.jpg");
  WriteFile(damaged, good.substr(0, 4) + std::string(600, 'x'));
  const QString before = Show(diary);
  QVERIFY(before.contains(QStringLiteral("\"img\"")));

  const QString window = StartVel({QString::fromStdString(diary.string())});
  QVERIFY(!window.isEmpty());
  // 編集 → 画像の取り込み from the keyboard: Alt selects the menu bar.
  Keys(QStringLiteral("alt"));
  Keys(QStringLiteral("Right"));
  Keys(QStringLiteral("Down"));
  Keys(QStringLiteral("Return"));
  QVERIFY(Focus(QStringLiteral("^開く$")));
  Type(QString::fromStdString(damaged.string()));
  Keys(QStringLiteral("Return"));
  // That Return may only have taken the completer's choice.
  QElapsedTimer waited;
  waited.start();
  bool again = false;
  QVERIFY(QTest::qWaitFor(
      [&] {
        if (!WindowOf(QStringLiteral("^エラー$")).isEmpty()) return true;
        if (!again && waited.elapsed() > 2000 && !WindowOf(QStringLiteral("^開く$")).isEmpty()) {
          again = true;
          Keys(QStringLiteral("Return"));
        }
        return false;
      },
      kWaitMs));
  QVERIFY(Focus(QStringLiteral("^エラー$")));
  Keys(QStringLiteral("Return"));
  QVERIFY(WindowGone(QStringLiteral("^エラー$")));
  Xdo({"windowactivate", "--sync", window});
  Keys(QStringLiteral("ctrl+s"));
  Quit(window);
  QCOMPARE(Show(diary), before);
}

// Closing the main window ends VEL while its help window is open, and frees the working
// folder for the next VEL.
void VelX11Test::helpWindowDoesNotOutliveVel() {
  const QString window = StartVel();
  QVERIFY(!window.isEmpty());
  Keys(QStringLiteral("F1"));
  QVERIFY(Focus(QStringLiteral("ヘルプ")));
  Xdo({"windowactivate", "--sync", window});
  Keys(QStringLiteral("alt+F4"));  // the window manager's close
  QVERIFY(vel_->waitForFinished(kWaitMs));
  QCOMPARE(vel_->exitCode(), 0);
  const fs::path work = Path("XDG_DATA_HOME") / "VEL" / "work";
  qputenv("XDG_RUNTIME_DIR", env_.value("XDG_RUNTIME_DIR").toUtf8());
  WorkDirLock lock(QString::fromStdString(work.string()));
  QCOMPARE(lock.Acquire({}), WorkDirLock::Outcome::Owner);
}

QRect VelX11Test::Geometry(const QString& window) const {
  const QString shell = Xdo({"getwindowgeometry", "--shell", window}).value_or(QString());
  QMap<QString, int> values;
  for (const QString& line : shell.split(QLatin1Char('\n'))) {
    const QStringList pair = line.split(QLatin1Char('='));
    if (pair.size() == 2) values[pair[0]] = pair[1].toInt();
  }
  return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
}

// At a scale of 2 on a 1280x1024 screen VEL's windows open fully on the screen, at the
// design's places and where a place was kept on a larger screen; the calendar's place is kept
// from one run to the next like the main window's.
void VelX11Test::windowsFitTheScreenAtScaleTwo() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const auto startAt = [this](const char* scale) {
    env_.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    return StartVel();
  };
  const auto onScreen = [&](const QString& window) {
    const QRect place = Geometry(window);
    return place.isValid() && screen.contains(place);
  };
  QString window = startAt("2");
  QVERIFY(!window.isEmpty());
  QString calendar = WaitWindow(QStringLiteral("^カレンダー$"));
  QVERIFY(!calendar.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(onScreen(window) && onScreen(calendar), kWaitMs);
  Quit(window);

  // At scale 1 the user moves the calendar near the bottom right corner; the next run finds
  // it there.
  window = startAt("1");
  calendar = WaitWindow(QStringLiteral("^カレンダー$"));
  QVERIFY(Xdo({"windowmove", calendar, "1000", "600"}));
  QTRY_VERIFY_WITH_TIMEOUT(Geometry(calendar).x() > 900, kWaitMs);
  const QRect moved = Geometry(calendar);
  Quit(window);
  window = startAt("1");
  calendar = WaitWindow(QStringLiteral("^カレンダー$"));
  QTRY_VERIFY_WITH_TIMEOUT((Geometry(calendar).topLeft() - moved.topLeft()).manhattanLength() < 40,
                           kWaitMs);
  Quit(window);

  // At scale 2 that place lies past the screen's edges: the calendar comes in.
  window = startAt("2");
  calendar = WaitWindow(QStringLiteral("^カレンダー$"));
  QVERIFY(!calendar.isEmpty());
  QTRY_VERIFY_WITH_TIMEOUT(onScreen(window) && onScreen(calendar), kWaitMs);
  Quit(window);
}

QTEST_MAIN(VelX11Test)
#include "test_vel_x11.moc"
