/*
 * Builds the HTML page that reports colocalisation runs, and the strings that go into it. Callers
 * fill a header and one set per image pair with text and drawings; the page functions append
 * markup to one growing string. Head, sections and end must come in that order, because the head
 * opens the body, each section closes only what it opened, and the end closes the rest; ReportHtml
 * runs this sequence for sets already in memory. Text is escaped where it enters the page, so the
 * fields hold it raw. An error can leave half a page in the output.
 */
#include "coloc_report.h"

#include <sys/stat.h>

#include <charconv>
#include <ctime>
#include <new>

#include "coloc_table.h"
#include "slice_list.h"
#include "svg_writer.h"
#include "tiff_reader.h"

namespace qs {

namespace {

class NoWarnings final : public WarningSink {
 public:
  void Warning(std::string_view) override {}
};

// The lines of tab-separated text, split into cells.
std::vector<std::vector<std::string_view>> Cells(std::string_view text) {
  // The cells are views into text, so the text must outlive the result; AppendTable reads them
  // while its table string is still alive.
  std::vector<std::vector<std::string_view>> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A newline at the very end opens no further line: "a", tab, "b", newline gives one line of
    // two cells. An empty line in the middle gives a line with a single empty cell.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string_view>& cells = lines.emplace_back();
    for (;;) {
      const size_t tab = line.find('\t');
      cells.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line = line.substr(tab + 1);
    }
  }
  return lines;
}

// text as the data of a data: URI.
std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  for (const char letter : text) {
    // Where char is signed, a byte above 127 would be negative and index before kHex; as unsigned
    // char it stays 128 to 255.
    const auto c = static_cast<unsigned char>(letter);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first, then the low four: a tab, 9, becomes %09 and byte 195
      // becomes %C3. UTF-8 is encoded byte by byte.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A drawing as SVG inside the page: the document without its XML
// declaration.
Status AppendSvg(std::string& out, const Drawing& drawing, const std::string& label) {
  std::string svg;
  if (Status s = SvgDocument(drawing, svg); !s.ok()) return s;
  // An XML declaration has no place in the middle of an HTML page, so the text is cut at the root
  // element; if that isn't found the whole document goes in.
  const size_t start = svg.find("<svg");
  out += "<figure>";
  out += svg.substr(start == std::string::npos ? 0 : start);
  out += "<figcaption>" + HtmlEscaped(label) + "</figcaption></figure>\n";
  return Status();
}

// A file name for the table's download: the set's name with anything but
// letters, digits, '-', '_' and '.' as '_'.
std::string DownloadName(const std::string& name) {
  // Works byte by byte, so a letter outside ASCII becomes one underscore for each of its UTF-8
  // bytes. "set 1/a" gives set_1_a.tsv and an empty name gives coloc.tsv.
  std::string out;
  for (char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    out += plain ? c : '_';
  }
  return (out.empty() ? std::string("coloc") : out) + ".tsv";
}

// A raw string, so the backslashes of \25B2 and \25BC reach the browser as CSS escapes for the
// sort arrows. The aria-sort values matched here are those kScript sets on a clicked header.
constexpr char kStyle[] = R"(body{font-family:"DejaVu Sans",sans-serif;margin:2em;color:#1e1e1e;max-width:90em}
h1{font-size:1.5em}h2{font-size:1.25em;margin-top:2em;border-bottom:1px solid #ccc}
table{border-collapse:collapse;margin:0.5em 0 1em}td,th{border:1px solid #ccc;padding:0.2em 0.5em;text-align:left}
table.results td{font-family:"DejaVu Sans Mono",monospace;text-align:right;white-space:nowrap}
table.results th{cursor:pointer;background:#f2f2f2;white-space:nowrap}
table.results th[aria-sort=ascending]::after{content:" \25B2"}table.results th[aria-sort=descending]::after{content:" \25BC"}
.scroll{overflow-x:auto}figure{margin:1em 0}figcaption{font-size:0.9em;color:#555}
.failure{color:#a00000}code{font-family:"DejaVu Sans Mono",monospace})";

// Sorting by a click on a header: numbers by value (nan last), other text
// in order; a second click reverses.
constexpr char kScript[] = R"(document.querySelectorAll("table.results").forEach(function (table) {
  var body = table.tBodies[0];
  table.querySelectorAll("th").forEach(function (th, column) {
    th.addEventListener("click", function () {
      var down = th.getAttribute("aria-sort") === "ascending";
      table.querySelectorAll("th").forEach(function (other) { other.removeAttribute("aria-sort"); });
      th.setAttribute("aria-sort", down ? "descending" : "ascending");
      var key = function (row) {
        var text = row.cells[column].textContent, value = Number(text);
        return text !== "" && !isNaN(value) ? value : text;
      };
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var p = key(a), q = key(b), order;
        if (typeof p === "number" && typeof q === "number") order = p - q;
        else if (typeof p === "number") order = -1;
        else if (typeof q === "number") order = 1;
        else order = p < q ? -1 : p > q ? 1 : 0;
        return down ? -order : order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});)";

void AppendTable(std::string& out, const std::string& name, const std::string& table) {
  const auto lines = Cells(table);
  if (lines.empty()) return;
  out += "<div class=\"scroll\"><table class=\"results\"><thead><tr>";
  for (std::string_view cell : lines[0]) out += "<th>" + HtmlEscaped(cell) + "</th>";
  out += "</tr></thead><tbody>\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    out += "<tr>";
    for (std::string_view cell : lines[i]) out += "<td>" + HtmlEscaped(cell) + "</td>";
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";
  // The link carries the table text as given, so the download keeps its first order however the
  // page is sorted. Percent-encoded text holds only letters, digits, %, -, _, . and ~, so it needs
  // no HTML escaping inside the attribute.
  out += "<p><a download=\"" + HtmlEscaped(DownloadName(name)) +
         "\" href=\"data:text/tab-separated-values;charset=utf-8," + PercentEncoded(table) +
         "\">Download the table as TSV</a></p>\n";
}

}  // namespace

std::string HtmlEscaped(std::string_view text) { return XmlEscaped(text); }

// Falls back from the fullest answer to the least: for a regular file its series, then size and
// bits alone, then an empty string. A failed read only shortens the text; neither the error nor a
// warning reaches the caller.
std::string DescribeInput(const char* path) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0) return "";
  NoWarnings quiet;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> paths;
    int32_t width = 0, height = 0, count = 0, bits = 0;
    if (!CheckSliceImages(path, "-", &paths, &width, &height, &count, &bits, quiet).ok()) return "a folder of slices";
    return "a folder of " + std::to_string(count) + " slices, up to " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels, " + std::to_string(bits) + " bits";
  }
  // Pipes, sockets and devices are left unopened: reading one could block or use up its data.
  if (!S_ISREG(st.st_mode)) return "";
  TiffReader reader;
  TiffSeries series;
  if (reader.ReadSeries(path, series, quiet).ok()) {
    std::string out = std::to_string(series.width) + " x " + std::to_string(series.height) + " pixels, " +
                      std::to_string(series.bits) + " bits " + KindName(series.kind) + ", axes " + series.axes;
    if (series.slices > 1) out += ", " + std::to_string(series.slices) + " Z planes";
    if (series.frames > 1) out += ", " + std::to_string(series.frames) + " time points";
    out += ", " + std::to_string(series.channels) + (series.channels == 1 ? " channel" : " channels");
    // The names share one pair of parentheses: DNA and actin give " (DNA, actin)". A single name
    // opens and closes it in the same pass, and an empty list adds nothing.
    for (size_t c = 0; c < series.channelNames.size(); ++c) {
      out += (c == 0 ? " (" : ", ") + series.channelNames[c];
      if (c + 1 == series.channelNames.size()) out += ")";
    }
    return out;
  }
  TiffInfo info;
  if (!reader.ReadInfo(path, TiffFields{}, info, quiet).ok()) return "";
  return std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels, " +
         std::to_string(info.bitsPerSample) + " bits";
}

std::string ChannelName(const char* path, const std::optional<std::string>& channel) {
  struct stat st {};
  if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return "";
  NoWarnings quiet;
  TiffReader reader;
  TiffSeries series;
  // Unless there is exactly one name per channel, an index couldn't be matched to a name, so a
  // partial list counts as no names.
  if (!reader.ReadSeries(path, series, quiet).ok() || series.channelNames.size() != series.channels) return "";
  if (!channel) return series.channels == 1 ? series.channelNames[0] : "";
  // The channel chosen by name, or by its 0-based index.
  for (const std::string& name : series.channelNames) {
    // Names are tried before indices, so a channel named "2" wins over the one at index 2.
    if (name == *channel) return name;
  }
  uint64_t index = 0;
  const auto [end, error] = std::from_chars(channel->data(), channel->data() + channel->size(), index);
  // The whole text has to be a number: "1a" stops before the end, "-1" and empty text don't parse
  // as unsigned, and a number too large for 64 bits sets the error. With 3 channels the last valid
  // index is 2.
  if (error != std::errc() || end != channel->data() + channel->size() || index >= series.channels) return "";
  return series.channelNames[index];
}

std::string AxisTitle(const char* path, const std::optional<std::string>& channel) {
  std::string name = ChannelName(path, channel);
  if (!name.empty()) return name;
  // path must not be null here: ChannelName accepts null, but this view needs a real string.
  // /data/a.tif with channel 1 gives "a.tif channel 1".
  const std::string_view all(path);
  const size_t slash = all.find_last_of('/');
  std::string file(slash == std::string_view::npos ? all : all.substr(slash + 1));
  return channel ? file + " channel " + *channel : file;
}

void DescribeSelection(const ColocSelection& selection, std::vector<std::pair<std::string, std::string>>& options) {
  // Only channelX is tested, so the two channels have to be set together.
  if (selection.channelX) options.emplace_back("--channels", *selection.channelX + "," + *selection.channelY);
  if (selection.frame) options.emplace_back("--frame", std::to_string(*selection.frame));
  if (selection.perFrame) options.emplace_back("--per-frame", "every time point, the picture of their sum");
}

std::vector<std::pair<std::string, std::string>> DescribeOptions(const ColocOptions& options, const char* labels,
                                                                 const char* plot, uint32_t plotSide) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string thresholds = "Costes' automatic thresholds, per region";
  if (options.thresholds) {
    thresholds.clear();
    for (const ChannelThreshold* t : {&options.thresholds->x, &options.thresholds->y}) {
      // The address tells the second channel from the first, so the comma lands only between the
      // two.
      if (t != &options.thresholds->x) thresholds += ",";
      if (t->form == ThresholdForm::kValue) {
        AppendReal(thresholds, t->value);
      } else {
        thresholds += FormText(*t);
      }
    }
    thresholds += " (given)";
  }
  out.emplace_back("--thresholds", thresholds);
  out.emplace_back("--labels", labels != nullptr ? labels : "none: one region, label 0, of every pixel");
  out.emplace_back("--randomize", options.rounds == 0 ? "0 (no test)" : std::to_string(options.rounds));
  out.emplace_back("--block", std::to_string(options.block));
  out.emplace_back("--seed", std::to_string(options.seed));
  out.emplace_back("--plot", plot != nullptr ? plot : "none");
  out.emplace_back("--plot-size", std::to_string(plotSide));
  return out;
}

std::string ShellCommandLine(int argc, const char* const* argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    const std::string_view word = argv[i] != nullptr ? argv[i] : "";
    // An empty word has to be quoted, or it would vanish from the typed line; a null entry is
    // treated the same way and shows as ''.
    bool plain = !word.empty();
    for (char c : word) {
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-_./,=:%+@").find(c) != std::string_view::npos);
    }
    if (i > 0) out += ' ';
    if (plain) {
      out += word;
      continue;
    }
    out += '\'';
    for (char c : word) {
      if (c == '\'') {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote
        // added and a new one opened: it's becomes 'it'\''s'.
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += '\'';
  }
  return out;
}

std::string IsoDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r writes to the caller's struct, where gmtime shares one static buffer between threads.
  // The Z in the format holds only because this is UTC.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Status AddSetPictures(const ScatterFigureInput& scatter, const ColocResult& result, ReportSet& set) {
  try {
    Drawing picture;
    if (Status s = ScatterFigure(scatter, picture); !s.ok()) return s;
    // Set only once the figure is complete, so a failed picture leaves set.scatter as it was.
    // Rounds added before a later failure stay in the set.
    set.scatter = std::move(picture);
    // random is matched to rows by index; ColocRun::Finish hands the labels to the test in row
    // order. An entry past the rows is labelled "?".
    for (size_t i = 0; i < result.random.size() && i < kReportRoundsPictures; ++i) {
      const std::string label = i < result.rows.size() ? std::to_string(result.rows[i].label) : "?";
      Drawing rounds;
      if (Status s = RoundsFigure(result.random[i], "label " + label, rounds); !s.ok()) return s;
      set.rounds.emplace_back(
          "The test's rounds, label " + label + ": the histogram of their r, the observed r marked.",
          std::move(rounds));
    }
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

Status ReportHead(const ReportHeader& header, const std::string& title, std::string& out) {
  try {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be loaded but data: images; the inline style and script have to be allowed
    // explicitly, as the page carries its own. The policy stands before the style element because
    // it governs what comes after it.
    out +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
        "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>" + HtmlEscaped(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    out += "<h1>" + HtmlEscaped(title) + "</h1>\n<table class=\"about\">\n";
    auto row = [&](const std::string& name, const std::string& value, bool code) {
      out += "<tr><th>" + HtmlEscaped(name) + "</th><td>" + (code ? "<code>" : "") + HtmlEscaped(value) +
             (code ? "</code>" : "") + "</td></tr>\n";
    };
    row("program", header.program + " " + header.version, false);
    row("command line", header.commandLine, true);
    row("date", header.date, false);
    out += "</table>\n<h2>Options in effect</h2>\n<table class=\"options\">\n";
    for (const auto& [name, value] : header.options) row(name, value, false);
    out += "</table>\n";
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

Status ReportSection(const ReportSet& set, std::string& out) {
  try {
    out += "<section class=\"set\">\n<h2>" + HtmlEscaped(set.name) + "</h2>\n";
    if (!set.inputs.empty()) {
      out += "<table class=\"inputs\">\n";
      for (const ReportInput& input : set.inputs) {
        out += "<tr><th>" + HtmlEscaped(input.role) + "</th><td><code>" + HtmlEscaped(input.path) + "</code></td><td>" +
               HtmlEscaped(input.detail) + "</td></tr>\n";
      }
      out += "</table>\n";
    }
    // A failed set ends here with its section closed, so its table and pictures are left out even
    // if some were filled in.
    if (!set.failure.empty()) {
      out += "<p class=\"failure\">Failed: <code>" + HtmlEscaped(set.failure) + "</code></p>\n</section>\n";
      return Status();
    }
    AppendTable(out, set.name, set.table);
    if (set.scatter) {
      // An error here leaves the section open in out, so the caller has to give up the page.
      if (Status s = AppendSvg(out, *set.scatter, "The 2-D histogram of the pixels' values, X against Y."); !s.ok()) {
        return s;
      }
    }
    for (const auto& [caption, drawing] : set.rounds) {
      if (Status s = AppendSvg(out, drawing, caption); !s.ok()) return s;
    }
    out += "</section>\n";
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

Status ReportEnd(const std::vector<std::pair<std::string, std::string>>& failures, size_t sets, std::string& out) {
  try {
    if (!failures.empty()) {
      out += "<section class=\"failed\">\n<h2>Failed sets (" + std::to_string(failures.size()) + " of " +
             std::to_string(sets) + ")</h2>\n<ul>\n";
      for (const auto& [name, message] : failures) {
        out += "<li>" + HtmlEscaped(name) + ": <code>" + HtmlEscaped(message) + "</code></li>\n";
      }
      out += "</ul>\n</section>\n";
    }
    // The script comes after the sections because it runs as soon as it is read and looks for
    // tables already on the page. Its text isn't escaped: HTML takes script content literally, so
    // kScript must never contain a closing script tag.
    out += "<script>\n";
    out += kScript;
    out += "\n</script>\n</body>\n</html>\n";
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return Status();
}

// onlyName is used just for a page of one set, as in "coloc report: cells"; for none or several it
// is ignored.
std::string ReportTitle(const ReportHeader& header, size_t sets, const std::string& onlyName) {
  return header.program + " report" + (sets == 1 ? ": " + onlyName : "");
}

Status ReportHtml(const ReportHeader& header, const std::vector<ReportSet>& sets, std::string& out) {
  out.clear();
  // sets[0] is read only when there is a set; an empty list still gets a page with head and end.
  if (Status s = ReportHead(header, ReportTitle(header, sets.size(), sets.empty() ? "" : sets[0].name), out); !s.ok()) {
    return s;
  }
  std::vector<std::pair<std::string, std::string>> failures;
  try {
    for (const ReportSet& set : sets) {
      if (Status s = ReportSection(set, out); !s.ok()) return s;
      if (!set.failure.empty()) failures.emplace_back(set.name, set.failure);
    }
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  }
  return ReportEnd(failures, sets.size(), out);
}

}  // namespace qs
