#pragma once
// The seven windows of VEL, headless, with a scripted user and a fresh working folder; and
// diary archives on disk made by Debian's zip and read back through the archive operations.
#include <QDate>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <map>
#include <memory>
#include <string>

#include "app/MainUnit.h"
#include "archive/ArchiveControl.h"
#include "day/DayFile.h"
#include "day/DiaryClassUnit.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "views/CalendarUnit.h"
#include "views/DayDate.h"
#include "views/DiaryUnit.h"
#include "views/PictureUnit.h"
#include "views/ScheduleUnit.h"

namespace vel::test {

inline std::string DayName(const QDate& date) { return DayFileName(date); }

// A day file whose diary text (and optionally schedule row 1) is given, in CP932.
inline std::string DayBytes(const std::string& diary, const std::string& schedule1 = {}) {
  TDayBook book;
  book.Diary = diary;
  book.Schedule1 = schedule1;
  return WriteDayFile(book);
}

struct AppHarness {
  explicit AppHarness(std::vector<std::string> arguments = {}, int zipVersion = 300,
                      unsigned unzipVersion = 600) {
    options.Arguments = std::move(arguments);
    options.ZipVersion = [zipVersion] { return zipVersion; };
    options.UnZipVersion = [unzipVersion] { return unzipVersion; };
    const std::filesystem::path folder = work.path();
    options.WorkDirSource = [folder] { return folder; };
    CreateForms(options);
  }
  // A later run of VEL on the same working folder; the windows of this one are gone.
  void Restart(std::vector<std::string> arguments = {}) {
    DestroyForms();
    options.Arguments = std::move(arguments);
    CreateForms(options);
  }
  ~AppHarness() { DestroyForms(); }
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  std::filesystem::path WorkFile(const QDate& date) const { return work / DayName(date); }
  int DayFilesInWorkDir() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(work.path()))
      n += IsDayFileName(e.path().filename().string());
    return n;
  }

  const Event& FirstMessage() const {
    for (const Event& e : ui.events)
      if (e.type == Event::Type::Message) return e;
    static const Event none;
    return none;
  }

  // The user types into the diary window, as edits do (the change handler marks the day).
  void TypeDiary(const QString& text) { DiaryForm->DayBookMemo->setPlainText(text); }
  // The user picks a date in the calendar.
  void Pick(const QDate& date) {
    CalendarForm->SetDate(date);
    CalendarForm->MonthCalendar1Click(date);
  }

  ScriptedDialogs ui;  // installed first, removed last
  TempDir work;
  StartupOptions options;
  TempDir files;  // archives and pictures
};

// Writes an archive with Debian's zip from day files named by date.
inline void MakeArchive(const std::filesystem::path& archive,
                        const std::map<QDate, std::string>& days) {
  TempDir staging;
  QStringList args{QStringLiteral("-q"), QStringLiteral("-j"),
                   QString::fromStdString(archive.string())};
  for (const auto& [date, bytes] : days) {
    WriteFile(staging / DayName(date), bytes);
    args << QString::fromStdString((staging / DayName(date)).string());
  }
  QProcess zip;
  zip.start(QStringLiteral("zip"), args);
  QVERIFY(zip.waitForFinished(30000));
  QCOMPARE(zip.exitCode(), 0);
}

// The member of a date as the archive holds it, or nullopt when it is missing.
inline std::optional<std::string> ArchiveMember(const std::filesystem::path& archive,
                                                const QDate& date) {
  const std::string path = "/nowhere/" + DayName(date);
  if (!ArchiveHasDay(archive.string(), path)) return std::nullopt;
  std::string bytes;
  if (!ExtractDayToStream(archive.string(), path, bytes)) return std::nullopt;
  return bytes;
}

inline std::string ArchiveDiary(const std::filesystem::path& archive, const QDate& date) {
  const auto bytes = ArchiveMember(archive, date);
  if (!bytes) return "<missing>";
  TDayBook book;
  ReadDayFile(*bytes, book);
  return book.Diary;
}

}  // namespace vel::test
