// Whole TIFF files: the first image series as tifffile shapes it, read by
// the suite's reader in its every-page profile.  Failures are TiffError with
// the programs' lines, warnings TiffWarning; the reading runs without the
// interpreter lock and stops at Ctrl-C.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "binding.h"
#include "machine_threads.h"
#include "messages.h"
#include "tiff_reader.h"

namespace qs {

namespace {

std::string PathBytes(py::handle path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  std::string bytes = encoded;
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return bytes;
}

[[noreturn]] void RaiseRead(const Status& failure) {
  if (failure.kind() == StatusKind::kMemory) Raise(PyExc_MemoryError, failure.message());
  PyErr_SetObject(tiffError, Decoded(failure.message()).ptr());
  throw py::error_already_set();
}

// Pages one after the other in one block: page i's rows at page i's place.
class SeriesRows final : public PlaneTarget {
 public:
  SeriesRows(uint8_t* base, size_t rowBytes) : base_(base), rowBytes_(rowBytes) {}
  bool Allocate(uint32_t, uint32_t, SampleKind) override { return true; }
  void* Row(uint32_t r) override { return base_ + r * rowBytes_; }
  bool Whole() const override { return true; }
  void MoveTo(uint8_t* base) { base_ = base; }

 private:
  uint8_t* base_;
  size_t rowBytes_;
};

Status ReadSeriesOnly(const std::string& file, TiffSeries& series, HeldWarnings& warnings) {
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  return reader.ReadSeries(file.c_str(), series, warnings);
}

py::dict InfoOf(const TiffSeries& series) {
  py::dict info;
  info["axes"] = series.axes;
  py::list shape;
  for (uint64_t n : series.shape) shape.append(n);
  info["shape"] = py::tuple(shape);
  info["dtype"] = KindName(series.kind);
  py::list names;
  for (const std::string& name : series.channelNames) names.append(Decoded(name));
  info["channel_names"] = py::tuple(names);
  info["channels"] = series.channels;
  info["slices"] = series.slices;
  info["frames"] = series.frames;
  info["pages"] = series.pages.size();
  return info;
}

// The series of a file, read with the interpreter lock released; its
// warnings issued, a failure raised.
TiffSeries SeriesOf(const std::string& file) {
  HeldWarnings warnings;
  TiffSeries series;
  Status read;
  {
    py::gil_scoped_release release;
    read = ReadSeriesOnly(file, series, warnings);
  }
  EmitWarnings(warnings, tiffWarning);
  if (!read.ok()) RaiseRead(read);
  return series;
}

py::dict TiffFileInfo(py::handle path) { return InfoOf(SeriesOf(PathBytes(path))); }

// Pages [first, end) of the series into an array of the series' shape (all
// pages) or of one page's.
py::array ReadPages(const std::string& file, const TiffSeries& series, uint64_t first, uint64_t end,
                    const std::vector<py::ssize_t>& shape, const CancelFlag* cancel) {
  const py::dtype dtype(KindName(series.kind));
  py::array out(dtype, shape);
  auto* base = static_cast<uint8_t*>(out.mutable_data());
  const size_t pageBytes = static_cast<size_t>(series.PageValues()) * SampleBytes(series.kind);
  HeldWarnings warnings;
  Status read;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    interrupted = RunInterruptible(
        [&](const std::atomic<bool>& stop) {
          TiffReader reader;
          reader.SetProfile(TiffProfile::kEveryPage);
          reader.SetThreads(MachineThreads());
          reader.SetStop(&stop);
          const tiff::PageLayout& p = series.pages.front();
          const size_t rowBytes = size_t{p.planar ? p.width : p.width * p.samples} * SampleBytes(series.kind);
          SeriesRows rows(base, rowBytes);
          for (uint64_t i = first; i < end && read.ok() && !stop; ++i) {
            rows.MoveTo(base + static_cast<size_t>(i - first) * pageBytes);
            read = reader.ReadSeriesPage(file.c_str(), series, i, rows, warnings);
          }
        },
        cancel != nullptr ? &cancel->set : nullptr);
  }
  if (interrupted || read.kind() == StatusKind::kStopped) RaiseInterrupted();
  EmitWarnings(warnings, tiffWarning);
  if (!read.ok()) RaiseRead(read);
  return out;
}

py::array ReadTiffSeries(py::handle path) {
  const std::string file = PathBytes(path);
  const TiffSeries series = SeriesOf(file);
  std::vector<py::ssize_t> shape(series.shape.begin(), series.shape.end());
  return ReadPages(file, series, 0, series.pages.size(), shape, nullptr);
}

// Page `index` of the series alone (a chunk of the lazy array), shaped as a
// page of the series is: (Y, X), (Y, X, S) or (S, Y, X).
py::array ReadTiffPage(py::handle path, uint64_t index, const CancelFlag* cancel) {
  const std::string file = PathBytes(path);
  const TiffSeries series = SeriesOf(file);
  if (index >= series.pages.size()) throw py::index_error("no such page of the series");
  const tiff::PageLayout& p = series.pages.front();
  std::vector<py::ssize_t> shape;
  if (p.samples > 1 && p.planar) shape.push_back(p.samples);
  shape.push_back(p.height);
  shape.push_back(p.width);
  if (p.samples > 1 && !p.planar) shape.push_back(p.samples);
  return ReadPages(file, series, index, index + 1, shape, cancel);
}

}  // namespace

void BindTiffFiles(py::module_& m) {
  m.def("_tiff_info", &TiffFileInfo, py::arg("path"));
  m.def("_read_tiff_series", &ReadTiffSeries, py::arg("path"));
  m.def("_read_tiff_page", &ReadTiffPage, py::arg("path"), py::arg("index"), py::arg("cancel") = nullptr);
}

}  // namespace qs
