// The Qt side of the platform: message boxes, file-dialog filters, the folder chooser that
// creates folders, CP932 input rules, the interface font and help.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <filesystem>

#include "platform/qt/Cp932Input.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/HelpWindow.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/WindowPlacement.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

using namespace vel;

namespace {

// Acts on the modal dialog once it is up.
template <class Dialog>
void OnModal(std::function<void(Dialog*)> action) {
  // The timer fires once an event loop runs, which is the one the modal dialog starts for itself.
  // OnModal therefore has to be called before the call that opens the dialog and blocks.
  QTimer::singleShot(0, [action] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      // No modal dialog is up yet, or it is of another type, so the same action is tried again 10
      // ms later.
      QTimer::singleShot(10, [action] { OnModal<Dialog>(action); });
      return;
    }
    action(dialog);
  });
}

// Sorted, so that the comparison does not depend on the order in which the box lists its buttons.
QStringList ButtonTexts(QMessageBox* box) {
  QStringList texts;
  for (QAbstractButton* b : box->buttons()) texts << b->text();
  texts.sort();
  return texts;
}

}  // namespace

class QtPlatformTest : public QObject {
  Q_OBJECT

 private slots:
  void filterConversion_data();
  void filterConversion();
  void defaultExtension_data();
  void defaultExtension();
  void messageBoxes_data();
  void messageBoxes();
  void folderChooserCreatesAfterAsking_data();
  void folderChooserCreatesAfterAsking();
  void fileDialogsStartInTheLastDiarysFolder();
  void passwordAndNoticeDelegate();
  void insertionRules_data();
  void insertionRules();
  void contextMenusNameTheirPaste();
  void dropsAreGuarded();
  void systemFont();
  void helpOpensAtEveryContext();
  void windowsAreKeptOnTheScreen_data();
  void windowsAreKeptOnTheScreen();
};

// The design form alternates descriptions and pattern lists, all split by a bar, with semicolons
// between patterns. Qt wants the patterns in parentheses split by blanks, and two semicolons
// between entries.
void QtPlatformTest::filterConversion_data() {
  QTest::addColumn<QString>("design");
  QTest::addColumn<QString>("qt");
  QTest::newRow("one") << "VELの作ったファイル|*.VEL"
                       << "VELの作ったファイル (*.VEL)";
  QTest::newRow("several patterns") << "画像|*.bmp;*.jpg;*.jpeg"
                                    << "画像 (*.bmp *.jpg *.jpeg)";
  QTest::newRow("several entries") << "ビットマップ|*.bmp|JPEG|*.jpg;*.jpeg|すべて|*.*"
                                   << "ビットマップ (*.bmp);;JPEG (*.jpg *.jpeg);;すべて (*.*)";
  QTest::newRow("empty") << ""
                         << "";
  // Three parts make one full pair and a description without patterns; the leftover is dropped
  // rather than shown as an entry that matches nothing.
  QTest::newRow("dangling description") << "説明|*.a|半端"
                                        << "説明 (*.a)";
}

void QtPlatformTest::filterConversion() {
  QFETCH(QString, design);
  QFETCH(QString, qt);
  QCOMPARE(ToQtFilter(design.toStdString()), qt);
}

// The default extension is added only when the file name has none of its own; one that was typed
// stays, even if it differs from the default.
void QtPlatformTest::defaultExtension_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("ext");
  QTest::addColumn<QString>("result");
  QTest::newRow("none typed") << "/d/日記"
                              << "VEL"
                              << "/d/日記.VEL";
  QTest::newRow("own extension") << "/d/a.zip"
                                 << "VEL"
                                 << "/d/a.zip";
  // The dot belongs to the folder d.x, so a search for the last dot in the whole path would
  // wrongly take the name as having an extension.
  QTest::newRow("dot in folder only") << "/d.x/a"
                                      << "VEL"
                                      << "/d.x/a.VEL";
  // With no default the path comes back unchanged, without a trailing dot.
  QTest::newRow("no default") << "/d/a"
                              << ""
                              << "/d/a";
}

