#pragma once
// The main window: the multiple-document parent of the day windows, its menus, the state of
// the open diary, the diary commands and the moving between days.
#include <QDate>
#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/DiarySession.h"
#include "views/MainHost.h"

class QAction;
class QMdiArea;
class QTimer;
class QMdiSubWindow;
class QMenu;

namespace vel {

class DiaryWatch;

class TDayBook;

// The state of the open diary that every window shares, under the design's names; the main
// window's session holds it.
const std::string& ArchiveFileName();  // empty when no diary is named
bool ArchiveOpen();                    // only then does loading a day look into the archive
QDate CurrentDate();                   // the day shown
TDayBook& DayBook();                   // the record of the day shown
extern bool FirstShow;
extern std::string ScheduleMark;  // kEntryMark when the day shown has schedule entries
extern std::string DiaryMark;     // kEntryMark when the day shown has diary text

inline constexpr const char* kEntryMark = "  ( 記入あり )";
inline constexpr const char* kApplicationTitle = "VELの日記 V1.13";
// The application name, which X11 makes every window's class: fixed, so that the desktop
// entry's StartupWMClass finds VEL's windows whatever the version.
inline constexpr const char* kWindowClass = "VEL";

// What start-up takes from outside; tests replace each part.
struct StartupOptions {
  std::vector<std::string> Arguments;                    // without the program name
  std::function<int()> ZipVersion;                       // ZipVersionNumber() unless set
  std::function<unsigned()> UnZipVersion;                // UnZipGetVersion() unless set
  std::function<std::filesystem::path()> WorkDirSource;  // DefaultWorkDir() unless set
};

class TMainForm : public QMainWindow, public TMainHost {
  Q_OBJECT
 public:
  explicit TMainForm(StartupOptions options = {});
  ~TMainForm() override;

  QMdiArea* MdiArea;
  QMenu* File1;
  QAction* Open1;
  QMenu* RecentDiaries1;  // the diaries used last, filled each time it opens
  QAction* SaveAs1;
  QAction* Save1;
  QAction* Close1;
  QAction* Export1;
  QAction* Exit1;
  QMenu* Edit1;
  QAction* PictureInsert;
  QAction* PictureSave;
  QAction* PictureDelete;
  QAction* DeleteDayBook;
  QAction* Find1;
  QMenu* Tool1;
  QAction* ArchiveRepair;
  QAction* BackupOpen;
  QAction* PreviousVersions;
  QAction* MergeCopies;
  QAction* OnThisDay1;
  QAction* YearCharts1;
  QAction* StrongEncryption1;  // checked: encrypted days are written with AES-256
  QAction* OpenLastAtStart1;   // checked: a start without a diary opens the one used last
  QMenu* Window1;
  QAction* Cascade1;
  QAction* Tile1;
  QAction* ArrangeIcons1;
  QAction* ScheduleTop;
  QAction* DiaryTop;
  QAction* PictureTop;
  QAction* FindMenu;
  QAction* CalendarFormShow;
  QMenu* Help1;
  QAction* About1;
  QAction* Help2;

  std::string WorkDir;  // no trailing "/"

  // Whether the shown day was edited: the session's state under the design's name.
  class DayModifiedFlag {
   public:
    explicit DayModifiedFlag(TMainForm& form) : form_(form) {}
    operator bool() const;
    DayModifiedFlag& operator=(bool modified);

   private:
    TMainForm& form_;
  };
  DayModifiedFlag DayModified{*this};

  DiarySession& Session() { return *session_; }
  const DiarySession& Session() const { return *session_; }

  // TMainHost
  bool GetDayModified() const override { return DayModified; }
  void SetDayModified(bool modified) override;
  std::string GetArchiveFileName() const override { return session_->ArchiveFileName(); }
  QDate GetCurrentDate() const override;
  TDayBook& GetDayBook() override { return session_->DayBook(); }
  void ClearViews() override;
  void SwitchDay() override;
  void ReloadDay() override;
  void SetFindMenuEnabled(bool enabled) override;
  void SaveDiaryAs() override;

  // Day transfer.
  std::string DayFileName(const QDate& date) const;
  bool DayHasContent() const;
  void ViewsToRecord();
  void RecordToViews();
  void StoreDay(const QDate& date);
  void LoadDay(const QDate& date);

  // Diary commands' supporting operations.
  void OpenDiary(const std::string& path);
  bool SaveArchive();
  // Every command that reads the day first takes in what an open cell editor holds.
  void CommitEdits();
  // Keeps the edited day as a held day file of its diary, at once (the end of the session,
  // a signal) or after a pause in typing.
  void KeepShownDay();
  // A signal or the session manager ends VEL: the day is kept, nothing is asked.
  void EndSession();
  // The open diary's file changed on disk: the calendar's dates follow, and a shown day not
  // edited here is shown as stored now. Waits while a command, dialog or search runs.
  void DiaryChangedOnDisk();

