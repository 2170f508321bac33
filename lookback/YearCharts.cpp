/*
 * Draws a diary period as one of three charts, a temperature line, stacked weather bars or a pair
 * of shaded grids, and finds the day under a point in them. TChartView keeps only its kind and a
 * shared period; Render and DayAt work out counts, scales and layout anew from the period and the
 * given area. Both go through the same geometry helpers, so a click finds what was drawn as long
 * as both get the same area. The period's days must be in date order, and a year of 0 stands for
 * the whole diary.
 */
#include "lookback/YearCharts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>

#include "platform/qt/Fonts.h"
#include "views/DayDate.h"

namespace vel {
namespace {

using std::chrono::sys_days;

namespace chart_text {
constexpr const char* kTemperature = "気温";
constexpr const char* kWeather = "天気";
constexpr const char* kWritten = "書いた日と予定";
constexpr const char* kWholeDiary = "日記全体";
constexpr const char* kNoNumber = "数のない日: %1 日";
constexpr const char* kNoTemperature = "気温の数が書かれた日はありません。";
constexpr const char* kMonthsOfAllYears = "月ごと (すべての年の合計)";
constexpr const char* kDiaryLength = "日記 (文字数)";
constexpr const char* kHoursFilled = "予定 (書いた時間)";
constexpr const char* kDaysPerMonth = "月ごとの書いた日数";
constexpr const char* kHoursPerMonth = "月ごとの予定の時間";
constexpr const char* kLess = "少";
constexpr const char* kMore = "多";
}  // namespace chart_text

// The left margin holds the value or row labels, the top one the title line, and the bottom one
// the labels of the time or month axis.
constexpr double kMarginLeft = 56, kMarginTop = 44, kMarginRight = 24, kMarginBottom = 36;
constexpr double kHeading = 18;       // a grid's heading above it
constexpr double kRowLabelRoom = 64;  // "31日", "330時間" right of a grid
const QColor kInk(0x33, 0x33, 0x33);
const QColor kGrid(0xdd, 0xdd, 0xdd);
const QColor kLine(0xd0, 0x02, 0x1b);
// Indexed like the segments of a bar, by WeatherIndex when counting and by position in
// kWeatherClasses in the legend and the hit test, so these orders must agree.
const std::array<QColor, 5> kWeatherColors = {QColor(0xf5, 0xa6, 0x23), QColor(0x9b, 0x9b, 0x9b),
                                              QColor(0x4a, 0x90, 0xe2), QColor(0x7f, 0xd3, 0xf7),
                                              QColor(0xb4, 0x8e, 0xad)};
using Palette = std::array<QColor, 5>;  // level 0 (nothing) to 4
const Palette kDiaryShades = {QColor(0xeb, 0xed, 0xf0), QColor(0xc6, 0xe4, 0x8b),
                              QColor(0x7b, 0xc9, 0x6f), QColor(0x23, 0x9a, 0x3b),
                              QColor(0x19, 0x61, 0x27)};
const Palette kHourShades = {QColor(0xeb, 0xed, 0xf0), QColor(0xc6, 0xdb, 0xef),
                             QColor(0x6b, 0xae, 0xd6), QColor(0x21, 0x71, 0xb5),
                             QColor(0x08, 0x30, 0x6b)};

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Days since 1970-01-01, so 1970-01-02 is 1. Consecutive dates differ by exactly 1 across month
// and year ends, which the time axis and the joining of readings rely on.
int DayNumber(DayDate date) { return int(sys_days(date).time_since_epoch().count()); }
DayDate DateOfNumber(int day) { return DayDate(sys_days(std::chrono::days(day))); }
// Does not check the date: February 30 comes back as a value whose ok() is false, and CellOf tests
// for that.
DayDate MakeDate(int year, int month, int day) {
  return DayDate{std::chrono::year(year), std::chrono::month(unsigned(month)),
                 std::chrono::day(unsigned(day))};
}
int Year(DayDate date) { return int(date.year()); }
int Month(DayDate date) { return int(unsigned(date.month())); }
int Day(DayDate date) { return int(unsigned(date.day())); }

// The grids pass a wider right margin, to fit the row totals drawn there.
QRectF PlotArea(const QRectF& area, double right = kMarginRight) {
  return area.adjusted(kMarginLeft, kMarginTop, -right, -kMarginBottom);
}

// The days the time axis spans: the year, or the diary's first to last day.
struct Span {
  // Day numbers, both included.
  int first = 0, last = 0;
  double X(int day, const QRectF& plot) const {
    // A day sits in the middle of its slot. With 365 days on 730 pixels a slot is 2 wide, so
    // January 1 is at 1 and December 31 at 729. Counting both ends also keeps a span of one day
    // from dividing by zero.
    return plot.left() + (day - first + 0.5) / (last - first + 1) * plot.width();
  }
};
Span SpanOf(const ChartPeriod& period) {
  if (period.year)
    return {DayNumber(MakeDate(period.year, 1, 1)), DayNumber(MakeDate(period.year, 12, 31))};
  // An empty diary has no first or last day; the span 0 to 0 still has a length of one day.
  if (period.days.empty()) return {};
  return {DayNumber(period.days.front().date), DayNumber(period.days.back().date)};
}

// A value axis from low to high with a line every step. NiceScale keeps high above low, so Y never
// divides by zero.
struct Scale {
  double low = 0, high = 1, step = 1;
  double Y(double value, const QRectF& plot) const {
    // Pixel rows grow downward, so larger values are subtracted from the bottom edge.
    return plot.bottom() - (value - low) / (high - low) * plot.height();
  }
};
// Round steps of 1, 2 or 5 times a power of ten, about six of them.
Scale NiceScale(double low, double high) {
  // Equal ends would give a step of zero and the logarithm of zero below. A lone value of 20
  // becomes 19 to 21, with a step of 0.5.
  if (high - low < 1e-9) {
    low -= 1;
    high += 1;
  }
  const double rough = (high - low) / 6;
  // The power of ten at or below the rough step. For 2 to 27 the rough step is 4.17 and the
  // magnitude 1; 5 is the first multiple that reaches it.
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  // Taken when even 5 is too small: for -3 to 31 the rough step is 5.67, so the step is 10.
  double step = 10 * magnitude;
  for (double multiple : {1.0, 2.0, 5.0}) {
    if (multiple * magnitude >= rough) {
      step = multiple * magnitude;
      break;
    }
  }
  // Both ends move outward to whole steps, so every value lies inside the axis: -3 to 31 becomes
  // -10 to 40.
  return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// Six significant digits hide the residue of adding up steps, so 0.30000000000000004 reads 0.3.
QString NumberLabel(double value) { return QString::number(value, 'g', 6); }

void DrawTitle(QPainter& p, const QRectF& area, const QString& title, const QString& note) {
  QFont bold = SystemFont(16);
  bold.setBold(true);
  p.setFont(bold);
  p.setPen(kInk);
  const QRectF line(area.left() + kMarginLeft, area.top() + 8,
                    area.width() - kMarginLeft - kMarginRight, 24);
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, title);
  p.setFont(SystemFont(12));
  p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, note);
}

void DrawValueAxis(QPainter& p, const QRectF& plot, const Scale& scale, const QString& unit) {
  p.setFont(SystemFont(12));
  // The half step of tolerance keeps the top line when the added steps land slightly above high
  // through rounding.
  for (double value = scale.low; value <= scale.high + scale.step / 2; value += scale.step) {
    const double y = scale.Y(value, plot);
    p.setPen(kGrid);
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    p.setPen(kInk);
    // The label is centred on its line and ends 6 pixels left of the plot.
    p.drawText(QRectF(plot.left() - kMarginLeft, y - 8, kMarginLeft - 6, 16),
               Qt::AlignRight | Qt::AlignVCenter, NumberLabel(value) + unit);
  }
}

// Months under a year, years under the whole diary (as many as have room).
void DrawTimeAxis(QPainter& p, const QRectF& plot, const ChartPeriod& period, const Span& span) {
  p.setFont(SystemFont(12));
  p.setPen(kInk);
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  const QRectF labels(plot.left(), plot.bottom() + 4, plot.width(), 20);
  if (period.year) {
    for (int month = 1; month <= 12; ++month) {
      const int start = DayNumber(MakeDate(period.year, month, 1));
      // The first day after the month. December takes the day after the span, since MakeDate has
      // no month 13 to give.
      const int end = month == 12 ? span.last + 1 : DayNumber(MakeDate(period.year, month + 1, 1));
      // X gives the middle of the first day; half a slot back is its left edge, so the line falls
      // between two months.
      const double x0 = span.X(start, plot) - 0.5 * plot.width() / (span.last - span.first + 1);
      p.setPen(kGrid);
      p.drawLine(QPointF(x0, plot.top()), QPointF(x0, plot.bottom()));
      p.setPen(kInk);
      // Midway between the centres of the month's first and last day, so months of different
      // length are all labelled in their middle.
      const double mid = (span.X(start, plot) + span.X(end - 1, plot)) / 2;
      p.drawText(QRectF(mid - 20, labels.top(), 40, 20), Qt::AlignCenter,
                 QString::number(month) + QStringLiteral("月"));
    }
    return;
  }
  const int firstYear = Year(DateOfNumber(span.first)), lastYear = Year(DateOfNumber(span.last));
  // Far enough to the left that the first year is labelled in any case.
  double lastLabel = -1e9;
  for (int year = firstYear; year <= lastYear; ++year) {
    // A diary begun in April has no January 1 of its first year on the axis, so that year's line
    // stands at the first day instead.
    const double x = span.X(std::max(span.first, DayNumber(MakeDate(year, 1, 1))), plot);
    p.setPen(kGrid);
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    // Each year gets its line, but a label only if the last one drawn is at least 48 pixels away,
    // which is the width of a label's box.
    if (x - lastLabel < 48) continue;
    p.setPen(kInk);
    p.drawText(QRectF(x - 2, labels.top(), 48, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(year));
    lastLabel = x;
  }
}

QString PeriodName(const ChartPeriod& period) {
  if (period.year) return QString::number(period.year) + QStringLiteral("年");
  if (period.days.empty()) return Q(chart_text::kWholeDiary);
  return Q(chart_text::kWholeDiary) + QStringLiteral(" (%1〜%2年)")
                                          .arg(Year(period.days.front().date))
                                          .arg(Year(period.days.back().date));
}

// --- temperature ---

struct Reading {
  int day;
  double degrees;
};
// Keeps the date order of the period's days and drops those without a number. The neighbour test
// in RenderTemperature depends on that order.
std::vector<Reading> Readings(const ChartPeriod& period) {
  std::vector<Reading> readings;
  for (const DayFacts& day : period.days)
    if (day.degrees) readings.push_back({DayNumber(day.date), *day.degrees});
  return readings;
}

// Needs at least one reading, since the ends of an empty list cannot be dereferenced;
// RenderTemperature returns before this when there is none.
Scale TemperatureScale(const std::vector<Reading>& readings) {
  const auto [low, high] =
      std::minmax_element(readings.begin(), readings.end(),
                          [](const Reading& a, const Reading& b) { return a.degrees < b.degrees; });
  return NiceScale(low->degrees, high->degrees);
}

void RenderTemperature(QPainter& p, const ChartPeriod& period, const QRectF& area) {
  const QRectF plot = PlotArea(area);
  const Span span = SpanOf(period);
  const std::vector<Reading> readings = Readings(period);
  if (readings.empty()) {
    p.setPen(kInk);
    p.drawText(plot, Qt::AlignCenter, Q(chart_text::kNoTemperature));
    return;
  }
  const Scale scale = TemperatureScale(readings);
  DrawValueAxis(p, plot, scale, QStringLiteral("℃"));
  DrawTimeAxis(p, plot, period, span);
  // Days without a number are gaps: the line joins only days that follow one another.
  QPainterPath line;
  // Readings with no neighbour on either side. A moveTo without a lineTo draws nothing, so these
  // get a dot. For days 10, 11 and 13 the line joins 10 and 11, and 13 becomes a dot.
  std::vector<QPointF> alone;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const QPointF point(span.X(readings[i].day, plot), scale.Y(readings[i].degrees, plot));
    // Compares day numbers, so January 31 and February 1 are joined too.
    const bool joinsBefore = i > 0 && readings[i - 1].day + 1 == readings[i].day;
    const bool joinsAfter = i + 1 < readings.size() && readings[i].day + 1 == readings[i + 1].day;
    if (joinsBefore) {
      line.lineTo(point);
    } else {
      line.moveTo(point);
    }
    if (!joinsBefore && !joinsAfter) alone.push_back(point);
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kLine, 1.5));
  // A brush left set would fill the area enclosed by the path.
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);
  p.setBrush(kLine);
  p.setPen(Qt::NoPen);
  for (const QPointF& point : alone) p.drawEllipse(point, 2.0, 2.0);
}

