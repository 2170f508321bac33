/*
 * Builds the main window and carries its commands from start-up to close. CreateForms makes the
 * main window first and its companions after it, and DestroyForms deletes them in the opposite
 * order. A menu item runs its handler through Guarded, which counts it in busy_, so that a change
 * reported by the diary watch waits until the command is over. The diary and the shown day belong
 * to the session made in FormCreate, and the free functions and the modified flag read them there.
 * Marking the day modified starts the timer that has KeepShownDay hand a copy of the edits to the
 * session.
 */
#include "app/MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShowEvent>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/DiaryWatch.h"
#include "app/Messages.h"
#include "archive/ArchiveControl.h"
#include "archive/info_Zip_API.h"
#include "archive/unzip32/UnZip32.h"
#include "day/DayName.h"
#include "day/DiaryClassUnit.h"
#include "lookback/OnThisDay.h"
#include "lookback/YearChartsForm.h"
#include "platform/Dialogs.h"
#include "platform/Paths.h"
#include "platform/RecentDiaries.h"
#include "platform/Registry.h"
#include "platform/WorkDir.h"
#include "platform/qt/AppIcon.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/HelpWindow.h"
#include "platform/qt/WindowPlacement.h"
#include "search/Search.h"
#include "views/About.h"
#include "views/CalendarUnit.h"
#include "views/DayDate.h"
#include "views/DiaryUnit.h"
#include "views/Passwd.h"
#include "views/PictureUnit.h"
#include "views/Print.h"
#include "views/ScheduleUnit.h"
#include "views/TextBridge.h"

