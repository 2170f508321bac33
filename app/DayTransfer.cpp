// Moving between days: the windows and the record copied into each other, a day stored to its
// day file and loaded from it or from the archive, and the picture commands.
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <filesystem>
#include <system_error>

#include "app/MainUnit.h"
#include "app/Messages.h"
#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "lookback/OnThisDay.h"
#include "platform/Dialogs.h"
#include "views/CalendarUnit.h"
#include "views/DayDate.h"
#include "views/DiaryUnit.h"
#include "views/PictureUnit.h"
#include "views/ScheduleUnit.h"
#include "views/TextBridge.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

namespace text {
constexpr const char* kSwitchQuestion = "変更された日記を保存しますか？";
constexpr const char* kPictureFilter = "画像ファイル ( *.bmp, *.jpg, *.jpeg )|*.bmp;*.jpg;*.jpeg";
constexpr const char* kBmpFilter = "ビットマップ画像 ( *.bmp)|*.bmp";
constexpr const char* kJpegFilter = "ＪＰＥＧ画像 ( *.jpg)|*.jpg";
constexpr const char* kPictureTooLarge =
    "」は大きすぎて貼り付けられません。画像は 2 GB 未満にしてください。";
constexpr const char* kScheduleSuffix = "の予定";
constexpr const char* kDiarySuffix = "の日記";
}  // namespace text

constexpr int kMemoField = TDayBook::kScheduleRows;
constexpr int kWeatherField = kMemoField + 1;
constexpr int kTemperatureField = kMemoField + 2;

std::string ReadWholeFile(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  std::error_code error;
  if (!fs::is_regular_file(path, error) || !file.open(QIODevice::ReadOnly))
    throw Error("ファイル「" + path.string() + "」を開けません。");
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw Error("ファイル「" + path.string() + "」を読み込めません。(" +
                file.errorString().toStdString() + ")");
  return bytes.toStdString();
}

// The size is checked before the file is read, and again after, as it may have grown.
std::string ReadPictureFile(const fs::path& path) {
  auto tooLarge = [&path] {
    return Error("画像ファイル「" + path.string() + text::kPictureTooLarge);
  };
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (!error && size > kMaxImageSize) throw tooLarge();
  std::string bytes = ReadWholeFile(path);
  if (bytes.size() > kMaxImageSize) throw tooLarge();
  return bytes;
}

// Shows the picture the day kept, or none when even that one does not show.
void RestorePicture(TDayBook& book) {
  try {
    PictureForm->ShowDayPicture(book);
  } catch (...) {
    PictureForm->ClearPicture();
  }
}

}  // namespace

QString TMainForm::FieldText(int field) const {
  if (field < kMemoField) return ScheduleForm->EntryText(field + 1);
  switch (field) {
    case kMemoField:
      return ScheduleForm->ScheduleMemo->toPlainText();
    case kWeatherField:
      return DiaryForm->WeatherEdit->text();
    case kTemperatureField:
      return DiaryForm->TemperatureEdit->text();
    default:
      return DiaryForm->DayBookMemo->toPlainText();
  }
}

std::string TMainForm::DayFileName(const QDate& date) const {
  return session_->DayFileName(ToDayDate(date));
}

bool TMainForm::DayHasContent() const {
  for (int field = 0; field < kFieldCount; ++field) {
    if (!FieldText(field).isEmpty()) return true;
  }
  // The record, not the picture window: a picture that does not decode is content too.
  return session_->DayBook().ImageSize() > 0;
}

void TMainForm::ViewsToRecord() {
  TDayBook& book = GetDayBook();
  for (int row = 1; row <= TDayBook::kScheduleRows; ++row)
    book.Schedule(row) = RecordText(ScheduleForm->EntryItem(row));
  book.ScheduleMemo = RecordText(ScheduleForm->ScheduleMemo);
  book.Weather = RecordText(DiaryForm->WeatherEdit);
  book.Temperature = RecordText(DiaryForm->TemperatureEdit);
  book.Diary = RecordText(DiaryForm->DayBookMemo);
}

