/*
 * Wraps the archive search in a sub-window with three chained keyword boxes, a list of hit dates,
 * a progress bar and a menu that opens the chosen date. The search runs inside the Start button's
 * handler and yields to the event loop after each day, so a stop or close can arrive in the middle
 * of it. Such requests only set flags: DayDone reads the stop flag, and EndSearch carries out a
 * pending close once the search has unwound. Opening a date sets the calendar first and then has
 * the main host switch to that day.
 */
#include "search/Search.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>

#include "archive/ArchiveReadGuard.h"
#include "platform/Cp932.h"
#include "platform/Dialogs.h"
#include "platform/qt/Cp932Input.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "views/CalendarUnit.h"
#include "views/MainHost.h"
#include "views/ViewSupport.h"

namespace vel {

// The close handler and the destructor clear this only while it still points at the window going
// away, so a pointer to another search window survives.
TSearchForm* SearchForm = nullptr;

namespace {

constexpr const char* kSaveQuestion = "日記は変更されていますが、変更を保存しますか？";
constexpr const char* kBadKeyword = "キーワードに使えない文字が含まれています。";

QLabel* MakeLabel(const char* text, QRect geometry, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(geometry);
  return label;
}

QLineEdit* MakeKeywordBox(int top, const char* hint, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(24, top, 145, 20);
  views::SetHint(edit, QString::fromUtf8(hint));
  GuardCp932Input(edit);
  return edit;
}

QPushButton* MakeButton(const char* text, QStyle::StandardPixmap glyph, int top, const char* hint,
                        QWidget* parent) {
  auto* button =
      new QPushButton(parent->style()->standardIcon(glyph), QString::fromUtf8(text), parent);
  button->setGeometry(344, top, 75, 25);
  views::SetHint(button, QString::fromUtf8(hint));
  return button;
}

// A keyword box's text as the CP932 bytes day records hold.
std::string KeywordOf(const QLineEdit* edit) {
  auto bytes = cp932::FromUtf8(edit->text().toStdString());
  // RunSearch converts all boxes before it changes any state, so after this error the earlier
  // results and the Start button are as they were.
  if (!bytes) throw Error(kBadKeyword);
  return *bytes;
}

}  // namespace

TSearchForm::TSearchForm(QWidget* owner) : QMdiSubWindow(owner) {
  setObjectName(QStringLiteral("SearchForm"));
  // Closing destroys the object, which is why RunSearch watches the window through a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlags(Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("キーワードで探す"));
  setFont(SystemFont(12));
  auto* client = new QWidget;
  client->resize(536, 348);
  setWidget(client);
  // The client's 536 by 348 plus 8 by 27 for the frame and title bar.
  resize(544, 375);

  MakeLabel("探し出すキーワード：", {8, 8, 106, 12}, client);
  MakeLabel("探し出した日付：", {192, 8, 83, 12}, client);
  Edit1 = MakeKeywordBox(24, "１つ目のキーワード", client);
  Edit2 = MakeKeywordBox(56, "２つ目のキーワード", client);
  Edit3 = MakeKeywordBox(88, "３つ目のキーワード", client);
  // The later boxes open one by one as ChainBox sees text in the box before.
  Edit2->setEnabled(false);
  Edit3->setEnabled(false);

  Memo1 = new QPlainTextEdit(client);
  Memo1->setGeometry(208, 24, 121, 89);
  Memo1->setReadOnly(true);
  Memo1->setFont(SystemFont(15));
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);  // one result, one line
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Replaces the text control's standard edit menu with PopupMenu1, opened by the handler
  // connected below.
  Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
  views::SetHint(
      Memo1, QStringLiteral("キーワードで検索した結果の日付をここに表示します。内容を表示するに日"
                            "付の上でマウスの右ボタンを押してください。"));
  // A scroll area's mouse events go to its viewport, so a filter on Memo1 itself would not see the
  // clicks.
  Memo1->viewport()->installEventFilter(this);

