#include "coloc_figures.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "axis_ticks.h"
#include "colours.h"

namespace qs {

namespace {

constexpr Rgb kInk{30, 30, 30};
constexpr Rgb kFrame{90, 90, 90};

// The count map: the fire map run backwards over its middle, pale yellow
// for a count of 1 to dark red for the most, on a log scale, so that on
// white the dense cells stand out and no count looks like an empty cell.
class FigureColours {
 public:
  explicit FigureColours(uint64_t most)
      : map_(FireMap()), logMost_(most > 1 ? std::log(static_cast<double>(most)) : 0) {}
  // Where a count lies on the scale: 0 for 1, 1 for the most (and for every
  // count when the most is 1).
  double At(uint64_t count) const { return logMost_ > 0 ? std::log(static_cast<double>(count)) / logMost_ : 1; }
  Rgb OfPlace(double at) const {
    const double lightest = 225, darkest = 35;
    return map_[static_cast<size_t>(std::lround(lightest - std::clamp(at, 0.0, 1.0) * (lightest - darkest)))];
  }
  Rgb operator()(uint64_t count) const { return count == 0 ? Rgb{255, 255, 255} : OfPlace(At(count)); }

 private:
  ColourMap map_;
  double logMost_;
};

// A plot area: the rectangle on the picture and the value ranges shown, in
// continuous sample units (value v fills [v, v + 1)).
struct Frame {
  double left, top, width, height;
  double spanX, spanY;

