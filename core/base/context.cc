#include "core/base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace vn {
namespace internal {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::shared_ptr<ContextState> parent;
  std::optional<Clock::time_point> deadline;  // effective (min with parent)
  std::string key;
  std::any value;
  bool has_value = false;
  bool cancellable = false;

  std::mutex mu;
  std::condition_variable cv;
  // Set once when done, under mu; read without it by Err, which long loops
  // ask at every step from many threads at once.
  std::atomic<const ErrorKind*> err = nullptr;
  // Set once every callback taken at cancellation has returned. Waiters wait for
  // this, so that what a callback did is visible when Wait or WaitFor returns.
  bool settled = false;
  std::thread::id settling;  // the thread running the callbacks
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Registration in the parent that cancels this context with it.
  uint64_t parent_reg = 0;
  // The deadline is in the timer's queue (under mu).
  bool timed = false;

  void Cancel(const ErrorKind* why) {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lock(mu);
      if (err != nullptr) return;
      err = why;
      cbs.swap(callbacks);
      settling = std::this_thread::get_id();
    }
    for (auto& [id, fn] : cbs) fn();
    {
      std::lock_guard lock(mu);
      settled = true;
    }
    cv.notify_all();
  }

  // Whether a waiter may return: the callbacks have run, or the waiter is the
  // thread running them (a callback that waits must not wait for itself).
  bool SettledFor(std::thread::id self) const {
    return settled || (err != nullptr && settling == self);
  }

  // Once the deadline has passed, cancels as the timer would.
  void ExpireIfPast() {
    if (err == nullptr && deadline && Clock::now() >= *deadline)
      Cancel(&kErrDeadlineExceeded);
  }

  // Has the timer cancel this state at its deadline (mu held).
  void TimeLocked();

  // The nearest state (self or ancestor) that can be cancelled.
  ContextState* Cancellable() {
    for (ContextState* s = this; s != nullptr; s = s->parent.get())
      if (s->cancellable) return s;
    return nullptr;
  }
};

namespace {

// One process-wide timer thread that cancels contexts whose deadline passed.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer();  // lives until exit
    return *timer;
  }
  // The thread is woken only when the new deadline comes first: it sleeps
  // until the nearest one, and the waiters of a run mostly add later ones
  // (each call's deadline counts from its start), so that a call costs the
  // timer thread no wake-up. Called with the state's lock held: the loop never
  // takes a state's lock while it holds its own.
  void Add(Clock::time_point when, std::weak_ptr<ContextState> s) {
    bool nearest;
    {
      std::lock_guard lock(mu_);
      nearest = queue_.empty() || when < queue_.top().when;
      queue_.push(Item{when, std::move(s)});
      if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
    }
    if (nearest) cv_.notify_all();
  }

 private:
  struct Item {
    Clock::time_point when;
    std::weak_ptr<ContextState> state;
    bool operator>(const Item& o) const { return when > o.when; }
  };
  void Loop(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lock, st, [&] { return !queue_.empty(); });
        continue;
      }
      auto when = queue_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lock, st, when, [&] { return !queue_.empty() && queue_.top().when < when; });
        continue;
      }
      std::weak_ptr<ContextState> weak = queue_.top().state;
      queue_.pop();
      // The state is cancelled, and let go, without the timer's lock: a
      // waiter adds its deadline with the state's lock held.
      lock.unlock();
      if (auto s = weak.lock()) s->Cancel(&kErrDeadlineExceeded);
      weak.reset();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue_;
  std::jthread thread_;
};

}  // namespace

void ContextState::TimeLocked() {
  if (timed || !deadline || err != nullptr) return;
  timed = true;
  DeadlineTimer::Get().Add(*deadline, weak_from_this());
}

namespace {

std::shared_ptr<ContextState> Derive(const std::shared_ptr<ContextState>& parent) {
  auto s = std::make_shared<ContextState>();
  s->parent = parent;
  if (parent) s->deadline = parent->deadline;
  return s;
}

}  // namespace
}  // namespace internal

