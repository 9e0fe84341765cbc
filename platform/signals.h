// The process's signal watcher: SIGINT and the like turned into calls on a
// thread of the program's own, which may take locks and cancel contexts.
#ifndef VN_PLATFORM_SIGNALS_H_
#define VN_PLATFORM_SIGNALS_H_

#include <functional>
#include <memory>
#include <vector>

#include "core/base/error.h"

namespace vn::platform {

// Calls fn on a thread of its own each time the process receives one of the
// signals (the runner cancels its root context on SIGINT), for as long as the
// watcher lives; the signals' earlier handling comes back when it is destroyed.
// One watcher at a time.
//
// A deferred watcher takes the signals at once but starts its thread only when
// it is needed: a signal that comes before stays in the watcher's pipe, whose
// read end PendingSignalFd() gives. A wait that polls watches that descriptor
// beside its own and calls StartSignalThread() once it is readable; a wait that
// does not poll calls StartSignalThread() before it blocks. Either way the
// thread then calls fn for every signal that came, and the wait ends through
// whatever fn did (the run's context cancelled). A short run that only polls
// so never pays for the thread.
class SignalWatcher {
 public:
  static Result<std::unique_ptr<SignalWatcher>> Start(
      std::vector<int> signals, std::function<void(int)> fn);
  static Result<std::unique_ptr<SignalWatcher>> StartDeferred(
      std::vector<int> signals, std::function<void(int)> fn);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  struct State;

 private:
  explicit SignalWatcher(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// The read end of the deferred watcher's pipe while its thread has not
// started, readable once a watched signal came; -1 when there is no such
// watcher or its thread runs. A polling wait asks again each time it polls.
int PendingSignalFd();
// Starts the deferred watcher's thread if it has not started (it then handles
// the signals that came before); does nothing otherwise. Thread-safe, and one
// atomic load once the thread runs or when there is no deferred watcher.
void StartSignalThread();

}  // namespace vn::platform

#endif  // VN_PLATFORM_SIGNALS_H_