// Only the horizontal distance counts: a click anywhere above or below the line finds the nearest
// reading. The plot is widened by 6 pixels so that points at its edge can still be hit.
std::optional<QDate> TemperatureDayAt(const ChartPeriod& period, const QPointF& point,
                                      const QRectF& area) {
  const QRectF plot = PlotArea(area);
  const std::vector<Reading> readings = Readings(period);
  if (readings.empty() || !plot.adjusted(-6, -6, 6, 6).contains(point)) return std::nullopt;
  const Span span = SpanOf(period);
  // Of two readings equally near, the earlier one is taken, as min_element returns the first.
  const auto nearest =
      std::min_element(readings.begin(), readings.end(), [&](const Reading& a, const Reading& b) {
        return std::abs(span.X(a.day, plot) - point.x()) <
               std::abs(span.X(b.day, plot) - point.x());
      });
  // Inside a long gap nothing is near enough, and the click finds no day.
  if (std::abs(span.X(nearest->day, plot) - point.x()) > 8) return std::nullopt;
  return ToQDate(DateOfNumber(nearest->day));
}

// --- weather ---

using MonthCounts = std::array<std::array<int, 5>, 12>;
// Needs the five classes to follow one another from Sunny in the enum. None has no slot here, so
// WeatherCounts leaves it out before calling.
int WeatherIndex(WeatherClass weather) { return int(weather) - int(WeatherClass::Sunny); }

