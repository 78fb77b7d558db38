// The six axis words of jointcount and stackcount:
//
//   prog X xBase xStep xPels Y yBase yStep yPels
//
// converted leniently and tested in one fixed order, so both programs speak
// the same messages for the same words.
#pragma once

#include "bin_index.h"
#include "lenient_number.h"
#include "status.h"

namespace qs {

struct AxisArguments {
  Axis x;
  Axis y;
};

// The axes from argv[2..4] and argv[6..8]; argv holds the nine words.
inline AxisArguments ParseAxisArguments(char** argv) {
  AxisArguments a{};
  a.x.base = LenientDouble(argv[2]);
  a.y.base = LenientDouble(argv[6]);
  a.x.step = LenientDouble(argv[3]);
  a.y.step = LenientDouble(argv[7]);
  a.x.pels = LenientInt(argv[4]);
  a.y.pels = LenientInt(argv[8]);
  return a;
}

// A step that is not at least 1 (not a number included) is refused.
inline bool GoodStep(double step) { return step >= 1; }

// The first failing check, in their fixed order: xStep, yStep, xPels, yPels.
inline Status CheckAxes(const AxisArguments& a) {
  if (!GoodStep(a.x.step)) return Status::Failure("bad pixel value step.");
  if (!GoodStep(a.y.step)) return Status::Failure("bad pixel value step.");
  if (a.x.pels <= 0) return Status::Failure("bad number of pixels.");
  if (a.y.pels <= 0) return Status::Failure("bad number of pixels.");
  return Status();
}

}  // namespace qs
