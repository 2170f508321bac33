#pragma once
#include <QMdiSubWindow>
#include <memory>
#include <vector>

#include "lookback/YearCharts.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace vel {

// 一年のグラフ: the temperature, weather and written-days charts of a chosen year or of the
// whole diary. A click on a day shows it through the main window; each chart can be saved as
// PNG or SVG.
class TYearChartsForm : public QMdiSubWindow {
  Q_OBJECT
 public:
  explicit TYearChartsForm(QWidget* owner = nullptr);
  ~TYearChartsForm() override;

  QComboBox* YearBox = nullptr;  // the years the diary holds, then 日記全体
  QTabWidget* Tabs = nullptr;
  std::vector<TChartView*> Charts;  // temperature, weather, written
  QPushButton* SavePngButton = nullptr;
  QPushButton* SaveSvgButton = nullptr;
  QLabel* StatusLabel = nullptr;

  // Reads the list of years again and shows the year chosen (at first, the shown day's).
  void Refresh();
  // The diary's days changed, or another diary is open: Refresh once control returns to the
  // event loop.
  void FollowDiary();
  // Reads and shows a year (0: the whole diary).
  void ShowPeriod(int year);
  // The chart in front, drawn as a PNG or an SVG document.
  QByteArray ChartPng() const;
  QByteArray ChartSvg() const;

 public slots:
  void YearBoxChange(int index);
  void SavePngButtonClick();
  void SaveSvgButtonClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TChartView* CurrentChart() const;
  void SaveChart(const char* filter, const char* extension);

  std::vector<std::string> members_;  // the diary's days as last listed
  bool refreshPending_ = false;
};

// The window while it exists, else null.
extern TYearChartsForm* YearChartsForm;

}  // namespace vel