// The first index is the month from 0, the second the weather. The year is not looked at, so over
// the whole diary all Januaries add up in one bar.
MonthCounts WeatherCounts(const ChartPeriod& period) {
  MonthCounts counts{};
  for (const DayFacts& day : period.days)
    if (day.weatherClass != WeatherClass::None)
      ++counts[Month(day.date) - 1][WeatherIndex(day.weatherClass)];
  return counts;
}

// Scaled to the tallest whole stack, not the largest single count, since the segments stand on one
// another.
Scale CountScale(const MonthCounts& counts) {
  int most = 0;
  for (const auto& month : counts) {
    int total = 0;
    for (int count : month) total += count;
    most = std::max(most, total);
  }
  // At least 5, which gives a step of 1. A highest count of 1 would get steps of 0.2 days, and an
  // empty period would get an axis reaching below zero.
  return NiceScale(0, std::max(most, 5));
}

struct Bar {
  QRectF segments[5];
};
// Month counts from 0. The bar takes the middle 60 percent of its twelfth of the plot, and both
// RenderWeather and WeatherDayAt get their rectangles here.
Bar BarOf(const MonthCounts& counts, int month, const Scale& scale, const QRectF& plot) {
  const double group = plot.width() / 12;
  const double x = plot.left() + month * group + group * 0.2;
  Bar bar;
  double bottom = plot.bottom();
  for (int c = 0; c < 5; ++c) {
    // The scale starts at 0, so a height is the count's share of the axis: 10 days on an axis to
    // 20 fill half the plot. A count of 0 gives an empty rectangle.
    const double height = counts[month][c] / (scale.high - scale.low) * plot.height();
    bar.segments[c] = QRectF(x, bottom - height, group * 0.6, height);
    // The next segment stands on top of this one.
    bottom -= height;
  }
  return bar;
}