namespace vel {

namespace fs = std::filesystem;

// Stays true until FormShow begins the start-up work; while it is set, ReceiveDiary puts off a
// diary handed over to this window.
bool FirstShow = true;
// Both marks are appended to the window captions. Empty means the shown day has no such entry,
// which also decides which window is brought to the front after a move to another day.
std::string ScheduleMark;
std::string DiaryMark;

// Null until CreateForms has finished constructing the window and again once it is destroyed, so
// the free functions below check it and fall back.
TMainForm* MainForm = nullptr;

namespace {

namespace text {
constexpr const char* kFormHint = "VELの日記";
constexpr const char* kOldZip = "ZIP32.DLL のバージョンを 2.3 以上のものに変更してください。";
constexpr const char* kOldUnZip = "UNZIP32.DLL のバージョンを 5.40 以上のものに変更してください。";
constexpr const char* kNoDiaryToSearch = "日記が開いていないので検索はできません。";
}  // namespace text

// A version is held as one integer, major times a hundred plus minor: the 2.3 named in the message
// is 230 here and 5.40 is 540.
constexpr int kMinZipVersion = 230;
constexpr unsigned kMinUnZipVersion = 540;
constexpr int kHelpContext = help_context::kMain;
constexpr int kDesignLeft = 20;
constexpr int kDesignTop = 108;
constexpr int kDesignWidth = 544;
constexpr int kDesignHeight = 375;
constexpr int kFontPixels = 12;
constexpr int kCascadeStep = 24;
constexpr int kHandOverRetryMs = 250;
// The edited day is kept this long after the first change not kept yet, off the typing
// itself.
constexpr int kKeepAfterMs = 2000;

// The user's choice of cipher, remembered in the per-user store apart from the registration.
constexpr const char* kStrongEncryptionValue = "StrongEncryption";

// Standard keys beyond the design, shown beside the items. They act from every window of VEL
// (the calendar is one of its own); a modal dialog still blocks them.
void AddStandardKeys(TMainForm& form) {
  const std::pair<QAction*, QKeySequence> keys[] = {
      {form.Open1, QKeySequence(Qt::CTRL | Qt::Key_O)},
      {form.Save1, QKeySequence(Qt::CTRL | Qt::Key_S)},
      {form.SaveAs1, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
      {form.Find1, QKeySequence(Qt::CTRL | Qt::Key_F)},
      {form.OnThisDay1, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Y)},
      {form.YearCharts1, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
      {form.Exit1, QKeySequence(Qt::CTRL | Qt::Key_Q)}};
  for (const auto& [action, key] : keys) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::ApplicationShortcut);
  }
  // The previous and next day have no menu item: a key is a pick in the calendar.
  for (const auto& [name, key, days] :
       {std::tuple{"PreviousDay", Qt::Key_Left, -1}, std::tuple{"NextDay", Qt::Key_Right, 1}}) {
    auto* action = new QAction(&form);
    action->setObjectName(QString::fromUtf8(name));
    action->setShortcut(QKeySequence(Qt::ALT | key));
    action->setShortcutContext(Qt::ApplicationShortcut);
    // The action belongs to the main window, which outlives the calendar in DestroyForms, so the
    // pointer is looked at on each press rather than captured once.
    QObject::connect(action, &QAction::triggered, &form, [days] {
      if (CalendarForm) CalendarForm->PickDay(days);
    });
    form.addAction(action);
  }
}

// Only a stored "1" selects AES-256; StrongEncryption1Click writes "1" or "0" under the same value
// name.
bool StrongEncryptionChosen() {
  try {
    Registry registry;
    return registry.OpenKey(kUserSettingsKey, false) &&
           registry.ReadString(kStrongEncryptionValue) == "1";
  } catch (const std::exception&) {
    return false;  // an unreadable store leaves the design's cipher
  }
}

// ArchiveFileName returns a reference, so the case without a main window needs a string that
// outlives the call.
const std::string kNoName;

// Counts a command while it runs, whatever nested loop it waits in.
class BusyScope {
 public:
  // A count rather than a flag: a command started from another's nested event loop ends first, and
  // the outer one must still show as running. The destructor takes the count back when a handler
  // throws, too.
  explicit BusyScope(int& busy) : busy_(busy) { ++busy_; }
  ~BusyScope() { --busy_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  int& busy_;
};

}  // namespace

fs::path DefaultWorkDir() {
  const fs::path folder = paths::WorkDir();
  AdoptOldWorkDirs(folder, IsDayFileName);
  return folder;
}

const std::string& ArchiveFileName() {
  return MainForm ? MainForm->Session().ArchiveFileName() : kNoName;
}

bool ArchiveOpen() { return MainForm && MainForm->Session().ArchiveOpen(); }

QDate CurrentDate() { return MainForm ? MainForm->GetCurrentDate() : QDate::currentDate(); }

// Without a main window the callers share one record that lasts as long as the process, so
// whatever one of them writes there is seen by the next.
TDayBook& DayBook() {
  static TDayBook none;
  return MainForm ? MainForm->Session().DayBook() : none;
}

// Reads as unmodified until FormCreate has made the session, because the flag itself is kept there
// and not in the window.
TMainForm::DayModifiedFlag::operator bool() const {
  return form_.session_ && form_.session_->DayModified();
}

TMainForm::DayModifiedFlag& TMainForm::DayModifiedFlag::operator=(bool modified) {
  form_.SetDayModified(modified);
  return *this;
}

// The timer follows what the session reports after the call, not the argument. With typing that
// goes on for five seconds, the first change starts the timer, it fires at about two seconds, and
// the next change after that starts it again.
void TMainForm::SetDayModified(bool modified) {
  if (!session_) return;
  session_->SetDayModified(modified);
  // A running timer is not started again: typing without a pause still keeps a copy every
  // interval.
  if (session_->DayModified()) {
    if (!keepTimer_->isActive()) keepTimer_->start();
  } else {
    keepTimer_->stop();
  }
}

// Needs the session to exist. The free CurrentDate is the one to use where there may be no main
// window, as it falls back to today.
QDate TMainForm::GetCurrentDate() const { return ToQDate(session_->CurrentDate()); }

// Trailing slashes are cut from the result, so "/tmp/vel//" becomes "/tmp/vel", while the size
// check keeps a lone "/" from turning into an empty string.
std::string WorkingFolder(const StartupOptions& options) {
  std::string folder =
      (options.WorkDirSource ? options.WorkDirSource() : DefaultWorkDir()).string();
  // The working folder travels quoted inside zip command lines; a quote in its name would
  // let the rest of the name act as options.
  if (folder.find('"') != std::string::npos) folder = paths::WorkDir().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

QString MainTitle(const std::string& archiveFileName) {
  if (archiveFileName.empty()) return QString::fromUtf8(msg::kNoDiaryTitle);
  return QStringLiteral("VELの日記 ( %1 )").arg(QString::fromStdString(archiveFileName));
}

// The order matters. Missing options are filled in first, because FormShow and the about box call
// the version functions without checking them. The menus come before FormCreate, which reads the
// state of the cipher item, and so does the timer, which the session's callback stops.
TMainForm::TMainForm(StartupOptions options) : options_(std::move(options)) {
  if (!options_.ZipVersion) options_.ZipVersion = [] { return ZipVersionNumber(); };
  if (!options_.UnZipVersion) options_.UnZipVersion = [] { return unsigned{UnZipGetVersion()}; };
  if (!options_.WorkDirSource) options_.WorkDirSource = [] { return DefaultWorkDir(); };
  setObjectName(QStringLiteral("MainForm"));
  setFont(SystemFont(kFontPixels));
  setWindowTitle(MainTitle({}));
  setToolTip(QString());
  setStatusTip(QString::fromUtf8(text::kFormHint));
  MdiArea = new QMdiArea(this);
  MdiArea->setObjectName(QStringLiteral("MdiArea"));
  // Parts of a child window past the area's edges must stay in reach.
  MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(MdiArea);
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  BuildMenus();
  setGeometry(kDesignLeft, kDesignTop, kDesignWidth, kDesignHeight);
  SetOuterSize(this, QSize(kDesignWidth, kDesignHeight));
  KeepOnScreenWhenShown(this);
  keepTimer_ = new QTimer(this);
  keepTimer_->setSingleShot(true);
  keepTimer_->setInterval(kKeepAfterMs);
  connect(keepTimer_, &QTimer::timeout, this, [this] { RunGuarded([this] { KeepShownDay(); }); });
  diaryWatch_ = new DiaryWatch(this);
  connect(diaryWatch_, &DiaryWatch::Changed, this, &TMainForm::DiaryChangedOnDisk);
  FormCreate();
}

// Each registration is cleared only while it still names this window, so destroying one window
// does not take away that of another made since.
TMainForm::~TMainForm() {
  if (MainHost() == this) SetMainHost(nullptr);
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
  // Unit initialisation also happens here, so that each main window starts from the same
  // state (tests make several in one process).
  ScheduleMark.clear();
  DiaryMark.clear();
  WorkDir = WorkingFolder(options_);
  // Day files an earlier run held are taken over by the session, with the diary they go with.
  session_ = std::make_unique<DiarySession>(WorkDir, ToDayDate(QDate::currentDate()));
  session_->SetHost(this);
  session_->BindArchive();
  session_->SetStrong(StrongEncryption1->isChecked());
  // Ticking the box comes back through its toggled signal to SetProtect. That signal is sent only
  // when the state changes, so the exchange ends there. The calendar is made after this window,
  // hence the check.
  session_->ProtectChanged = [](bool on) {
    if (CalendarForm) CalendarForm->PassWordCheckBox->setChecked(on);
  };
  // ShowLoadedDay clears the modified flag on the session directly, without passing through
  // SetDayModified, so a timer left over from the old edits has to be stopped here.
  session_->DayReloaded = [this] {
    keepTimer_->stop();
    ShowLoadedDay();
    SetCaptions();
  };
  if (UnZipGetBackGroundMode()) UnZipSetBackGroundMode(0);
  FirstShow = true;
}

void TMainForm::SetFindMenuEnabled(bool enabled) { FindMenu->setEnabled(enabled); }

void TMainForm::Guarded(void (TMainForm::*handler)()) {
  // The scope surrounds RunGuarded instead of sitting inside the handler, so the window also
  // counts as busy during whatever RunGuarded does about an error.
  const BusyScope busy(busy_);
  RunGuarded([this, handler] { (this->*handler)(); });
}

// Reach::Archive marks the commands that must not overlap a search of the same archive; for these
// the search is stopped before the handler starts. The other items let it go on.
QAction* TMainForm::AddItem(QMenu* menu, const char* name, const char* caption, const char* hint,
                            void (TMainForm::*handler)(), Reach reach) {
  QAction* action = menu->addAction(QString::fromUtf8(caption));
  action->setObjectName(QString::fromUtf8(name));
  if (hint) action->setStatusTip(QString::fromUtf8(hint));
  connect(action, &QAction::triggered, this, [this, handler, reach] {
    // A search yields to the event loop between days, so this may run underneath it.
    if (reach == Reach::Archive) StopSearch();
    Guarded(handler);
  });
  return action;
}

void TMainForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  auto addMenu = [bar](const char* name, const char* caption) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(caption));
    menu->setObjectName(QString::fromUtf8(name));
    return menu;
  };
  auto separator = [](QMenu* menu, const char* name) {
    menu->addSeparator()->setObjectName(QString::fromUtf8(name));
  };

  File1 = addMenu("File1", "ファイル");
  Open1 = AddItem(File1, "Open1", "日記を開く", "すでに保存されている日記書庫を開きます",
                  &TMainForm::Open1Click, Reach::Archive);
  RecentDiaries1 = File1->addMenu(QStringLiteral("最近使った日記"));
  RecentDiaries1->setObjectName(QStringLiteral("RecentDiaries1"));
  RecentDiaries1->menuAction()->setStatusTip(QStringLiteral("最近使った日記を開きます"));
  connect(RecentDiaries1, &QMenu::aboutToShow, this, &TMainForm::FillRecentDiaries);
  // Filled once while the menu is built and again each time it opens, so diaries used or removed
  // in the meantime show correctly.
  FillRecentDiaries();
  separator(File1, "N1");
  SaveAs1 = AddItem(File1, "SaveAs1", "名前を付けて保存", "日記に名前を付けて書庫として保存します",
                    &TMainForm::SaveAs1Click, Reach::Archive);
  Save1 = AddItem(File1, "Save1", "上書き保存", "現在指定されている書庫の名前で保存します",
                  &TMainForm::Save1Click, Reach::Archive);
  separator(File1, "N2");
  Close1 = AddItem(File1, "Close1", "閉じる", nullptr, &TMainForm::Close1Click, Reach::Archive);
  Export1 = AddItem(File1, "Export1", "エクスポート…",
                    "日記を読んだり印刷したりできる文書に書き出します", &TMainForm::Export1Click);
  separator(File1, "N8");
  Exit1 = AddItem(File1, "Exit1", "終了", "終了します", &TMainForm::Exit1Click);

  Edit1 = addMenu("Edit1", "編集");
  // The picture item is enabled or disabled just before the menu shows, from the image size in the
  // record at that moment.
  connect(Edit1, &QMenu::aboutToShow, this, [this] { Guarded(&TMainForm::Edit1Click); });
  PictureInsert =
      AddItem(Edit1, "PictureInsert", "画像の取り込み",
              "指定されている日付の日記に画像を貼りつけます", &TMainForm::PictureInsertClick);
  PictureSave = AddItem(Edit1, "PictureSave", "画像の保存",
                        "表示されている画像をファイルに保存します。", &TMainForm::PictureSaveClick);
  separator(Edit1, "N3");
  PictureDelete =
      AddItem(Edit1, "PictureDelete", "画像の削除",
              "現在指定されている日付の日記から画像を削除します", &TMainForm::PictureDeleteClick);
  separator(Edit1, "N4");
  DeleteDayBook =
      AddItem(Edit1, "DeleteDayBook", "日記の削除", "現在表示されている日記を削除します",
              &TMainForm::DeleteDayBookClick, Reach::Archive);

  // A menu-bar entry without items acts when clicked.
  Find1 = bar->addAction(QStringLiteral("検索"));
  Find1->setObjectName(QStringLiteral("Find1"));
  connect(Find1, &QAction::triggered, this, [this] { Guarded(&TMainForm::Find1Click); });

  Tool1 = addMenu("Tool1", "ツール");
  ArchiveRepair = AddItem(Tool1, "ArchiveRepair", "書庫の修復", "日記書庫を選んで修復します",
                          &TMainForm::ArchiveRepairClick, Reach::Archive);
  BackupOpen = AddItem(Tool1, "BackupOpen", "バックアップを開く…",
                       "自動で取っておいた日記のバックアップを選んで開きます",
                       &TMainForm::BackupOpenClick, Reach::Archive);
  PreviousVersions = AddItem(Tool1, "PreviousVersions", "以前の版…",
                             "表示している日の以前の版を見て、選んだ版に戻します",
                             &TMainForm::PreviousVersionsClick, Reach::Archive);
  MergeCopies = AddItem(Tool1, "MergeCopies", "競合したコピーを統合…",
                        "同期ツールが日記の横に残した競合したコピーを、日ごとに日記に取り込みます",
                        &TMainForm::MergeConflictCopiesClick, Reach::Archive);
  separator(Tool1, "N9");
  OnThisDay1 = AddItem(Tool1, "OnThisDay1", "この日の過去…",
                       "表示している日と同じ月日の、前の年の日記を一覧にします",
                       &TMainForm::OnThisDay1Click);
  YearCharts1 =
      AddItem(Tool1, "YearCharts1", "一年のグラフ…",
              "一年の気温、天気、書いた日と予定をグラフにします", &TMainForm::YearCharts1Click);
  separator(Tool1, "N10");
  StrongEncryption1 =
      AddItem(Tool1, "StrongEncryption1", "強力な暗号化（AES-256）を使う",
              "パスワードで保護する日記を AES-256 で暗号化します。7-Zip などで開けますが、"
              "unzip では開けません",
              &TMainForm::StrongEncryption1Click);
  StrongEncryption1->setCheckable(true);
  // setChecked sends toggled but not triggered, so restoring the stored choice does not run the
  // handler. It must not run yet: the handler uses the session, which is made only after the
  // menus.
  StrongEncryption1->setChecked(StrongEncryptionChosen());
  OpenLastAtStart1 = AddItem(Tool1, "OpenLastAtStart1", "起動時に前回の日記を開く",
                             "日記を指定せずに起動したとき、最後に使った日記を開きます",
                             &TMainForm::OpenLastAtStart1Click);
  OpenLastAtStart1->setCheckable(true);
  OpenLastAtStart1->setChecked(OpenLastDiaryAtStart());

  Window1 = addMenu("Window1", "ウィンドウ");
  Cascade1 = AddItem(Window1, "Cascade1", "重ねて表示", "予定表、日記、画像を重ねて表示します",
                     &TMainForm::Cascade1Click);
  Tile1 = AddItem(Window1, "Tile1", "縦に並べて表示", "予定表、日記、画像を水平に並べて表示します",
                  &TMainForm::Tile1Click);
  ArrangeIcons1 =
      AddItem(Window1, "ArrangeIcons1", "横に並べて表示", nullptr, &TMainForm::ArrangeIcons1Click);
  separator(Window1, "N5");
  ScheduleTop = AddItem(Window1, "ScheduleTop", "予定表を一番上に表示",
                        "予定表を一番上に表示します", &TMainForm::ScheduleTopClick);
  DiaryTop = AddItem(Window1, "DiaryTop", "日記を一番上に表示", "日記を一番上に表示します",
                     &TMainForm::DiaryTopClick);
  PictureTop =
      AddItem(Window1, "PictureTop", "画像を一番上に表示", nullptr, &TMainForm::PictureTopClick);
  FindMenu = AddItem(Window1, "FindMenu", "検索ウィンドウ", nullptr, &TMainForm::FindMenuClick);
  // There is nothing to bring to the front until Find1Click has made the search window and enabled
  // this item.
  FindMenu->setEnabled(false);
  separator(Window1, "N6");
  CalendarFormShow =
      AddItem(Window1, "CalendarFormShow", "カレンダーを表示", "カレンダーのウィンドウを表示します",
              &TMainForm::CalendarFormShowClick);

  Help1 = addMenu("Help1", "ヘルプ");
  About1 = AddItem(Help1, "About1", "バージョン情報", "バージョン情報を表示します",
                   &TMainForm::About1Click);
  separator(Help1, "N7");
  Help2 = AddItem(Help1, "Help2", "ヘルプ", nullptr, &TMainForm::Help2Click);
  // Comes last because it puts shortcuts on items created above and would find them unset any
  // earlier.
  AddStandardKeys(*this);
}

