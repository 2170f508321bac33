#pragma once
// Every question, message, beep, file or folder dialog and password prompt goes through
// Dialogs, so that whole commands can run headless behind a scripted implementation.
// Texts are UTF-8; paths are in the file system's encoding (UTF-8).
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Secret.h"

namespace vel {

enum class MessageKind { Warning, Error, Information, Confirmation };
// YesNoDefaultNo: Yes and No, with No where Enter lands (a question whose Yes gives up
// something).
enum class Buttons { Ok, YesNo, YesNoCancel, YesNoDefaultNo };
enum class Answer { Ok, Yes, No, Cancel };

// "警告", "エラー", "情報", "確認".
const char* CaptionOf(MessageKind kind);

namespace button_text {
inline constexpr const char* kYes = "はい(&Y)";
inline constexpr const char* kNo = "いいえ(&N)";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kCancel = "キャンセル";
}  // namespace button_text

struct FileDialogRequest {
  std::string filter;      // the design's form: "説明|*.a;*.b|説明2|*.c"
  std::string defaultExt;  // without the dot; appended when the user types no extension
  std::string fileName;    // preset path or folder; may be empty
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The system's default beep.
  virtual void Beep() = 0;
  // A modal message box. Escape and the title bar's close button answer No in a Yes/No box
  // and Cancel in a Yes/No/Cancel box.
  virtual Answer Message(MessageKind kind, const std::string& text, Buttons buttons) = 0;
  // A modal question whose answers are its own buttons, followed by a Cancel button: the index
  // of the choice taken, nullopt for Cancel, Escape or the title bar's close button. Enter
  // takes defaultChoice.
  virtual std::optional<int> Choose(MessageKind kind, const std::string& text,
                                    const std::vector<std::string>& choices, int defaultChoice) = 0;
  virtual std::optional<std::string> OpenFileName(const FileDialogRequest& request) = 0;
  virtual std::optional<std::string> SaveFileName(const FileDialogRequest& request) = 0;
  // A folder chooser that lets the user type a folder that does not exist yet; it asks
  // before creating it and creates it with its missing parents when confirmed.
  virtual std::optional<std::string> FolderName(const std::string& start) = 0;
  // The password dialog: the text typed, in UTF-8, on OK; nullopt on Cancel. It never gives
  // a password too long for every cipher (PasswordFits). The dialog keeps what was typed last.
  virtual std::optional<Secret> Password() = 0;
  // The password dialog for a password given for the first time (the first protection of a
  // diary): typed twice, in two fields, and given only when both agree; nullopt on Cancel.
  virtual std::optional<Secret> NewPassword() = 0;
  // Adds one line to the notice window and brings it up.
  virtual void Notice(const std::string& line) = 0;
  // Another program has held the diary's writers' lock for a while: true to wait on (asked
  // again after a while), false to stop. Asks with Choose: "待つ" or "やめる".
  virtual bool WaitOnBusyDiary(const std::string& diary);
};

// "<diary>" + kDiaryBusy: the question of a diary another program holds.
inline constexpr const char* kDiaryBusy =
    " は、ほかのプログラムが使っています。使い終わるのを待ちますか？";

// The implementation in use; throws std::logic_error when none is installed.
Dialogs& Ui();
// Installs an implementation (not owned); returns the previous one.
Dialogs* SetUi(Dialogs* dialogs);

// An error whose message is shown to the user as it stands.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The general error display: runs a handler and shows any error it raises in an error box
// with its message. Returns false when the handler ended with an error. Nothing escapes.
bool RunGuarded(const std::function<void()>& handler) noexcept;

}  // namespace vel