void QtPlatformTest::defaultExtension() {
  QFETCH(QString, path);
  QFETCH(QString, ext);
  QFETCH(QString, result);
  QCOMPARE(QString::fromStdString(WithDefaultExt(path.toStdString(), ext.toStdString())), result);
}

void QtPlatformTest::messageBoxes_data() {
  QTest::addColumn<int>("buttons");
  QTest::addColumn<bool>("escape");  // else the first button (Yes or OK) is clicked
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<int>("answer");
  const QStringList ok{"OK"};
  QStringList yesNo{"はい(&Y)", "いいえ(&N)"};
  // The expected texts need the same sorting as ButtonTexts gives the real ones.
  yesNo.sort();
  QStringList yesNoCancel{"はい(&Y)", "いいえ(&N)", "キャンセル"};
  yesNoCancel.sort();
  QTest::newRow("OK") << int(Buttons::Ok) << false << ok << int(Answer::Ok);
  QTest::newRow("Yes") << int(Buttons::YesNo) << false << yesNo << int(Answer::Yes);
  // Escape gives the mildest answer the box offers: No where there is no Cancel button, otherwise
  // Cancel.
  QTest::newRow("Escape in Yes/No") << int(Buttons::YesNo) << true << yesNo << int(Answer::No);
  QTest::newRow("Escape in Yes/No/Cancel")
      << int(Buttons::YesNoCancel) << true << yesNoCancel << int(Answer::Cancel);
}

void QtPlatformTest::messageBoxes() {
  QFETCH(int, buttons);
  QFETCH(bool, escape);
  QFETCH(QStringList, texts);
  QFETCH(int, answer);
  QtDialogs dialogs;
  QString caption, text;
  QStringList seen;
  // This runs while Message below is still blocking, so the locals captured by reference are
  // alive. Caption, text and buttons are read before the box is closed.
  OnModal<QMessageBox>([&](QMessageBox* box) {
    caption = box->windowTitle();
    text = box->text();
    seen = ButtonTexts(box);
    if (escape) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      // Each set of buttons holds either the Yes or the OK text, not both, so one button is
      // clicked.
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("はい(&Y)") || b->text() == QStringLiteral("OK"))
          b->click();
    }
  });
  const Answer got =
      dialogs.Message(MessageKind::Warning, "書庫を削除しますか？", static_cast<Buttons>(buttons));
  QCOMPARE(int(got), answer);
  // The caption comes from the message kind, here Warning.
  QCOMPARE(caption, QStringLiteral("警告"));
  QCOMPARE(text, QStringLiteral("書庫を削除しますか？"));
  QCOMPARE(seen, texts);
}

void QtPlatformTest::folderChooserCreatesAfterAsking_data() {
  QTest::addColumn<bool>("yes");
  QTest::newRow("Yes creates") << true;
  QTest::newRow("No keeps the chooser open") << false;
}

// Without a preset a file dialog starts in the documents folder, and after a diary was chosen
// in the folder of that diary, for any dialog of this run or a later one.
void QtPlatformTest::fileDialogsStartInTheLastDiarysFolder() {
  test::TempDir dir;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // A file dialog cannot start in a folder that does not exist, and a test account may have no
  // documents folder yet.
  QDir().mkpath(documents);
  QtDialogs dialogs;
  const FileDialogRequest diary{"日記ファイル|*.VEL", "VEL", ""};
  QString started;
  OnModal<QFileDialog>([&](QFileDialog* dialog) {
    started = dialog->directory().absolutePath();
    // The name is typed without an extension; the request's default extension turns 旅行 into 旅行.VEL
    // in the result below.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QString::fromStdString((dir / "旅行").string()));
    // QFileDialog makes accept() protected while QDialog has it public. Through the base pointer
    // the call compiles and, being virtual, still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();  // as the Save button does
  });
  QCOMPARE(dialogs.SaveFileName(diary), std::optional<std::string>((dir / "旅行.VEL").string()));
  QCOMPARE(started, QDir(documents).absolutePath());
  // The second request has another filter and no default extension, which shows that the
  // remembered folder is shared by all kinds of file and not kept per filter.
  for (const FileDialogRequest& request : {diary, FileDialogRequest{"画像|*.jpg", "", ""}}) {
    OnModal<QFileDialog>([&](QFileDialog* dialog) {
      started = dialog->directory().absolutePath();
      dialog->reject();
    });
    // A new object for each request proves that the folder is remembered outside the QtDialogs
    // that saved the diary.
    QtDialogs later;
    QCOMPARE(later.OpenFileName(request), std::nullopt);
    QCOMPARE(started, QString::fromStdString(dir.path().string()));
  }
}

