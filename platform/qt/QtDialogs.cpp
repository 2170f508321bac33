/*
 * Turns the program's questions, notices and file choices into modal Qt dialogs and turns their
 * outcome back into plain answers, paths or nullopt. Open and save requests share one path:
 * PrepareFileDialog sets filter, suffix and starting place, then RunFileDialog executes the
 * dialog, completes the extension and remembers the folder of a diary. That folder lives in the
 * registry store, where StartFolder looks for it when a later request has no preset. Folder
 * choices use a QFileDialog subclass that can create what was typed. Passwords and notices are
 * passed on to callbacks that may be unset.
 */
#include "QtDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Registry.h"

namespace vel {
namespace {

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

// Written by RememberDiaryFolder and read by StartFolder, both under kUserSettingsKey.
constexpr const char* kLastDiaryFolderValue = "LastDiaryFolder";
// Compared exactly, case included, with a request's defaultExt to tell diary dialogs from others.
constexpr const char* kDiaryExtension = "VEL";

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return QMessageBox::Warning;
    case MessageKind::Error:
      return QMessageBox::Critical;
    case MessageKind::Information:
      return QMessageBox::Information;
    case MessageKind::Confirmation:
      return QMessageBox::Question;
  }
  // Reached only by a value outside the enumerators; the switch has no default label, so compilers
  // can warn when a new kind is not handled.
  return QMessageBox::NoIcon;
}

QString FolderMissingText(const QString& folder) {
  return QStringLiteral("フォルダ '%1' は存在しません。作成しますか？").arg(folder);
}

// Qt's own folder chooser, except that a typed folder that does not exist yet is offered
// for creation instead of being refused.
class CreatingFolderDialog : public QFileDialog {
 public:
  explicit CreatingFolderDialog(QWidget* parent) : QFileDialog(parent) {
    // Must come before the findChild calls: the name field and the button box are widgets of Qt's
    // own dialog and do not exist in a native one.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    // These object names are internal to Qt. If a lookup finds nothing, the pointer stays null and
    // the filter below is not installed; the dialog then still works, but Qt decides alone when
    // the button is enabled.
    name_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    choose_ = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (name_ && choose_) choose_->installEventFilter(this);
  }

  // Qt disables the choose button for a typed folder that does not exist; it stays usable
  // so that the button, like Enter, leads to the creation question.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event arrives after the state has changed, so isEnabled() is already the new state.
    // Enabling the button sends a second EnabledChange, which fails the !isEnabled() test, so this
    // does not recurse endlessly. With an empty name the button stays disabled.
    if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled() &&
        !name_->text().isEmpty()) {
      choose_->setEnabled(true);
    }
    return QFileDialog::eventFilter(watched, event);
  }

  // Settles a missing folder before QFileDialog::accept runs, because that would refuse it with a
  // message of its own. Each early return skips the base call and so leaves the dialog open for
  // another try.
  void accept() override {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    const QString folder = files.first();
    if (!QFileInfo(folder).exists()) {
      const Answer answer = Ui().Message(MessageKind::Warning,
                                         FolderMissingText(folder).toStdString(), Buttons::YesNo);
      if (answer != Answer::Yes) return;
      std::error_code error;
      // Creates missing parents too: for "/a/b/c" with only "/a" present, both b and c are made.
      // The error code is tested and not the return value, which is also false when the folder
      // already exists.
      std::filesystem::create_directories(folder.toStdString(), error);
      if (error) {
        Ui().Message(MessageKind::Error,
                     QStringLiteral("フォルダ '%1' を作成できません。").arg(folder).toStdString(),
                     Buttons::Ok);
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  QLineEdit* name_ = nullptr;
  QPushButton* choose_ = nullptr;
};

// Where a dialog without a preset starts: the folder a diary was last chosen in, else the
// user's documents, or home when there is no such folder (never the folder the program
// happened to be started from).
QString StartFolder() {
  try {
    Registry registry;
    if (registry.OpenKey(kUserSettingsKey, false)) {
      const QString last = Q(registry.ReadString(kLastDiaryFolderValue));
      // The remembered folder may have been deleted or unmounted since, so it counts only while it
      // is still a directory.
      if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    }
  } catch (const std::exception&) {
    // An unreadable store only costs the remembered folder.
  }
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// A diary chosen in a dialog: its folder is where the next dialog starts, in this run and the
// next. Not remembering it is no failure.
void RememberDiaryFolder(const std::string& path, const FileDialogRequest& request) {
  // Dialogs for other file types must not move the place where diary dialogs start.
  if (request.defaultExt != kDiaryExtension) return;
  try {
    Registry registry;
    if (registry.OpenKey(kUserSettingsKey, true))
      registry.WriteString(kLastDiaryFolderValue,
                           std::filesystem::path(path).parent_path().string());
  } catch (const std::exception&) {
    // The next dialog starts in the documents folder instead.
  }
}

void PrepareFileDialog(QFileDialog& dialog, const FileDialogRequest& request) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QString filter = ToQtFilter(request.filter);
  if (!filter.isEmpty()) dialog.setNameFilter(filter);
  if (!request.defaultExt.empty()) dialog.setDefaultSuffix(Q(request.defaultExt));
  // A preset that is a folder only sets where the dialog opens. Otherwise it is split: "/d/a.VEL"
  // opens "/d" and selects "a.VEL". The directory is set first because the bare name is resolved
  // against it.
  if (!request.fileName.empty()) {
    const QFileInfo preset(Q(request.fileName));
    if (preset.isDir()) {
      dialog.setDirectory(preset.absoluteFilePath());
    } else {
      if (!preset.path().isEmpty()) dialog.setDirectory(preset.absolutePath());
      dialog.selectFile(preset.fileName());
    }
  } else {
    dialog.setDirectory(StartFolder());
  }
}

// Gives nullopt when the user cancels or nothing is selected; only an accepted path is remembered.
std::optional<std::string> RunFileDialog(QFileDialog& dialog, const FileDialogRequest& request) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // Completed here as well as by the dialog's default suffix, so the caller's path follows the
  // rule of WithDefaultExt.
  std::string path = WithDefaultExt(files.first().toStdString(), request.defaultExt);
  RememberDiaryFolder(path, request);
  return path;
}

}  // namespace