// A hint may hold a short and a long part divided by a bar, and the status bar takes the long one:
// "a|b" shows "b", "a" shows "a", and "a|" clears the bar.
void TMainForm::ShowStatusHint(const QString& hint) {
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  const QString longPart = bar < 0 ? hint : hint.mid(bar + 1);
  if (longPart.isEmpty()) {
    statusBar()->clearMessage();
  } else {
    statusBar()->showMessage(longPart);
  }
}

// Qt flips a checkable item before it sends triggered, so isChecked already gives the new choice.
// It goes to the running session and to the user's settings for the next start.
void TMainForm::StrongEncryption1Click() {
  session_->SetStrong(StrongEncryption1->isChecked());
  WriteUserSetting(kStrongEncryptionValue, StrongEncryption1->isChecked() ? "1" : "0");
}

void TMainForm::OpenLastAtStart1Click() { SetOpenLastDiaryAtStart(OpenLastAtStart1->isChecked()); }

void TMainForm::FillRecentDiaries() {
  RecentDiaries1->clear();
  const std::vector<std::string> diaries = RecentDiaries();
  if (diaries.empty()) RecentDiaries1->addAction(QStringLiteral("（なし）"))->setEnabled(false);
  std::vector<std::string> names;
  // The file names are gathered first, so that the loop below can tell whether a name occurs more
  // than once.
  for (const std::string& diary : diaries) names.push_back(fs::path(diary).filename().string());
  for (size_t i = 0; i < diaries.size(); ++i) {
    const fs::path path(diaries[i]);
    // An ampersand in a menu text marks a shortcut letter, so those in file names are doubled:
    // "A&B.zip" is written as "A&&B.zip" and shows as "A&B.zip". The single one put before the
    // number below is meant as such a mark.
    QString text = QString::fromStdString(names[i]).replace(QLatin1Char('&'), QStringLiteral("&&"));
    // Two diaries of one name are told apart by their folders in the item itself.
    const QString folder = QString::fromStdString(path.parent_path().string());
    if (std::count(names.begin(), names.end(), names[i]) > 1)
      text += QStringLiteral("  (%1)").arg(
          QString(folder).replace(QLatin1Char('&'), QStringLiteral("&&")));
    QAction* item = RecentDiaries1->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(text));
    item->setStatusTip(folder);
    std::error_code error;
    // A diary whose file is gone stays listed but cannot be picked.
    item->setEnabled(fs::is_regular_file(path, error));
    connect(item, &QAction::triggered, this, [this, diary = diaries[i]] {
      StopSearch();
      const BusyScope busy(busy_);
      RunGuarded([this, &diary] { OpenHandedDiary(diary); });
    });
  }
}

