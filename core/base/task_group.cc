/*
 * Runs queued tasks on threads started on demand, up to the limit, that share one queue under mu_.
 * The first failure is kept, empties the queue and cancels the context. Wait closes the queue,
 * lets the workers drain it and joins them.
 */
#include "core/base/task_group.h"

namespace vn {

TaskGroup::TaskGroup(const Context& parent, int limit) : limit_(limit < 1 ? 1 : limit) {
  std::tie(ctx_, cancel_) = Context::WithCancel(parent);
}

TaskGroup::~TaskGroup() { (void)Wait(); }

void TaskGroup::Go(Task task) {
  std::lock_guard lock(mu_);
  if (first_error_ || closed_) return;
  queue_.push_back(std::move(task));
  if (idle_ == 0 && static_cast<int>(threads_.size()) < limit_) {
    threads_.emplace_back([this] { Worker(); });
  } else {
    cv_.notify_one();
  }
}

void TaskGroup::Worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
    --idle_;
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    if (first_error_) continue;
    lock.unlock();
    Status st = ctx_.Err();
    if (st) st = task(ctx_);
    lock.lock();
    if (!st && !first_error_) {
      first_error_ = st.error();
      queue_.clear();
      cancel_();
    }
  }
}

Status TaskGroup::Wait() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The threads are joined outside mu_, since workers need it to drain the queue and exit.
    threads.swap(threads_);
  }
  cv_.notify_all();
  threads.clear();  // joins
  std::lock_guard lock(mu_);
  closed_ = false;
  if (first_error_) return Fail(*first_error_);
  return Ok();
}

}  // namespace vn
