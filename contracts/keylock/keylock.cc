#include "contracts/keylock/keylock.h"

#include <condition_variable>

namespace vn::keylock {

struct Locker::Entry {
  int refs = 0;  // holders and waiters, under Locker::mu_
  std::mutex m;  // guards held; waiters sleep on cv
  std::condition_variable cv;
  bool held = false;
};

vn::Result<UnlockFunc> Locker::LockContext(const vn::Context& ctx,
                                           std::string_view key) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = locks_.find(key);
    if (it == locks_.end()) {
      it = locks_.emplace(std::string(key), std::make_shared<Entry>()).first;
    }
    entry = it->second;
    entry->refs++;
  }
  std::string name(key);
  // Wake the waiter when its context ends; registered without holding entry->m,
  // since it runs at once when the context is already done.
  auto wake = ctx.OnDone([entry] {
    std::lock_guard<std::mutex> lock(entry->m);
    entry->cv.notify_all();
  });
  bool acquired;
  {
    std::unique_lock<std::mutex> lock(entry->m);
    entry->cv.wait(lock, [&] { return ctx.Done() || !entry->held; });
    acquired = !ctx.Done();
    if (acquired) entry->held = true;
  }
  wake.Reset();
  if (!acquired) {
    std::lock_guard<std::mutex> lock(mu_);
    if (--entry->refs == 0) locks_.erase(name);
    vn::Status err = ctx.Err();
    return std::unexpected(err ? vn::Error::Of(vn::kErrCanceled) : err.error());
  }
  auto once = std::make_shared<std::once_flag>();
  return UnlockFunc([this, name, entry, once] {
    std::call_once(*once, [&] { Release(name, entry); });
  });
}

void Locker::Release(const std::string& key,
                     const std::shared_ptr<Entry>& entry) {
  {
    std::lock_guard<std::mutex> lock(entry->m);
    entry->held = false;
  }
  entry->cv.notify_all();  // waiters whose context ended also wake and leave
  std::lock_guard<std::mutex> lock(mu_);
  if (--entry->refs == 0) locks_.erase(key);
}

size_t Locker::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return locks_.size();
}

}  // namespace vn::keylock
