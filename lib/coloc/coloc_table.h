// coloc's table as text: tab-separated, reals in the shortest form that
// reads back as the same double, "nan" where a measure is undefined.
#pragma once

#include <string>

#include "coloc_measures.h"
#include "randomize.h"

namespace qs {

// The test's columns, after the measures.
inline constexpr const char* kRandomNames[] = {"random_rounds", "random_pearson_mean", "random_pearson_sd", "p_value"};

// The shortest text that reads back as the same double; "nan" for NaN.
void AppendReal(std::string& line, double value);

// "label", "pixels", the measures' names and, with a test, the test's,
// tab-separated, without a newline.
void AppendColumnNames(std::string& line, bool random);

// One region's fields, tab-separated, without a newline; random is the
// region's test, or null.
void AppendRow(std::string& line, const RegionMeasures& row, const PermutationResult* random);

}  // namespace qs
