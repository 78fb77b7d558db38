// The first series of a file's pages, as its metadata fixes it.
//
// - OME-XML in the first page's ImageDescription: the first Image's Pixels
//   give SizeX/Y/Z/C/T and DimensionOrder, its Channel elements the names
//   and its TiffData elements which page holds which plane.
// - An ImageJ description: images, channels, slices and frames, the pages
//   in that order with channels fastest.
// - tifffile's JSON description {"shape": [...]}: the leading dimensions of
//   the shape are pages one after the other.
// - None of these: the full-resolution pages of the first page's shape, in
//   order, are the Z planes of one channel.
// Axes are named as tifffile names them, so that an array read whole has the
// shape tifffile gives it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tiff_pages.h"

#ifdef QS_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace qs {

// Sizes the block for rows of equal length. The members change only once the new bytes exist, so a
// failed call leaves the earlier block and its sizes as they were.
bool PlaneBlock::Allocate(uint32_t values, uint32_t rows, SampleKind kind) {
  const uint64_t row = uint64_t{values} * SampleBytes(kind);
  // Dividing the 2^47 limit by rows keeps row * rows from being formed before it is known to fit.
  // The test for zero rows guards the division.
  if (rows != 0 && row > (uint64_t{1} << 47) / rows) return false;
  LargeBlock<uint8_t> bytes(row * rows);
  if (!bytes) return false;
  bytes_ = std::move(bytes);
  size_ = static_cast<size_t>(row * rows);
  rowBytes_ = static_cast<size_t>(row);
  kind_ = kind;
  return true;
}

