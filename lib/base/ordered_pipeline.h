// The ordered-parallel pipeline: items 0 .. count - 1 made by worker
// threads and taken by the calling thread strictly in order.
//
// Item n is made into slot n % slots.  A worker claims the next item, waits
// while the slot it needs still holds an item not yet taken, and makes it;
// the calling thread waits for item n, takes it and frees its slot for item
// n + slots.  A worker never waits while it holds the item the calling
// thread waits for, since items are claimed in order.  Whatever an item
// holds besides its result (held warnings, a failure) is released by the
// taker in input order, so every message comes out as a run in turn would
// give it, and the taker can stop at any item: nothing after it is shown.
//
// The reader's strip workers and the slice series' readers both run on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qs {

template <class Slot, class Context>
class OrderedPipeline {
 public:
  // make() gives a worker its context (a reader, a window of its own);
  // produce(context, n, slot) makes item n into slot.
  using Make = std::function<std::unique_ptr<Context>()>;
  using Produce = std::function<void(Context&, uint32_t, Slot&)>;

  OrderedPipeline(std::vector<Slot*> slots, uint32_t count)
      : slots_(std::move(slots)), filled_(new std::atomic<uint32_t>[slots_.size()]), count_(count) {
    for (size_t i = 0; i < slots_.size(); ++i) filled_[i].store(0, std::memory_order_relaxed);
  }
  ~OrderedPipeline() { Stop(); }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // Starts up to `workers` threads, fewer when one cannot start; false when
  // none starts (nothing has been made then).  Each worker's context is
  // had before its thread starts, so that an item once claimed is always
  // made.
  bool Start(unsigned workers, const Make& make, Produce produce) {
    produce_ = std::move(produce);
    for (unsigned i = 0; i < workers; ++i) {
      try {
        contexts_.push_back(make());
        Context* context = contexts_.back().get();
        if (context == nullptr) break;
        threads_.emplace_back([this, context] { Work(*context); });
      } catch (const std::exception&) {
        break;
      }
    }
    return !threads_.empty();
  }

  // Takes the items in order on this thread: ahead(n) is called before
  // waiting for item n, then take(n, slot), which returns false to stop at
  // item n.
  template <class Take, class Ahead>
  void Run(Take take, Ahead ahead) {
    const auto slots = static_cast<uint32_t>(slots_.size());
    for (uint32_t n = 0; n < count_; ++n) {
      ahead(n);
      std::atomic<uint32_t>& filled = filled_[n % slots];
      for (uint32_t v = filled.load(std::memory_order_acquire); v != n + 1;
           v = filled.load(std::memory_order_acquire)) {
        filled.wait(v, std::memory_order_acquire);
      }
      if (!take(n, *slots_[n % slots])) return;
      taken_.store(n + 1, std::memory_order_release);
      taken_.notify_all();
    }
  }
  template <class Take>
  void Run(Take take) {
    Run(take, [](uint32_t) {});
  }

 private:
  void Stop() {
    stop_.store(true, std::memory_order_release);
    taken_.store(UINT32_MAX, std::memory_order_release);
    taken_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void Work(Context& context) {
    const uint64_t slots = slots_.size();
    while (!stop_.load(std::memory_order_acquire)) {
      const uint32_t n = next_.fetch_add(1, std::memory_order_relaxed);
      if (n >= count_) return;
      for (uint32_t t = taken_.load(std::memory_order_acquire); n >= t + slots;
           t = taken_.load(std::memory_order_acquire)) {
        taken_.wait(t, std::memory_order_acquire);
      }
      if (stop_.load(std::memory_order_acquire)) return;
      produce_(context, n, *slots_[n % slots]);
      filled_[n % slots].store(n + 1, std::memory_order_release);
      filled_[n % slots].notify_all();
    }
  }

  std::vector<Slot*> slots_;
  std::unique_ptr<std::atomic<uint32_t>[]> filled_;  // per slot: the item held, plus one, once made
  const uint32_t count_;
  Produce produce_;
  std::vector<std::unique_ptr<Context>> contexts_;
  std::vector<std::thread> threads_;
  std::atomic<uint32_t> next_{0};   // the next item to claim
  std::atomic<uint32_t> taken_{0};  // items taken so far
  std::atomic<bool> stop_{false};
};

}  // namespace qs
