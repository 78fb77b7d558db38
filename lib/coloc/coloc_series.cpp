#include "coloc_series.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "label_image.h"
#include "tiff_reader.h"

namespace qs {

namespace {

bool IsRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// A decoded plane's samples as a 16-bit run takes them: uint16 in place,
// uint8 widened into `widened`.
const uint16_t* SamplesOf(const PlaneBlock& plane, std::vector<uint16_t>& widened) {
  if (plane.kind() == SampleKind::kUInt16) return reinterpret_cast<const uint16_t*>(plane.data());
  widened.assign(plane.data(), plane.data() + plane.size());
  return widened.data();
}

template <class From, class To>
void Widen(const uint8_t* from, size_t n, To* to) {
  for (size_t i = 0; i < n; ++i) {
    From v;
    std::memcpy(&v, from + i * sizeof(From), sizeof(From));
    to[i] = static_cast<To>(v);  // exact: the kind widened to holds every value
  }
}

template <class To>
void WidenFrom(const PlaneBlock& plane, To* to) {
  const uint8_t* from = plane.data();
  const size_t n = plane.size();
  switch (plane.kind()) {
    case SampleKind::kUInt8: return Widen<uint8_t>(from, n, to);
    case SampleKind::kUInt16: return Widen<uint16_t>(from, n, to);
    case SampleKind::kUInt32: return Widen<uint32_t>(from, n, to);
    case SampleKind::kInt8: return Widen<int8_t>(from, n, to);
    case SampleKind::kInt16: return Widen<int16_t>(from, n, to);
    case SampleKind::kInt32: return Widen<int32_t>(from, n, to);
    case SampleKind::kFloat32: return Widen<float>(from, n, to);
    case SampleKind::kFloat64: return Widen<double>(from, n, to);
  }
}

// A decoded plane's samples as a run of `kind` (the common kind of both
// channels) takes them: in place when the plane is of that kind, else
// widened into `widened`.
const void* ValuesOf(const PlaneBlock& plane, SampleKind kind, std::vector<unsigned char>& widened) {
  if (plane.kind() == kind) return plane.data();
  widened.resize(plane.size() * SampleBytes(kind));
  void* to = widened.data();
  switch (kind) {
    case SampleKind::kUInt8: WidenFrom(plane, static_cast<uint8_t*>(to)); break;
    case SampleKind::kUInt16: WidenFrom(plane, static_cast<uint16_t*>(to)); break;
    case SampleKind::kUInt32: WidenFrom(plane, static_cast<uint32_t*>(to)); break;
    case SampleKind::kInt8: WidenFrom(plane, static_cast<int8_t*>(to)); break;
    case SampleKind::kInt16: WidenFrom(plane, static_cast<int16_t*>(to)); break;
    case SampleKind::kInt32: WidenFrom(plane, static_cast<int32_t*>(to)); break;
    case SampleKind::kFloat32: WidenFrom(plane, static_cast<float*>(to)); break;
    case SampleKind::kFloat64: WidenFrom(plane, static_cast<double*>(to)); break;
  }
  return widened.data();
}

// A file of one plane of one channel of unsigned samples of up to 16 bits
// (what ReadImage gives), or one the reader refuses: either is read as a
// plain image pair is.
bool PlainImage(const char* path, unsigned threads) {
  if (!IsRegularFile(path)) return false;
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  reader.SetThreads(threads);
  HeldWarnings dropped;  // the read that follows gives them again
  TiffSeries series;
  if (!reader.ReadSeries(path, series, dropped).ok()) return true;
  const bool narrow = series.kind == SampleKind::kUInt8 || series.kind == SampleKind::kUInt16;
  return series.channels == 1 && series.slices == 1 && series.frames == 1 && narrow;
}

// The channel `given` names: a 0-based index, else a channel name.
Status ChannelOf(const char* path, const TiffSeries& series, const std::string& given, uint32_t& channel) {
  uint64_t index = 0;
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), index);
  if (!given.empty() && error == std::errc() && end == given.data() + given.size()) {
    if (index < series.channels) {
      channel = static_cast<uint32_t>(index);
      return Status();
    }
  } else {
    for (size_t c = 0; c < series.channelNames.size() && c < series.channels; ++c) {
      if (series.channelNames[c] == given) {
        channel = static_cast<uint32_t>(c);
        return Status();
      }
    }
  }
  return Status::Failure(std::string(path) + " : no channel " + given + ".");
}

