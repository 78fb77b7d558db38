// Reading one slice into a frame of fixed size.
#pragma once

#include "tiff_reader.h"

namespace qs {

// Reads the image at path into the top left corner of the frame (a block of
// the series' largest size, allocated once and refilled for every slice) and
// sets every other sample of the frame to 0.  A read that fails gives the
// reader's message; an image wider or higher than the frame (a file that grew
// since its header was read) gives "PATH : bad image size.".
Status ReadSliceImage(TiffReader& reader, const char* path, ImageBlock& frame, WarningSink& warnings);

}  // namespace qs
