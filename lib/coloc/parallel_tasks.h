// Independent tasks on a few threads: each thread takes the next task
// number until none is left.  The calling thread works too, so the tasks
// run even where no thread can be started.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qs {

template <class Task>
void RunTasks(size_t count, unsigned threads, const Task& task) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(i);
    }
  };
  std::vector<std::thread> pool;
  const size_t extra = std::min<size_t>(threads, count) > 0 ? std::min<size_t>(threads, count) - 1 : 0;
  for (size_t t = 0; t < extra; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& thread : pool) thread.join();
}

// The same on threads kept from one run to the next, for work that runs
// many short rounds of tasks (a thread start costs about as much as a
// round).  Runs must not overlap; the threads end with the pool.
class TaskPool {
 public:
  // threads - 1 threads beside the caller's (fewer where they cannot be
  // started).
  explicit TaskPool(unsigned threads) {
    for (unsigned t = 1; t < threads; ++t) {
      try {
        workers_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~TaskPool() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // task(i) for every i in [0, count), on the threads (on the caller's
  // alone when parallel is false); returns when all are done.
  template <class Task>
  void Run(size_t count, const Task& task, bool parallel = true) {
    if (!parallel || workers_.empty() || count < 2) {
      for (size_t i = 0; i < count; ++i) task(i);
      return;
    }
    next_.store(0, std::memory_order_relaxed);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      count_ = count;
      context_ = &task;
      call_ = [](const void* context, size_t i) { (*static_cast<const Task*>(context))(i); };
      busy_ = workers_.size();
      ++round_;
    }
    wake_.notify_all();
    Work(count, &task, call_);
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [this] { return busy_ == 0; });
  }

 private:
  using Call = void (*)(const void*, size_t);

  void Work(size_t count, const void* context, Call call) {
    for (size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
      call(context, i);
    }
  }
  void Serve() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
      const size_t count = count_;
      const void* context = context_;
      const Call call = call_;
      hold.unlock();
      Work(count, context, call);
      hold.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  std::atomic<size_t> next_{0};
  size_t count_ = 0;
  const void* context_ = nullptr;
  Call call_ = nullptr;
  size_t busy_ = 0;
  uint64_t round_ = 0;
  bool quit_ = false;
};

}  // namespace qs
