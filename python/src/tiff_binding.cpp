// read_tiff: the suite's reader, its failures as TiffError and its warnings
// through the warnings module.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axis_arguments.h"
#include "binding.h"
#include "joint_histogram.h"
#include "machine_threads.h"
#include "messages.h"
#include "slice_list.h"
#include "slice_pairs.h"
#include "slice_reader.h"
#include "tiff_reader.h"

namespace qs {

namespace {

// A path as the file system takes it: str, bytes or os.PathLike.
std::string FileSystemPath(py::handle path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return bytes;
}

[[noreturn]] void RaiseTiffError(const Status& failure) {
  PyErr_SetObject(tiffError, Decoded(failure.message()).ptr());
  throw py::error_already_set();
}

// Rows straight into a NumPy array made when the reader knows the size.
// The reader runs without the interpreter lock; the array is made with it.
class ArrayTarget final : public RowTarget {
 public:
  bool Allocate(int32_t width, int32_t height) override {
    py::gil_scoped_acquire acquire;
    try {
      image_ = py::array_t<uint16_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    } catch (py::error_already_set&) {
      return false;  // the reader reports the memory it could not have
    }
    width_ = width;
    samples_ = image_.mutable_data();
    return true;
  }
  uint16_t* Row(int32_t r) override { return samples_ + static_cast<size_t>(r) * static_cast<size_t>(width_); }

  py::array_t<uint16_t>& image() { return image_; }

 private:
  py::array_t<uint16_t> image_;
  uint16_t* samples_ = nullptr;
  int32_t width_ = 0;
};

py::array ReadTiff(py::handle path) {
  const std::string file = FileSystemPath(path);
  ArrayTarget target;
  HeldWarnings warnings;
  Status read;
  {
    py::gil_scoped_release release;
    TiffReader reader;
    read = reader.ReadImage(file.c_str(), target, warnings);
  }
  EmitWarnings(warnings, tiffWarning);
  if (!read.ok()) RaiseTiffError(read);
  return target.image();
}

// The width and height from the header alone.
py::tuple TiffSize(py::handle path) {
  const std::string file = FileSystemPath(path);
  HeldWarnings warnings;
  TiffInfo info;
  Status read;
  {
    py::gil_scoped_release release;
    TiffReader reader;
    read = reader.ReadInfo(file.c_str(), TiffFields{.size = true, .depth = false}, info, warnings);
  }
  EmitWarnings(warnings, tiffWarning);
  if (!read.ok()) RaiseTiffError(read);
  return py::make_tuple(info.width, info.height);
}

// The slices of a directory in stackcount's order, with the largest width
// and height among them; every header is read on the way.
py::tuple SliceSeries(py::handle directory) {
  const std::string folder = FileSystemPath(directory);
  HeldWarnings warnings;
  std::vector<std::string> paths;
  int32_t width = 0, height = 0, count = 0;
  Status listed;
  {
    py::gil_scoped_release release;
    listed = CheckSliceImages(folder.c_str(), "-", &paths, &width, &height, &count, nullptr, warnings);
  }
  EmitWarnings(warnings, tiffWarning);
  if (!listed.ok()) RaiseTiffError(listed);
  py::list names;
  for (const std::string& path : paths) names.append(Decoded(path));
  return py::make_tuple(names, width, height);
}

// One slice in the top left corner of a zeroed (height, width) frame, read
// as stackcount reads it, into a frame of its own that the array then owns.
py::array ReadSlice(py::handle path, int32_t width, int32_t height) {
  const std::string file = FileSystemPath(path);
  if (width <= 0 || height <= 0) throw py::value_error("a frame needs a positive width and height");
  auto frame = std::make_unique<ImageBlock>();
  HeldWarnings warnings;
  Status read;
  bool allocated = false;
  {
    py::gil_scoped_release release;
    allocated = frame->Allocate(width, height);
    if (allocated) {
      TiffReader reader;
      read = ReadSliceImage(reader, file.c_str(), *frame, warnings);
    }
  }
  if (!allocated) RaiseIfFailed(Status::OutOfMemory());
  EmitWarnings(warnings, tiffWarning);
  if (!read.ok()) RaiseTiffError(read);
  uint16_t* samples = frame->Row(0);
  py::capsule owner(frame.get(), [](void* p) { delete static_cast<ImageBlock*>(p); });
  frame.release();
  return py::array_t<uint16_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)}, samples, owner);
}

// The joint histogram of a run of slice pairs of two series, each pair read
// and counted as stackcount reads and counts it, by the same code.  Ctrl-C
// (or `cancel`, on a thread that sees no signals) stops the count.
py::array CountSlicePairsInto(py::handle pairs, int32_t width, int32_t height, const Bins& xBins, const Bins& yBins,
                              const CancelFlag* cancel) {
  std::vector<std::string> xFiles, yFiles;
  for (py::handle pair : pairs) {
    const py::tuple both = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
    if (both.size() != 2) throw py::value_error("each slice pair is two paths");
    xFiles.push_back(FileSystemPath(both[0]));
    yFiles.push_back(FileSystemPath(both[1]));
  }
  if (width <= 0 || height <= 0) throw py::value_error("a frame needs a positive width and height");
  const AxisArguments axes{AxisOf(xBins), AxisOf(yBins)};
  RaiseIfFailed(CheckAxes(axes), PyExc_ValueError);
  py::array_t<uint64_t> counts =
      py::module_::import("numpy").attr("zeros")(py::make_tuple(axes.y.pels, axes.x.pels), "uint64");
  HeldWarnings warnings;
  Status read;
  bool allocated = false, interrupted = false;
  uint64_t* out = counts.mutable_data();
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          JointHistogram histogram;
          allocated = histogram.Allocate(axes.x, axes.y);
          if (allocated) {
            read = CountSlicePairs(xFiles, yFiles, width, height, MachineThreads(), histogram, warnings, {}, &stop);
          }
          if (read.kind() == StatusKind::kMemory) allocated = false;
          if (allocated && read.ok() && !stop) {
            std::memcpy(out, histogram.counts(), histogram.cells() * sizeof(uint64_t));
          }
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted) RaiseInterrupted();
  if (!allocated) RaiseIfFailed(Status::OutOfMemory());
  EmitWarnings(warnings, tiffWarning);
  if (!read.ok()) RaiseTiffError(read);
  return counts;
}

}  // namespace

void BindTiff(py::module_& m) {
  m.def("_read_tiff", &ReadTiff, py::arg("path"));
  m.def("_slice_series", &SliceSeries, py::arg("directory"));
  py::class_<CancelFlag>(m, "_CancelFlag")
      .def(py::init<>())
      .def("set", [](CancelFlag& flag) { flag.set = true; })
      .def("is_set", [](const CancelFlag& flag) { return flag.set.load(); });
  m.def("_count_slice_pairs", &CountSlicePairsInto, py::arg("pairs"), py::arg("width"), py::arg("height"),
        py::arg("x_bins"), py::arg("y_bins"), py::arg("cancel") = nullptr);
  m.def("_read_slice", &ReadSlice, py::arg("path"), py::arg("width"), py::arg("height"));
  m.def("_tiff_size", &TiffSize, py::arg("path"));
}

}  // namespace qs
