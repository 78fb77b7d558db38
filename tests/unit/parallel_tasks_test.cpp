// ParallelFor on fresh threads and on a TaskPool: the failure it gives is
// the lowest-numbered task's whatever the threads and timing, no room in a
// task is a failure like any other, and a stop skips what has not begun.
#include "parallel_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using qs::ParallelFor;
using qs::RunContext;
using qs::Status;
using qs::StatusKind;
using qs::TaskPool;

using Task = std::function<Status(size_t)>;

// ParallelFor run one way: on threads of its own or on a pool's.
struct Runner {
  const char* name;
  Status (*run)(const RunContext&, size_t, const Task&);
};

Status OnFreshThreads(const RunContext& context, size_t count, const Task& task) {
  return ParallelFor(context, count, task);
}
Status OnPool(const RunContext& context, size_t count, const Task& task) {
  TaskPool pool(context.threads);
  return ParallelFor(pool, context, count, task);
}
const Runner kRunners[] = {{"fresh threads", OnFreshThreads}, {"pool", OnPool}};
const unsigned kThreads[] = {1, 2, 3, 8};

void Pause(size_t microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); }

TEST(ParallelFor, RunsEveryTaskOnce) {
  for (const Runner& runner : kRunners) {
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(std::string(runner.name) + ", threads " + std::to_string(threads));
      for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{10000}}) {
        std::vector<std::atomic<int>> runs(count);
        const Status status = runner.run(RunContext{threads}, count, [&](size_t i) {
          runs[i].fetch_add(1);
          return Status();
        });
        EXPECT_TRUE(status.ok()) << status.message();
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
      }
    }
  }
}

// Several tasks fail, the later-numbered ones first: the lowest wins, and
// so does a real failure over a lower task that gave "stopped.".
TEST(ParallelFor, GivesTheLowestNumberedFailure) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, Status>> failures;  // task, what it gives
    Status want;
  };
  const Case cases[] = {
      {"one failure", {{7, Status::Failure("seven.")}}, Status::Failure("seven.")},
      {"the lower of three, which ends last",
       {{40, Status::Failure("forty.")}, {5, Status::Usage("five.")}, {17, Status::Failure("seventeen.")}},
       Status::Usage("five.")},
      {"a stop is no failure", {{2, Status::Stopped()}, {30, Status::OutOfMemory()}}, Status::OutOfMemory()},
      {"only a stop", {{9, Status::Stopped()}}, Status::Stopped()},
  };
  for (const Runner& runner : kRunners) {
    for (unsigned threads : kThreads) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(runner.name) + ", threads " + std::to_string(threads) + ": " + c.name);
        std::atomic<size_t> ran{0};
        const Status status = runner.run(RunContext{threads}, 64, [&](size_t i) {
          ran.fetch_add(1);
          for (const auto& [task, gives] : c.failures) {
            if (task != i) continue;
            Pause(2000 / (task + 1));  // lower tasks fail later
            return gives;
          }
          Pause(50);
          return Status();
        });
        EXPECT_EQ(status.kind(), c.want.kind());
        EXPECT_EQ(status.message(), c.want.message());
        // Every task up to the lowest failure ran.
        size_t lowest = SIZE_MAX;
        for (const auto& failure : c.failures) lowest = std::min(lowest, failure.first);
        EXPECT_GE(ran.load(), lowest + 1);
      }
    }
  }
}

TEST(ParallelFor, NoRoomInATaskIsAFailure) {
  const std::function<void()> throws[] = {
      [] { throw std::bad_alloc(); },
      [] {
        std::vector<double> huge;
        huge.resize(std::numeric_limits<size_t>::max() / 2);  // std::length_error
      },
  };
  for (const Runner& runner : kRunners) {
    for (unsigned threads : kThreads) {
      for (size_t k = 0; k < std::size(throws); ++k) {
        SCOPED_TRACE(std::string(runner.name) + ", threads " + std::to_string(threads) + ", way " + std::to_string(k));
        const Status status = runner.run(RunContext{threads}, 20, [&](size_t i) {
          if (i == 11) throws[k]();
          if (i == 13) return Status::Failure("later.");
          return Status();
        });
        EXPECT_EQ(status.kind(), StatusKind::kMemory);
        EXPECT_EQ(status.message(), "memory allocation error.");
      }
    }
  }
}

TEST(ParallelFor, StopSkipsTasksNotBegun) {
  for (const Runner& runner : kRunners) {
    for (unsigned threads : kThreads) {
      SCOPED_TRACE(std::string(runner.name) + ", threads " + std::to_string(threads));
      std::atomic<bool> stop{true};
      std::atomic<size_t> ran{0};
      RunContext context{threads, &stop};
      Status status = runner.run(context, 100, [&](size_t) {
        ran.fetch_add(1);
        return Status();
      });
      EXPECT_EQ(status.kind(), StatusKind::kStopped);
      EXPECT_EQ(status.message(), "stopped.");
      EXPECT_EQ(ran.load(), 0u);

      // Raised by task 3 of 10000: the rest are mostly skipped, and the
      // result says so even where every task that began succeeded.
      stop.store(false);
      status = runner.run(context, 10000, [&](size_t i) {
        ran.fetch_add(1);
        if (i == 3) stop.store(true);
        Pause(20);
        return Status();
      });
      EXPECT_EQ(status.kind(), StatusKind::kStopped);
      EXPECT_LT(ran.load(), 1000u);

      // A failure still wins over a stop.
      stop.store(false);
      status = runner.run(context, 100, [&](size_t i) {
        if (i == 0) stop.store(true);
        if (i == 0) return Status::Failure("bad.");
        return Status();
      });
      EXPECT_EQ(status.message(), "bad.");
    }
  }
}

TEST(Guarded, GivesWhatTheCallGives) {
  EXPECT_TRUE(qs::Guarded([] {}).ok());
  EXPECT_EQ(qs::Guarded([] { return Status::Failure("no.", StatusKind::kInput); }).message(), "no.");
  EXPECT_EQ(qs::Guarded([]() -> Status { throw std::bad_alloc(); }).kind(), StatusKind::kMemory);
}

}  // namespace
