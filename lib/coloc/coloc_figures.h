// The pictures of a colocalisation run, as drawings (lib/plot) that render
// to PNG and SVG alike.
//
// The scatter picture: the 2-D histogram of the pixels' (x, y) pairs, X to
// the right and Y upwards, each axis from 0 to its channel's maximum, with
// ticks in sample values; the count of each cell on a log colour scale
// (empty cells white) with its colour bar; and, for one region, Costes'
// regression line and the two threshold lines with a legend of their
// values.  The test's picture: the histogram of the rounds' r with the
// observed r marked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "coloc_measures.h"
#include "coloc_run.h"
#include "drawing.h"
#include "joint_distribution.h"
#include "randomize.h"
#include "scatter_plot.h"
#include "status.h"

namespace qs {

inline constexpr uint32_t kDefaultFigureSide = 800;
inline constexpr uint32_t kLeastFigureSide = 100;
inline constexpr uint32_t kLargestFigureSide = 8192;

// The lines' colours: blue and two greens, far from the count map's reds
// and yellows.
inline constexpr Rgb kCostesLineColour{0, 90, 255};
inline constexpr Rgb kThresholdXColour{0, 150, 70};
inline constexpr Rgb kThresholdYColour{0, 170, 190};

struct ScatterFigureInput {
  const JointDistribution* distribution = nullptr;  // every region's cells are drawn
  std::string image;                                // the title's image name
  std::string xTitle, yTitle;                       // the channels' names
  std::optional<PlotLines> lines;                   // Costes' line and thresholds, drawn
  std::optional<double> pearson;                    // Pearson's r, in the title
  std::optional<Thresholds> thresholds;             // the thresholds used by every region, in the title
  uint32_t side = kDefaultFigureSide;               // the picture's width; its height is 3/4 of it
};

Status ScatterFigure(const ScatterFigureInput& input, Drawing& out);

// The scatter picture of a finished run: every region's cells; for the one
// region of an unlabelled run, Costes' line and the thresholds drawn and r
// in the title; given thresholds in the title otherwise.  The distribution
// is the result's, which must outlive the input.
ScatterFigureInput RunScatterInput(const ColocResult& result, const ColocOptions& options, std::string image,
                                   std::string xTitle, std::string yTitle, uint32_t side);

// The histogram of one region's rounds, the observed r and the p-value.
Status RoundsFigure(const PermutationResult& result, const std::string& title, Drawing& out);

}  // namespace qs
