// The slice list of one series of slice images: the full paths of its
// images, in slice order, each image's header read and tested on the way.
//
// The list argument says where the names come from:
//   "-"            every entry of the directory, in byte order of the names
//   "--r"          the same in reverse byte order
//   "--n"          names without a number first (byte order), then by the
//                  value of each name's first number, increasing
//   "--nr", "--rn" the exact reverse of "--n"
//   "-WORDS"       the names are the words after the '-', in their order
//   anything else  the path of a name file: the first word of each line
// Every path is the directory, '/', and the name.
//
// A failure is "TEXT : message."; a missing or bad image gives the reader's
// message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages.h"
#include "status.h"

namespace qs {

// On success, *paths holds at least one path, and each other result that is
// not null receives the largest width, the largest height, the number of
// paths and the largest bits per sample of the series.
Status CheckSliceImages(const char* directory, const char* list, std::vector<std::string>* paths, int32_t* width,
                        int32_t* height, int32_t* count, int32_t* bits, WarningSink& warnings);

// The same list of a series of label slices, which may be text rasters as
// well as TIFF images: only the slices that start as a TIFF file does ("II"
// or "MM", or fewer than two bytes) have their header read and tested.
Status ListLabelSlices(const char* directory, const char* list, std::vector<std::string>* paths, WarningSink& warnings);

}  // namespace qs
