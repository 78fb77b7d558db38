// Work on several threads, written once for the whole suite.
//
// RunContext is what a long call is given: how many threads it may use, the
// flag that asks it to stop, and where to note how long its stages took.
// ParallelFor runs independent tasks on those threads (or on a TaskPool's)
// and turns what can go wrong in a task (no room, a stop, a failed Status)
// into one Status.
// RunTasks and TaskPool are the bare loops beneath it: each thread takes the
// next task number until none is left, and the calling thread works too, so
// the tasks run even where no thread can be started.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "status.h"

namespace qs {

// Wall time of each named stage of a run, in the order they ended.
struct StageTimes {
  std::vector<std::pair<std::string, double>> seconds;
  void Add(std::string name, double s) { seconds.emplace_back(std::move(name), s); }
};

// Whether a caller's stop flag (null: none) has been raised.
inline bool StopRaised(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

struct RunContext {
  unsigned threads = 1;
  const std::atomic<bool>* stop = nullptr;  // null: never stopped
  StageTimes* times = nullptr;              // null: not timed

  bool stopped() const { return StopRaised(stop); }
};

// Notes the wall time from its making to its end as a stage of the context.
class StageTimer {
 public:
  StageTimer(const RunContext& context, const char* name)
      : times_(context.times), name_(name), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() {
    if (times_ == nullptr) return;
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
    try {
      times_->Add(name_, d.count());
    } catch (const std::bad_alloc&) {
    }
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  StageTimes* times_;
  const char* name_;
  std::chrono::steady_clock::time_point start_;
};

// Runs f(), a Status or nothing, and gives its Status; no room (an
// allocation refused, or a size larger than a container can hold) becomes
// "memory allocation error.".
template <class F>
Status Guarded(F&& f) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      return Status();
    } else {
      return f();
    }
  } catch (const std::bad_alloc&) {
    return Status::OutOfMemory();
  } catch (const std::length_error&) {
    return Status::OutOfMemory();
  }
}

// The first failure of tasks that run at once; the others see failed() and
// may give up early.
class FirstFailure {
 public:
  void Note(Status status) {
    if (status.ok()) return;
    const std::lock_guard<std::mutex> hold(lock_);
    if (!failed_.load(std::memory_order_relaxed)) {
      first_ = std::move(status);
      failed_.store(true, std::memory_order_relaxed);
    }
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  Status Take() { return std::move(first_); }

 private:
  std::mutex lock_;
  std::atomic<bool> failed_{false};
  Status first_;
};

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
  // alone when parallel is false); returns when all are done.  A task
  // must not throw (ParallelFor on a pool guards one that may).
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

namespace parallel_detail {

// What ParallelFor's tasks gave: the failure of the lowest task number, and
// whether any was skipped or stopped on the way.
template <class Task>
class GuardedTasks {
 public:
  GuardedTasks(const RunContext& context, const Task& task) : context_(context), task_(task) {}

  void operator()(size_t i) {
    // Tasks are handed out in increasing order, so every task below the
    // first to fail has already been handed out and still runs.
    if (i > firstFailed_.load(std::memory_order_relaxed)) return;
    if (context_.stopped()) {
      stopped_.store(true, std::memory_order_relaxed);
      return;
    }
    Status status = Guarded([&] { return task_(i); });
    if (status.ok()) return;
    if (status.kind() == StatusKind::kStopped) {
      stopped_.store(true, std::memory_order_relaxed);
      return;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    if (i < firstFailed_.load(std::memory_order_relaxed)) {
      firstFailed_.store(i, std::memory_order_relaxed);
      first_ = std::move(status);
    }
  }

  Status Result() {
    if (!first_.ok()) return std::move(first_);
    if (stopped_.load(std::memory_order_relaxed) || context_.stopped()) return Status::Stopped();
    return Status();
  }

 private:
  const RunContext& context_;
  const Task& task_;
  std::atomic<size_t> firstFailed_{SIZE_MAX};
  std::atomic<bool> stopped_{false};
  std::mutex lock_;
  Status first_;
};

}  // namespace parallel_detail

// task(i) for every i in [0, count) on up to context.threads threads; a
// task gives a Status or nothing, and may throw std::bad_alloc.  Tasks not
// yet begun are skipped once one has failed or the stop flag is raised.
// Gives the failure of the lowest task number that failed (the same
// whatever the thread count, for tasks whose failures do not depend on the
// order they run in); else "stopped." when the flag is raised by the end
// (a task may look at it itself and end early, its work part done, or give
// "stopped.", which is no failure of its own); else success.
template <class Task>
Status ParallelFor(const RunContext& context, size_t count, const Task& task) {
  parallel_detail::GuardedTasks<Task> tasks(context, task);
  RunTasks(count, context.threads, [&tasks](size_t i) { tasks(i); });
  return tasks.Result();
}

// The same on the threads of a pool (context.threads is not looked at).
template <class Task>
Status ParallelFor(TaskPool& pool, const RunContext& context, size_t count, const Task& task) {
  parallel_detail::GuardedTasks<Task> tasks(context, task);
  pool.Run(count, [&tasks](size_t i) { tasks(i); });
  return tasks.Result();
}

}  // namespace qs