  StartBitBtn = MakeButton("開始", QStyle::SP_DialogOkButton, 32, "検索を開始します", client);
  StartBitBtn->setDefault(true);
  CloseBitBtn =
      MakeButton("閉じる", QStyle::SP_DialogCloseButton, 80, "フォームを閉じます", client);

  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setGeometry(24, 136, 305, 25);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  views::SetHint(ProgressBar1, QStringLiteral("検索過程の表示"));

  PopupMenu1 = new QMenu(this);
  Show1 = PopupMenu1->addAction(QStringLiteral("表示"));

  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, Edit3);
  setTabOrder(Edit3, Memo1);
  setTabOrder(Memo1, StartBitBtn);
  setTabOrder(StartBitBtn, CloseBitBtn);

  connect(Edit1, &QLineEdit::textChanged, this, &TSearchForm::Edit1Change);
  connect(Edit2, &QLineEdit::textChanged, this, &TSearchForm::Edit2Change);
  // Enter starts the search, as on the default button of a dialog.
  for (QLineEdit* edit : {Edit1, Edit2, Edit3})
    connect(edit, &QLineEdit::returnPressed, StartBitBtn, &QPushButton::click);
  connect(StartBitBtn, &QPushButton::clicked, this, &TSearchForm::StartBitBtnClick);
  connect(CloseBitBtn, &QPushButton::clicked, this, &TSearchForm::CloseBitBtnClick);
  connect(Show1, &QAction::triggered, this, &TSearchForm::Show1Click);
  // For a scroll area the requested position is in viewport coordinates, hence the mapping through
  // the viewport.
  connect(Memo1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(Memo1->viewport()->mapToGlobal(pos)); });
}

TSearchForm::~TSearchForm() {
  if (SearchForm == this) SearchForm = nullptr;
}

bool TSearchForm::Searching() const { return searching_; }

void TSearchForm::StopSearch() {
  // DayDone reads the flag as soon as its event loop turn returns, so a request made there lets no
  // further day begin.
  if (searching_) stopRequested_ = true;
}

void TSearchForm::Edit1Change() { ChainBox(Edit1, Edit2); }

void TSearchForm::Edit2Change() { ChainBox(Edit2, Edit3); }

// Keeps a box usable only while the one before it has text, so a later keyword cannot stand
// without the first, which SearchArchive requires. If the later box is empty already, clear()
// signals no change, but then the box after it is empty too.
void TSearchForm::ChainBox(QLineEdit* earlier, QLineEdit* later) {
  if (earlier->text().isEmpty()) {
    later->clear();  // runs the later box's own change handler, emptying the boxes after it
    later->setEnabled(false);
  } else {
    later->setEnabled(true);
  }
}

void TSearchForm::StartBitBtnClick() {
  // Events handled between days could otherwise start a second search inside the running one.
  if (searching_) return;
  Guarded([this] { RunSearch(); });
}

void TSearchForm::RunSearch() {
  const std::vector<std::string> keywords = {KeywordOf(Edit1), KeywordOf(Edit2), KeywordOf(Edit3)};
  const std::string archive = MainHost() ? MainHost()->GetArchiveFileName() : std::string();
  // A local copy, so neither a change of Source nor the end of the window during an event loop
  // turn affects the search under way.
  const SearchSource source = Source;

  // The search yields to the event loop after each day; anything may happen there, even the
  // end of this window, so nothing of it is touched once it is gone.
  QPointer<TSearchForm> self(this);
  searching_ = true;
  stopRequested_ = false;
  StartBitBtn->setEnabled(false);
  // Ends the search on a normal return and on an exception alike. It is declared before the read
  // guard and so destroyed after it: the archive is let go before EndSearch may close the window.
  struct Done {
    QPointer<TSearchForm>& self;
    ~Done() {
      if (self) self->EndSearch();
    }
  } done{self};

  // Skipped stays unset, so a day that cannot be read ends the search. The hooks hold the bare
  // window pointer and rely on DayDone answering false once the window is gone, after which
  // SearchArchive calls none of them.
  SearchHooks hooks;
  hooks.Reset = [this] {
    Memo1->clear();
    ProgressBar1->setMinimum(0);
    ProgressBar1->setValue(0);
  };
  hooks.Total = [this](int days) { ProgressBar1->setMaximum(days); };
  hooks.Hit = [this](const std::string& line) {
    // A separate cursor appends the line, so a date chosen during the search stays chosen.
    QTextCursor end(Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(line) + QLatin1Char('\n'));
  };
  // One guard for the whole search, let go while the event loop runs: a save made there
  // would wait for it for ever.
  ArchiveReadGuard guard(archive);
  hooks.DayDone = [this, &self, &guard](int daysDone) {
    ProgressBar1->setValue(daysDone);
    guard.Release();
    QCoreApplication::processEvents();
    // The next day's extraction needs the guard again, so it is taken back before the loop goes
    // on.
    guard.Reacquire();
    // The window is tested first, because the stop flag is a member and is gone with it.
    return self && !stopRequested_;
  };
  SearchArchive(archive, keywords, hooks, source);
}