// A diary without a file on disk is not remembered, so a name whose archive was never written does
// not enter the list.
void TMainForm::NoteDiaryUsed() {
  std::error_code error;
  if (fs::is_regular_file(session_->ArchiveFileName(), error))
    RememberRecentDiary(session_->ArchiveFileName());
}

std::string TMainForm::LastDiaryToOpen() const {
  if (!OpenLastAtStart1->isChecked()) return {};
  const std::vector<std::string> diaries = RecentDiaries();
  std::error_code error;
  // A diary gone since is no error at start: VEL starts without one, as it does by default.
  if (diaries.empty() || !fs::is_regular_file(diaries.front(), error)) return {};
  return diaries.front();
}

QString TMainForm::StatusText() const { return statusBar()->currentMessage(); }

bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Taking the event here and returning true keeps QMainWindow from showing the raw hint with
    // the bar and the short part still in it.
    ShowStatusHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The zero timer lets the window finish showing before the start-up work, whose questions and
  // messages would otherwise come up from inside the show event.
  if (FirstShow) QTimer::singleShot(0, this, [this] { RunGuarded([this] { FormShow(); }); });
}

void TMainForm::FormShow() {
  // Several show events can each queue a call before the first one runs; only the first gets past
  // this check.
  if (!FirstShow) return;
  FirstShow = false;
  if (options_.ZipVersion() < kMinZipVersion) {
    Ui().Beep();
    Ui().Message(MessageKind::Error, text::kOldZip, Buttons::Ok);
  }
  if (options_.UnZipVersion() < kMinUnZipVersion) {
    Ui().Beep();
    Ui().Message(MessageKind::Error, text::kOldUnZip, Buttons::Ok);
  }
  // Day files held by an earlier run are offered back with the diary they go with.
  std::string diary = session_->HeldDiary().value_or(std::string());
  std::error_code error;
  if (!diary.empty() && !fs::exists(diary, error)) diary.clear();
  if (diary.empty()) diary = LastDiaryToOpen();
  // A diary named in the arguments wins over the one that held day files belong to, and that one
  // wins over the last one used. With held days for an existing /a.zip and /b.zip as argument,
  // /b.zip is opened. A held diary whose file is gone has already given way to the last one used.
  if (!options_.Arguments.empty()) diary = options_.Arguments.front();
  if (!diary.empty()) {
    // Day files left over are offered before the diary opens, in the same order as in the open
    // commands.
    OfferLeftovers();
    OpenNamedDiary(diary);
  }
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    Guarded(&TMainForm::Help2Click);
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::Edit1Click() { PictureSave->setEnabled(session_->DayBook().ImageSize() > 0); }

void TMainForm::Find1Click() {
  // A schedule cell still being edited is committed first, as in the other commands that leave the
  // shown day for another window or file.
  CommitEdits();
  if (session_->ArchiveFileName().empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Information, text::kNoDiaryToSearch, Buttons::Ok);
    return;
  }
  if (!SearchForm) {
    auto* form = new TSearchForm(this);
    SearchForm = form;
    MdiArea->addSubWindow(form);
  }
  ShowChild(SearchForm);
  FindMenu->setEnabled(true);
}

