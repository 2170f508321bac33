/*
 * Keeps the one dialog implementation in use and builds the error display and the busy-diary
 * question on it. SetUi must install an implementation before Ui is called, and the installer
 * keeps it alive.
 */
#include "Dialogs.h"

#include <cstdio>
#include <exception>

namespace vel {
namespace {
Dialogs* current = nullptr;
constexpr const char* kUnexpected = "予期しないエラーが発生しました。";
}  // namespace

const char* CaptionOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return "警告";
    case MessageKind::Error:
      return "エラー";
    case MessageKind::Information:
      return "情報";
    case MessageKind::Confirmation:
      return "確認";
  }
  return "";
}

bool Dialogs::WaitOnBusyDiary(const std::string& diary) {
  // Cancel gives nullopt, which does not equal 0, so it stops the wait just as やめる does.
  return Choose(MessageKind::Warning, diary + kDiaryBusy, {"待つ", "やめる"}, 0) == 0;
}

Dialogs& Ui() {
  if (!current) throw std::logic_error("no dialog implementation installed");
  return *current;
}

Dialogs* SetUi(Dialogs* dialogs) {
  Dialogs* previous = current;
  current = dialogs;
  return previous;
}

bool RunGuarded(const std::function<void()>& handler) noexcept {
  std::string message;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = kUnexpected;
  }
  try {
    // Ui throws when no dialogs are installed; the text then goes to stderr, since nothing may
    // leave this noexcept function.
    Ui().Message(MessageKind::Error, message.empty() ? kUnexpected : message, Buttons::Ok);
  } catch (...) {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  return false;
}

}  // namespace vel

// The writers' lock (FileWrite.cpp) asks through this, from the ZIP libraries too.
extern "C" __attribute__((visibility("default"))) int vel_wait_on_busy_diary(const char* target) {
  // No exception may cross into the C caller. On -1 WriteLock::Acquire polls on until its limit
  // for unasked waits.
  try {
    return vel::Ui().WaitOnBusyDiary(target) ? 1 : 0;
  } catch (...) {
    return -1;
  }
}
