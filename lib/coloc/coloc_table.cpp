#include "coloc_table.h"

#include <charconv>
#include <cmath>

namespace qs {

void AppendReal(std::string& line, double value) {
  if (std::isnan(value)) {
    line += "nan";
    return;
  }
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  line.append(text, result.ptr);
}

std::string ColocTableText(const std::vector<RegionMeasures>& rows, const std::vector<PermutationResult>& random) {
  std::string text = "label\tpixels";
  for (const char* name : kMeasureNames) text.append("\t").append(name);
  if (!random.empty()) {
    for (const char* name : kRandomNames) text.append("\t").append(name);
  }
  text += '\n';
  for (size_t i = 0; i < rows.size(); ++i) {
    const RegionMeasures& row = rows[i];
    text += std::to_string(row.label);
    text += '\t';
    text += std::to_string(row.pixels);
    for (double value : row.values) {
      text += '\t';
      AppendReal(text, value);
    }
    if (!random.empty()) {
      for (double value : {random[i].rounds, random[i].mean, random[i].sd, random[i].p_value}) {
        text += '\t';
        AppendReal(text, value);
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace qs