  // The first-show work: library versions and the diary named on the command line.
  void FormShow();
  // A later VEL started on this working folder handed over its command-line diary (empty
  // for none): come to the front and open it as a command-line diary, with every question.
  void ReceiveDiary(const std::string& path);
  void OpenHandedDiary(const std::string& path);
  // 最近使った日記: one item per diary used last, greyed where it no longer exists.
  void FillRecentDiaries();
  // The long part of a hint ("short|long") shown in the status bar.
  void ShowStatusHint(const QString& hint);
  QString StatusText() const;

 public slots:
  void Open1Click();
  void SaveAs1Click();
  void Save1Click();
  void Close1Click();
  void Export1Click();
  void Exit1Click();
  void Edit1Click();
  void PictureInsertClick();
  void PictureSaveClick();
  void PictureDeleteClick();
  void DeleteDayBookClick();
  void Find1Click();
  void ArchiveRepairClick();
  void BackupOpenClick();
  void PreviousVersionsClick();
  void MergeConflictCopiesClick();
  void OnThisDay1Click();
  void YearCharts1Click();
  void StrongEncryption1Click();
  void OpenLastAtStart1Click();
  void Cascade1Click();
  void Tile1Click();
  void ArrangeIcons1Click();
  void ScheduleTopClick();
  void DiaryTopClick();
  void PictureTopClick();
  void FindMenuClick();
  void CalendarFormShowClick();
  void About1Click();
  void Help2Click();

 signals:
  // FormClose has run: the program ends.
  void Closed();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // What a close question decided.
  enum class CloseAnswer { Proceed, Abandon };

  void FormCreate();
  void FormClose();
  void BuildMenus();
  // Commands that write, repair, open or close the archive stop a running search first.
  enum class Reach { Views, Archive };
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, const char* hint,
                   void (TMainForm::*handler)(), Reach reach = Reach::Views);
  void Guarded(void (TMainForm::*handler)());

  void MoveToCalendarDate();
  void SetCaptions();
  void BringMarkedToFront();
  void ShowChild(QMdiSubWindow* child);
  void AddFittedChild(QMdiSubWindow* child);
  void TileChildren(Qt::Orientation orientation);
  void SetTitle();
  void RefreshDateList();
  // The looking-back windows follow the diary: its days changed, or another diary is open.
  void FollowDiary();
  void StopSearch();

  // Asks where to save the shown day before it is left (close, open, program end) and saves
  // it there: "ask", the save dialog, the overwrite question with Cancel.
  CloseAnswer SaveDayForClose();
  // Offers the shown day's edits for saving before another diary replaces it; false when
  // the user abandoned the command.
  bool LeaveShownDay();
  // The diary renamed or moved is followed and told; one gone is told, with the offer to save
  // it under a name. False when it is gone.
  bool FollowOpenDiary();
  // The leftover question about the diary's day files in the working folder.
  void OfferLeftovers();
  void OpenNamedDiary(const std::string& path);
  // The diary named now goes first in the diaries used last.
  void NoteDiaryUsed();
  // The diary a start without one opens, when the setting asks for it and it still exists.
  std::string LastDiaryToOpen() const;
  // Shows a transition's failure the way the archive operations always did: beep and box.
  static bool Report(const Result& result);
  // The read-only notice and lock of a day that could not be read.
  void ShowDayState();
  // The windows show the session's day afresh, unedited.
  void ShowLoadedDay();
  // The open command with its dialog starting in Folder (empty: where the dialog was last).
  void OpenDiaryFrom(const std::string& folder);
  // The file-sync tool's conflict copies of the open diary: offered once each when it opens,
  // and merged on request, the plan asked first.
  void OfferConflictCopies();
  void MergeConflictCopies(const std::vector<std::filesystem::path>& copies);
  bool ZipShownDay();
  void CloseDiary();

  // The text fields of the day windows in record order: schedule rows 1 to 11, schedule
  // memo, weather, temperature, diary.
  static constexpr int kFieldCount = 15;
  QString FieldText(int field) const;

  StartupOptions options_;
  std::string pictureSaveDir_;
  std::unique_ptr<DiarySession> session_;
  QTimer* keepTimer_ = nullptr;
  DiaryWatch* diaryWatch_ = nullptr;
  int busy_ = 0;  // commands running, each perhaps inside a dialog's or a progress's loop
};

extern TMainForm* MainForm;

// Creates the seven windows in their start-up order (main, picture, diary, schedule,
// password, notice, calendar), sets the archive context and the main host.
void CreateForms(StartupOptions options = {});
// Deletes them again (tests; the program ends with the process).
void DestroyForms();

// The user's working folder (paths::WorkDir()), with the held day files of an old working
// folder moved in (AdoptOldWorkDirs).
std::filesystem::path DefaultWorkDir();
// The working folder the options name (DefaultWorkDir() unless set), usable in zip command
// lines, without a trailing "/".
std::string WorkingFolder(const StartupOptions& options);

// Refuses an archive path that cannot travel inside a quoted zip command argument.
void CheckArchivePath(const std::string& path);

// The main window's title for the diary named (or for none).
QString MainTitle(const std::string& archiveFileName);

}  // namespace vel