namespace tiff {

namespace {

// PlanOme uses this only when pugixml is built in; the attribute keeps other builds free of an
// unused-constant warning.
[[maybe_unused]] constexpr const char* kOmeMismatch = "OME-XML does not match the pages.";
constexpr const char* kImageJMismatch = "ImageJ description does not match the pages.";

// Compares what a decoded page looks like. Compression, predictor and strip or tile size may
// differ between pages, as the series keeps a layout for each plane.
bool SameShape(const PageLayout& a, const PageLayout& b) {
  return a.width == b.width && a.height == b.height && a.samples == b.samples && a.kind == b.kind &&
         a.planar == b.planar;
}

// The page axes (after the planes'): YX, YXS or SYX.
void PageAxes(const PageLayout& p, std::string& axes, std::vector<uint64_t>& shape) {
  // A single-sample page gets no S axis. A page 640 wide and 480 high with 3 samples gives YXS
  // with 480, 640, 3, or SYX with 3, 480, 640 when planar.
  if (p.samples > 1 && p.planar) {
    axes += 'S';
    shape.push_back(p.samples);
  }
  axes += "YX";
  shape.push_back(p.height);
  shape.push_back(p.width);
  if (p.samples > 1 && !p.planar) {
    axes += 'S';
    shape.push_back(p.samples);
  }
}

// Axes of length 1 are left out, and a letter and its size are added together, so axes and shape
// stay equally long.
void AddAxis(char letter, uint64_t size, std::string& axes, std::vector<uint64_t>& shape) {
  if (size == 1) return;
  axes += letter;
  shape.push_back(size);
}

// Takes plain decimal digits, with no sign or space. At most 18 digits are accepted, so the value
// stays below 10^18 and the sum cannot overflow. After a stray character, value holds the digits
// before it, so use it only on true.
bool ParseCount(std::string_view text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The ImageJ description's key=value lines that fix the axes; false when a
// value is not a count.
struct ImageJAxes {
  // images means something only with hasImages set; otherwise MakeSeries fills it from the other
  // three counts.
  uint64_t images = 0, channels = 1, slices = 1, frames = 1;
  bool hasImages = false, hasSlices = false;
};

// Lines without '=' and unknown keys are passed over, the opening ImageJ= line among them. A
// repeated key overrides the earlier one. A count of zero is refused, so the products formed later
// are not zero.
bool ParseImageJ(std::string_view text, ImageJAxes& ij) {
  while (!text.empty()) {
    // The last line may lack a newline: find then gives npos, which is cut to the text's length,
    // and the step past the newline below is cut the same way.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    uint64_t* into = nullptr;
    if (key == "images") {
      into = &ij.images;
      ij.hasImages = true;
    } else if (key == "channels") {
      into = &ij.channels;
    } else if (key == "slices") {
      into = &ij.slices;
      ij.hasSlices = true;
    } else if (key == "frames") {
      into = &ij.frames;
    }
    if (into != nullptr && (!ParseCount(value, *into) || *into == 0)) return false;
  }
  return true;
}

// tifffile's {"shape": [a, b, ...]}: the numbers of the shape list.
bool ParseShape(std::string_view text, std::vector<uint64_t>& shape) {
  // A text search, not a JSON parser: it takes the first '[' after the first "shape" key. From
  // {"shape": [5, 480, 640]} it gets 5, 480 and 640.
  const size_t key = text.find("\"shape\"");
  if (key == std::string_view::npos) return false;
  size_t i = text.find('[', key);
  if (i == std::string_view::npos) return false;
  shape.clear();
  ++i;
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    if (i >= text.size()) return false;
    if (text[i] == ']') return !shape.empty();
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    uint64_t v = 0;
    // Any character other than a digit leaves an empty substring here, which ParseCount refuses;
    // so the loop either moves forward or ends. Zeros pass and are left to the caller.
    if (!ParseCount(text.substr(i, j - i), v) || shape.size() >= 32) return false;
    shape.push_back(v);
    i = j;
  }
}

struct Plan {
  std::string axes;
  std::vector<uint64_t> shape;
  std::vector<size_t> pages;  // indices into the file's pages, in array order
  uint64_t pageChannels = 1, slices = 1, frames = 1;
  // For channel c, slice z and frame t, entry (t * slices + z) * pageChannels + c is a position in
  // pages, not a page number of the file.
  std::vector<uint32_t> pageOf;
  std::vector<std::string> names;
};

// Planes in the order c fastest, then z, then t.
void IdentityOrder(Plan& plan) {
  plan.pageOf.resize(plan.pages.size());
  for (size_t i = 0; i < plan.pages.size(); ++i) plan.pageOf[i] = static_cast<uint32_t>(i);
}

#ifdef QS_HAVE_PUGIXML
// Drops a namespace prefix, so OME:Pixels and Pixels match alike. The view points into name and
// lives no longer than it.
std::string_view LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? colon + 1 : name;
}

// A null parent has no children and gives a null node back, which lets calls be nested with one
// test at the end.
pugi::xml_node Child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == name) return c;
  }
  return {};
}

// An absent attribute is a success with the fallback; one that is present but not a count is a
// failure.
bool Attribute(pugi::xml_node node, const char* name, uint64_t fallback, uint64_t& value) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) {
    value = fallback;
    return true;
  }
  return ParseCount(a.value(), value);
}