void TSearchForm::EndSearch() {
  // Reset before the close below, since closeEvent would otherwise see a running search and refuse
  // again.
  searching_ = false;
  stopRequested_ = false;
  StartBitBtn->setEnabled(true);
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

// Selects the whole line under the pointer, which is where ShowSelectedDay takes its date from. A
// right click selects too, before the menu opens.
void TSearchForm::Memo1MouseDown(const QPoint& pos) {
  const QTextBlock line = Memo1->cursorForPosition(pos).block();
  QTextCursor selection(line);
  selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  Memo1->setTextCursor(selection);
}

void TSearchForm::Show1Click() {
  Guarded([this] { ShowSelectedDay(); });
}

void TSearchForm::ShowSelectedDay() {
  TMainHost* host = MainHost();
  if (!host) return;
  bool viewsCleared = false;
  if (host->GetDayModified()) {
    Ui().Beep();
    if (Ui().Message(MessageKind::Warning, kSaveQuestion, Buttons::YesNo) == Answer::Yes) return;
    host->ClearViews();
    host->SetDayModified(false);
    viewsCleared = true;
  }
  QDate date;
  try {
    // The date is read before the calendar is touched, so a line that gives none leaves the
    // calendar where it was.
    date = DateOfListItem(Memo1->textCursor().selectedText());
  } catch (...) {
    // The views were emptied for a switch that is not coming: show the stored day again.
    if (viewsCleared) host->ReloadDay();
    throw;
  }
  CalendarForm->SetDate(date);
  CalendarForm->ClearListChoice();
  // SwitchDay leaves the day shown alone, which would keep emptied views empty.
  if (viewsCleared && date == host->GetCurrentDate())
    host->ReloadDay();
  else
    host->SwitchDay();
}

void TSearchForm::CloseBitBtnClick() { close(); }

void TSearchForm::closeEvent(QCloseEvent* event) {
  if (searching_) {
    // The search is below on the stack; the window goes once it has unwound.
    stopRequested_ = true;
    // EndSearch finds this set and calls close() again, by then with no search running.
    closePending_ = true;
    event->ignore();
    return;
  }
  Guarded([] {
    if (TMainHost* host = MainHost()) host->SetFindMenuEnabled(false);
  });
  // Deletion on close waits for the event loop, so the pointer is cleared now rather than left to
  // the destructor.
  if (SearchForm == this) SearchForm = nullptr;
  QMdiSubWindow::closeEvent(event);
}

bool TSearchForm::eventFilter(QObject* watched, QEvent* event) {
  if (Memo1 && watched == Memo1->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    Memo1->setFocus(Qt::MouseFocusReason);
    Memo1MouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
    return true;  // the text control would otherwise move the selection again
  }
  // QMdiSubWindow also filters the events of its inner widget through this method, so whatever is
  // not handled above must reach it.
  return QMdiSubWindow::eventFilter(watched, event);
}

}  // namespace vel
