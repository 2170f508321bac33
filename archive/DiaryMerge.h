#pragma once
// Bringing the days of another copy of a diary (another machine's, a file-sync tool's conflict
// copy) into the diary, day by day: a day only the other copy has is added, a day the same in
// both after decoding is left, a day different in both keeps one version in the diary and the
// other in the day's history. Nothing is deleted, nothing is lost. The diary is changed by one
// write of the writing library (its lock, its journal, its history of what it replaces).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vel {

// Which version of a day different in both stays in the diary.
enum class MergePrefer {
  Newer,   // the one written later (the member's time); the diary's own on a tie
  Mine,    // the diary's own
  Theirs,  // the other copy's
};

enum class MergeAction {
  Add,      // only the other copy has it: it comes in
  Same,     // the same day file in both: nothing to do
  Keep,     // different: the diary's version stays, the other goes into the day's history
  Replace,  // different: the other copy's comes in, the diary's goes into the day's history
  Mine,     // only the diary has it: it stays
  Skip,     // only the other copy has it, as a version the diary already had and let go
  Refuse,   // the other copy's member is no day file VEL can read: the diary never takes it
};

// "add", "same", "keep", "replace", "mine", "skip", "refuse".
const char* ActionName(MergeAction action);

struct MergeStep {
  std::string day;  // the member name, yyyymmdd.DAY
  MergeAction action = MergeAction::Same;
  std::string reason;
};

struct MergeCounts {
  std::size_t added = 0, kept = 0, replaced = 0, history = 0, refused = 0;
};

struct MergePlan {
  std::vector<MergeStep> steps;  // by date
  MergeCounts Counts() const;
  // Whether carrying out the plan changes the diary or its history.
  bool ChangesSomething() const;
};

// One merge of the diary at Archive with the copy at Other. Passwords are asked through the
// dialogs at most once per side (the diary's is tried on the other copy first); the messages
// of failures are the user's, raised as vel::Error.
class DiaryMerge {
 public:
  DiaryMerge(std::string Archive, std::string Other, MergePrefer Prefer);
  ~DiaryMerge();
  DiaryMerge(const DiaryMerge&) = delete;
  DiaryMerge& operator=(const DiaryMerge&) = delete;

  // Reads both directories and decides each day. Every member of the other copy the plan
  // would take is read first (a regular file, its data whole, its CRC, a day file VEL reads);
  // one that fails is refused with the reason. Changes nothing.
  MergePlan Plan();
  // Carries out a plan Plan() made: the other copy's versions of kept days into the history,
  // then one write of the diary. Nothing is written when the plan changes nothing.
  void Apply(const MergePlan& plan);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The conflict copies a file-sync tool left beside the diary at Archive, by name:
// "NAME.sync-conflict-yyyymmdd-hhmmss-DEVICE.EXT", "NAME (conflicted copy yyyy-mm-dd).EXT"
// (also with "HOST's " before "conflicted") and "NAME_conflict-yyyymmdd-hhmmss.EXT", the
// extension matched without regard to ASCII case. Sorted by name.
std::vector<std::filesystem::path> FindConflictCopies(const std::string& Archive);
// Moves a merged copy into the diary's backup folder (made for its owner alone when missing),
// under its own name, or with -2, -3... before the extension when that is taken; returns where
// it went. Raises vel::Error when it cannot.
std::filesystem::path SetAsideMergedCopy(const std::string& Archive,
                                         const std::filesystem::path& Copy);
// Whether FileName is such a copy of a diary whose file name is DiaryName.
bool IsConflictCopyName(const std::string& FileName, const std::string& DiaryName);

}  // namespace vel
