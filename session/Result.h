#pragma once
// What a transition of the session did, for its caller to show or act on: never "an error box
// was shown".
#include <string>

namespace vel {

enum class ResultKind {
  Done,       // it happened
  Cancelled,  // the user withdrew at a question or dialog; nothing changed
  Refused,    // it must not happen (a day that could not be read, a path a command cannot hold)
  Failed,     // it was tried and went wrong; the message says what
};

struct Result {
  ResultKind kind = ResultKind::Done;
  int systemError = 0;  // errno of the failure, when the system gave one
  std::string message;  // for the user, in the system's words; empty when Done

  bool Done() const { return kind == ResultKind::Done; }
  static Result Ok() { return {}; }
  static Result Cancel() { return {ResultKind::Cancelled, 0, {}}; }
  static Result Refuse(std::string message) { return {ResultKind::Refused, 0, std::move(message)}; }
  static Result Fail(std::string message, int error = 0) {
    return {ResultKind::Failed, error, std::move(message)};
  }
};

}  // namespace vel