void TMainForm::OnThisDay1Click() {
  if (!OnThisDayForm) {
    auto* form = new TOnThisDayForm(this);
    OnThisDayForm = form;
    AddFittedChild(form);
  }
  ShowChild(OnThisDayForm);
  OnThisDayForm->Refresh();
}

void TMainForm::YearCharts1Click() {
  if (!YearChartsForm) {
    auto* form = new TYearChartsForm(this);
    YearChartsForm = form;
    AddFittedChild(form);
  }
  ShowChild(YearChartsForm);
  YearChartsForm->Refresh();
}

// A window larger than the main window's area starts at the area's size.
void TMainForm::AddFittedChild(QMdiSubWindow* child) {
  MdiArea->addSubWindow(child);
  // Only shrinks: a child smaller than the area keeps its size in that direction.
  child->resize(child->size().boundedTo(MdiArea->viewport()->size()));
}

// Called after the list of written days is refreshed and after a diary closes, so that these
// windows do not go on showing an earlier state. Either may not have been opened yet.
void TMainForm::FollowDiary() {
  if (OnThisDayForm) OnThisDayForm->FollowShownDay();
  if (YearChartsForm) YearChartsForm->FollowDiary();
}

void TMainForm::FindMenuClick() {
  if (SearchForm) ShowChild(SearchForm);
}

