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
// Failures end the program with "TEXT : message." on standard error and
// exit status 1; a missing or bad image ends it with the reader's message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Returns at least one path.  Each result that is not null receives, on
// success only: the largest width, the largest height, the number of paths
// and the largest bits per sample of the series.
std::vector<std::string> CheckSliceImages(const char* directory, const char* list, int32_t* width,
                                          int32_t* height, int32_t* count, int32_t* bits);