void TMainForm::RecordToViews() {
  TDayBook& book = GetDayBook();
  for (int row = 1; row <= TDayBook::kScheduleRows; ++row)
    LoadText(ScheduleForm->EntryItem(row), book.Schedule(row));
  LoadText(ScheduleForm->ScheduleMemo, book.ScheduleMemo);
  LoadText(DiaryForm->WeatherEdit, book.Weather);
  LoadText(DiaryForm->TemperatureEdit, book.Temperature);
  LoadText(DiaryForm->DayBookMemo, book.Diary);
  bool schedule = !book.ScheduleMemo.empty();
  for (int row = 1; row <= TDayBook::kScheduleRows; ++row) schedule |= !book.Schedule(row).empty();
  if (schedule) ScheduleMark = kEntryMark;
  if (!book.Diary.empty()) DiaryMark = kEntryMark;
  // A damaged picture must not hide the day's text: it is reported and the day stays shown.
  RunGuarded([&book] { PictureForm->ShowDayPicture(book); });
}

void TMainForm::ClearViews() {
  for (int row = 1; row <= TDayBook::kScheduleRows; ++row) ScheduleForm->SetEntryText(row, {});
  ScheduleForm->ScheduleMemo->clear();
  DiaryForm->WeatherEdit->clear();
  DiaryForm->TemperatureEdit->clear();
  DiaryForm->DayBookMemo->clear();
  PictureForm->ClearPicture();
}

void TMainForm::StoreDay(const QDate& date) {
  const bool content = DayHasContent();
  if (content && !session_->ReadOnly()) ViewsToRecord();
  const Result stored = session_->Store(ToDayDate(date), content);
  if (!stored.Done()) throw Error(stored.message);
}

bool TMainForm::Report(const Result& result) {
  if (result.Done()) return true;
  if (!result.message.empty()) {
    Ui().Beep();
    Ui().Message(MessageKind::Error, result.message, Buttons::Ok);
  }
  return false;
}

void TMainForm::ShowDayState() {
  const bool readOnly = session_->ReadOnly();
  DiaryForm->ShowReadOnly(readOnly ? QString::fromUtf8(msg::kUnreadableDayNotice) : QString());
  ScheduleForm->SetReadOnly(readOnly);
}

void TMainForm::ShowLoadedDay() {
  ClearViews();
  ScheduleMark.clear();
  DiaryMark.clear();
  // Emptying the windows is no edit.
  session_->SetDayModified(false);
  ShowDayState();
  if (session_->State() == DayState::Loaded) RecordToViews();
  session_->SetDayModified(false);
  if (OnThisDayForm) OnThisDayForm->FollowShownDay();
}

void TMainForm::LoadDay(const QDate& date) {
  const Result loaded = session_->Load(ToDayDate(date));
  ShowLoadedDay();
  // A day that could not be read shows empty and read-only; nothing is stored over it.
  if (!loaded.Done()) throw Error(loaded.message);
}

void TMainForm::SetCaptions() {
  QString schedule;
  QString diary;
  if (GetCurrentDate() == QDate::currentDate()) {
    schedule = QString::fromUtf8(kTodayScheduleCaption);
    diary = QString::fromUtf8(kTodayDiaryCaption);
  } else {
    const QString d = QString::fromStdString(ShortDate(GetCurrentDate()));
    schedule = d + QString::fromUtf8(text::kScheduleSuffix);
    diary = d + QString::fromUtf8(text::kDiarySuffix);
  }
  ScheduleForm->setWindowTitle(schedule + QString::fromStdString(ScheduleMark));
  DiaryForm->setWindowTitle(diary + QString::fromStdString(DiaryMark));
}

void TMainForm::BringMarkedToFront() {
  if (!DiaryMark.empty()) {
    ShowChild(DiaryForm);
  } else if (!ScheduleMark.empty()) {
    ShowChild(ScheduleForm);
  }
}

void TMainForm::SwitchDay() {
  try {
    MoveToCalendarDate();
  } catch (...) {
    // A switch that stopped early (the day could not be written, say) stays on the day
    // shown, edits intact: the calendar must name it, or a save would store it elsewhere.
    CalendarForm->SetDate(GetCurrentDate());
    throw;
  }
}