void RenderWeather(QPainter& p, const ChartPeriod& period, const QRectF& area) {
  const QRectF plot = PlotArea(area);
  const MonthCounts counts = WeatherCounts(period);
  const Scale scale = CountScale(counts);
  DrawValueAxis(p, plot, scale, QStringLiteral("日"));
  p.setPen(kInk);
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  for (int month = 0; month < 12; ++month) {
    const Bar bar = BarOf(counts, month, scale, plot);
    for (int c = 0; c < 5; ++c) p.fillRect(bar.segments[c], kWeatherColors[c]);
    const double group = plot.width() / 12;
    p.setPen(kInk);
    p.drawText(QRectF(plot.left() + month * group, plot.bottom() + 4, group, 20), Qt::AlignCenter,
               QString::number(month + 1) + QStringLiteral("月"));
  }
  // The legend, in the order the bars stack, at the right of the title line.
  p.setFont(SystemFont(12));
  const QFontMetricsF metrics(p.font());
  // The legend is measured first so that it can end at the plot's right edge. An entry is a 10
  // pixel square, a gap of 4, the name and a gap of 12; the drawing loop must advance by the same
  // sum.
  double width = 0;
  for (WeatherClass weather : kWeatherClasses)
    width += 14 + metrics.horizontalAdvance(Q(WeatherClassName(weather))) + 12;
  double x = plot.right() - width;
  const double y = area.top() + 20;
  for (int c = 0; c < 5; ++c) {
    const QString name = Q(WeatherClassName(kWeatherClasses[c]));
    p.fillRect(QRectF(x, y - 5, 10, 10), kWeatherColors[c]);
    p.setPen(kInk);
    p.drawText(QRectF(x + 14, y - 10, metrics.horizontalAdvance(name) + 2, 20),
               Qt::AlignLeft | Qt::AlignVCenter, name);
    x += 14 + metrics.horizontalAdvance(name) + 12;
  }
}

