// The password and notice dialogs and the about box.
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "FakeHost.h"
#include "support/ScriptedDialogs.h"
#include "views/About.h"
#include "views/Passwd.h"
#include "views/Print.h"

using namespace vel;
using vel::test::ScriptedDialogs;

namespace {

// One key press per character (a surrogate pair is one character).
void TypeText(QWidget* target, const QString& text) {
  // The step is one or two UTF-16 units, so the loop advances at its end and not in the header.
  // For "a😀" it sends two events, "a" and then both halves of the emoji together.
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype width = text[i].isHighSurrogate() ? 2 : 1;
    // Key code 0 leaves the text as the only content, so characters without a key of their own can
    // be typed too. sendEvent delivers at once, so the widget has handled the press before the
    // next one is built.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, width));
    QApplication::sendEvent(target, &press);
    i += width;
  }
}

// Runs `action` on the dialog once it is up (modal dialogs block the test otherwise).
void WhenShown(QDialog* dialog, std::function<void()> action) {
  // The timer can fire only once an event loop runs, which is the one the modal call starts. So
  // WhenShown has to come before Ask, AskNew or exec. With the dialog as context, the action is
  // dropped if the dialog is destroyed first.
  QTimer::singleShot(0, dialog, [dialog, action] {
    // Rejecting a dialog that never appeared lets the blocked modal call return.
    if (!QTest::qWaitForWindowExposed(dialog)) dialog->reject();
    action();
  });
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// its namesake, which then runs once per row.
class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void passwordHoldsEightyBytes_data();
  void passwordHoldsEightyBytes();
  void passwordIsRememberedAndMasked();
  void passwordCancelWays_data();
  void passwordCancelWays();
  void newPasswordIsTypedTwice();
  void noticeGathersLinesUntilClosed();
  void aboutShowsTheVersions_data();
  void aboutShowsTheVersions();
  void aboutFreesItselfWhenClosed();
};

void DialogsTest::passwordHoldsEightyBytes_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<int>("beeps");
  const QString full40(40, QChar(0x3042));  // あ
  // Each あ takes two bytes in CP932, so 40 of them make 80 and the 41st is refused with one beep.
  QTest::newRow("40 full-width fill it") << full40 + QChar(0x3042) << full40 << 1;
  QTest::newRow("80 half-width fill it") << QString(81, 'a') << QString(80, 'a') << 1;
  // After 79 bytes a two-byte あ would make 81 and is refused, but the one-byte b that follows
  // still fits.
  QTest::newRow("no room for a full-width last")
      << QString(79, 'a') + QChar(0x3042) + 'b' << QString(80, 'a').left(79) + 'b' << 1;
  // AES passwords are UTF-8 and may hold any character; one that CP932 lacks makes the whole
  // password count in UTF-8 bytes, the traditional cipher's bytes for it.
  QTest::newRow("emoji taken") << QString::fromUtf8("a\xF0\x9F\x98\x80")
                               << QString::fromUtf8("a\xF0\x9F\x98\x80") << 0;
  QTest::newRow("café taken") << QString::fromUtf8("café") << QString::fromUtf8("café") << 0;
  const QString full26(26, QChar(0x3042));
  // In UTF-8 the 26 あ take 78 bytes and é takes two, making exactly 80. The last あ needs three
  // more and is refused. In CP932 the 26 alone would be only 52 bytes.
  QTest::newRow("with é, UTF-8 bytes count")
      << full26 + QChar(0xE9) + QChar(0x3042) << full26 + QChar(0xE9) << 1;
}