  double X(double u) const { return left + u / spanX * width; }
  double Y(double u) const { return top + height - u / spanY * height; }
};

// The part of the line y = a x + b for x in [0, spanX] that lies in
// [0, spanY], if any.
bool ClipLine(double a, double b, double spanX, double spanY, double& x0, double& y0, double& x1, double& y1) {
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  double t0 = 0, t1 = 1;
  x0 = 0, y0 = b, x1 = spanX, y1 = a * spanX + b;
  const double dy = y1 - y0;
  // y0 + t dy within [0, spanY].
  for (auto [p, q] : {std::pair{-dy, y0}, std::pair{dy, spanY - y0}}) {
    if (p == 0) {
      if (q < 0) return false;
      continue;
    }
    const double t = q / p;
    if (p < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  if (t0 > t1) return false;
  const double sx = x0, sy = y0;
  x0 = sx + t0 * spanX, y0 = sy + t0 * dy;
  x1 = sx + t1 * spanX, y1 = sy + t1 * dy;
  return true;
}

DrawText Text(double x, double y, std::string text, double size, Anchor anchor = Anchor::kStart) {
  DrawText t{x, y, std::move(text)};
  t.size = size;
  t.colour = kInk;
  t.anchor = anchor;
  return t;
}

// The axes of a frame: ticks and their labels along the bottom and the
// left, in the values given by the two maps from tick to continuous units.
template <class MapX, class MapY>
void Axes(Drawing& d, const Frame& f, double scale, double lowX, double highX, double lowY, double highY, MapX toX,
          MapY toY) {
  const double tick = 5 * scale, font = 12 * scale;
  const std::vector<double> xs = NiceTicks(lowX, highX, 6), ys = NiceTicks(lowY, highY, 6);
  const double stepX = xs.size() > 1 ? xs[1] - xs[0] : 1, stepY = ys.size() > 1 ? ys[1] - ys[0] : 1;
  const double bottom = f.top + f.height;
  for (double v : xs) {
    const double x = f.X(toX(v));
    d.Add(DrawLine{x, bottom, x, bottom + tick, kFrame, scale});
    d.Add(Text(x, bottom + tick + font * 1.1, TickLabel(v, stepX), font, Anchor::kMiddle));
  }
  for (double v : ys) {
    const double y = f.Y(toY(v));
    d.Add(DrawLine{f.left - tick, y, f.left, y, kFrame, scale});
    d.Add(Text(f.left - tick - 3 * scale, y + font * 0.35, TickLabel(v, stepY), font, Anchor::kEnd));
  }
  DrawRect outline{f.left, f.top, f.width, f.height};
  outline.filled = false;
  outline.outlined = true;
  outline.outline = kFrame;
  outline.outlineWidth = scale;
  d.Add(outline);
}

// A legend entry: a short stretch of the line, then its text.
void LegendEntry(Drawing& d, double x, double y, double scale, Rgb colour, bool dashed, std::string text) {
  d.Add(DrawLine{x, y - 4 * scale, x + 24 * scale, y - 4 * scale, colour, 2 * scale, dashed});
  d.Add(Text(x + 30 * scale, y, std::move(text), 12 * scale));
}

}  // namespace

Status ScatterFigure(const ScatterFigureInput& input, Drawing& out) {
  try {
    const uint32_t side = std::clamp(input.side, kLeastFigureSide, kLargestFigureSide);
    const double s = side / 800.0;
    Drawing d;
    d.width = side;
    d.height = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(side * 0.75)));
    const double left = 80 * s, right = 130 * s, top = 50 * s, bottom = 60 * s;
    Frame f{left, top, std::max(1.0, d.width - left - right), std::max(1.0, d.height - top - bottom), 1, 1};

    // The counts, one cell per pixel of the area at most.
    const JointDistribution& distribution = *input.distribution;
    uint16_t maxX = 0, maxY = 0;
    for (size_t i = 0; i < distribution.cells(); ++i) {
      maxX = std::max(maxX, PairX(distribution.pairs[i]));
      maxY = std::max(maxY, PairY(distribution.pairs[i]));
    }
    ScatterPlot plot(maxX, maxY, static_cast<uint32_t>(std::min(f.width, f.height)));
    for (size_t i = 0; i < distribution.cells(); ++i) {
      plot.Add(PairX(distribution.pairs[i]), PairY(distribution.pairs[i]), distribution.counts[i]);
    }
    f.spanX = static_cast<double>(plot.width()) * plot.binX();
    f.spanY = static_cast<double>(plot.height()) * plot.binY();
    uint64_t most = 0;
    for (uint32_t row = 0; row < plot.height(); ++row) {
      for (uint32_t column = 0; column < plot.width(); ++column) most = std::max(most, plot.Count(column, row));
    }
    const FigureColours colours(most);
    DrawImage cells{f.left, f.top, f.width, f.height, plot.width(), plot.height(), {}};
    cells.rgb.resize(uint64_t{plot.width()} * plot.height() * 3);
    for (uint32_t row = 0; row < plot.height(); ++row) {
      uint8_t* p = &cells.rgb[uint64_t{plot.height() - 1 - row} * plot.width() * 3];
      for (uint32_t column = 0; column < plot.width(); ++column, p += 3) {
        const Rgb c = colours(plot.Count(column, row));
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
      }
    }
    d.Add(std::move(cells));

    // Costes' line and the thresholds, where they cross the area: value v
    // is drawn at v + 0.5, the middle of its cell; a threshold at the edge
    // of its first value.
    if (input.lines) {
      const PlotLines& l = *input.lines;
      double x0, y0, x1, y1;
      const double b = l.intercept + 0.5 - 0.5 * l.slope;  // in continuous units
      if (ClipLine(l.slope, b, f.spanX, f.spanY, x0, y0, x1, y1)) {
        d.Add(DrawLine{f.X(x0), f.Y(y0), f.X(x1), f.Y(y1), kCostesLineColour, 2 * s});
      }
      const double tx = std::ceil(l.thresholdX), ty = std::ceil(l.thresholdY);
      if (std::isfinite(tx) && tx >= 0 && tx <= f.spanX) {
        d.Add(DrawLine{f.X(tx), f.top, f.X(tx), f.top + f.height, kThresholdXColour, 2 * s, true});
      }
      if (std::isfinite(ty) && ty >= 0 && ty <= f.spanY) {
        d.Add(DrawLine{f.left, f.Y(ty), f.left + f.width, f.Y(ty), kThresholdYColour, 2 * s, true});
      }
    }

    auto middle = [](double v) { return v + 0.5; };
    Axes(d, f, s, 0, maxX, 0, maxY, middle, middle);
    const double font = 14 * s;
    d.Add(Text(f.left + f.width / 2, d.height - 14 * s, input.xTitle, font, Anchor::kMiddle));
    DrawText yTitle = Text(24 * s, f.top + f.height / 2, input.yTitle, font, Anchor::kMiddle);
    yTitle.vertical = true;
    d.Add(yTitle);

    // The title: the image, r and the thresholds.
    std::string title = input.image;
    if (input.pearson) title += " \xc2\xb7 r = " + ShortNumber(*input.pearson);
    if (input.lines) {
      title +=
          " \xc2\xb7 thresholds " + ShortNumber(input.lines->thresholdX) + ", " + ShortNumber(input.lines->thresholdY);
    } else if (input.thresholds) {
      auto text = [](const ChannelThreshold& t) {
        return t.form == ThresholdForm::kValue ? ShortNumber(t.value) : FormText(t);
      };
      title += " \xc2\xb7 thresholds " + text(input.thresholds->x) + ", " + text(input.thresholds->y);
    }
    if (!input.lines && distribution.regions() != 1) {
      title += " \xc2\xb7 " + std::to_string(distribution.regions()) + " regions together";
    }
    DrawText heading = Text(d.width / 2.0, 30 * s, title, 16 * s, Anchor::kMiddle);
    heading.bold = true;
    d.Add(heading);

    if (input.lines) {
      const PlotLines& l = *input.lines;
      DrawRect box{f.left + 8 * s, f.top + 8 * s, 250 * s, 70 * s};
      box.fill = {255, 255, 255};
      box.outlined = true;
      box.outline = {200, 200, 200};
      box.outlineWidth = s;
      d.Add(box);
      const double x = f.left + 16 * s;
      LegendEntry(d, x, f.top + 28 * s, s, kCostesLineColour, false,
                  "y = " + ShortNumber(l.slope) + " x + " + ShortNumber(l.intercept));
      LegendEntry(d, x, f.top + 48 * s, s, kThresholdXColour, true, "threshold X = " + ShortNumber(l.thresholdX));
      LegendEntry(d, x, f.top + 68 * s, s, kThresholdYColour, true, "threshold Y = " + ShortNumber(l.thresholdY));
    }

    // The colour bar: the scale from a count of 1 at the bottom to the most
    // at the top, ticks at 1, 2 and 5 times the powers of ten and at the
    // most.
    const double barLeft = f.left + f.width + 24 * s, barWidth = 16 * s;
    constexpr uint32_t kBarSteps = 256;
    DrawImage bar{barLeft, f.top, barWidth, f.height, 1, kBarSteps, {}};
    bar.rgb.resize(kBarSteps * 3);
    for (uint32_t i = 0; i < kBarSteps; ++i) {
      const Rgb c = colours.OfPlace(1 - (i + 0.5) / kBarSteps);
      bar.rgb[i * 3] = c.r, bar.rgb[i * 3 + 1] = c.g, bar.rgb[i * 3 + 2] = c.b;
    }
    d.Add(std::move(bar));
    DrawRect barOutline{barLeft, f.top, barWidth, f.height};
    barOutline.filled = false;
    barOutline.outlined = true;
    barOutline.outline = kFrame;
    barOutline.outlineWidth = s;
    d.Add(barOutline);
    if (most > 0) {
      auto barTick = [&](uint64_t count) {
        const double y = f.top + f.height * (1 - colours.At(count));
        d.Add(DrawLine{barLeft + barWidth, y, barLeft + barWidth + 5 * s, y, kFrame, s});
        d.Add(Text(barLeft + barWidth + 8 * s, y + 4 * s, std::to_string(count), 12 * s));
      };
      // The ticks at least 18 pixels apart and from the most's.
      const double mostY = f.height * (1 - colours.At(most));
      double lastY = 1e300;
      for (uint64_t power = 1; power <= most && power <= UINT64_MAX / 10; power *= 10) {
        for (uint64_t m : {uint64_t{1}, uint64_t{2}, uint64_t{5}}) {
          const uint64_t count = m * power;
          if (count >= most) break;
          const double y = f.height * (1 - colours.At(count));
          if (lastY - y < 18 * s || y - mostY < 18 * s) continue;
          barTick(count);
          lastY = y;
        }
      }
      barTick(most);
    }
    DrawText barTitle =
        Text(d.width - 14 * s, f.top + f.height / 2, "pixels per cell (log scale)", 13 * s, Anchor::kMiddle);
    barTitle.vertical = true;
    d.Add(barTitle);
    out = std::move(d);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

ScatterFigureInput RunScatterInput(const ColocResult& result, const ColocOptions& options, std::string image,
                                   std::string xTitle, std::string yTitle, uint32_t side) {
  ScatterFigureInput input;
  input.distribution = &result.distribution;
  input.image = std::move(image);
  input.xTitle = std::move(xTitle);
  input.yTitle = std::move(yTitle);
  input.side = side;
  input.thresholds = options.thresholds;
  if (!options.labelled && result.rows.size() == 1) {
    const RegionMeasures& r = result.rows[0];
    input.lines = PlotLines{r[Measure::kCostesSlope], r[Measure::kCostesIntercept], r[Measure::kThresholdX],
                            r[Measure::kThresholdY]};
    input.pearson = r[Measure::kPearson];
  }
  return input;
}

Status RoundsFigure(const PermutationResult& result, const std::string& title, Drawing& out) {
  try {
    const double s = 1;
    Drawing d;
    d.width = 720;
    d.height = 400;
    Frame f{70 * s, 50 * s, d.width - 100 * s, d.height - 110 * s, 1, 1};
    const RoundsHistogram& h = result.histogram;
    uint64_t most = 0;
    for (uint64_t c : h.counts) most = std::max(most, c);
    const bool drawn = std::isfinite(h.low) && std::isfinite(h.high) && !h.counts.empty();
    double low = drawn ? h.low : -1, high = drawn ? h.high : 1;
    if (high - low < 1e-9) low -= 0.01, high += 0.01;
    // A margin, so that the least and greatest r stay off the frame.
    const double margin = (high - low) * 0.04;
    low -= margin, high += margin;
    const double bins = static_cast<double>(h.counts.size());
    // Continuous units: r - low on X, rounds on Y.
    f.spanX = high - low;
    f.spanY = std::max<double>(1, static_cast<double>(most));
    if (drawn) {
      const double width = (h.high - h.low) / bins;
      for (size_t i = 0; i < h.counts.size(); ++i) {
        if (h.counts[i] == 0) continue;
        const double from = h.high > h.low ? h.low + width * static_cast<double>(i) - low : 0;
        const double to = h.high > h.low ? from + width : f.spanX;
        DrawRect bar{f.X(from), f.Y(static_cast<double>(h.counts[i])), f.X(to) - f.X(from),
                     f.Y(0) - f.Y(static_cast<double>(h.counts[i]))};
        bar.fill = {150, 150, 150};
        bar.outlined = true;
        bar.outline = {255, 255, 255};
        bar.outlineWidth = 0.5;
        d.Add(bar);
      }
    }
    if (std::isfinite(result.observed) && result.observed >= low && result.observed <= high) {
      const double x = f.X(result.observed - low);
      d.Add(DrawLine{x, f.top, x, f.top + f.height, kCostesLineColour, 2});
      const bool right = x > f.left + f.width / 2;  // the label on the side with room
      d.Add(Text(right ? x - 4 : x + 4, f.top + 12, "observed r = " + ShortNumber(result.observed), 11,
                 right ? Anchor::kEnd : Anchor::kStart));
    }
    Axes(
        d, f, s, low, high, 0, f.spanY, [&](double v) { return v - low; }, [](double v) { return v; });
    d.Add(Text(f.left + f.width / 2, d.height - 12 * s, "r of the rounds", 13 * s, Anchor::kMiddle));
    DrawText yTitle = Text(20 * s, f.top + f.height / 2, "rounds", 13 * s, Anchor::kMiddle);
    yTitle.vertical = true;
    d.Add(yTitle);
    DrawText heading = Text(
        d.width / 2.0, 28 * s,
        title + " \xc2\xb7 p = " + ShortNumber(result.p_value) + " \xc2\xb7 " + ShortNumber(result.rounds) + " rounds",
        15 * s, Anchor::kMiddle);
    heading.bold = true;
    d.Add(heading);
    out = std::move(d);
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

}  // namespace qs