void TMainForm::ShowChild(QMdiSubWindow* child) {
  if (!child) return;
  // show alone would leave a minimized child as an icon, so it is restored first.
  if (child->isMinimized()) child->showNormal();
  child->show();
  MdiArea->setActiveSubWindow(child);
  child->raise();
}

void TMainForm::Cascade1Click() { MdiArea->cascadeSubWindows(); }

void TMainForm::TileChildren(Qt::Orientation orientation) {
  QList<QMdiSubWindow*> windows;
  const auto stacking = MdiArea->subWindowList(QMdiArea::StackingOrder);
  // Qt lists the stacking order from the bottom up; walking it backwards gives the topmost window
  // the first tile. Hidden and minimized windows take no tile.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if ((*it)->isVisible() && !(*it)->isMinimized()) windows.append(*it);
  }
  if (windows.isEmpty()) return;
  const QRect area = MdiArea->viewport()->rect();
  const int n = static_cast<int>(windows.size());
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* w = windows[i];
    // A maximized child has to leave that state before it can take the geometry of its tile.
    if (w->isMaximized()) w->showNormal();
    if (orientation == Qt::Vertical) {
      // Each edge is worked out from the whole height, not by adding up a rounded tile height, so
      // no gap is left at the end: three windows in 100 pixels get edges 0, 33, 66 and 100, and
      // the last tile takes the extra pixel.
      const int top = area.height() * i / n;
      const int bottom = area.height() * (i + 1) / n;
      w->setGeometry(0, top, area.width(), bottom - top);
    } else {
      const int left = area.width() * i / n;
      const int right = area.width() * (i + 1) / n;
      w->setGeometry(left, 0, right - left, area.height());
    }
  }
}

