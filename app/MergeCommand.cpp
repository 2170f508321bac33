// "競合したコピーを統合…": the conflict copies a file-sync tool left beside the diary, brought in
// day by day (the plan shown first, then one write for each copy) and moved into the diary's
// backup folder. Opening a diary with copies not offered before offers it once.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/MainUnit.h"
#include "archive/DiaryMerge.h"
#include "day/DayName.h"
#include "platform/Dialogs.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

namespace merge_text {
constexpr const char* kNoDiary = "日記が開いていないので、統合するものはありません。";
constexpr const char* kNoCopies = "この日記の競合したコピーは見つかりませんでした。";
constexpr const char* kFound =
    "この日記の競合したコピーが見つかりました。日ごとに統合しますか？\r\n"
    "（ツール → 競合したコピーを統合… でも統合できます）";
constexpr const char* kQuestion =
    "次のように統合します。よろしいですか？\r\n"
    "統合したコピーはバックアップのフォルダに移します。";
constexpr const char* kNothingNew = "  日記にない日や違う日はありません。";
constexpr const char* kMore = "  ほか %1 日";
constexpr const char* kDone = "統合しました。統合したコピーはバックアップのフォルダに移しました:";
}  // namespace merge_text

// The most days listed for one copy; a sync conflict usually differs in a few.
constexpr std::size_t kMostListed = 20;

const char* ActionText(MergeAction action) {
  switch (action) {
    case MergeAction::Add:
      return "追加";
    case MergeAction::Replace:
      return "コピーの版にする（日記の版は履歴へ）";
    case MergeAction::Keep:
      return "日記の版を残す（コピーの版は履歴へ）";
    case MergeAction::Refuse:
      return "取り込まない（日記として読めない）";
    default:
      return nullptr;  // nothing changes for the day
  }
}

std::string PlanText(const fs::path& copy, const MergePlan& plan) {
  std::string text = copy.filename().string() + "\r\n";
  std::size_t listed = 0, more = 0;
  for (const MergeStep& step : plan.steps) {
    const char* action = ActionText(step.action);
    if (!action) continue;
    if (listed == kMostListed) {
      ++more;
      continue;
    }
    const auto date = DateOfDayFileName(step.day);
    text += "  " + (date ? ShortDate(*date) : step.day) + "  " + action;
    if (step.action == MergeAction::Refuse) text += ": " + step.reason;
    text += "\r\n";
    ++listed;
  }
  if (listed == 0) text += std::string(merge_text::kNothingNew) + "\r\n";
  if (more > 0) {
    std::string line = merge_text::kMore;
    line.replace(line.find("%1"), 2, std::to_string(more));
    text += line + "\r\n";
  }
  return text;
}

}  // namespace

void TMainForm::MergeConflictCopiesClick() {
  const std::string archive = ArchiveFileName();
  if (archive.empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, merge_text::kNoDiary, Buttons::Ok);
    return;
  }
  const std::vector<fs::path> copies = FindConflictCopies(archive);
  if (copies.empty()) {
    Ui().Message(MessageKind::Information, merge_text::kNoCopies, Buttons::Ok);
    return;
  }
  MergeConflictCopies(copies);
}

void TMainForm::OfferConflictCopies() {
  const std::vector<fs::path> copies = session_->ConflictCopiesToOffer();
  if (copies.empty()) return;
  if (Ui().Message(MessageKind::Confirmation, merge_text::kFound, Buttons::YesNo) != Answer::Yes)
    return;
  MergeConflictCopies(copies);
}

void TMainForm::MergeConflictCopies(const std::vector<fs::path>& copies) {
  // The merge writes the diary: the shown day's edits are saved first, or given up.
  if (!LeaveShownDay()) return;
  const std::string archive = ArchiveFileName();
  std::vector<std::unique_ptr<DiaryMerge>> merges;
  std::vector<MergePlan> plans;
  std::string question = std::string(merge_text::kQuestion) + "\r\n";
  for (const fs::path& copy : copies) {
    merges.push_back(std::make_unique<DiaryMerge>(archive, copy.string(), MergePrefer::Newer));
    plans.push_back(merges.back()->Plan());
    question += "\r\n" + PlanText(copy, plans.back());
  }
  if (Ui().Message(MessageKind::Confirmation, question, Buttons::YesNo) != Answer::Yes) return;
  std::string moved;
  try {
    for (std::size_t i = 0; i < merges.size(); ++i) {
      merges[i]->Apply(plans[i]);
      moved += "\r\n" + SetAsideMergedCopy(archive, copies[i]).string();
    }
  } catch (...) {
    // What was merged so far is in the diary: the windows show it before the error does.
    OpenNamedDiary(archive);
    throw;
  }
  OpenNamedDiary(archive);
  Ui().Message(MessageKind::Information, merge_text::kDone + moved, Buttons::Ok);
}

}  // namespace vel
