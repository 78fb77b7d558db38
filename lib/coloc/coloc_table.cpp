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
  return ColocTableText("", {TablePart{"", &rows, &random}}, !random.empty());
}

std::string ColocTableText(const std::string& leadNames, const std::vector<TablePart>& parts, bool tested) {
  std::string text = leadNames.empty() ? "label\tpixels" : leadNames + "\tlabel\tpixels";
  for (const char* name : kMeasureNames) text.append("\t").append(name);
  if (tested) {
    for (const char* name : kRandomNames) text.append("\t").append(name);
  }
  text += '\n';
  for (const TablePart& part : parts) {
    const std::vector<RegionMeasures>& rows = *part.rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      const RegionMeasures& row = rows[i];
      if (!leadNames.empty()) text.append(part.lead).append("\t");
      text += std::to_string(row.label);
      text += '\t';
      text += std::to_string(row.pixels);
      for (double value : row.values) {
        text += '\t';
        AppendReal(text, value);
      }
      if (tested && part.random != nullptr && i < part.random->size()) {
        const PermutationResult& r = (*part.random)[i];
        for (double value : {r.rounds, r.mean, r.sd, r.p_value}) {
          text += '\t';
          AppendReal(text, value);
        }
      }
      text += '\n';
    }
  }
  return text;
}

}  // namespace qs
