#pragma once
// The diary session under simulation: long random sequences of what a user and the world do
// (typing, the keep timer, day switches, saves, another writer's puts, every question answered
// at random or left open while VEL ends by a signal or SIGKILL), each step checked against a
// model of every version that must never be lost. Deterministic from a seed, so a violation
// replays, and a failing sequence is shortened before it is reported.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel::sim {

enum class OpKind {
  Type,         // the shown day's diary text becomes a new text
  Keep,         // the keep timer fires (the text lived its two seconds)
  Switch,       // another day is picked; the save question is answered
  Save,         // 上書き保存
  OtherPut,     // another writer (vel-cli put) stores a new version of a day
  OtherDelete,  // another writer deletes a day
  Recheck,      // the diary's watch reports the other writer's change
  Term,         // SIGTERM or the session manager: the handler runs, VEL starts again
  Kill,         // SIGKILL: the session is dropped, VEL starts again from the files
};

// What the user answers, in the order the questions come during one step.
enum class Reply { Yes, No, Cancel, KeepMine, TakeStored, KeepBoth, EndByTerm, EndByKill };

struct Op {
  OpKind kind = OpKind::Type;
  int day = 0;                 // which of the simulated dates
  std::vector<Reply> replies;  // answers to the step's questions, in order
};

struct Violation {
  std::uint64_t seed = 0;
  std::vector<Op> sequence;  // shortened: each step still needed for the failure
  std::string what;
};

struct Figures {
  std::uint64_t sequences = 0;
  std::uint64_t steps = 0;
  std::uint64_t questions = 0;
  std::uint64_t ends = 0;  // signals and kills, also at a question
  std::vector<Violation> violations;
};

// A random sequence of steps from a seed.
std::vector<Op> RandomSequence(std::uint64_t seed, int steps);
// Runs one sequence on a fresh diary and working folders below root; the first violation,
// with the step it came at, or none.
std::optional<std::string> Run(const std::string& root, const std::vector<Op>& ops,
                               Figures* figures = nullptr, int* failedStep = nullptr);
// Runs sequences from consecutive seeds; each violation is shortened and recorded.
Figures RunMany(const std::string& root, std::uint64_t firstSeed, int sequences, int steps);
std::string Describe(const std::vector<Op>& ops);

}  // namespace vel::sim
