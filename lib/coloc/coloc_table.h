// coloc's table as it is printed: a header line, then one tab-separated line
// per region (label, pixels, the measures and, with a test, its columns);
// reals in the shortest text that reads back as the same double, "nan" for
// NaN.
#pragma once

#include <string>
#include <vector>

#include "coloc_measures.h"
#include "randomize.h"

namespace qs {

// The test's columns, after the measures.
inline constexpr const char* kRandomNames[] = {"random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"};

void AppendReal(std::string& line, double value);

// "label", "pixels", the measures' names and, with a test, the test's,
// tab-separated, without a newline.
void AppendColumnNames(std::string& line, bool random);

// One region's fields, tab-separated, without a newline; random is the
// region's test, or null.
void AppendRow(std::string& line, const RegionMeasures& row, const PermutationResult* random);

// random: one per row with a test, or empty.
std::string ColocTableText(const std::vector<RegionMeasures>& rows, const std::vector<PermutationResult>& random);

// Rows of several runs (time points, say) in one table: each part's rows
// begin with its `lead` fields, under `leadNames` (tab-separated, "" for
// none).  With `tested`, the test's columns, which each part's `random`
// then holds one per row of.
struct TablePart {
  std::string lead;
  const std::vector<RegionMeasures>* rows = nullptr;
  const std::vector<PermutationResult>* random = nullptr;
};
std::string ColocTableText(const std::string& leadNames, const std::vector<TablePart>& parts, bool tested);

}  // namespace qs
