/*
 * Runs the window that draws a year of the diary, or all of it, as three charts on tabs. Refresh
 * lists the diary's days into members_, rebuilds the year box from them and hands the chosen year
 * to ShowPeriod, which reads those days and gives one shared period to every chart. Choosing
 * another year goes straight to ShowPeriod and so works from members_ as last listed. Saving draws
 * the chart in front anew, off screen, as PNG or SVG.
 */
#include "lookback/YearChartsForm.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/Messages.h"
#include "archive/ArchiveControl.h"
#include "lookback/DiaryPass.h"
#include "lookback/ShowDay.h"
#include "platform/Dialogs.h"
#include "platform/FileWrite.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Guarded.h"
#include "views/MainHost.h"
#include "views/ViewSupport.h"

namespace vel {

TYearChartsForm* YearChartsForm = nullptr;

namespace {

namespace charts_text {
constexpr const char* kTitle = "一年のグラフ";
constexpr const char* kWholeDiary = "日記全体";
constexpr const char* kNoDiary = "日記が開いていません。";
constexpr const char* kDays = " 日分の日記から描きました。日をクリックすると、その日を表示します。";
constexpr const char* kUnread = " 日分は読めませんでした: ";
constexpr const char* kPngFilter = "PNG 画像|*.png";
constexpr const char* kSvgFilter = "SVG 画像|*.svg";
constexpr const char* kCannotWrite = "」に書き込めません。";
}  // namespace charts_text

// Saved charts are drawn at this size (in points; the PNG has twice the pixels, for sharpness
// on screens at scale 2).
constexpr QSize kSavedSize(960, 540);

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

TYearChartsForm::TYearChartsForm(QWidget* owner) : QMdiSubWindow(owner) {
  setObjectName(QStringLiteral("YearChartsForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8(charts_text::kTitle));
  setFont(SystemFont(12));
  auto* client = new QWidget;
  auto* layout = new QVBoxLayout(client);
  auto* top = new QHBoxLayout;
  YearBox = new QComboBox(client);
  YearBox->setMinimumContentsLength(8);
  views::SetHint(YearBox, QStringLiteral("グラフにする年を選びます"));
  SavePngButton = new QPushButton(QStringLiteral("PNG で保存…"), client);
  SaveSvgButton = new QPushButton(QStringLiteral("SVG で保存…"), client);
  views::SetHint(SavePngButton, QStringLiteral("表示しているグラフを PNG 画像に保存します"));
  views::SetHint(SaveSvgButton, QStringLiteral("表示しているグラフを SVG 画像に保存します"));
  top->addWidget(YearBox);
  top->addStretch(1);
  top->addWidget(SavePngButton);
  top->addWidget(SaveSvgButton);
  Tabs = new QTabWidget(client);
  for (const auto& [kind, name] :
       {std::pair{ChartKind::Temperature, "気温"}, std::pair{ChartKind::Weather, "天気"},
        std::pair{ChartKind::Written, "書いた日"}}) {
    auto* chart = new TChartView(kind, Tabs);
    Tabs->addTab(chart, QString::fromUtf8(name));
    Charts.push_back(chart);
    connect(chart, &TChartView::DayClicked, this, [](const QDate& date) { ShowDiaryDay(date); });
  }
  StatusLabel = new QLabel(client);
  StatusLabel->setWordWrap(true);
  layout->addLayout(top);
  layout->addWidget(Tabs, 1);
  layout->addWidget(StatusLabel);
  setWidget(client);
  resize(800, 560);
  // activated comes only from a choice by the user, so the clear, addItem and setCurrentIndex
  // calls in Refresh do not start a read of their own.
  connect(YearBox, &QComboBox::activated, this, &TYearChartsForm::YearBoxChange);
  connect(SavePngButton, &QPushButton::clicked, this, &TYearChartsForm::SavePngButtonClick);
  connect(SaveSvgButton, &QPushButton::clicked, this, &TYearChartsForm::SaveSvgButtonClick);
}

TYearChartsForm::~TYearChartsForm() {
  // Only the window the global names clears it, so an older one going away leaves a newer one's
  // pointer in place.
  if (YearChartsForm == this) YearChartsForm = nullptr;
}

void TYearChartsForm::FollowDiary() {
  // Several changes before the event loop runs again lead to a single Refresh.
  if (refreshPending_) return;
  refreshPending_ = true;
  // With this as the context object, the call is dropped if the window is destroyed before the
  // timer fires.
  QTimer::singleShot(0, this, [this] { Guarded([this] { Refresh(); }); });
}

void TYearChartsForm::Refresh() {
  // Cleared before anything can throw, so that a failed refresh does not block later ones.
  refreshPending_ = false;
  TMainHost* host = MainHost();
  const std::string archive = host ? host->GetArchiveFileName() : std::string();
  // Read before the clear below empties the box. A box with entries keeps its choice, 0 being the
  // whole diary; an empty one, as on the first run or after no diary was open, starts from the
  // year of the day shown.
  const int wanted = YearBox->count() > 0 ? YearBox->currentData().toInt()
                                          : (host ? host->GetCurrentDate().year() : 0);
  YearBox->clear();
  members_.clear();
  if (archive.empty()) {
    for (TChartView* chart : Charts) chart->SetPeriod(nullptr);
    StatusLabel->setText(QString::fromUtf8(charts_text::kNoDiary));
    return;
  }
  std::string listFailure;
  {
    const ArchiveFailureCapture failures;
    members_ = DiaryDays(archive);
    for (const ArchiveFailure& failure : failures.Failures()) listFailure += failure.message;
  }
  // The set drops repeats and sorts: days from 2024, 2022 and 2024 with 2023 wanted give the
  // entries 2022, 2023, 2024 and then the whole diary.
  std::set<int> years;
  for (const std::string& member : members_)
    if (const auto date = DateOfDayFileName(member)) years.insert(int(date->year()));
  if (wanted) years.insert(wanted);  // the shown day's year, even before it is written
  for (int year : years) YearBox->addItem(QString::number(year) + QStringLiteral("年"), year);
  YearBox->addItem(QString::fromUtf8(charts_text::kWholeDiary), 0);
  YearBox->setCurrentIndex(std::max(0, YearBox->findData(wanted)));
  // ShowPeriod would replace the status text, so after a failed listing the message stays and the
  // charts keep the period they had.
  if (!listFailure.empty()) {
    StatusLabel->setText(Q(listFailure));
    return;
  }
  ShowPeriod(YearBox->currentData().toInt());
}

void TYearChartsForm::ShowPeriod(int year) {
  TMainHost* host = MainHost();
  const std::string archive = host ? host->GetArchiveFileName() : std::string();
  if (archive.empty()) return;
  const DiaryPass pass = ReadDiaryPass(archive, year ? DaysOfYear(members_, year) : members_);
  auto period = std::make_shared<ChartPeriod>();
  period->year = year;
  period->days = pass.days;
  for (TChartView* chart : Charts) chart->SetPeriod(period);
  QString status = QString::number(pass.days.size()) + QString::fromUtf8(charts_text::kDays);
  if (!pass.unread.empty()) {
    QStringList named;
    for (const UnreadDay& day : pass.unread) named << Q(UnreadDayText(day));
    status += QStringLiteral("\n") + QString::number(pass.unread.size()) +
              QString::fromUtf8(charts_text::kUnread) + named.join(QStringLiteral(" "));
  }
  StatusLabel->setText(status);
}

void TYearChartsForm::YearBoxChange(int index) {
  Guarded([this, index] { ShowPeriod(YearBox->itemData(index).toInt()); });
}

TChartView* TYearChartsForm::CurrentChart() const {
  // Charts was filled in tab order, so the tab's index picks its chart. currentIndex is -1 without
  // a tab, which max turns into 0.
  return Charts[std::size_t(std::max(0, Tabs->currentIndex()))];
}

QByteArray TYearChartsForm::ChartPng() const {
  // The image has 1920 by 1080 pixels, but with a device pixel ratio of 2 the painter works in 960
  // by 540 units, so Render gets the same area as for the SVG.
  QImage image(kSavedSize * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  {
    QPainter painter(&image);
    CurrentChart()->Render(painter, QRectF(QPointF(0, 0), QSizeF(kSavedSize)));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray TYearChartsForm::ChartSvg() const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator svg;
  svg.setOutputDevice(&buffer);
  svg.setSize(kSavedSize);
  svg.setViewBox(QRect(QPoint(0, 0), kSavedSize));
  svg.setTitle(CurrentChart()->Title());
  {
    // QSvgGenerator completes the document when painting ends, so the painter must be gone before
    // bytes is returned.
    QPainter painter(&svg);
    CurrentChart()->Render(painter, QRectF(QPointF(0, 0), QSizeF(kSavedSize)));
  }
  return bytes;
}

void TYearChartsForm::SavePngButtonClick() {
  Guarded([this] { SaveChart(charts_text::kPngFilter, "png"); });
}

void TYearChartsForm::SaveSvgButtonClick() {
  Guarded([this] { SaveChart(charts_text::kSvgFilter, "svg"); });
}

void TYearChartsForm::SaveChart(const char* filter, const char* extension) {
  TMainHost* host = MainHost();
  const std::string archive = host ? host->GetArchiveFileName() : std::string();
  // Beside the diary, named after it and the chart: 日記-2024-気温.png.
  const std::filesystem::path folder = std::filesystem::path(archive).parent_path();
  // The year box and the tab supply the texts they show, so the whole diary gives 日記-日記全体-気温.png.
  const QString name = Q(std::filesystem::path(archive).stem().string()) + QStringLiteral("-") +
                       YearBox->currentText() + QStringLiteral("-") +
                       Tabs->tabText(Tabs->currentIndex()) + QStringLiteral(".") +
                       QString::fromUtf8(extension);
  const auto path = Ui().SaveFileName({filter, extension, (folder / name.toStdString()).string()});
  if (!path) return;
  if (std::filesystem::exists(*path) &&
      Ui().Message(MessageKind::Warning, msg::kOverwriteQuestion, Buttons::YesNo) != Answer::Yes)
    return;
  const QByteArray bytes = std::strcmp(extension, "png") == 0 ? ChartPng() : ChartSvg();
  // WriteFileWhole renames a finished temporary file over the target, so a failure before the
  // rename leaves an older chart intact. It returns 0 or an errno value, which strerror puts into
  // words.
  if (const int error = WriteFileWhole(
          *path, std::string_view(bytes.constData(), std::size_t(bytes.size())), UsualFileMode()))
    throw Error("ファイル「" + *path + charts_text::kCannotWrite + "(" + std::strerror(error) +
                ")");
}

void TYearChartsForm::closeEvent(QCloseEvent* event) {
  // WA_DeleteOnClose deletes the window only after this event, so the global is cleared here for
  // code that looks in between. The destructor covers a window destroyed without being closed.
  if (YearChartsForm == this) YearChartsForm = nullptr;
  QMdiSubWindow::closeEvent(event);
}

}  // namespace vel
