// Image files of every kind the TIFF reader's kEveryPage profile reads,
// into coloc runs: a channel of each file (or two channels of one file),
// every Z plane of them added to each region, one time point or each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coloc_files.h"
#include "coloc_run.h"
#include "messages.h"
#include "status.h"

namespace qs {

// Which channels and time points of the files are taken.
struct ColocSelection {
  // Channel of X and of Y (of the one file when Y is none): a 0-based
  // index or a channel name from the file's metadata; none for files of
  // one channel.
  std::optional<std::string> channelX, channelY;
  std::optional<uint64_t> frame;  // the one time point taken
  bool perFrame = false;          // every time point, a run of its own

  bool given() const { return channelX || channelY || frame || perFrame; }
};

// The result of the run of one time point.
struct FrameResult {
  uint32_t frame = 0;
  ColocResult result;
};

// One run per time point taken (one unless selection.perFrame), in frame
// order.  X and Y (Y none: both channels from X) are TIFF files; labels, when
// given, one plane for every Z plane or as many planes as Z (ReadLabelImage
// by the kEveryPage profile).  Files of one plane and one channel are read
// as AddImageFiles reads them.  Fails with a reader's message, or
//   "PATH : 3 channels; choose two with --channels."  (more than one channel,
//                                                       none chosen)
//   "PATH : no channel NAME."                          (no such index or name)
//   "PATH : 4 frames; choose one with --frame or use --per-frame."
//   "PATH : no frame N."                              (N beyond the frames)
//   "PATH : float32 samples not supported."           (and the like)
//   "image size not match."                           (channels, planes, frames
//                                                       or labels of unequal size)
//
// The frames' distributions are not kept in `out`: with `all` given, their
// sum goes there (for a picture of every frame's pixels), each frame's
// merged in as soon as it is measured.
Status RunColocFiles(const ColocOptions& options, const RunContext& context, const ColocFiles& files,
                     const ColocSelection& selection, WarningSink& warnings, std::vector<FrameResult>& out,
                     JointDistribution* all = nullptr);

}  // namespace qs
