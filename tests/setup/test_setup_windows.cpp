/*
 * Drives the installer and remover windows as a user would, by clicking their real buttons while
 * ScriptedDialogs supplies the answers to any dialogs. Each test queues its answers before the
 * click that needs them, then checks the form's text or visibility. Qt Test runs init and cleanup
 * around every test, so no SetupHome is shared between them.
 */
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "SetupFixture.h"
#include "platform/Paths.h"
#include "setup/install/Main.h"
#include "setup/remove/Main.h"
#include "support/ScriptedDialogs.h"

using namespace vel;
using namespace vel::test;

class TestSetupWindows : public QObject {
  Q_OBJECT
 private slots:
  void init() { home_ = std::make_unique<SetupHome>(); }
  void cleanup() { home_.reset(); }

  void installerBrowseAndClose() {
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    install::TMainForm form(installer);
    form.show();
    QCOMPARE(form.windowTitle(), QString("インストールディレクトリーを選択してください。"));
    const QString first = QString::fromStdString((home_->Home() / ".local/lib").string());
    QCOMPARE(form.DirectoryEdit->text(), first);

    // Two answers for two clicks, used in order: the empty one must leave the default directory in
    // place, the second must replace it with /chosen.
    ui.Folder(std::nullopt).Folder("/chosen");
    form.BrowseButton->click();
    QCOMPARE(form.DirectoryEdit->text(), first);
    form.BrowseButton->click();
    QCOMPARE(form.DirectoryEdit->text(), QString("/chosen"));

    ui.Reply(Answer::No);
    form.ExitButton->click();
    QVERIFY(form.isVisible());
    ui.Reply(Answer::Yes);
    form.ExitButton->click();
    QVERIFY(!form.isVisible());
    // Checks both directions: every queued answer was used, and no dialog appeared beyond those
    // scripted.
    QVERIFY(ui.ScriptDone() && ui.unexpected.empty());
  }

  void installerClosesItselfAfterInstalling() {
    ScriptedDialogs ui;
    Installer installer(home_->Dist());
    install::TMainForm form(installer);
    form.show();
    form.DirectoryEdit->setText(QString::fromStdString(home_->Parent().string()));
    // No reply is queued here, so the form has to close without asking.
    form.OKButton->click();
    QVERIFY(!form.isVisible());
    QVERIFY(ui.unexpected.empty());  // no close question
  }

  void purgoWindow() {
    ScriptedDialogs ui;
    Remover remover;
    purgo::TMainForm form(remover);
    form.show();
    // No must leave the window open, so the same button can be clicked again with Yes.
    ui.Reply(Answer::No);
    form.OKButton->click();
    QVERIFY(form.isVisible());
    ui.Reply(Answer::Yes);
    form.OKButton->click();
    QVERIFY(!form.isVisible());
    QVERIFY(ui.ScriptDone() && ui.unexpected.empty());
  }

 private:
  std::unique_ptr<SetupHome> home_;
};

QTEST_MAIN(TestSetupWindows)
#include "test_setup_windows.moc"
