// Pieces shared by the parts of the extension module.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "bin_index.h"
#include "messages.h"
#include "status.h"

namespace qs {

namespace py = pybind11;

void BindHistogram(py::module_& m);
void BindTiff(py::module_& m);
void BindSeeds(py::module_& m);
void BindFit(py::module_& m);
void BindColoc(py::module_& m);
void BindTiffFiles(py::module_& m);

// The exception classes of the package (set up by the module).
extern PyObject* tiffError;
extern PyObject* tiffWarning;

// Raises the given Python exception type with the failure's line.
[[noreturn]] void Raise(PyObject* type, const std::string& line);
// The class a failure raises, by its kind: MemoryError for no room,
// KeyboardInterrupt for a stop, `input` (ValueError unless the caller says)
// for bad data and a bad call alike, RuntimeError for an internal fault.
inline PyObject* ExceptionFor(const Status& status, PyObject* input = PyExc_ValueError) {
  switch (status.kind()) {
    case StatusKind::kMemory: return PyExc_MemoryError;
    case StatusKind::kStopped: return PyExc_KeyboardInterrupt;
    case StatusKind::kInternal: return PyExc_RuntimeError;
    default: return input;
  }
}
// Raises a failed status as ExceptionFor chooses.
inline void RaiseIfFailed(const Status& status, PyObject* input = PyExc_ValueError) {
  if (!status.ok()) Raise(ExceptionFor(status, input), status.message());
}

// (base, step, count) of one axis, as quantsuite._args.bins passes it: the
// count already known to fit.
using Bins = std::tuple<double, double, int32_t>;
inline Axis AxisOf(const Bins& bins) { return Axis{std::get<0>(bins), std::get<1>(bins), std::get<2>(bins)}; }

// Long work done with the interpreter lock released asks this, between
// pieces of at most a few milliseconds, whether to stop: every 50 ms it takes
// the lock back for a moment and runs the signal handlers.  Once a handler
// has raised (Ctrl-C's KeyboardInterrupt), Raised() stays true; the work
// drops what it made and, with the lock held again, the caller throws
// py::error_already_set() for the pending exception.
class SignalCheck;

// Runs work(stop) on a thread of its own while the calling thread, the
// interpreter lock released, watches for signals; the work is to end soon
// after `stop` becomes true.  True when a signal handler raised (the work's
// results are then to be dropped).  An exception of the work is rethrown.
// Signals reach the main thread alone: a call on another thread (a Dask
// worker's) can be stopped through `cancel`, which another thread sets; a
// cancelled call returns true as well, with no exception pending, and a call
// cancelled before it starts runs no work at all.
template <class Work>
bool RunInterruptible(Work&& work, const std::atomic<bool>* cancel = nullptr);

// Throws what stopped a call RunInterruptible reported as interrupted: the
// signal handler's pending exception, else (cancelled) KeyboardInterrupt.
[[noreturn]] inline void RaiseInterrupted() {
  if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw py::error_already_set();
}

// A flag that stops a call taking it (see RunInterruptible), set from Python.
struct CancelFlag {
  std::atomic<bool> set{false};
};

class SignalCheck {
 public:
  bool Raised() {
    if (raised_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + std::chrono::milliseconds(50);
    py::gil_scoped_acquire acquire;
    raised_ = PyErr_CheckSignals() != 0;
    return raised_;
  }
  bool raised() const { return raised_; }

 private:
  std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  bool raised_ = false;
};

template <class Work>
bool RunInterruptible(Work&& work, const std::atomic<bool>* cancel) {
  // A call cancelled before it starts stops too, however short its work.
  if (cancel != nullptr && cancel->load()) return true;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work(stop);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    ended.notify_one();
  });
  // Woken as soon as the work ends, else every 2 ms to look at the signals
  // (without the lock, which the work takes to end) and the cancel flag.
  SignalCheck signals;
  std::unique_lock<std::mutex> hold(lock);
  while (!ended.wait_for(hold, std::chrono::milliseconds(2), [&] { return done; })) {
    hold.unlock();
    const bool quit = signals.Raised() || (cancel != nullptr && cancel->load());
    hold.lock();
    if (quit) {
      stop = true;
      break;
    }
  }
  hold.unlock();
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return stop;
}

// Text from the library, which quotes paths byte for byte, as str.
py::str Decoded(std::string_view text);
// Each held warning line through warnings.warn with the given category, in
// order; nothing is held afterwards.
void EmitWarnings(HeldWarnings& held, PyObject* category);

}  // namespace qs