// One input file: its reader (which keeps a pipe's bytes), series and the
// channel taken.
struct Input {
  const char* path = nullptr;
  TiffReader* reader = nullptr;
  const TiffSeries* series = nullptr;
  uint32_t channel = 0;
};

Status OpenSeries(TiffReader& reader, const char* path, TiffSeries& series, unsigned threads, const RunContext& context,
                  WarningSink& warnings) {
  reader.SetProfile(TiffProfile::kEveryPage);
  reader.SetThreads(threads);
  reader.SetStop(context.stop);
  return reader.ReadSeries(path, series, warnings);
}

Status Choose(const Input& in, const std::optional<std::string>& given, uint32_t& channel) {
  if (given) return ChannelOf(in.path, *in.series, *given, channel);
  if (in.series->channels != 1) {
    return Status::Failure(std::string(in.path) + " : " + std::to_string(in.series->channels) +
                           " channels; choose two with --channels.");
  }
  channel = 0;
  return Status();
}

// Every Z plane of time point t into the run.
Status AddFrame(ColocRun& run, const Input& x, const Input& y, LabelImage* labels, TiffReader& labelReader, uint32_t t,
                WarningSink& warnings) {
  const TiffSeries& s = *x.series;
  if (Status r = run.Reserve(uint64_t{s.width} * s.height * s.slices); !r.ok()) return r;
  std::vector<uint16_t> wideX, wideY;
  std::vector<unsigned char> valuesX, valuesY;
  const ColocOptions& options = run.options();
  for (uint32_t z = 0; z < s.slices; ++z) {
    PlaneBlock px, py;
    if (Status r = x.reader->ReadPlane(x.path, s, x.channel, z, t, px, warnings); !r.ok()) return r;
    if (Status r = y.reader->ReadPlane(y.path, *y.series, y.channel, z, t, py, warnings); !r.ok()) return r;
    PlaneView view;
    if (options.values()) {
      view.xValues = ValuesOf(px, options.kind, valuesX);
      view.yValues = ValuesOf(py, options.kind, valuesY);
    } else {
      view.x = SamplesOf(px, wideX);
      view.y = SamplesOf(py, wideY);
    }
    if (labels != nullptr) {
      if (Status r = labels->Load(labelReader, labels->planes == 1 ? 0 : z, warnings); !r.ok()) return r;
      view.labels = labels->view();
    }
    view.width = s.width;
    view.height = s.height;
    // One plane is built at once, as a plain pair is; planes of a stack in
    // batches, as a directory's slices are.
    if (Status r = s.slices == 1 ? run.AddPlane(view) : run.AddSlice(view); !r.ok()) return r;
  }
  return Status();
}

// The frame's distribution into the sum of all, or gone.
void TakeDistribution(ColocResult& result, JointDistribution* all) {
  if (all != nullptr) {
    *all = all->cells() == 0 ? std::move(result.distribution) : MergeDistributions(*all, result.distribution);
  }
  result.distribution = JointDistribution();
}