using internal::ContextState;

Context Context::Background() {
  static const std::shared_ptr<ContextState> root = std::make_shared<ContextState>();
  return Context(root);
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto s = internal::Derive(parent.state_);
  s->cancellable = true;
  if (ContextState* p = parent.state_->Cancellable()) {
    std::weak_ptr<ContextState> weak = s;
    std::unique_lock lock(p->mu);
    if (p->err != nullptr) {
      const ErrorKind* why = p->err;
      lock.unlock();
      s->Cancel(why);
    } else {
      uint64_t id = p->next_id++;
      s->parent_reg = id;
      p->callbacks[id] = [weak, p] {
        if (auto c = weak.lock()) c->Cancel(p->err);
      };
    }
  }
  std::weak_ptr<ContextState> weak = s;
  CancelFunc cancel = [weak] {
    auto c = weak.lock();
    if (!c) return;
    c->Cancel(&kErrCanceled);
    // Drop the link from the parent so long-lived parents do not accumulate children.
    if (ContextState* p = c->parent ? c->parent->Cancellable() : nullptr) {
      std::lock_guard lock(p->mu);
      p->callbacks.erase(c->parent_reg);
    }
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent,
                                                     Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.state_;
  if (!s->deadline || deadline < *s->deadline) {
    s->deadline = deadline;
    s->ExpireIfPast();
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent,
                                                    Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context Context::WithValue(std::string key, std::any value) const {
  auto s = internal::Derive(state_);
  s->key = std::move(key);
  s->value = std::move(value);
  s->has_value = true;
  return Context(s);
}

const std::any* Context::Value(std::string_view key) const {
  for (ContextState* s = state_.get(); s != nullptr; s = s->parent.get())
    if (s->has_value && s->key == key) return &s->value;
  return nullptr;
}

bool Context::Done() const { return !Err().has_value(); }

Status Context::Err() const {
  ContextState* c = state_->Cancellable();
  if (c == nullptr) return Ok();
  if (const ErrorKind* why = c->err.load(std::memory_order_acquire))
    return Fail(Error::Of(*why));
  if (c->deadline && Clock::now() >= *c->deadline) return Fail(Error::Of(kErrDeadlineExceeded));
  return Ok();
}

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Clock::duration timeout) const {
  ContextState* c = state_->Cancellable();
  if (c == nullptr) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  c->ExpireIfPast();
  std::unique_lock lock(c->mu);
  c->TimeLocked();
  auto self = std::this_thread::get_id();
  return c->cv.wait_for(lock, timeout, [&] { return c->SettledFor(self); });
}

void Context::Wait() const {
  ContextState* c = state_->Cancellable();
  if (c == nullptr) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  c->ExpireIfPast();
  std::unique_lock lock(c->mu);
  c->TimeLocked();
  auto self = std::this_thread::get_id();
  c->cv.wait(lock, [&] { return c->SettledFor(self); });
}

Context::Registration Context::OnDone(std::function<void()> fn,
                                      DeadlineWatch watch) const {
  Registration reg;
  ContextState* c = state_->Cancellable();
  if (c == nullptr) return reg;
  c->ExpireIfPast();
  std::unique_lock lock(c->mu);
  if (c->err != nullptr) {
    lock.unlock();
    fn();
    return reg;
  }
  reg.id_ = c->next_id++;
  c->callbacks[reg.id_] = std::move(fn);
  if (watch == DeadlineWatch::kTimer) c->TimeLocked();
  // Keep the cancellable state alive through the registration's weak pointer.
  reg.state_ = c->shared_from_this();
  return reg;
}

bool Context::Expire() const {
  ContextState* c = state_->Cancellable();
  if (c == nullptr) return false;
  c->ExpireIfPast();
  return c->err.load(std::memory_order_acquire) != nullptr;
}

void Context::Registration::Reset() {
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

}  // namespace vn