void TMainForm::MoveToCalendarDate() {
  const QDate target = CalendarForm->Date();
  CommitEdits();
  // Picking a day that could not be read reads it again.
  if (target != GetCurrentDate() || session_->ReadOnly()) {
    StopSearch();
    // Escape or the close button stays on the shown day, edits intact: only No lets them go.
    const Answer answer = DayModified ? Ui().Message(MessageKind::Warning, text::kSwitchQuestion,
                                                     Buttons::YesNoCancel)
                                      : Answer::No;
    if (answer == Answer::Cancel) {
      CalendarForm->SetDate(GetCurrentDate());
      return;
    }
    const bool save = answer == Answer::Yes;
    const bool content = DayHasContent();
    if (save) ViewsToRecord();
    // The store, the zip and the load in one: a day that did not reach the diary stays in the
    // working folder, all there is of it.
    const Result left = session_->SwitchDay(ToDayDate(target), save, content);
    // The shown day was not stored (cancelled, or it could not be): it stays, edits intact,
    // and the calendar names it.
    if (session_->CurrentDate() != ToDayDate(target)) {
      if (left.kind == ResultKind::Cancelled) {
        CalendarForm->SetDate(GetCurrentDate());
        return;
      }
      throw Error(left.message);
    }
    if (save) RefreshDateList();
    ShowLoadedDay();
    if (!left.Done()) {
      Report(left);
      return;
    }
    SetCaptions();
    DayModified = false;
  }
  BringMarkedToFront();
}

void TMainForm::ReloadDay() {
  LoadDay(GetCurrentDate());
  SetCaptions();
  DayModified = false;
  BringMarkedToFront();
}

bool TMainForm::ZipShownDay() { return Report(session_->ZipShownDay()); }

void TMainForm::PictureInsertClick() {
  if (session_->ReadOnly()) return;
  const auto path = Ui().OpenFileName({text::kPictureFilter, "", ""});
  if (path) {
    const QString ext = QString::fromStdString(fs::path(*path).extension().string()).toLower();
    std::int32_t kind = kImageNone;
    if (ext == QLatin1String(".bmp")) {
      kind = kImageBmp;
    } else if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg")) {
      kind = kImageJpeg;
    }
    TDayBook& book = GetDayBook();
    if (kind != kImageNone) {
      const std::string bytes = ReadPictureFile(*path);
      // A picture that does not show must not take the place of the one the day has.
      const std::string previous(reinterpret_cast<const char*>(book.ImageData()),
                                 book.ImageData() ? std::size_t(book.ImageSize()) : 0);
      const std::int32_t previousKind = book.ImageKind();
      book.SetImage(bytes.data(), static_cast<std::int32_t>(bytes.size()), kind);
      try {
        PictureForm->ShowDayPicture(book);
      } catch (...) {
        book.SetImage(previous.empty() ? nullptr : previous.data(),
                      static_cast<std::int32_t>(previous.size()),
                      previous.empty() ? kImageNone : previousKind);
        RestorePicture(book);
        throw;
      }
    } else {
      PictureForm->ShowDayPicture(book);
    }
  }
  DayModified = true;
}

void TMainForm::PictureSaveClick() {
  const TDayBook& book = GetDayBook();
  if (book.ImageSize() <= 0) return;
  const std::string bytes(reinterpret_cast<const char*>(book.ImageData()),
                          static_cast<std::size_t>(book.ImageSize()));
  FileDialogRequest request;
  request.fileName = pictureSaveDir_;
  switch (book.ImageKind()) {
    case kImageBmp:
      request.defaultExt = "bmp";
      request.filter = text::kBmpFilter;
      break;
    case kImageJpeg:
      request.defaultExt = "jpg";
      request.filter = text::kJpegFilter;
      break;
    default:
      return;
  }
  const auto path = Ui().SaveFileName(request);
  if (!path) return;
  pictureSaveDir_ = fs::path(*path).parent_path().string();
  if (fs::exists(*path) &&
      Ui().Message(MessageKind::Warning, msg::kOverwriteQuestion, Buttons::YesNo) != Answer::Yes)
    return;
  // The stored bytes go out unchanged; an existing file is replaced only by a complete one.
  QSaveFile out(QString::fromStdString(*path));
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !out.commit()) {
    throw Error("ファイル「" + *path + "」に書き込めません。(" + out.errorString().toStdString() +
                ")");
  }
}

// Empties the record's picture too, so that what the user deleted is not stored again.
void TMainForm::PictureDeleteClick() {
  if (session_->ReadOnly()) return;
  PictureForm->ClearPicture();
  GetDayBook().SetImage(nullptr, 0, kImageNone);
  DayModified = true;
}

}  // namespace vel