void QtPlatformTest::folderChooserCreatesAfterAsking() {
  QFETCH(bool, yes);
  test::TempDir dir;
  // Neither 親 nor VEL exists in the fresh temporary folder, so Yes has to create two levels at
  // once.
  const std::filesystem::path wanted = dir / "親/VEL";
  QtDialogs dialogs;
  test::ScriptedDialogs questions;  // the creation question goes through Ui()
  // The answer must be queued before the chooser opens, as the question comes up while FolderName
  // is still blocking.
  questions.Reply(yes ? Answer::Yes : Answer::No);
  OnModal<QFileDialog>([&](QFileDialog* chooser) {
    // fileNameEdit and buttonBox are the object names inside Qt's own widget file dialog; a native
    // dialog would have no such children to find.
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QString::fromStdString(wanted.string()));
    // The choose button, not only Enter, takes a folder that does not exist yet.
    auto* buttons = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    QPushButton* choose = buttons->button(QDialogButtonBox::Open);
    // The state is kept and checked only at the end. A failing QVERIFY leaves just this lambda, so
    // checking here would leave the chooser open and FolderName blocked.
    const bool usable = choose && choose->isEnabled();
    // The click runs the whole creation question before it returns, so the visibility test that
    // follows already sees its result.
    if (usable) choose->click();
    // Refused: the chooser is still up; leave it.
    if (chooser->isVisible()) chooser->reject();
    QVERIFY(usable);
  });
  const auto chosen = dialogs.FolderName(dir.path().string());
  QVERIFY(questions.ScriptDone());
  QCOMPARE(questions.events.size(), size_t(1));
  QCOMPARE(questions.events[0].kind, MessageKind::Warning);
  QCOMPARE(questions.events[0].buttons, Buttons::YesNo);
  // The question has to name the full path, so that the user sees which folder would be made.
  QVERIFY(QString::fromStdString(questions.events[0].text)
              .contains(QString::fromStdString(wanted.string())));
  // The folder exists exactly when the answer was Yes; a No must leave nothing behind on the disk.
  QCOMPARE(std::filesystem::is_directory(wanted), yes);
  if (yes)
    QCOMPARE(chosen, std::optional<std::string>(wanted.string()));
  else
    QCOMPARE(chosen, std::nullopt);
}

// Both calls are tried first with their hooks unset and then with them set, since a QtDialogs
// without hooks must still be usable.
void QtPlatformTest::passwordAndNoticeDelegate() {
  QtDialogs dialogs;
  QVERIFY(!dialogs.Password());  // nothing plugged in: cancelled
  dialogs.Notice("dropped");     // nowhere to go: ignored
  std::string noticed;
  dialogs.PasswordPrompt = [] { return std::optional<Secret>(Secret("pw")); };
  dialogs.NoticeSink = [&noticed](const std::string& line) { noticed = line; };
  // The prompt's Secret is passed on unchanged; dereferencing the optional is valid here because
  // the hook returns a value.
  QCOMPARE(dialogs.Password()->View(), std::string_view("pw"));
  dialogs.Notice("adding: 20000102.DAY");
  QCOMPARE(noticed, std::string("adding: 20000102.DAY"));
}