// "縦に並べて表示": one above another, each as wide as the client area.
void TMainForm::Tile1Click() { TileChildren(Qt::Vertical); }

// "横に並べて表示": side by side.
void TMainForm::ArrangeIcons1Click() { TileChildren(Qt::Horizontal); }

void TMainForm::ScheduleTopClick() { ShowChild(ScheduleForm); }

void TMainForm::DiaryTopClick() { ShowChild(DiaryForm); }

void TMainForm::PictureTopClick() { ShowChild(PictureForm); }

void TMainForm::CalendarFormShowClick() {
  if (!CalendarForm) return;
  CalendarForm->show();
  CalendarForm->raise();
  CalendarForm->activateWindow();
}

void TMainForm::About1Click() {
  // The box is a child of the main window and exec runs its own event loop. If the window is
  // destroyed in that time the box goes with it, the guarded pointer turns null, and the delete
  // below does nothing.
  QPointer<TAboutForm> box = new TAboutForm(options_.ZipVersion(), options_.UnZipVersion(), this);
  AboutForm = box;
  box->exec();
  delete box.data();
  AboutForm = nullptr;
}

void TMainForm::Help2Click() { ShowHelp(kHelpContext); }

// The title and the watch on the file follow the diary named.
void TMainForm::SetTitle() {
  setWindowTitle(MainTitle(session_->ArchiveFileName()));
  // Without an open archive the path passed is empty, which takes the watch off the previous file.
  diaryWatch_->Watch(session_->ArchiveOpen() ? session_->ArchiveFileName() : std::string());
}

// Runs when DiaryWatch reports a settled change. While a command, a modal dialog or a search is
// under way the change is handed back through Retry, which signals again about a second later even
// though the file is the same by then.
void TMainForm::DiaryChangedOnDisk() {
  if (busy_ > 0 || QApplication::activeModalWidget() || (SearchForm && SearchForm->Searching())) {
    diaryWatch_->Retry();
    return;
  }
  const BusyScope busy(busy_);
  RunGuarded([this] {
    // False means the diary's file is gone and the user has been asked about it, so there is
    // nothing left to check again.
    if (!FollowOpenDiary()) return;
    const Result checked = session_->Recheck();
    RefreshDateList();
    // A diary caught half written is read again at the next change or command; a day that
    // could not be read again says why.
    if (session_->ReadOnly()) Report(checked);
  });
}

void TMainForm::StopSearch() {
  if (SearchForm) SearchForm->StopSearch();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  const BusyScope busy(busy_);
  // Stays false unless the steps below run to their end, so an error while committing or saving
  // leaves the window open with the edits in it. Answering No reaches the last line and lets the
  // edits go.
  bool allow = false;
  RunGuarded([&] {
    StopSearch();
    CommitEdits();
    if (!DayModified) {
      allow = true;
      return;
    }
    Ui().Beep();
    const Answer answer = Ui().Message(
        MessageKind::Warning, "日記は書き換えられています。保存しますか？", Buttons::YesNoCancel);
    if (answer == Answer::Cancel) return;
    if (answer == Answer::Yes && SaveDayForClose() == CloseAnswer::Abandon) return;
    allow = true;
  });
  if (!allow) {
    event->ignore();
    return;
  }
  event->accept();
  // Comes only after the close is accepted, because it ends the session, and a window that stayed
  // open could not go on without it.
  RunGuarded([this] { FormClose(); });
}

