/*
 * Appends the table's text to strings, whole through ColocTableText or in pieces through
 * ColocTableHeader and AppendTableRows. Names and values are written by separate functions, so a
 * column added to one needs its match in the other, and both must get the same `tested`.
 */
#include "coloc_table.h"

#include <charconv>
#include <cmath>

namespace qs {

// NaN is spelled here because to_chars may add a sign to it. The longest shortest-form double,
// such as -2.2250738585072014e-308, takes 24 characters, so 32 always suffice.
void AppendReal(std::string& line, double value) {
  if (std::isnan(value)) {
    line += "nan";
    return;
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  line.append(text, result.ptr);
}

namespace {

void AppendColumnNames(std::string& line, bool random) {
  line += "label\tpixels";
  for (const char* name : kMeasureNames) line.append("\t").append(name);
  if (random) {
    for (const char* name : kRandomNames) line.append("\t").append(name);
  }
}

void AppendRow(std::string& line, const RegionMeasures& row, const PermutationResult* random) {
  line += std::to_string(row.label);
  line += '\t';
  line += std::to_string(row.pixels);
  for (double value : row.values) {
    line += '\t';
    AppendReal(line, value);
  }
  if (random != nullptr) {
    // Must keep the order of kRandomNames, which heads these columns.
    for (double value : {random->rounds, random->mean, random->sd, random->p_value}) {
      line += '\t';
      AppendReal(line, value);
    }
  }
}

}  // namespace

std::string ColocTableText(const std::vector<RegionMeasures>& rows, const std::vector<PermutationResult>& random) {
  return ColocTableText("", {TablePart{"", &rows, &random}}, !random.empty());
}

std::string ColocTableHeader(const std::string& leadNames, bool tested) {
  std::string text;
  if (!leadNames.empty()) text.append(leadNames).append("\t");
  AppendColumnNames(text, tested);
  text += '\n';
  return text;
}

void AppendTableRows(std::string& text, const std::vector<TablePart>& parts, bool tested, bool led) {
  for (const TablePart& part : parts) {
    const std::vector<RegionMeasures>& rows = *part.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (led) text.append(part.lead).append("\t");
      // The bound keeps i within `random`; a row without a result ends after its measures.
      const bool withTest = tested && part.random != nullptr && i < part.random->size();
      AppendRow(text, rows[i], withTest ? &(*part.random)[i] : nullptr);
      text += '\n';
    }
  }
}

std::string ColocTableText(const std::string& leadNames, const std::vector<TablePart>& parts, bool tested) {
  std::string text = ColocTableHeader(leadNames, tested);
  AppendTableRows(text, parts, tested, !leadNames.empty());
  return text;
}

}  // namespace qs