// An insertion is accepted when all of its text exists in CP932 and the result fits the limit. The
// limit counts CP932 bytes, not characters, and 0 stands for no limit.
void QtPlatformTest::insertionRules_data() {
  QTest::addColumn<QString>("current");
  QTest::addColumn<QString>("selected");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("limit");
  QTest::addColumn<bool>("accepted");
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // ① and ㈱ are not in plain JIS X 0208 but in the vendor rows CP932 adds, so a check against the
  // plain set would refuse them.
  QTest::newRow("kanji and NEC signs") << ""
                                       << ""
                                       << "日記①㈱" << 0 << true;
  QTest::newRow("emoji") << ""
                         << "" << emoji << 0 << false;
  // One character that cannot be encoded refuses the whole paste; the good part is not inserted on
  // its own.
  QTest::newRow("one bad in a paste") << ""
                                      << ""
                                      << "今日は" + emoji << 0 << false;
  QTest::newRow("hangul") << ""
                          << "" << QString::fromUtf8("\xED\x95\x9C") << 0 << false;
  // あ takes two bytes: 79 + 2 = 81, over the limit of 80. In the next row b takes one, and 79 + 1
  // = 80 just fits, so the limit itself is allowed.
  QTest::newRow("full-width at 79 bytes") << QString(79, 'a') << ""
                                          << "あ" << 80 << false;
  QTest::newRow("half-width at 79 bytes") << QString(79, 'a') << ""
                                          << "b" << 80 << true;
  // Forty あ fill all 80 bytes. The selected あ leaves and い comes in, 80 - 2 + 2 = 80, so the
  // selection has to be subtracted before the check.
  QTest::newRow("replacing a selection") << QString(40, QChar(0x3042)) << "あ"
                                         << "い" << 80 << true;
}

void QtPlatformTest::insertionRules() {
  QFETCH(QString, current);
  QFETCH(QString, selected);
  QFETCH(QString, text);
  QFETCH(int, limit);
  QFETCH(bool, accepted);
  QCOMPARE(AcceptsInsertion(current, selected, text, limit), accepted);
}

// The guards must find each context menu's paste action to check what it pastes.
void QtPlatformTest::contextMenusNameTheirPaste() {
  QLineEdit line;
  QPlainTextEdit memo;
  // The caller owns the menu that createStandardContextMenu returns, hence the unique_ptr.
  std::unique_ptr<QMenu> menus[] = {std::unique_ptr<QMenu>(line.createStandardContextMenu()),
                                    std::unique_ptr<QMenu>(memo.createStandardContextMenu())};
  for (auto& menu : menus) {
    bool found = false;
    for (QAction* action : menu->actions()) found = found || IsPasteAction(action);
    QVERIFY(found);
  }
}

namespace {
// Qt hands a drop to the widget that took the drag's entry.
void Drop(QWidget* target, const QString& text) {
  QMimeData mime;
  mime.setText(text);
  // The enter event comes first, as in a real drag. Both events only point to the mime data, which
  // therefore has to outlive the two sendEvent calls.
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}
}  // namespace

void QtPlatformTest::dropsAreGuarded() {
  test::ScriptedDialogs ui;
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  QPlainTextEdit memo;
  GuardCp932Input(&memo);
  // A text edit is a scroll area and gets its drops on the viewport, so the guard has to work
  // there although it was given the edit itself.
  Drop(memo.viewport(), QStringLiteral("雨") + emoji);
  // A refused drop beeps once and inserts nothing, not even the 雨 that CP932 does have.
  QCOMPARE(ui.beeps, 1);
  QVERIFY(memo.toPlainText().isEmpty());
  Drop(memo.viewport(), QStringLiteral("雨"));
  QCOMPARE(memo.toPlainText(), QStringLiteral("雨"));

  // A drop goes in beside the selection, not over it: the whole text counts against the limit.
  QLineEdit line(QStringLiteral("abcdefgh"));
  GuardCp932Input(&line, 10);
  line.selectAll();
  // All eight letters are selected. Counted as a replacement, xyz would give 3 bytes and pass;
  // counted as an addition it gives 8 + 3 = 11, over the limit of 10.
  Drop(&line, QStringLiteral("xyz"));
  QCOMPARE(ui.beeps, 2);
  QCOMPARE(line.text(), QStringLiteral("abcdefgh"));
  // 8 + 2 = 10 meets the limit exactly, so the drop goes in and the beep count stays at 2.
  Drop(&line, QStringLiteral("xy"));
  QCOMPARE(line.text().size(), 10);
  QCOMPARE(ui.beeps, 2);
}

