/*
 * Takes two channels from TIFF files and feeds their planes to coloc runs, one run per time point.
 * RunColocFiles sends two files with an empty selection to AddImageFiles when PlainImage accepts
 * both; all else goes to RunSeries. That one opens the files, settles the channels and checks
 * kinds and sizes before any plane is read, so AddFrame can rely on them. For each time point
 * AddFrame, Finish and TakeDistribution then follow in this order. Input only points at the
 * readers and series held in RunSeries, so two channels of one file share one reader.
 */
#include "coloc_series.h"

#include <sys/stat.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "label_image.h"
#include "tiff_reader.h"

namespace qs {

namespace {

// stat follows symbolic links, so a link to a regular file counts as one; a pipe, a directory or a
// path that cannot be looked up gives false.
bool IsRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The samples a run takes.  Every plane's samples of a file that is not a
// plain image reach the run through CheckSamples and SamplesOf alone.
bool Computable(SampleKind kind) { return kind == SampleKind::kUint8 || kind == SampleKind::kUint16; }

// Has to pass for both inputs before SamplesOf is called, since SamplesOf takes every kind but
// uint16 for single bytes.
Status CheckSamples(const char* path, const TiffSeries& series) {
  if (Computable(series.kind)) return Status();
  return Status::Failure(std::string(path) + " : " + SampleKindName(series.kind) + " samples not supported.");
}

// A decoded plane's samples as the run takes them: uint16 in place, uint8
// widened into `widened`.
const uint16_t* SamplesOf(const PlaneBlock& plane, std::vector<uint16_t>& widened) {
  if (plane.kind() == SampleKind::kUint16) return reinterpret_cast<const uint16_t*>(plane.data());
  // The pointer returned leads into `widened` here but into the plane itself for uint16, so both
  // must outlive its use, and the next call with the same vector overwrites the samples.
  widened.assign(plane.data(), plane.data() + plane.size());
  return widened.data();
}

// A file of one plane of one channel of unsigned samples of up to 16 bits
// (what ReadImage gives), or one the reader refuses: either is read as a
// plain image pair is.
bool PlainImage(const char* path, unsigned threads) {
  // The file is opened here and again by the read that follows. A pipe's bytes would be gone by
  // then, so it is left to RunSeries, which reads through one reader.
  if (!IsRegularFile(path)) return false;
  TiffReader reader;
  reader.SetProfile(TiffProfile::kEveryPage);
  reader.SetThreads(threads);
  HeldWarnings dropped;  // the read that follows gives them again
  TiffSeries series;
  if (!reader.ReadSeries(path, series, dropped).ok()) return true;
  const bool narrow = series.kind == SampleKind::kUint8 || series.kind == SampleKind::kUint16;
  return series.channels == 1 && series.slices == 1 && series.frames == 1 && narrow;
}

// The channel `given` names: a 0-based index, else a channel name.
Status ChannelOf(const char* path, const TiffSeries& series, const std::string& given, uint32_t& channel) {
  uint64_t index = 0;
  // Only text that is digits to its end counts as an index: "2" is one, while "2a" and "-1" are
  // looked up as names. With 3 channels "7" fails at once and is not tried as a name.
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), index);
  if (!given.empty() && error == std::errc() && end == given.data() + given.size()) {
    if (index < series.channels) {
      channel = static_cast<uint32_t>(index);
      return Status();
    }
  } else {
    // Both bounds are needed, as the list of names may be shorter or longer than the channels. Of
    // equal names the first wins.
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

// Without a choice the file must have exactly one channel, so a file of three fails even when only
// one of X and Y was left open.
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
  // The braces widen the first factor, so the whole product is taken in 64 bits: 65536 x 65536 x 2
  // slices is 8589934592, more than 32 bits hold.
  if (Status r = run.Reserve(uint64_t{s.width} * s.height * s.slices); !r.ok()) return r;
  // Kept outside the loop so that their storage serves every slice. The blocks px and py last for
  // one pass only, so the run must be done with the view when the add returns.
  std::vector<uint16_t> wideX, wideY;
  for (uint32_t z = 0; z < s.slices; ++z) {
    PlaneBlock px, py;
    if (Status r = x.reader->ReadPlane(x.path, s, x.channel, z, t, px, warnings); !r.ok()) return r;
    if (Status r = y.reader->ReadPlane(y.path, *y.series, y.channel, z, t, py, warnings); !r.ok()) return r;
    PlaneView view;
    view.x = SamplesOf(px, wideX);
    view.y = SamplesOf(py, wideY);
    if (labels != nullptr) {
      // A single label plane serves every slice; otherwise slice z takes label plane z. The view
      // is taken after Load so that it shows this slice's labels.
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
  // While the sum has no cells the frame's distribution is moved in, which spares a merge with
  // nothing.
  if (all != nullptr) {
    *all = all->cells() == 0 ? std::move(result.distribution) : MergeDistributions(*all, result.distribution);
  }
  // Done with or without a sum, so that a frame kept in `out` holds its measures and test results
  // but no cells.
  result.distribution = JointDistribution();
}

// Results are appended as each time point is finished; when a later one fails, `out` and `all`
// keep those before it.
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
  // With one file Y starts as a copy of X, sharing its reader and series, and the Choose call for
  // Y below replaces just the channel.
  Input y = x;
  if (files.y != nullptr) {
    if (Status s = OpenSeries(readerY, files.y, seriesY, threads, context, warnings); !s.ok()) return s;
    y = Input{files.y, &readerY, &seriesY, 0};
  }
  if (Status s = Choose(y, givenY, y.channel); !s.ok()) return s;
  if (Status s = CheckSamples(x.path, seriesX); !s.ok()) return s;
  if (Status s = CheckSamples(y.path, *y.series); !s.ok()) return s;
  const uint32_t frames = seriesX.frames;
  // Time points count from 0, so 4 frames allow 0 to 3. Passing this check also makes the later
  // cast to 32 bits lossless.
  if (selection.frame && *selection.frame >= frames) {
    return Status::Failure(std::string(x.path) + " : no frame " + std::to_string(*selection.frame) + ".");
  }
  if (frames > 1 && !selection.frame && !selection.perFrame) {
    return Status::Failure(std::string(x.path) + " : " + std::to_string(frames) +
                           " frames; choose one with --frame or use --per-frame.");
  }
  const TiffSeries& sy = *y.series;
  // AddFrame takes width, height and the number of slices from X alone, so Y has to match before
  // any plane is read.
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
  // Of 4 frames, choosing frame 2 gives the range 2 to 3, the end excluded; perFrame alone gives 0
  // to 4.
  const uint32_t end = selection.perFrame ? frames : first + 1;
  ColocOptions settings = options;
  // Whether labels were loaded decides this, whatever the caller's options say.
  settings.labelled = labels.has_value();
  for (uint32_t t = first; t < end; ++t) {
    ColocRun run(settings, context);
    if (Status s = AddFrame(run, x, y, labels ? &*labels : nullptr, labelReader, t, warnings); !s.ok()) return s;
    FrameResult frame;
    frame.frame = t;
    if (Status s = run.Finish(frame.result); !s.ok()) return s;
    TakeDistribution(frame.result, all);
    out.push_back(std::move(frame));
  }
  return Status();
}

}  // namespace

Status RunColocFiles(const ColocOptions& options, const RunContext& context, const ColocFiles& files,
                     const ColocSelection& selection, WarningSink& warnings, std::vector<FrameResult>& out,
                     JointDistribution* all) {
  // Cleared before anything can fail, so that no results of an earlier call remain.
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
