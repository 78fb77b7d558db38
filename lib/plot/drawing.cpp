#include "drawing.h"

#include <utility>

namespace qs {

void Drawing::Add(DrawItem item) { items.push_back(std::move(item)); }

}  // namespace qs