Status RunSeries(const ColocOptions& options, const RunContext& context, const ColocFiles& files,
                 const ColocSelection& selection, WarningSink& warnings, std::vector<FrameResult>& out,
                 JointDistribution* all) {
  const unsigned threads = context.threads;
  TiffReader readerX, readerY;
  TiffSeries seriesX, seriesY;
  if (Status s = OpenSeries(readerX, files.x, seriesX, threads, context, warnings); !s.ok()) return s;
  Input x{files.x, &readerX, &seriesX, 0};
  const std::optional<std::string>& givenY = selection.channelY;
  if (Status s = Choose(x, selection.channelX, x.channel); !s.ok()) return s;
  Input y = x;
  if (files.y != nullptr) {
    if (Status s = OpenSeries(readerY, files.y, seriesY, threads, context, warnings); !s.ok()) return s;
    y = Input{files.y, &readerY, &seriesY, 0};
  }
  if (Status s = Choose(y, givenY, y.channel); !s.ok()) return s;
  // Both channels in the narrowest kind that holds each: 8- and 16-bit
  // unsigned samples run the 16-bit distribution, any other the value
  // distribution.
  ColocOptions settings = options;
  settings.kind = CommonKind(seriesX.kind, y.series->kind);
  if (!settings.values()) {
    settings.kind = SampleKind::kUInt16;
  } else {
    settings.names = ChannelNames{x.path, y.path};
    // The pictures draw the 16-bit distribution.
    if (all != nullptr) {
      return Status::Failure(std::string(x.path) + " : pictures of " + KindName(settings.kind) +
                             " samples not supported.");
    }
  }
  const uint32_t frames = seriesX.frames;
  if (selection.frame && *selection.frame >= frames) {
    return Status::Failure(std::string(x.path) + " : no frame " + std::to_string(*selection.frame) + ".");
  }
  if (frames > 1 && !selection.frame && !selection.perFrame) {
    return Status::Failure(std::string(x.path) + " : " + std::to_string(frames) +
                           " frames; choose one with --frame or use --per-frame.");
  }
  const TiffSeries& sy = *y.series;
  if (sy.width != seriesX.width || sy.height != seriesX.height || sy.slices != seriesX.slices || sy.frames != frames) {
    return SizeMismatch();
  }
  std::optional<LabelImage> labels;
  TiffReader labelReader;
  labelReader.SetProfile(TiffProfile::kEveryPage);
  labelReader.SetThreads(threads);
  labelReader.SetStop(context.stop);
  if (files.labels != nullptr) {
    labels.emplace();
    if (Status s = ReadLabelImage(labelReader, files.labels, *labels, warnings); !s.ok()) return s;
    const bool planes = labels->planes == 1 || labels->planes == seriesX.slices;
    if (!planes || static_cast<uint64_t>(labels->width) != seriesX.width ||
        static_cast<uint64_t>(labels->height) != seriesX.height) {
      return SizeMismatch();
    }
  }
  const uint32_t first = selection.frame ? static_cast<uint32_t>(*selection.frame) : 0;
  const uint32_t end = selection.perFrame ? frames : first + 1;
  settings.labelled = labels.has_value();
  for (uint32_t t = first; t < end; ++t) {
    ColocRun run(settings, context);
    if (Status s = AddFrame(run, x, y, labels ? &*labels : nullptr, labelReader, t, warnings); !s.ok()) return s;
    FrameResult frame;
    frame.frame = t;
    if (Status s = run.Finish(frame.result); !s.ok()) return s;
    TakeDistribution(frame.result, all);
    // The measures are made: only the NaN counts are kept.
    ValueDistribution counts;
    counts.kind = frame.result.values.kind;
    counts.xNaN = frame.result.values.xNaN;
    counts.yNaN = frame.result.values.yNaN;
    frame.result.values = std::move(counts);
    out.push_back(std::move(frame));
  }
  return Status();
}

}  // namespace

void NanWarnings(const ColocFiles& files, const std::vector<FrameResult>& frames, WarningSink& warnings) {
  uint64_t nanX = 0, nanY = 0;
  for (const FrameResult& frame : frames) {
    nanX += frame.result.values.xNaN;
    nanY += frame.result.values.yNaN;
  }
  const char* y = files.y != nullptr ? files.y : files.x;
  if (nanX != 0) warnings.Warning(std::string(files.x) + " : " + std::to_string(nanX) + " NaN samples left out.");
  if (nanY != 0) warnings.Warning(std::string(y) + " : " + std::to_string(nanY) + " NaN samples left out.");
}

Status RunColocFiles(const ColocOptions& options, const RunContext& context, const ColocFiles& files,
                     const ColocSelection& selection, WarningSink& warnings, std::vector<FrameResult>& out,
                     JointDistribution* all) {
  out.clear();
  if (all != nullptr) *all = JointDistribution();
  if (files.y != nullptr && !selection.given() && PlainImage(files.x, context.threads) &&
      PlainImage(files.y, context.threads)) {
    ColocOptions settings = options;
    settings.labelled = files.labels != nullptr;
    ColocRun run(settings, context);
    ColocFiles plain = files;
    plain.everyPage = true;
    if (Status s = AddImageFiles(run, plain, context.threads, warnings); !s.ok()) return s;
    FrameResult frame;
    if (Status s = run.Finish(frame.result); !s.ok()) return s;
    TakeDistribution(frame.result, all);
    out.push_back(std::move(frame));
    return Status();
  }
  return RunSeries(options, context, files, selection, warnings, out, all);
}

}  // namespace qs