// Finds the segment under the point, then searches the days in date order. Over the whole diary
// this gives the earliest year that has such a day in that month.
std::optional<QDate> WeatherDayAt(const ChartPeriod& period, const QPointF& point,
                                  const QRectF& area) {
  const QRectF plot = PlotArea(area);
  const MonthCounts counts = WeatherCounts(period);
  const Scale scale = CountScale(counts);
  for (int month = 0; month < 12; ++month) {
    const Bar bar = BarOf(counts, month, scale, plot);
    for (int c = 0; c < 5; ++c) {
      // One pixel of slack above and below makes thin segments easier to hit. It would also make
      // empty ones hittable, so a count of 0 is skipped. Where two segments overlap by the slack,
      // the lower one wins.
      if (!bar.segments[c].adjusted(0, -1, 0, 1).contains(point) || counts[month][c] == 0) continue;
      // The first day of that month with that weather.
      for (const DayFacts& day : period.days)
        if (Month(day.date) == month + 1 && day.weatherClass == kWeatherClasses[c])
          return ToQDate(day.date);
    }
  }
  return std::nullopt;
}

// --- days written and hours filled ---

// A year: months by days, one grid above the other. The whole diary: years by months, side by
// side, each cell a month.
struct HeatLayout {
  // The diary's grid first, then the hours' grid; RenderWritten picks headings, shades and totals
  // by the same index.
  std::array<QRectF, 2> grids;
  int rows = 12, cols = 31;
  // The side of a square cell, in pixels.
  double cell = 0;
  // The year of row 0, set only for the whole diary.
  int firstYear = 0;
};

