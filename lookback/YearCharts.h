#pragma once
// The three charts of a year, or of the whole diary, drawn with QPainter so that the screen, a
// PNG and an SVG get the same picture: the temperature of each day as a line, the weather per
// month as stacked bars, and the days written and timetable hours filled as calendar heat maps.
#include <QDate>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "lookback/DayFacts.h"

namespace vel {

enum class ChartKind { Temperature, Weather, Written };

struct ChartPeriod {
  int year = 0;                // 0: the whole diary
  std::vector<DayFacts> days;  // in date order
};

class TChartView : public QWidget {
  Q_OBJECT
 public:
  explicit TChartView(ChartKind kind, QWidget* parent = nullptr);

  ChartKind Kind() const { return kind_; }
  void SetPeriod(std::shared_ptr<const ChartPeriod> period);
  // "気温 2024年" and the like.
  QString Title() const;
  // Draws the chart into area (the widget, an image, an SVG).
  void Render(QPainter& painter, const QRectF& area) const;
  // The diary's day drawn under point in a chart drawn into area, if any.
  std::optional<QDate> DayAt(const QPointF& point, const QRectF& area) const;
  QSize sizeHint() const override { return {760, 420}; }

 signals:
  void DayClicked(const QDate& date);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  ChartKind kind_;
  std::shared_ptr<const ChartPeriod> period_;
};

// The days whose temperature text holds no number.
int DaysWithoutTemperature(const ChartPeriod& period);

}  // namespace vel