void DialogsTest::passwordHoldsEightyBytes() {
  QFETCH(QString, typed);
  QFETCH(QString, kept);
  QFETCH(int, beeps);
  ScriptedDialogs ui;
  TPasswordDlg dialog;
  TypeText(dialog.Password, typed);
  QCOMPARE(dialog.Password->text(), kept);
  QCOMPARE(ui.beeps, beeps);
  // A paste that would pass the limit is refused whole.
  if (beeps > 0) {
    // The rows that beeped have filled all 80 bytes, so not even the x of this paste would fit.
    QApplication::clipboard()->setText(QStringLiteral("xy"));
    QTest::keyClick(dialog.Password, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(dialog.Password->text(), kept);
    QCOMPARE(ui.beeps, beeps + 1);
  }
}

void DialogsTest::passwordIsRememberedAndMasked() {
  ScriptedDialogs ui;
  TPasswordDlg dialog;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("VEL"));
  QCOMPARE(dialog.Password->echoMode(), QLineEdit::Password);
  WhenShown(&dialog, [&dialog] {
    TypeText(dialog.Password, QStringLiteral("秘密pw"));
    QTest::keyClick(dialog.Password, Qt::Key_Return);
  });
  const auto typed = [&dialog] {
    const std::optional<Secret> asked = dialog.Ask();
    return asked ? QString::fromUtf8(asked->View().data(), qsizetype(asked->size())) : "<none>";
  };
  QCOMPARE(typed(), QStringLiteral("秘密pw"));  // UTF-8, whatever the cipher
  // Opened again: the same text, and Enter at once hands it over again.
  WhenShown(&dialog, [&dialog] { QTest::keyClick(dialog.Password, Qt::Key_Return); });
  QCOMPARE(typed(), QStringLiteral("秘密pw"));
  QCOMPARE(dialog.Password->text(), QStringLiteral("秘密pw"));
}

void DialogsTest::passwordCancelWays_data() {
  QTest::addColumn<int>("way");
  QTest::newRow("Esc") << 0;
  QTest::newRow("close button") << 1;
  QTest::newRow("Cancel") << 2;
}

void DialogsTest::passwordCancelWays() {
  QFETCH(int, way);
  ScriptedDialogs ui;
  TPasswordDlg dialog;
  // Exactly one branch matches per row; each must end the dialog, or Ask would not return.
  WhenShown(&dialog, [&dialog, way] {
    TypeText(dialog.Password, QStringLiteral("pw"));
    if (way == 0) QTest::keyClick(dialog.Password, Qt::Key_Escape);
    if (way == 1) dialog.close();
    if (way == 2) dialog.CancelBtn->click();
  });
  QVERIFY(!dialog.Ask());
  // Cancelling returns no password but leaves the typed text in the field.
  QCOMPARE(dialog.Password->text(), QStringLiteral("pw"));
}

// A new password: Enter goes on to the confirmation; one that differs is told and typed
// again; the prompt of an existing password has no confirmation.
void DialogsTest::newPasswordIsTypedTwice() {
  ScriptedDialogs ui;
  TPasswordDlg dialog;
  // Leftover text from an earlier prompt, which AskNew must clear before it shows the dialog.
  dialog.Password->setText(QStringLiteral("old"));
  bool confirmationShown = false;
  WhenShown(&dialog, [&] {
    // This only records the state; it is checked after AskNew returns.
    confirmationShown = !dialog.Confirmation->isHidden();
    QVERIFY(dialog.Password->text().isEmpty());  // nothing offered for a new one
    TypeText(dialog.Password, QStringLiteral("秘密1"));
    QTest::keyClick(dialog.Password, Qt::Key_Return);
    QVERIFY(dialog.Confirmation->hasFocus());
    TypeText(dialog.Confirmation, QStringLiteral("秘密2"));
    QTest::keyClick(dialog.Confirmation, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.Confirmation->text().isEmpty());
    // Only the confirmation is typed again, so a match here also shows that the first field kept
    // its text.
    TypeText(dialog.Confirmation, QStringLiteral("秘密1"));
    QTest::keyClick(dialog.Confirmation, Qt::Key_Return);
  });
  const std::optional<Secret> typed = dialog.AskNew();
  QVERIFY(confirmationShown);
  QVERIFY(typed);
  QCOMPARE(QString::fromUtf8(typed->View().data(), qsizetype(typed->size())),
           QStringLiteral("秘密1"));
  QCOMPARE(ui.Messages(), std::vector<std::string>{kPasswordMismatch});
  QCOMPARE(ui.beeps, 1);

  // The flag is true from the first prompt, so it turns false only if this action runs and finds
  // the field hidden.
  WhenShown(&dialog, [&] {
    confirmationShown = !dialog.Confirmation->isHidden();
    QTest::keyClick(dialog.Password, Qt::Key_Return);
  });
  QVERIFY(dialog.Ask());
  QVERIFY(!confirmationShown);
}