// Chooses the largest square cell that fits both the width and the height, so a grid may fill less
// than its room.
HeatLayout HeatLayoutOf(const ChartPeriod& period, const QRectF& area) {
  const QRectF plot = PlotArea(area, kRowLabelRoom);
  HeatLayout layout;
  if (period.year) {
    // Each grid gets half the height. In an area of 480 by 300 the plot is 360 by 220 and a half
    // is 110; the width allows 11.6 per cell but the height only (110 - 18 - 20) / 12 = 6, so a
    // cell is 6.
    const double half = plot.height() / 2;
    // Below each grid its column numbers, above it its heading.
    layout.cell = std::min(plot.width() / layout.cols, (half - kHeading - 20) / layout.rows);
    const QSizeF size(layout.cell * layout.cols, layout.cell * layout.rows);
    layout.grids = {QRectF(QPointF(plot.left(), plot.top() + kHeading), size),
                    QRectF(QPointF(plot.left(), plot.top() + half + kHeading), size)};
    return layout;
  }
  layout.cols = 12;
  layout.firstYear = period.days.empty() ? 0 : Year(period.days.front().date);
  // Years without any day between the first and the last still get a row, so a row's year is
  // simply firstYear plus its index.
  layout.rows = period.days.empty() ? 1 : Year(period.days.back().date) - layout.firstYear + 1;
  // Between the grids stays room for the second one's year labels. A plot 680 wide leaves (680 -
  // 64 - 56) / 2 = 280 for each grid, and the second starts at 400.
  const double width = (plot.width() - kRowLabelRoom - kMarginLeft) / 2;
  layout.cell = std::min(width / layout.cols, (plot.height() - kHeading) / layout.rows);
  const QSizeF size(layout.cell * layout.cols, layout.cell * layout.rows);
  layout.grids = {
      QRectF(QPointF(plot.left(), plot.top() + kHeading), size),
      QRectF(QPointF(plot.left() + width + kRowLabelRoom + kMarginLeft, plot.top() + kHeading),
             size)};
  return layout;
}

// The bounds are included and must rise. With {2, 5, 8}, 0 gives 0, 2 gives 1, 3 gives 2, 8 gives
// 3 and 9 gives 4.
int Level(int value, std::array<int, 3> bounds) {  // upper bounds of levels 1 to 3
  if (value <= 0) return 0;
  for (int level = 0; level < 3; ++level)
    if (value <= bounds[level]) return level + 1;
  return 4;
}

// What a grid cell holds: null for a date that does not exist; level and the day.
struct Cell {
  bool exists = false;
  int level = 0;
};

// byDay points into the period's days, so the period must outlive this and stay unchanged
// meanwhile.
struct HeatData {
  std::map<int, const DayFacts*> byDay;                       // day number
  std::map<std::pair<int, int>, std::array<int, 2>> byMonth;  // (year, month): days, hours
};
// One pass fills both maps, so the cells and row totals can be looked up without going through the
// days again.
HeatData HeatDataOf(const ChartPeriod& period) {
  HeatData data;
  for (const DayFacts& day : period.days) {
    data.byDay[DayNumber(day.date)] = &day;
    auto& month = data.byMonth[{Year(day.date), Month(day.date)}];
    ++month[0];
    month[1] += day.filledHours;
  }
  return data;
}

// For a year, row and column are month and day; for the whole diary they are year and month. Grid
// 0 grades what was written, grid 1 the hours filled.
Cell CellOf(const ChartPeriod& period, const HeatLayout& layout, const HeatData& data, int grid,
            int row, int col) {
  if (period.year) {
    const DayDate date = MakeDate(period.year, row + 1, col + 1);
    // February 30 gets no box at all, unlike a real date without a diary, which gets one in the
    // shade of level 0.
    if (!date.ok()) return {};
    const auto found = data.byDay.find(DayNumber(date));
    if (found == data.byDay.end()) return {true, 0};
    const DayFacts& day = *found->second;
    // A day held with nothing in it still counts as written, at the first level.
    return {true, grid == 0 ? std::max(1, Level(day.textLength, {99, 299, 799}))
                            : Level(day.filledHours, {2, 5, 8})};
  }
  const auto found = data.byMonth.find({layout.firstYear + row, col + 1});
  if (found == data.byMonth.end()) return {true, 0};
  // A month in the map has at least one day, so its diary level is never 0. With 16 days written
  // it is level 3, as 16 is above 15 and not above 23.
  return {true, grid == 0 ? Level(found->second[0], {7, 15, 23})
                          : Level(found->second[1], {20, 60, 120})};
}

std::optional<std::pair<int, int>> CellAt(const QRectF& grid, const HeatLayout& layout,
                                          const QPointF& point) {
  if (!grid.contains(point)) return std::nullopt;
  // contains also accepts the right and bottom edges, where the division gives one past the last
  // cell; min brings that back to the last row or column.
  const int row = std::min(layout.rows - 1, int((point.y() - grid.top()) / layout.cell));
  const int col = std::min(layout.cols - 1, int((point.x() - grid.left()) / layout.cell));
  return std::pair(row, col);
}

