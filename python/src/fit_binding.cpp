// fit_markers: fidaudit's audit of marker pairs from arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "binding.h"
#include "fit.h"
#include "messages.h"

namespace qs {

namespace {

using Coordinates = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The Coordinates type makes pybind11 convert the inputs to contiguous doubles in C order, which
// the pointer steps below rely on. The residuals come back in the order of the input pairs.
py::tuple FitMarkers(const Coordinates& a, const Coordinates& b, const std::vector<double>& values) {
  // The number of dimensions is tested first because shape(1) throws on an array that has only
  // one.
  if (a.ndim() != 2 || b.ndim() != 2 || a.shape(1) != 3 || b.shape(1) != 3 || a.shape(0) != b.shape(0)) {
    throw py::value_error("xyz and hvd must be (N, 3) arrays of one length");
  }
  MarkerUnits resolved{};
  if (!ResolveUnits(values.data(), values.size(), &resolved)) {
    throw py::value_error("units must hold 1, 4 or 6 unit sizes");
  }
  // Coordinates as the marker reader keeps them: as read, plus 0.5.
  const auto n = static_cast<size_t>(a.shape(0));
  std::vector<MarkerPair> pairs(n);
  for (size_t i = 0; i < n; ++i) {
    // Three doubles to a row, so marker 2 starts at element 6.
    const double* p = a.data() + 3 * i;
    const double* q = b.data() + 3 * i;
    pairs[i] = MarkerPair{p[0] + 0.5, p[1] + 0.5, p[2] + 0.5, q[0] + 0.5, q[1] + 0.5, q[2] + 0.5};
  }
  HeldWarnings warnings;
  MarkerAudit audit;
  Status done;
  {
    py::gil_scoped_release release;
    done = AuditMarkers(pairs.data(), n, resolved, warnings, &audit);
  }
  // Warnings go out before the status is looked at, so a failed audit still shows them. If a
  // warning filter turns one into an exception, that exception is raised instead of the failure.
  EmitWarnings(warnings, PyExc_UserWarning);
  RaiseIfFailed(done);
  const FitResult& fit = audit.fit;
  py::array_t<double> angles(3), matrix({3, 3}), translation(3), residuals(static_cast<py::ssize_t>(n));
  for (py::ssize_t i = 0; i < 3; ++i) {
    angles.mutable_at(i) = fit.degrees[i];
    translation.mutable_at(i) = fit.translation[i];
    for (py::ssize_t j = 0; j < 3; ++j) matrix.mutable_at(i, j) = fit.matrix[i][j];
  }
  for (size_t i = 0; i < n; ++i) residuals.mutable_at(static_cast<py::ssize_t>(i)) = audit.residuals.data()[i];
  return py::make_tuple(angles, matrix, translation, fit.rms, residuals);
}

}  // namespace

void BindFit(py::module_& m) { m.def("_fit_markers", &FitMarkers, py::arg("xyz"), py::arg("hvd"), py::arg("units")); }

}  // namespace qs