// The plan of an OME-XML description; false when it is no OME-XML at all.
bool PlanOme(ReadState& s, const std::string& text, const std::vector<PageEntry>& pages, Plan& plan) {
  // A true return means either a filled plan or a failure set in s, so the caller must test
  // s.failed before using the plan.
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return false;
  const pugi::xml_node ome = doc.document_element();
  if (LocalName(ome.name()) != "OME") return false;
  const pugi::xml_node pixels = Child(Child(ome, "Image"), "Pixels");
  const PageLayout& first = pages.front().layout;
  uint64_t sx, sy, sz, sc, st;
  // A missing SizeX or SizeY becomes 0, which cannot equal the size of a page read without a
  // defect, and so ends as a mismatch. The other three sizes default to 1.
  if (!pixels || !Attribute(pixels, "SizeX", 0, sx) || !Attribute(pixels, "SizeY", 0, sy) ||
      !Attribute(pixels, "SizeZ", 1, sz) || !Attribute(pixels, "SizeC", 1, sc) || !Attribute(pixels, "SizeT", 1, st) ||
      sz == 0 || sc == 0 || st == 0 || sx != first.width || sy != first.height) {
    s.Fail(kOmeMismatch);
    return true;
  }
  if (const pugi::xml_attribute type = pixels.attribute("Type")) {
    std::string_view t = type.value();
    std::string_view want = KindName(first.kind);
    // OME's names for the sample types are brought to those of KindName before comparing. "bit"
    // becomes uint8 because KindOf reads 1-bit samples as that kind.
    if (t == "float") t = "float32";
    if (t == "double") t = "float64";
    if (t == "bit") t = "uint8";
    if (t != want) {
      s.Fail(kOmeMismatch);
      return true;
    }
  }
  const uint64_t spp = first.samples;
  // SizeC counts samples as channels: with 3 samples a page, SizeC 6 means 2 page channels and
  // SizeC 4 is a mismatch. SizeC 1 is accepted too and means one page channel.
  if (spp > 1 && sc % spp != 0 && sc != 1) {
    s.Fail(kOmeMismatch);
    return true;
  }
  const uint64_t pc = spp > 1 ? std::max<uint64_t>(1, sc / spp) : sc;
  std::string order = pixels.attribute("DimensionOrder").value();
  if (order.empty()) order = "XYZCT";
  // Five letters that start with XY and contain Z, C and T leave each of those three exactly once,
  // which planeIndex relies on.
  if (order.size() != 5 || order.compare(0, 2, "XY") != 0 || order.find('Z') == std::string::npos ||
      order.find('C') == std::string::npos || order.find('T') == std::string::npos) {
    s.Fail(kOmeMismatch);
    return true;
  }
  const uint64_t most = pages.size();
  // Sizes are bounded by the page count before they are multiplied, so the products cannot wrap
  // for page counts below 2^32, and the tables below stay no larger than the page list.
  if (sz > most || pc > most || st > most || sz * pc > most || sz * pc * st > most) {
    s.Fail(kOmeMismatch);
    return true;
  }
  const uint64_t planes = sz * pc * st;
  // Sizes by the order's letters, fastest first.
  auto sizeOf = [&](char d) { return d == 'Z' ? sz : d == 'C' ? pc : st; };
  const char d0 = order[2], d1 = order[3], d2 = order[4];
  // Position of a plane in the file's own order. For XYCZT with 2 channels, 3 slices and 4 frames,
  // c = 1, z = 1, t = 2 gives 1 + 2 * (1 + 3 * 2) = 15.
  auto planeIndex = [&](uint64_t z, uint64_t c, uint64_t t) {
    auto coord = [&](char d) { return d == 'Z' ? z : d == 'C' ? c : t; };
    return coord(d0) + sizeOf(d0) * (coord(d1) + sizeOf(d1) * coord(d2));
  };
  // -1 marks a plane that no TiffData covers; one left over fails the check further down.
  std::vector<int64_t> pageOfPlane(static_cast<size_t>(planes), -1);
  std::vector<pugi::xml_node> data;
  for (pugi::xml_node c = pixels.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == "TiffData") data.push_back(c);
  }
  // Without TiffData elements the planes are taken from the file's first pages, in order.
  if (data.empty()) {
    for (uint64_t i = 0; i < planes; ++i) pageOfPlane[i] = static_cast<int64_t>(i);
  }
  for (const pugi::xml_node& d : data) {
    uint64_t ifd, fz, fc, ft, count;
    // A lone TiffData without position attributes stands for the whole image, so its PlaneCount
    // defaults to all planes; otherwise the default is one.
    const bool alone = data.size() == 1 && !d.attribute("IFD") && !d.attribute("FirstZ") && !d.attribute("FirstC") &&
                       !d.attribute("FirstT");
    if (!Attribute(d, "IFD", 0, ifd) || !Attribute(d, "FirstZ", 0, fz) || !Attribute(d, "FirstC", 0, fc) ||
        !Attribute(d, "FirstT", 0, ft) || !Attribute(d, "PlaneCount", alone ? planes : 1, count) || fz >= sz ||
        fc >= pc || ft >= st) {
      s.Fail(kOmeMismatch);
      return true;
    }
    const uint64_t start = planeIndex(fz, fc, ft);
    // start is below planes because its three coordinates were checked; subtracting avoids a sum
    // that could wrap.
    if (count > planes - start) {
      s.Fail(kOmeMismatch);
      return true;
    }
    // ifd has not been checked against the page count yet; its 18-digit limit keeps the sum within
    // int64_t. A later TiffData overwrites planes set by an earlier one.
    for (uint64_t k = 0; k < count; ++k) pageOfPlane[start + k] = static_cast<int64_t>(ifd + k);
  }
  plan.pages.clear();
  // The page numbers count reduced pages too, so they index the unfiltered list, but a plane may
  // not use a reduced page.
  for (int64_t p : pageOfPlane) {
    if (p < 0 || static_cast<uint64_t>(p) >= pages.size() || pages[static_cast<size_t>(p)].reduced) {
      s.Fail(kOmeMismatch);
      return true;
    }
    const PageEntry& page = pages[static_cast<size_t>(p)];
    if (!page.problem.empty()) {
      s.Fail(page.problem.c_str());
      return true;
    }
    if (!SameShape(page.layout, first)) {
      s.Fail(kOmeMismatch);
      return true;
    }
    plan.pages.push_back(static_cast<size_t>(p));
  }
  plan.pageChannels = pc;
  plan.slices = sz;
  plan.frames = st;
  plan.pageOf.resize(static_cast<size_t>(planes));
  // Translates from the c, z, t order of pageOf to the file's order. For XYZCT with 3 slices and 2
  // channels, c = 1 at z = 0, t = 0 is entry 1 and holds position 3.
  for (uint64_t t = 0; t < st; ++t) {
    for (uint64_t z = 0; z < sz; ++z) {
      for (uint64_t c = 0; c < pc; ++c) {
        plan.pageOf[static_cast<size_t>((t * sz + z) * pc + c)] = static_cast<uint32_t>(planeIndex(z, c, t));
      }
    }
  }
  // Slowest axis first, as the array is laid out: XYZCT with 3 slices, 2 channels and 1 frame
  // gives CZ before the page axes.
  for (int k = 4; k >= 2; --k)
    AddAxis(order[static_cast<size_t>(k)], sizeOf(order[static_cast<size_t>(k)]), plan.axes, plan.shape);
  PageAxes(first, plan.axes, plan.shape);
  // A Channel without a Name adds an empty string, so the number of names still equals the number
  // of Channel elements.
  for (pugi::xml_node c = pixels.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == "Channel")
      plan.names.emplace_back(c.attribute("Name").value());
  }
  return true;
}
#else
// Without pugixml such a file fails instead of being read with its pages in a guessed order.
bool PlanOme(ReadState& s, const std::string&, const std::vector<PageEntry>&, Plan&) {
  s.Fail("OME-XML not supported in this build.");
  return true;
}
#endif

