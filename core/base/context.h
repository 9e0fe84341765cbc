// vn::Context: cancellation, deadlines and request-scoped values, passed to every
// blocking call. A context is cheap to copy; copies share one state. Cancelling a
// context cancels every context derived from it. Once a deadline passes, Err gives
// kErrDeadlineExceeded, and the process's timer thread wakes whoever waits on the
// context (Wait, WaitFor, OnDone), even if nobody is polling. The timer thread is
// started by the first such waiter, not by the deadline: a run whose calls watch
// their deadlines themselves starts no thread for them.
#ifndef VN_CORE_BASE_CONTEXT_H_
#define VN_CORE_BASE_CONTEXT_H_

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"

namespace vn {

using Clock = std::chrono::steady_clock;

namespace internal {
struct ContextState;
}

class Context;
// Cancels the context it was made with (idempotent, thread-safe).
using CancelFunc = std::function<void()>;

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     Clock::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                                    Clock::duration timeout);
  // A context carrying one more value; lookups walk towards the root.
  Context WithValue(std::string key, std::any value) const;

  Context() : Context(Background()) {}

  // The value stored under key here or in an ancestor, or nullptr.
  const std::any* Value(std::string_view key) const;
  template <typename T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // True once cancelled or past its deadline.
  bool Done() const;
  // Ok while not done; else an error of kind kErrCanceled or kErrDeadlineExceeded.
  Status Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or the timeout passes; true when done.
  bool WaitFor(Clock::duration timeout) const;
  void Wait() const;

  // How a registration of OnDone hears of the deadline passing.
  enum class DeadlineWatch {
    // The process's timer thread runs fn when the deadline passes, whether or
    // not anybody waits.
    kTimer,
    // The registrant's own waits end by Deadline() and then call Expire, so no
    // timer is needed: fn runs at a cancellation, at Expire, or at the deadline
    // when some other waiter of the same context needs the timer.
    kCaller,
  };
  // Runs fn once when the context becomes done (at once if it already is). The
  // returned handle unregisters fn when destroyed or reset; fn may run on any thread
  // and must not block.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class Context;
    std::weak_ptr<internal::ContextState> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration OnDone(
      std::function<void()> fn,
      DeadlineWatch watch = DeadlineWatch::kTimer) const;
  // Once the deadline has passed, makes the context done as the timer would
  // (its callbacks run on this thread); true when the context is done.
  bool Expire() const;

 private:
  explicit Context(std::shared_ptr<internal::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<internal::ContextState> state_;
};

}  // namespace vn

#endif  // VN_CORE_BASE_CONTEXT_H_
