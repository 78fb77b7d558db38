// Image files into a coloc run, each check and message in its order.
#pragma once

#include "coloc_run.h"
#include "messages.h"
#include "status.h"

namespace qs {

// X and Y (files, or directories of slice images), and the labels (a file,
// a directory of label slices, or none).
struct ColocFiles {
  const char* x = nullptr;
  const char* y = nullptr;
  const char* labels = nullptr;
  // Image files read by the kEveryPage profile of the TIFF reader (labels
  // of any plane count, PNG labels), else by the first-image one.
  bool everyPage = false;
};

// An image pair, streamed when the run allows (X whole, Y a batch of rows
// at a time as they are read), else read whole: at once, each by a reader
// of its own, their messages given as if one were read after the other
// (X's, Y's, then the labels', none after the first failure).  The images
// are freed as soon as the distribution no longer reads them.  Fails with a
// reader's message, or "image size not match.".
Status AddImageFiles(ColocRun& run, const ColocFiles& files, unsigned threads, WarningSink& warnings);

// Two series of slice images, and a series of label slices (TIFF images or
// text rasters), listed in byte order of their names and added a slice of
// each at a time.  Fails with a listing's or a reader's message, or "image
// size not match." for series of unequal length or a slice pair of unequal
// size.
Status AddSliceSeries(ColocRun& run, const ColocFiles& files, unsigned threads, WarningSink& warnings);

}  // namespace qs