// Draws the two grids in turn, each with its heading, cells, row labels, column numbers and a
// scale of shades.
void RenderWritten(QPainter& p, const ChartPeriod& period, const QRectF& area) {
  const HeatLayout layout = HeatLayoutOf(period, area);
  const HeatData data = HeatDataOf(period);
  const Palette* palettes[] = {&kDiaryShades, &kHourShades};
  const char* headings[2] = {period.year ? chart_text::kDiaryLength : chart_text::kDaysPerMonth,
                             period.year ? chart_text::kHoursFilled : chart_text::kHoursPerMonth};
  p.setFont(SystemFont(12));
  const QFontMetricsF metrics(p.font());
  for (int grid = 0; grid < 2; ++grid) {
    const QRectF& rect = layout.grids[grid];
    p.setPen(kInk);
    p.drawText(QPointF(rect.left(), rect.top() - 5), Q(headings[grid]));
    // Only the whole diary's rows use it: a year is named when the last name is at least a text
    // height above. With cells 5 high and text 15 high, every third year is named.
    double lastRowLabel = -1e9;
    for (int row = 0; row < layout.rows; ++row) {
      int total = 0;
      for (int col = 0; col < layout.cols; ++col) {
        const Cell cell = CellOf(period, layout, data, grid, row, col);
        // A date that does not exist leaves the background showing.
        if (!cell.exists) continue;
        const QRectF box(rect.left() + col * layout.cell, rect.top() + row * layout.cell,
                         layout.cell, layout.cell);
        p.fillRect(box.adjusted(0.5, 0.5, -0.5, -0.5), (*palettes[grid])[cell.level]);
      }
      const double y = rect.top() + row * layout.cell;
      // The row's name on the left, its total on the right (a year's months only).
      if (period.year) {
        // Only the month is compared, so all days of a year's period must belong to that year;
        // WrittenDayAt relies on the same.
        for (const auto& [key, month] : data.byMonth)
          if (key.second == row + 1) total += month[grid];
        p.setPen(kInk);
        p.drawText(QRectF(rect.left() - kMarginLeft, y, kMarginLeft - 6, layout.cell),
                   Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(row + 1) + QStringLiteral("月"));
        p.drawText(
            QRectF(rect.right() + 6, y, kRowLabelRoom, layout.cell),
            Qt::AlignLeft | Qt::AlignVCenter,
            QString::number(total) + (grid == 0 ? QStringLiteral("日") : QStringLiteral("時間")));
      } else if (y - lastRowLabel >= metrics.height()) {
        p.setPen(kInk);
        p.drawText(QRectF(rect.left() - kMarginLeft, y, kMarginLeft - 6,
                          std::max(layout.cell, metrics.height())),
                   Qt::AlignRight | Qt::AlignTop, QString::number(layout.firstYear + row));
        lastRowLabel = y;
      }
    }
    // Column numbers under the grid: days 1, 5, 10 … or months 1 to 12.
    for (int col = 0; col < layout.cols; ++col) {
      const int number = col + 1;
      if (period.year && number != 1 && number % 5 != 0) continue;
      // The box is 10 pixels wider than the column on both sides, so that two digits fit under a
      // narrow cell and stay centred.
      p.drawText(
          QRectF(rect.left() + col * layout.cell - 10, rect.bottom() + 2, layout.cell + 20, 16),
          Qt::AlignHCenter | Qt::AlignTop, QString::number(number));
    }
    // Less to more.
    double x = rect.right() - 5 * 12 - metrics.horizontalAdvance(Q(chart_text::kMore)) - 4;
    // The shades stand on the heading's line, at the right end of the grid: five squares of 10
    // pixels, 12 apart, between the two words.
    const double y = rect.top() - kHeading + 3;
    p.drawText(QPointF(x - metrics.horizontalAdvance(Q(chart_text::kLess)) - 4, y + 10),
               Q(chart_text::kLess));
    for (const QColor& shade : *palettes[grid]) {
      p.fillRect(QRectF(x, y, 10, 10), shade);
      x += 12;
    }
    // The loop has moved x past the last square, so the word follows directly.
    p.drawText(QPointF(x + 2, y + 10), Q(chart_text::kMore));
  }
}

