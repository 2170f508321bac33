/*
 * Plays the user's part in tests: the builder calls queue answers in script_, and the dialog
 * overrides log every request in events and answer from the front of that queue. An override calls
 * Record before it looks at the script, so a request is logged even when no answer was queued for
 * it. The queue is strict about order: a front entry of another type stays where it is, and the
 * request goes to unexpected instead. A beep makes no event of its own but marks the next one
 * recorded.
 */
#include "ScriptedDialogs.h"

namespace vel::test {

// Instances nest like a stack: each remembers the one it replaced, so they have to be destroyed in
// reverse order of creation.
ScriptedDialogs::ScriptedDialogs() { previous_ = SetUi(this); }

ScriptedDialogs::~ScriptedDialogs() { SetUi(previous_); }

ScriptedDialogs& ScriptedDialogs::Reply(Answer answer) {
  // The braces fill Step in member order: type, answer, value, choice. A Message step uses the
  // answer, the file and password steps the value, a Choice step the index.
  script_.push_back({Event::Type::Message, answer, std::nullopt, std::nullopt});
  return *this;
}
ScriptedDialogs& ScriptedDialogs::Choice(std::optional<int> index) {
  script_.push_back({Event::Type::Choice, Answer::Ok, std::nullopt, index});
  return *this;
}
ScriptedDialogs& ScriptedDialogs::OpenFile(std::optional<std::string> path) {
  script_.push_back({Event::Type::OpenFile, Answer::Ok, std::move(path), std::nullopt});
  return *this;
}
ScriptedDialogs& ScriptedDialogs::SaveFile(std::optional<std::string> path) {
  script_.push_back({Event::Type::SaveFile, Answer::Ok, std::move(path), std::nullopt});
  return *this;
}
ScriptedDialogs& ScriptedDialogs::Folder(std::optional<std::string> path) {
  script_.push_back({Event::Type::Folder, Answer::Ok, std::move(path), std::nullopt});
  return *this;
}
ScriptedDialogs& ScriptedDialogs::PasswordReply(std::optional<std::string> utf8) {
  script_.push_back({Event::Type::Password, Answer::Ok, std::move(utf8), std::nullopt});
  return *this;
}

// The reference points into events and holds only until the next Record, because push_back can
// move the elements.
Event& ScriptedDialogs::Record(Event::Type type) {
  Event e;
  e.type = type;
  e.beepBefore = pendingBeep_;
  // Cleared here so that one beep marks one event: after Beep, Message, Message only the first has
  // beepBefore set.
  pendingBeep_ = false;
  events.push_back(e);
  return events.back();
}

std::optional<ScriptedDialogs::Step> ScriptedDialogs::Take(Event::Type type,
                                                           const std::string& what) {
  // Nothing is popped on a mismatch. With SaveFile in front, an OpenFile request is unexpected and
  // the SaveFile answer still waits for its own request.
  if (script_.empty() || script_.front().type != type) {
    unexpected.push_back(what);
    return std::nullopt;
  }
  Step step = script_.front();
  script_.pop_front();
  return step;
}

void ScriptedDialogs::Beep() {
  ++beeps;
  pendingBeep_ = true;
}

Answer ScriptedDialogs::Message(MessageKind kind, const std::string& text, Buttons buttons) {
  Event& e = Record(Event::Type::Message);
  e.kind = kind;
  e.caption = CaptionOf(kind);
  e.text = text;
  e.buttons = buttons;
  if (buttons == Buttons::Ok) {
    // An OK box needs no script entry unless one is queued for it.
    if (!script_.empty() && script_.front().type == Event::Type::Message &&
        script_.front().answer == Answer::Ok) {
      // Only an Ok reply at the very front is used up; a queued Yes or No is kept for the question
      // that follows.
      script_.pop_front();
    }
    return Answer::Ok;
  }
  auto step = Take(Event::Type::Message, "message: " + text);
  if (!step) return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::No;
  return step->answer;
}

std::optional<int> ScriptedDialogs::Choose(MessageKind kind, const std::string& text,
                                           const std::vector<std::string>& choices,
                                           int defaultChoice) {
  Event& e = Record(Event::Type::Choice);
  e.kind = kind;
  e.caption = CaptionOf(kind);
  e.text = text;
  e.choices = choices;
  e.defaultChoice = defaultChoice;
  auto step = Take(Event::Type::Choice, "choice: " + text);
  // A scripted cancel and a missing entry both give nullopt; only the missing one adds to
  // unexpected.
  return step ? step->choice : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::OpenFileName(const FileDialogRequest& request) {
  Record(Event::Type::OpenFile).request = request;
  auto step = Take(Event::Type::OpenFile, "open file: " + request.filter);
  return step ? step->value : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::SaveFileName(const FileDialogRequest& request) {
  Record(Event::Type::SaveFile).request = request;
  auto step = Take(Event::Type::SaveFile, "save file: " + request.filter);
  return step ? step->value : std::nullopt;
}

std::optional<std::string> ScriptedDialogs::FolderName(const std::string& start) {
  Record(Event::Type::Folder).text = start;
  auto step = Take(Event::Type::Folder, "folder: " + start);
  return step ? step->value : std::nullopt;
}

std::optional<Secret> ScriptedDialogs::Password() {
  Record(Event::Type::Password);
  auto step = Take(Event::Type::Password, "password");
  // The first test catches a missing entry, the second a PasswordReply(nullopt), which plays a
  // cancelled prompt.
  if (!step || !step->value) return std::nullopt;
  return Secret(*step->value);
}

std::optional<Secret> ScriptedDialogs::NewPassword() {
  Record(Event::Type::Password).newPassword = true;
  auto step = Take(Event::Type::Password, "new password");
  if (!step || !step->value) return std::nullopt;
  return Secret(*step->value);
}

void ScriptedDialogs::Notice(const std::string& line) { Record(Event::Type::Notice).text = line; }

std::vector<std::string> ScriptedDialogs::Messages() const {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.type == Event::Type::Message || e.type == Event::Type::Choice) out.push_back(e.text);
  }
  return out;
}

int ScriptedDialogs::Count(Event::Type type) const {
  int n = 0;
  // The comparison counts as 1 or 0.
  for (const auto& e : events) n += e.type == type;
  return n;
}

}  // namespace vel::test
