#include "scatter_plot.h"

#include <algorithm>
#include <cmath>

#include "png_writer.h"

namespace qs {

namespace {

uint32_t ValuesPerPixel(uint16_t maximum, uint32_t side) {
  const uint32_t values = uint32_t{maximum} + 1;
  return (values + side - 1) / side;
}

// The sample value nearest to v, when it lies in [0, maximum].
std::optional<uint32_t> Value(double v, uint16_t maximum) {
  if (!std::isfinite(v)) return std::nullopt;
  const double nearest = std::floor(v + 0.5);
  if (nearest < 0 || nearest > maximum) return std::nullopt;
  return static_cast<uint32_t>(nearest);
}

}  // namespace

ScatterPlot::ScatterPlot(uint16_t maxX, uint16_t maxY, uint32_t side)
    : width_(0),
      height_(0),
      binX_(ValuesPerPixel(maxX, std::max(side, 1u))),
      binY_(ValuesPerPixel(maxY, std::max(side, 1u))),
      maxX_(maxX),
      maxY_(maxY) {
  width_ = uint32_t{maxX} / binX_ + 1;
  height_ = uint32_t{maxY} / binY_ + 1;
  counts_.assign(uint64_t{width_} * height_, 0);
  // Tables, not a division per pair.
  column_.resize(uint32_t{maxX} + 1);
  for (uint32_t v = 0; v <= maxX; ++v) column_[v] = v / binX_;
  rowStart_.resize(uint32_t{maxY} + 1);
  for (uint32_t v = 0; v <= maxY; ++v) rowStart_[v] = uint64_t{v / binY_} * width_;
}

std::vector<uint8_t> ScatterPlot::Render(const std::optional<PlotLines>& lines) const {
  const ColourMap map = FireMap();
  const uint64_t maximum = counts_.empty() ? 0 : *std::max_element(counts_.begin(), counts_.end());
  const CountScale scale(maximum, false);
  std::vector<uint8_t> pixels(uint64_t{width_} * height_ * 3);
  auto put = [&](uint32_t column, uint32_t row, Rgb colour) {
    uint8_t* p = &pixels[(uint64_t{height_ - 1 - row} * width_ + column) * 3];
    p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
  };
  for (uint32_t row = 0; row < height_; ++row) {
    for (uint32_t column = 0; column < width_; ++column) put(column, row, map[scale.Index(Count(column, row))]);
  }
  if (!lines) return pixels;
  // The thresholds: the first column and row of the above set.
  if (auto x = Value(std::ceil(lines->thresholdX), maxX_)) {
    for (uint32_t row = 0; row < height_; ++row) put(*x / binX_, row, kPlotLineColour);
  }
  if (auto y = Value(std::ceil(lines->thresholdY), maxY_)) {
    for (uint32_t column = 0; column < width_; ++column) put(column, *y / binY_, kPlotLineColour);
  }
  // The regression line through each column's middle value, and through
  // each row's so that a steep line has no gaps.
  const double a = lines->slope, b = lines->intercept;
  if (std::isfinite(a) && std::isfinite(b)) {
    for (uint32_t column = 0; column < width_; ++column) {
      const double x = static_cast<double>(column) * binX_ + (binX_ - 1) / 2.0;
      if (auto y = Value(a * x + b, maxY_)) put(column, *y / binY_, kPlotLineColour);
    }
    if (a != 0) {
      for (uint32_t row = 0; row < height_; ++row) {
        const double y = static_cast<double>(row) * binY_ + (binY_ - 1) / 2.0;
        if (auto x = Value((y - b) / a, maxX_)) put(*x / binX_, row, kPlotLineColour);
      }
    }
  }
  return pixels;
}

Status ScatterPlot::Prepare(PngWriter& png, const std::string& path, const std::optional<PlotLines>& lines,
                            bool removeOnExit) const {
  const std::vector<uint8_t> pixels = Render(lines);
  if (Status s = png.Open(path, removeOnExit); !s.ok()) return s;
  if (Status s = png.Start(width_, height_, PixelFormat::kRgb, FireMap()); !s.ok()) return s;
  for (uint32_t row = 0; row < height_; ++row) {
    if (Status s = png.WriteRow(&pixels[uint64_t{row} * width_ * 3]); !s.ok()) return s;
  }
  return png.Complete();
}

Status ScatterPlot::Write(const std::string& path, const std::optional<PlotLines>& lines, bool removeOnExit) const {
  PngWriter png;
  if (Status s = Prepare(png, path, lines, removeOnExit); !s.ok()) return s;
  return png.Commit();
}

}  // namespace qs