// Both grids lead to the same days. A cell without a diary matches none, so the click finds
// nothing there.
std::optional<QDate> WrittenDayAt(const ChartPeriod& period, const QPointF& point,
                                  const QRectF& area) {
  const HeatLayout layout = HeatLayoutOf(period, area);
  for (const QRectF& grid : layout.grids) {
    const auto cell = CellAt(grid, layout, point);
    if (!cell) continue;
    for (const DayFacts& day : period.days) {
      const bool inCell =
          period.year ? Month(day.date) == cell->first + 1 && Day(day.date) == cell->second + 1
                      : Year(day.date) == layout.firstYear + cell->first &&
                            Month(day.date) == cell->second + 1;
      if (inCell) return ToQDate(day.date);  // a month's cell shows its first day
    }
  }
  return std::nullopt;
}

}  // namespace

// Counts only days the period holds. With 200 days written in a year and 150 of them with a number
// the result is 50; the unwritten days are not in it.
int DaysWithoutTemperature(const ChartPeriod& period) {
  return int(std::count_if(period.days.begin(), period.days.end(),
                           [](const DayFacts& day) { return !day.degrees; }));
}

TChartView::TChartView(ChartKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setFont(SystemFont(12));
  setMinimumSize(480, 300);
  setCursor(Qt::PointingHandCursor);
}

// The view shares ownership, so the period lives as long as it is shown. Null is allowed: the
// chart then has only its title, and DayAt finds nothing.
void TChartView::SetPeriod(std::shared_ptr<const ChartPeriod> period) {
  period_ = std::move(period);
  update();
}

QString TChartView::Title() const {
  const char* name = kind_ == ChartKind::Temperature ? chart_text::kTemperature
                     : kind_ == ChartKind::Weather   ? chart_text::kWeather
                                                     : chart_text::kWritten;
  return Q(name) + (period_ ? QStringLiteral(" ") + PeriodName(*period_) : QString());
}

// Paints into any painter and area, not just the widget. save and restore give the caller back its
// font, pen, brush and render hints, which the drawing functions change freely.
void TChartView::Render(QPainter& p, const QRectF& area) const {
  p.save();
  p.fillRect(area, Qt::white);
  QString note;
  if (period_ && kind_ == ChartKind::Temperature)
    note = Q(chart_text::kNoNumber).arg(DaysWithoutTemperature(*period_));
  QString title = Title();
  // The weather bars add up all years by month, unlike the other two charts, so the title says so.
  if (period_ && kind_ == ChartKind::Weather && !period_->year)
    title += QStringLiteral("  ") + Q(chart_text::kMonthsOfAllYears);
  DrawTitle(p, area, title, note);
  p.setFont(SystemFont(12));
  if (period_) {
    switch (kind_) {
      case ChartKind::Temperature:
        RenderTemperature(p, *period_, area);
        break;
      case ChartKind::Weather:
        RenderWeather(p, *period_, area);
        break;
      case ChartKind::Written:
        RenderWritten(p, *period_, area);
        break;
    }
  }
  p.restore();
}

// The area must be the one given to Render, in the same coordinates as the point; otherwise the
// layouts differ and another day is found.
std::optional<QDate> TChartView::DayAt(const QPointF& point, const QRectF& area) const {
  if (!period_) return std::nullopt;
  switch (kind_) {
    case ChartKind::Temperature:
      return TemperatureDayAt(*period_, point, area);
    case ChartKind::Weather:
      return WeatherDayAt(*period_, point, area);
    case ChartKind::Written:
      return WrittenDayAt(*period_, point, area);
  }
  return std::nullopt;
}

void TChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Render(painter, rect());
}

void TChartView::mousePressEvent(QMouseEvent* event) {
  // Other buttons get the default handling. A left press ends here, even when there is no day
  // under it.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Uses the same rect() as paintEvent, so the point is tested against the chart as it is on the
  // screen.
  if (const auto day = DayAt(event->position(), rect())) emit DayClicked(*day);
}

}  // namespace vel