// An empty path only brings the window to the front. Otherwise the diary goes the way of the open
// command, including the question about unsaved edits.
void TMainForm::ReceiveDiary(const std::string& path) {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  if (path.empty()) return;
  // A question or dialog of this VEL is open, or its start-up work is still to come: the
  // diary waits its turn.
  if (FirstShow || QApplication::activeModalWidget()) {
    // Each try starts this method over, 250 ms apart, until the start-up work has begun and no
    // dialog is open. The path is captured by value because the caller's string may be gone by
    // then.
    QTimer::singleShot(kHandOverRetryMs, this, [this, path] { ReceiveDiary(path); });
    return;
  }
  StopSearch();
  RunGuarded([this, &path] { OpenHandedDiary(path); });
}

void TMainForm::FormClose() {
  if (SearchForm) SearchForm->close();
  if (OnThisDayForm) OnThisDayForm->close();
  if (YearChartsForm) YearChartsForm->close();
  // A timer firing after this point would have KeepShownDay hand a copy to a session that has
  // ended.
  keepTimer_->stop();
  session_->End();
  emit Closed();
}

// Copies the edits to the session without saving the diary, and leaves the modified flag as it is.
// A day that could not be read is passed over, as its empty windows are not its content.
void TMainForm::KeepShownDay() {
  if (!DayModified || session_->ReadOnly()) return;
  // The windows go into the record first and the text of an open cell editor is laid over its row
  // afterwards. The other way round, the cell's old text would overwrite what is being typed.
  ViewsToRecord();
  // A cell still being typed in keeps its editor open: the copy takes what the editor holds.
  if (const auto entry = ScheduleForm->EditorEntry())
    session_->DayBook().Schedule(entry->first) = FromWidgetText(entry->second);
  Report(session_->KeepShownDay(DayHasContent()));
}

void TMainForm::EndSession() {
  keepTimer_->stop();
  RunGuarded([this] {
    CommitEdits();
    KeepShownDay();
  });
  // Stands outside the guarded part, so it is reached even when committing or keeping the day
  // fails.
  session_->Suspend();
}

void CreateForms(StartupOptions options) {
  QApplication::setWindowIcon(AppIcon());  // every window's, the sub-windows' title bars too
  // The main window comes first because the others need it: the document windows go into its area,
  // and the dialogs and the calendar take it as their parent.
  MainForm = new TMainForm(std::move(options));
  SetMainHost(MainForm);
  PictureForm = new TPictureForm();
  MainForm->MdiArea->addSubWindow(PictureForm);
  DiaryForm = new TDiaryForm();
  MainForm->MdiArea->addSubWindow(DiaryForm);
  ScheduleForm = new TScheduleForm();
  MainForm->MdiArea->addSubWindow(ScheduleForm);
  PasswordDlg = new TPasswordDlg(MainForm);
  OKBottomDlg = new TOKBottomDlg(MainForm);
  CalendarForm = new TCalendarForm(MainForm);
  // New document windows come cascaded, each title bar below the one before, as a
  // multiple-document parent places them by default.
  int offset = 0;
  for (QMdiSubWindow* child :
       {static_cast<QMdiSubWindow*>(PictureForm), static_cast<QMdiSubWindow*>(DiaryForm),
        static_cast<QMdiSubWindow*>(ScheduleForm)}) {
    // The picture window lands at 0, the diary at 24 and the schedule at 48 pixels, both across
    // and down, and being shown last the schedule ends up in front.
    child->move(offset, offset);
    child->show();
    offset += kCascadeStep;
  }
  // The calendar's creation clears the flag, but a window that set it afterwards must not
  // leave the program starting with unsaved edits.
  MainForm->DayModified = false;
  // The password box is the session's choice of protection.
  QObject::connect(CalendarForm->PassWordCheckBox, &QCheckBox::toggled, MainForm,
                   [](bool on) { MainForm->Session().SetProtect(on); });
}

void DestroyForms() {
  if (SearchForm) {
    // A search hands control to the event loop between days and may still be under way here, so it
    // is told to stop before its window is deleted.
    SearchForm->StopSearch();
    delete SearchForm;
    SearchForm = nullptr;
  }
  // Every form goes before the main window. Deleting that one first would destroy its children
  // with it and leave these pointers dangling for a second delete. Each pointer is cleared at
  // once, so that code checking it in the meantime finds null.
  delete CalendarForm;
  CalendarForm = nullptr;
  delete OKBottomDlg;
  OKBottomDlg = nullptr;
  delete PasswordDlg;
  PasswordDlg = nullptr;
  delete ScheduleForm;
  ScheduleForm = nullptr;
  delete DiaryForm;
  DiaryForm = nullptr;
  delete PictureForm;
  PictureForm = nullptr;
  delete MainForm;
  MainForm = nullptr;
  SetArchiveContext({});
}

}  // namespace vel
