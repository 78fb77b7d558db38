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

// The same table in pieces, for a caller that writes it as its parts come:
// the header line, then each part's lines (led: each begins with its part's
// `lead`, as under non-empty `leadNames`).
std::string ColocTableHeader(const std::string& leadNames, bool tested);
void AppendTableRows(std::string& text, const std::vector<TablePart>& parts, bool tested, bool led);

}  // namespace qs
