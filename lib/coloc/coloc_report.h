// The report of a colocalisation run as one self-contained HTML page: no
// request goes out (a Content-Security-Policy forbids any), the pictures are
// inline SVG, the tables sort by a click on a header (a small inline
// script) and download as TSV from a data: link.
//
// A page holds a header (program, version, command line, date and the
// options in effect), then one section per image set, then the sets that
// failed with each one's message: one pair is a page of one set, a batch a
// page of many.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coloc_figures.h"
#include "coloc_run.h"
#include "coloc_series.h"
#include "drawing.h"
#include "messages.h"
#include "status.h"

namespace qs {

struct ReportHeader {
  std::string program;  // "coloc"
  std::string version;
  std::string commandLine;                                   // as typed, quoted where a shell would need it
  std::string date;                                          // ISO 8601
  std::vector<std::pair<std::string, std::string>> options;  // name, value in effect
};

struct ReportInput {
  std::string role;  // "X", "Y", "labels"
  std::string path;
  std::string detail;  // its size and kind, as far as known
};

struct ReportSet {
  std::string name;
  std::vector<ReportInput> inputs;
  std::string failure;  // the set's message when it failed, else empty
  std::string table;    // the table as printed: a header line and rows, tab-separated
  std::optional<Drawing> scatter;
  std::vector<std::pair<std::string, Drawing>> rounds;  // caption, the test's histogram
};

// The largest number of regions whose test gets a picture in a set.
inline constexpr size_t kReportRoundsPictures = kBinnedRegions;

// The pictures of one finished set: its scatter picture and, with a test,
// the rounds' histograms of its first regions.
Status AddSetPictures(const ScatterFigureInput& scatter, const ColocResult& result, ReportSet& set);

// What a report says of an input file: for a TIFF file its series' size,
// sample kind, axes and channels with their names ("256 x 256 pixels, 16
// bits uint16, axes YX, 1 channel (DNA)"), "a folder of N slices, ..." for
// a folder; empty when unknown.
std::string DescribeInput(const char* path);

// The name the metadata of a TIFF file gives a channel: the one channel of
// a file of one, or the chosen one (by name or 0-based index); empty when it
// names none (or the file has several channels and none is chosen, or is
// not a regular file).
std::string ChannelName(const char* path, const std::optional<std::string>& channel = std::nullopt);

// The options in effect, named as the program spells them.
std::vector<std::pair<std::string, std::string>> DescribeOptions(const ColocOptions& options, const char* labels,
                                                                 const char* plot, uint32_t plotSide);

// The words as a shell would need them typed: each quoted with '' unless
// it is plain.
std::string ShellCommandLine(int argc, const char* const* argv);

// The time now in UTC, ISO 8601 to the second: "2026-12-31T18:35:02Z".
std::string IsoDateNow();

Status ReportHtml(const ReportHeader& header, const std::vector<ReportSet>& sets, std::string& out);

// The same page in pieces, appended to `out`, for a caller that writes it
// as its sets come (a batch): the head (with ReportTitle's title), then
// each set's section, then the end, with the failed sets' (name, message)
// in order among `sets` sets.  ReportHtml is the three in turn.
std::string ReportTitle(const ReportHeader& header, size_t sets, const std::string& onlyName);
Status ReportHead(const ReportHeader& header, const std::string& title, std::string& out);
Status ReportSection(const ReportSet& set, std::string& out);
Status ReportEnd(const std::vector<std::pair<std::string, std::string>>& failures, size_t sets, std::string& out);

// An axis's title: the channel's name from the file's metadata (ChannelName),
// else the file's name, with " channel C" when a channel was chosen.
std::string AxisTitle(const char* path, const std::optional<std::string>& channel);

// The report's lines for --channels, --frame and --per-frame, when given.
void DescribeSelection(const ColocSelection& selection, std::vector<std::pair<std::string, std::string>>& options);

// Text for HTML: &, <, >, quotes as entities.
std::string HtmlEscaped(std::string_view text);

}  // namespace qs