void QtPlatformTest::systemFont() {
  const QFont font = SystemFont(15);
  QCOMPARE(font.pixelSize(), 15);
  // The order matters: Qt takes the first family that is installed, so the Windows font wins where
  // it exists and the others are fallbacks.
  QCOMPARE(font.families(),
           (QStringList{"ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic", "Noto Sans CJK JP"}));
}

void QtPlatformTest::helpOpensAtEveryContext() {
  test::ScriptedDialogs ui;
  // Nothing lies next to the test program: the built-in copy is used.
  QVERIFY(HelpFilePath().startsWith(QStringLiteral(":/")));
  QFile contents(QStringLiteral(":/help/Vel.cnt"));
  QVERIFY(contents.open(QIODevice::ReadOnly));
  const QString cnt = QString::fromUtf8(contents.readAll());
  for (int context : {help_context::kMain, help_context::kSchedule, help_context::kDiary,
                      help_context::kPicture, help_context::kCalendar}) {
    ShowHelp(context);
    auto* browser = qobject_cast<QTextBrowser*>(QApplication::topLevelWidgets().value(0));
    // Other top-level widgets may be around, and their order is not fixed, so the list is searched
    // for the text browser.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<QTextBrowser*>(w)) browser = b;
    QVERIFY(browser);
    QVERIFY(browser->isVisible());
    // The context number is the name of an anchor in the help page, so each number passed to
    // ShowHelp needs its anchor there.
    QVERIFY(browser->toHtml().contains(QStringLiteral("name=\"%1\"").arg(context)));
    // Each context but kMain must also be the target of a line in the contents file, one that ends
    // in = and the number.
    QVERIFY(cnt.contains(QStringLiteral("=%1\n").arg(context)) || context == help_context::kMain);
  }
  QVERIFY(ui.events.empty());
}

void QtPlatformTest::windowsAreKeptOnTheScreen_data() {
  QTest::addColumn<QRect>("placed");  // client area, relative to the screen's available area
  QTest::addColumn<bool>("stays");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const int w = area.width(), h = area.height();
  QTest::newRow("on screen stays") << QRect(20, 30, 200, 100) << true;
  // The design's calendar place at a scale of 2.
  QTest::newRow("past the right edge") << QRect(w - 50, 107, 222, 375) << false;
  QTest::newRow("above and left of it") << QRect(-300, -40, 200, 100) << false;
  // This one cannot fit by moving alone, so it has to shrink as well.
  QTest::newRow("larger than the screen") << QRect(100, 100, w + 300, h + 200) << false;
}

void QtPlatformTest::windowsAreKeptOnTheScreen() {
  QFETCH(QRect, placed);
  QFETCH(bool, stays);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The available area need not begin at 0,0, for instance beside a panel, so the relative place
  // is shifted to its corner.
  placed.translate(area.topLeft());
  QWidget window;
  window.setGeometry(placed);
  // Installed before show(), because the correction happens when the window is shown.
  KeepOnScreenWhenShown(&window);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // Frame included, the whole window lies on the screen; one that did already stays put.
  QTRY_VERIFY(area.contains(window.frameGeometry()));
  if (stays) QCOMPARE(window.geometry(), placed);
  // A window that fits may be moved but not resized. The half-width test leaves out the row that
  // has to shrink.
  if (placed.width() < area.width() / 2) QCOMPARE(window.size(), placed.size());
}

QTEST_MAIN(QtPlatformTest)
#include "test_qt_platform.moc"