void DialogsTest::noticeGathersLinesUntilClosed() {
  ScriptedDialogs ui;
  TOKBottomDlg dialog;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("VEL"));
  QVERIFY(!dialog.isVisible());
  // AddLine shows the dialog without blocking, so this test goes on directly and needs no
  // WhenShown.
  dialog.AddLine(QStringLiteral("adding: 20000102.DAY"));
  QVERIFY(dialog.isVisible());
  dialog.AddLine(QStringLiteral("adding: 20000103.DAY"));
  QCOMPARE(dialog.Memo1->toPlainText(),
           QStringLiteral("adding: 20000102.DAY\nadding: 20000103.DAY"));

  // The user can type nothing into it.
  TypeText(dialog.Memo1, QStringLiteral("x"));
  QCOMPARE(dialog.Memo1->blockCount(), 2);

  // Each way of closing empties it; the next message starts afresh.
  dialog.OKBtn->click();
  QVERIFY(!dialog.isVisible());
  QVERIFY(dialog.Memo1->toPlainText().isEmpty());
  dialog.AddLine(QStringLiteral("second run"));
  QCOMPARE(dialog.Memo1->toPlainText(), QStringLiteral("second run"));
  dialog.close();
  QVERIFY(dialog.Memo1->toPlainText().isEmpty());
  dialog.AddLine(QStringLiteral("third"));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(dialog.Memo1->toPlainText().isEmpty());
  QVERIFY(ui.events.empty());
}

void DialogsTest::aboutShowsTheVersions_data() {
  QTest::addColumn<int>("zip");
  QTest::addColumn<unsigned>("unzip");
  QTest::addColumn<QString>("zipText");
  QTest::addColumn<QString>("unzipText");
  QTest::newRow("2.3.0 and 5.40") << 230 << 540u << "ZipVersion : 2.3"
                                  << "UnZipVersion : 5.40";
  // 231 gives 2.3 just as 230 does: the last digit of the zip number is not shown, while the unzip
  // number keeps two decimals.
  QTest::newRow("patch level dropped") << 231 << 540u << "ZipVersion : 2.3"
                                       << "UnZipVersion : 5.40";
  QTest::newRow("6.00 keeps its decimals") << 300 << 600u << "ZipVersion : 3.0"
                                           << "UnZipVersion : 6.00";
  // Only the low 16 bits of the unzip number count, so 0x10000 + 541 shows as 5.41. The u suffixes
  // matter, since a value's type must match its column's.
  QTest::newRow("16 bits") << 220 << 0x10000u + 541u << "ZipVersion : 2.2"
                           << "UnZipVersion : 5.41";
}

void DialogsTest::aboutShowsTheVersions() {
  QFETCH(int, zip);
  QFETCH(unsigned, unzip);
  QFETCH(QString, zipText);
  QFETCH(QString, unzipText);
  // This box is never shown or closed, so the test deletes it itself.
  auto* box = new TAboutForm(zip, unzip);
  QCOMPARE(box->ZipVersionLabel->text(), zipText);
  QCOMPARE(box->UnZipVersionLabel->text(), unzipText);
  QCOMPARE(box->windowTitle(), QStringLiteral("バージョン情報"));
  QCOMPARE(box->Label2->text(), QStringLiteral("VEL.EXE"));
  QCOMPARE(box->Label4->text(), QStringLiteral("1.13"));
  delete box;
}

void DialogsTest::aboutFreesItselfWhenClosed() {
  ScriptedDialogs ui;
  // The second round shows that a new box can be made and registered after the first is gone.
  for (int round = 0; round < 2; ++round) {
    // QPointer turns null when its object is destroyed, so it can be tested safely after the box
    // has gone.
    QPointer<TAboutForm> box = new TAboutForm(230, 540);
    QCOMPARE(AboutForm, box.data());
    WhenShown(box, [box] { box->OKButton->click(); });
    box->exec();
    // A deletion asked for with deleteLater waits for an event loop, and none runs here after exec
    // returns, so the pending ones are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(box.isNull());
    QCOMPARE(AboutForm, nullptr);
  }
}

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(DialogsTest)
#include "test_views_dialogs.moc"
