#pragma once
// A Dialogs implementation for tests: answers from a script, in order, and records every
// request. A request the script did not expect is recorded as unexpected and gets the
// answer that cancels (No, Cancel, no file), so no test can hang on a dialog.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace vel::test {

struct Event {
  enum class Type { Message, Choice, OpenFile, SaveFile, Folder, Password, Notice };
  Type type = Type::Message;
  MessageKind kind = MessageKind::Information;
  std::string caption;
  std::string text;  // message text, notice line, or the start folder
  Buttons buttons = Buttons::Ok;
  std::vector<std::string> choices;
  int defaultChoice = -1;
  bool beepBefore = false;
  FileDialogRequest request;
  bool newPassword = false;  // a password asked for the first time, typed twice
};

class ScriptedDialogs : public Dialogs {
 public:
  ScriptedDialogs();            // installs itself
  ~ScriptedDialogs() override;  // puts back what was installed before

  // The script, consumed in order.
  ScriptedDialogs& Reply(Answer answer);
  // The index of the choice taken at the next Choose; nullopt cancels.
  ScriptedDialogs& Choice(std::optional<int> index);
  ScriptedDialogs& OpenFile(std::optional<std::string> path);
  ScriptedDialogs& SaveFile(std::optional<std::string> path);
  ScriptedDialogs& Folder(std::optional<std::string> path);
  ScriptedDialogs& PasswordReply(std::optional<std::string> utf8);

  void Beep() override;
  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override;
  std::optional<int> Choose(MessageKind kind, const std::string& text,
                            const std::vector<std::string>& choices, int defaultChoice) override;
  std::optional<std::string> OpenFileName(const FileDialogRequest& request) override;
  std::optional<std::string> SaveFileName(const FileDialogRequest& request) override;
  std::optional<std::string> FolderName(const std::string& start) override;
  std::optional<Secret> Password() override;
  // Takes a PasswordReply, typed the same in both fields.
  std::optional<Secret> NewPassword() override;
  void Notice(const std::string& line) override;

  std::vector<Event> events;
  std::vector<std::string> unexpected;  // requests with no matching script entry
  int beeps = 0;
  bool ScriptDone() const { return script_.empty(); }
  // Message and choice texts only, in order.
  std::vector<std::string> Messages() const;
  int Count(Event::Type type) const;

 private:
  struct Step {
    Event::Type type;
    Answer answer = Answer::Ok;
    std::optional<std::string> value;
    std::optional<int> choice;
  };
  std::optional<Step> Take(Event::Type type, const std::string& what);
  Event& Record(Event::Type type);

  std::deque<Step> script_;
  bool pendingBeep_ = false;
  Dialogs* previous_ = nullptr;
};

}  // namespace vel::test
