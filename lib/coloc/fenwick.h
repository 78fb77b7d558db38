// Counts by slot with prefix sums (exclusive), in Count: 32 bits where a
// region has fewer than 2^32 positions, half the cache of 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qs {

template <class Count>
class Fenwick {
 public:
  // Every slot of [0, size) empty.
  explicit Fenwick(size_t size) : tree_(size + 1, 0) {}
  // The tree over counts[0, size).
  explicit Fenwick(const std::vector<uint64_t>& counts) : tree_(counts.size() + 1, 0) {
    for (size_t i = 0; i < counts.size(); ++i) {
      tree_[i + 1] += static_cast<Count>(counts[i]);
      const size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i + 1];
    }
  }
  void Add(size_t slot, uint64_t count) {
    for (size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += static_cast<Count>(count);
  }
  // The sum of the slots below slot.
  uint64_t Below(size_t slot) const {
    Count sum = 0;
    for (size_t i = slot; i > 0; i &= i - 1) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<Count> tree_;
};

}  // namespace qs
