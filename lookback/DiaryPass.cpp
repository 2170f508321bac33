#include "lookback/DiaryPass.h"

#include <algorithm>

#include "archive/ArchiveControl.h"
#include "archive/ArchiveReadGuard.h"
#include "archive/DayList.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "platform/Dialogs.h"

namespace vel {
namespace {

// The user's dialogs, except that a password question the user refused is not asked again
// while the pass runs: a protected diary of thousands of days would ask for each.
class RefusedPasswordStays : public Dialogs {
 public:
  RefusedPasswordStays() : inner_(Ui()) { SetUi(this); }
  ~RefusedPasswordStays() override { SetUi(&inner_); }
  RefusedPasswordStays(const RefusedPasswordStays&) = delete;
  RefusedPasswordStays& operator=(const RefusedPasswordStays&) = delete;

  void Beep() override { inner_.Beep(); }
  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override {
    return inner_.Message(kind, text, buttons);
  }
  std::optional<int> Choose(MessageKind kind, const std::string& text,
                            const std::vector<std::string>& choices, int defaultChoice) override {
    return inner_.Choose(kind, text, choices, defaultChoice);
  }
  std::optional<std::string> OpenFileName(const FileDialogRequest& request) override {
    return inner_.OpenFileName(request);
  }
  std::optional<std::string> SaveFileName(const FileDialogRequest& request) override {
    return inner_.SaveFileName(request);
  }
  std::optional<std::string> FolderName(const std::string& start) override {
    return inner_.FolderName(start);
  }
  std::optional<Secret> Password() override {
    if (refused_) return std::nullopt;
    std::optional<Secret> typed = inner_.Password();
    refused_ = !typed;
    return typed;
  }
  std::optional<Secret> NewPassword() override { return inner_.NewPassword(); }
  void Notice(const std::string& line) override { inner_.Notice(line); }

 private:
  Dialogs& inner_;
  bool refused_ = false;
};

constexpr const char* kUnreadable = "読めませんでした。";

// Reads one listed day's texts into a cleared record. False: gone since the list was read.
// Throws Error with the reason the day cannot be read.
bool ReadDayTexts(const std::string& archive, const std::string& member, TDayBook& book,
                  bool& picture) {
  DayFileFeed feed;
  ArchiveFailureCapture failures;
  switch (ReadListedDay(archive, member, feed)) {
    case DayRead::Read:
      break;
    case DayRead::Vanished:
      return false;
    case DayRead::Failed: {
      std::string reason;
      for (const ArchiveFailure& failure : failures.Failures())
        reason += (reason.empty() ? "" : " ") + failure.message;
      throw Error(reason.empty() ? kUnreadable : reason);
    }
  }
  ReadDayFile(feed.DayFile(), book);
  picture = feed.PictureAnnounced() || book.ImageData() || !book.GetPhoto().Empty();
  return true;
}

}  // namespace

std::vector<std::string> DiaryDays(const std::string& archive) {
  return DaysOfListing(ListArchiveDays(archive)).members;
}

std::vector<std::string> SameDayEarlier(const std::vector<std::string>& members, DayDate shown) {
  std::vector<std::string> found;
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    const auto date = DateOfDayFileName(*member);
    if (date && date->year() < shown.year() && date->month() == shown.month() &&
        date->day() == shown.day())
      found.push_back(*member);
  }
  return found;
}

std::vector<std::string> DaysOfYear(const std::vector<std::string>& members, int year) {
  std::vector<std::string> found;
  std::copy_if(members.begin(), members.end(), std::back_inserter(found),
               [&](const std::string& member) {
                 const auto date = DateOfDayFileName(member);
                 return date && int(date->year()) == year;
               });
  return found;
}

std::string UnreadDayText(const UnreadDay& day) {
  // One line a day: the reader's reasons come in lines of their own.
  std::string reason;
  bool lineEnd = false;
  for (const char c : day.reason) {
    if (c == '\r' || c == '\n') {
      lineEnd = true;
      continue;
    }
    if (lineEnd && !reason.empty()) reason += ' ';
    lineEnd = false;
    reason += c;
  }
  return ShortDate(day.date) + " の日記を" + kUnreadable + "(" + reason + ")";
}

DiaryPass ReadDiaryPass(const std::string& archive, const std::vector<std::string>& members,
                        const std::function<bool(int daysDone)>& dayDone) {
  DiaryPass pass;
  RefusedPasswordStays dialogs;
  // One guard for the whole pass, as search takes it: the days are then read without a look-up
  // of the diary each. Let go while the caller's hook runs, which may yield to a save.
  ArchiveReadGuard guard(archive);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto date = DateOfDayFileName(members[i]);
    if (date) {
      TDayBook book;
      bool picture = false;
      try {
        if (ReadDayTexts(archive, members[i], book, picture))
          pass.days.push_back(FactsOf(*date, book, picture));
      } catch (const Error& e) {
        pass.unread.push_back({*date, e.what()});
      }
    }
    if (!dayDone) continue;
    guard.Release();
    const bool goOn = dayDone(int(i + 1));
    guard.Reacquire();
    if (!goOn) {
      pass.stopped = true;
      break;
    }
  }
  return pass;
}

}  // namespace vel