// A cheap filter before parsing; PlanOme decides by the root element, and a text that is not OME
// goes on to the other readings.
bool LooksLikeOme(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i < text.size() && text[i] == '<' && text.find("OME") != std::string::npos;
}

}  // namespace

// Tries the descriptions in turn, OME first, and the first that plans the pages wins.
// Contradictory OME or ImageJ data fails the read, while a JSON shape that does not fit falls back
// to the plain page list. The list must hold at least one page.
void MakeSeries(ReadState& s, uint64_t fileSize, const std::vector<PageEntry>& all,
                const std::optional<std::string>& description, TiffSeries& series) {
  series = TiffSeries();
  // The pages of the main chain that are full-resolution images.
  std::vector<size_t> full;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i].reduced) full.push_back(i);
  }
  // A file with nothing but reduced pages is read as if they were full-resolution ones.
  if (full.empty()) {
    for (size_t i = 0; i < all.size(); ++i) full.push_back(i);
  }
  const PageEntry& head = all[full.front()];
  if (!head.problem.empty()) return s.Fail(head.problem.c_str());
  const PageLayout& first = head.layout;

  Plan plan;
  bool planned = false;
  // PlanOme measures against the very first page, so that page must also be the head here. It gets
  // the whole list because TiffData numbers count reduced pages.
  if (description && LooksLikeOme(*description) && full.front() == 0) {
    planned = PlanOme(s, *description, all, plan);
    if (s.failed) return;
  }
  if (!planned && description && description->compare(0, 7, "ImageJ=") == 0) {
    ImageJAxes ij;
    if (!ParseImageJ(*description, ij)) return s.Fail(kImageJMismatch);
    const uint64_t most = full.size();
    // These bounds come before the triple product so that it cannot wrap for page counts below
    // 2^32.
    if (ij.channels > most || ij.slices > most || ij.frames > most || ij.channels * ij.slices > most) {
      return s.Fail(kImageJMismatch);
    }
    uint64_t product = ij.channels * ij.slices * ij.frames;
    if (!ij.hasImages) ij.images = product;
    // images=20 with no other count is a plain sequence and gets axis I. With slices=1 written
    // out, the product 1 contradicts 20 and the file is refused.
    const bool sequence = product == 1 && ij.images > 1 && !ij.hasSlices;
    if (sequence) product = ij.images;
    if (product != ij.images || product > full.size()) return s.Fail(kImageJMismatch);
    for (uint64_t i = 0; i < product; ++i) {
      const PageEntry& page = all[full[i]];
      if (!page.problem.empty()) return s.Fail(page.problem.c_str());
      if (!SameShape(page.layout, first)) return s.Fail(kImageJMismatch);
      plan.pages.push_back(full[i]);
    }
    if (sequence) {
      plan.slices = product;
      AddAxis('I', product, plan.axes, plan.shape);
    } else {
      plan.pageChannels = ij.channels;
      plan.slices = ij.slices;
      plan.frames = ij.frames;
      AddAxis('T', ij.frames, plan.axes, plan.shape);
      AddAxis('Z', ij.slices, plan.axes, plan.shape);
      AddAxis('C', ij.channels, plan.axes, plan.shape);
    }
    PageAxes(first, plan.axes, plan.shape);
    IdentityOrder(plan);
    planned = true;
  }
  std::vector<uint64_t> shape;
  if (!planned && description && !description->empty() && (*description)[0] == '{' && ParseShape(*description, shape)) {
    // The shape ends with the page's own dimensions; the rest are pages.
    std::string pageAxes;
    std::vector<uint64_t> pageShape;
    PageAxes(first, pageAxes, pageShape);
    uint64_t pagesWanted = 1;
    // The trailing dimensions must equal the page's: with single-sample pages 640 wide and 480
    // high, [4, 5, 480, 640] leaves 4 and 5 as page dimensions.
    bool fits = shape.size() >= pageShape.size() &&
                std::equal(pageShape.begin(), pageShape.end(), shape.end() - static_cast<ptrdiff_t>(pageShape.size()));
    for (size_t i = 0; fits && i + pageShape.size() < shape.size(); ++i) {
      // Dividing keeps the product within the page count without overflow. With 30 pages, 4
      // passes, then 4 is not above 30 / 5, so 20 pages are wanted.
      if (shape[i] == 0 || pagesWanted > full.size() / shape[i]) fits = false;
      if (fits) pagesWanted *= shape[i];
    }
    if (fits && pagesWanted <= full.size()) {
      for (uint64_t i = 0; i < pagesWanted && fits; ++i) {
        const PageEntry& page = all[full[i]];
        // A defective page of the first page's size fails the read; one of another size merely
        // means that the shape does not fit.
        if (!page.problem.empty() && page.layout.width == first.width && page.layout.height == first.height) {
          return s.Fail(page.problem.c_str());
        }
        fits = page.problem.empty() && SameShape(page.layout, first);
        plan.pages.push_back(full[i]);
      }
    } else {
      fits = false;
    }
    if (fits) {
      // The shape does not say what its leading dimensions are, so they get the letter Q, while
      // slices holds their flattened product: 4 and 5 give QQ and 20 slices.
      for (size_t i = 0; i + pageShape.size() < shape.size(); ++i) AddAxis('Q', shape[i], plan.axes, plan.shape);
      plan.slices = pagesWanted;
      PageAxes(first, plan.axes, plan.shape);
      IdentityOrder(plan);
      planned = true;
    } else {
      // Pages may have been added before the mismatch showed; the fallback appends to the plan and
      // must start empty.
      plan = Plan();
    }
  }
  if (!planned) {
    // Every full-resolution page of the first page's shape.
    for (size_t i : full) {
      const PageEntry& page = all[i];
      if (!page.problem.empty()) {
        if (page.layout.width == first.width && page.layout.height == first.height) return s.Fail(page.problem.c_str());
        continue;
      }
      // Pages of another shape are skipped, not refused. The head matches itself, so at least one
      // plane is found.
      if (SameShape(page.layout, first)) plan.pages.push_back(i);
    }
    plan.slices = plan.pages.size();
    AddAxis('I', plan.pages.size(), plan.axes, plan.shape);
    PageAxes(first, plan.axes, plan.shape);
    IdentityOrder(plan);
  }

  // No page may promise more data than the file can hold.
  for (size_t i : plan.pages) {
    const PageLayout& p = all[i].layout;
    // Strips are as wide as the page, so this is 1 for them. Tiles count whole, padding included:
    // a 1000 x 1000 page of 8-bit samples in 256 x 256 tiles has 4 across and needs 4 * 262144 =
    // 1048576 bytes.
    const uint64_t across = (uint64_t{p.width} + p.unitWidth - 1) / p.unitWidth;
    const uint64_t rowBytes = (uint64_t{p.unitWidth} * (p.planar ? 1 : p.samples) * p.bits + 7) / 8;
    const uint64_t stored =
        rowBytes * (p.tiled ? uint64_t{p.unitHeight} * ((p.height + p.unitHeight - 1) / p.unitHeight) : p.height);
    const uint64_t total = stored * across * (p.planar ? p.samples : 1);
    if (total > MostDecoded(p.compression, fileSize) + 4096)
      return s.Fail(p.tiled ? "truncated tile." : "truncated strip.");
  }

  series.bigEndian = s.bigEndian;
  series.kind = first.kind;
  series.bits = first.bits;
  series.width = first.width;
  series.height = first.height;
  series.samples = first.samples;
  series.pageChannels = static_cast<uint32_t>(plan.pageChannels);
  series.channels = static_cast<uint32_t>(plan.pageChannels * first.samples);
  series.slices = static_cast<uint32_t>(plan.slices);
  series.frames = static_cast<uint32_t>(plan.frames);
  series.filePages = full.size();
  series.axes = std::move(plan.axes);
  series.shape = std::move(plan.shape);
  series.pageOf = std::move(plan.pageOf);
  // Names are kept only when there is one for each channel, samples included: 2 page channels of 3
  // samples need 6. Otherwise channelNames stays empty.
  if (plan.names.size() == series.channels) series.channelNames = std::move(plan.names);
  series.pages.reserve(plan.pages.size());
  // Layouts are copied in plan order, so pageOf indexes series.pages directly.
  for (size_t i : plan.pages) series.pages.push_back(all[i].layout);
}

}  // namespace tiff

}  // namespace qs
