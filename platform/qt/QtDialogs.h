#pragma once
// The dialog interface behind Qt's own message boxes and file dialogs. The password prompt
// and the notice window live in views/; the program plugs them in through PasswordPrompt and
// NoticeSink so that platform/ does not depend on the windows.
#include <QString>
#include <functional>

#include "platform/Dialogs.h"

class QWidget;

namespace vel {

// The design's filter "説明|*.a;*.b|説明2|*.c" in Qt's form "説明 (*.a *.b);;説明2 (*.c)".
QString ToQtFilter(const std::string& filter);
// The chosen path with ".ext" appended when its file name has no extension of its own.
std::string WithDefaultExt(const std::string& path, const std::string& defaultExt);

class QtDialogs : public Dialogs {
 public:
  void Beep() override;
  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override;
  std::optional<int> Choose(MessageKind kind, const std::string& text,
                            const std::vector<std::string>& choices, int defaultChoice) override;
  std::optional<std::string> OpenFileName(const FileDialogRequest& request) override;
  std::optional<std::string> SaveFileName(const FileDialogRequest& request) override;
  std::optional<std::string> FolderName(const std::string& start) override;
  std::optional<Secret> Password() override;
  std::optional<Secret> NewPassword() override;
  void Notice(const std::string& line) override;

  std::function<std::optional<Secret>()> PasswordPrompt;
  std::function<std::optional<Secret>()> NewPasswordPrompt;
  std::function<void(const std::string&)> NoticeSink;
  // Parent of the dialogs (the main window) when no window of the program is active; may
  // stay null.
  QWidget* parent = nullptr;
  // The window a dialog opens over: the active one, else parent.
  QWidget* Owner() const;
};

}  // namespace vel