QString ToQtFilter(const std::string& filter) {
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList entries;
  // Takes label and pattern in pairs. "A|*.a;*.b|B|*.c" splits into four parts, so i is 0 and then
  // 2; a last label without a pattern is dropped. An empty filter splits into one empty part, the
  // loop does not run, and the empty result makes PrepareFileDialog set no filter.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    // Both values go into one arg call, so a "%2" inside a label is not taken for a placeholder.
    entries << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
  }
  return entries.join(QStringLiteral(";;"));
}

std::string WithDefaultExt(const std::string& path, const std::string& defaultExt) {
  if (defaultExt.empty() || path.empty()) return path;
  const std::filesystem::path p(path);
  // With "VEL", "/d/a" becomes "/d/a.VEL", while "/d/a.txt" and "/d/" come back unchanged, the
  // latter because it has no file name.
  if (p.has_extension() || p.filename().empty()) return path;
  return path + "." + defaultExt;
}

// Evaluated anew for each dialog, so the parent follows whichever window is in front at that
// moment.
QWidget* QtDialogs::Owner() const {
  // A question raised from a window of its own (the calendar) stands above that window, not
  // under it beside the main window.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return parent;
}

void QtDialogs::Beep() { QApplication::beep(); }

Answer QtDialogs::Message(MessageKind kind, const std::string& text, Buttons buttons) {
  QMessageBox box(IconOf(kind), QString::fromUtf8(CaptionOf(kind)), Q(text), QMessageBox::NoButton,
                  Owner());
  auto add = [&box](const char* label, QMessageBox::ButtonRole role) {
    return box.addButton(QString::fromUtf8(label), role);
  };
  // Only the buttons that the chosen set adds become non-null; the comparisons after exec rely on
  // that.
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  QAbstractButton* ok = nullptr;
  QAbstractButton* cancel = nullptr;
  switch (buttons) {
    case Buttons::Ok:
      ok = add(button_text::kOk, QMessageBox::AcceptRole);
      // Pressing Esc or closing the box counts as a click on the escape button: Ok, No or Cancel,
      // depending on the set.
      box.setEscapeButton(ok);
      break;
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo:
      yes = add(button_text::kYes, QMessageBox::YesRole);
      no = add(button_text::kNo, QMessageBox::NoRole);
      box.setEscapeButton(no);
      // Makes Enter answer No, so that Yes needs a deliberate choice.
      if (buttons == Buttons::YesNoDefaultNo) box.setDefaultButton(static_cast<QPushButton*>(no));
      break;
    case Buttons::YesNoCancel:
      yes = add(button_text::kYes, QMessageBox::YesRole);
      no = add(button_text::kNo, QMessageBox::NoRole);
      cancel = add(button_text::kCancel, QMessageBox::RejectRole);
      box.setEscapeButton(cancel);
      break;
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // The null test is needed: without it, a null clicked would equal the null yes of an Ok box and
  // be reported as Yes.
  if (clicked && clicked == yes) return Answer::Yes;
  if (clicked && clicked == ok) return Answer::Ok;
  if (clicked && clicked == cancel) return Answer::Cancel;
  if (clicked && clicked == no) return Answer::No;
  // Closed some other way: the answer that is not tested for.
  switch (buttons) {
    case Buttons::Ok:
      return Answer::Ok;
    case Buttons::YesNo:
    case Buttons::YesNoDefaultNo:
      return Answer::No;
    case Buttons::YesNoCancel:
      return Answer::Cancel;
  }
  return Answer::Cancel;
}

std::optional<int> QtDialogs::Choose(MessageKind kind, const std::string& text,
                                     const std::vector<std::string>& choices, int defaultChoice) {
  QMessageBox box(IconOf(kind), QString::fromUtf8(CaptionOf(kind)), Q(text), QMessageBox::NoButton,
                  Owner());
  std::vector<QAbstractButton*> buttons;
  for (const std::string& choice : choices)
    buttons.push_back(box.addButton(Q(choice), QMessageBox::AcceptRole));
  QAbstractButton* cancel =
      box.addButton(QString::fromUtf8(button_text::kCancel), QMessageBox::RejectRole);
  // Cancel is kept out of the buttons vector, so clicking it or pressing Esc is not found below
  // and gives nullopt.
  box.setEscapeButton(cancel);
  // An index outside the choices, such as -1, sets no default button; the sign is tested before
  // the conversion to the unsigned size_t.
  if (defaultChoice >= 0 && std::size_t(defaultChoice) < buttons.size())
    box.setDefaultButton(static_cast<QPushButton*>(buttons[std::size_t(defaultChoice)]));
  box.exec();
  const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  if (chosen == buttons.end()) return std::nullopt;
  // The position in buttons equals the index in choices, since both were filled in the same order:
  // the second choice gives 1.
  return static_cast<int>(chosen - buttons.begin());
}

std::optional<std::string> QtDialogs::OpenFileName(const FileDialogRequest& request) {
  QFileDialog dialog(Owner());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The dialog itself accepts only a file that exists, whereas SaveFileName also lets a new name
  // through.
  dialog.setFileMode(QFileDialog::ExistingFile);
  PrepareFileDialog(dialog, request);
  return RunFileDialog(dialog, request);
}

std::optional<std::string> QtDialogs::SaveFileName(const FileDialogRequest& request) {
  QFileDialog dialog(Owner());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The program asks its own overwrite question.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  PrepareFileDialog(dialog, request);
  return RunFileDialog(dialog, request);
}

std::optional<std::string> QtDialogs::FolderName(const std::string& start) {
  CreatingFolderDialog dialog(Owner());
  if (!start.empty()) {
    const QFileInfo info(Q(start));
    if (info.isDir()) {
      dialog.setDirectory(info.absoluteFilePath());
    } else {
      // A start folder that does not exist yet: open its nearest parent and preset the name.
      std::filesystem::path existing(start);
      // Climbs until a directory is found: for "/a/b/c" with only "/a" present it goes from c to b
      // to "/a". The parent comparison ends the loop at the root, whose parent is itself, and
      // has_parent_path ends it for a bare relative name.
      while (!existing.empty() && !std::filesystem::is_directory(existing) &&
             existing.has_parent_path() && existing.parent_path() != existing)
        existing = existing.parent_path();
      dialog.setDirectory(Q(existing.string()));
      dialog.selectFile(Q(start));
    }
  }
  // On acceptance, CreatingFolderDialog::accept has already created a folder that was missing.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first().toStdString();
}

std::optional<Secret> QtDialogs::Password() {
  // Calling an empty std::function would throw std::bad_function_call, so an unset prompt gives
  // nullopt instead.
  if (!PasswordPrompt) return std::nullopt;
  return PasswordPrompt();
}

std::optional<Secret> QtDialogs::NewPassword() {
  // Tested separately from PasswordPrompt, as either callback can be set without the other.
  if (!NewPasswordPrompt) return std::nullopt;
  return NewPasswordPrompt();
}

void QtDialogs::Notice(const std::string& line) {
  // Without a sink the line is dropped and the caller is not told.
  if (NoticeSink) NoticeSink(line);
}

}  // namespace vel
