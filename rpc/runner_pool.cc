#include "rpc/runner_pool.h"

#include <algorithm>

namespace vn::rpc::internal {

std::shared_ptr<RunnerPool> RunnerPool::Make(size_t start, size_t keep_idle) {
  std::shared_ptr<RunnerPool> pool(
      new RunnerPool(std::max(keep_idle, start)));
  std::lock_guard lock(pool->mu_);
  for (size_t i = 0; i < start; ++i) pool->Spawn();
  return pool;
}

void RunnerPool::Spawn() {
  // Counted idle from the start, so that tasks given before it runs go to it.
  ++idle_;
  threads_.emplace_back([self = shared_from_this()] { self->Worker(); });
}

void RunnerPool::Run(std::function<void()> task) {
  std::vector<std::thread> reap;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      // Nothing is left to join it: the task holds the pool, not the reverse.
      std::thread([self = shared_from_this(), t = std::move(task)] {
        t();
      }).detach();
      return;
    }
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
    } else {
      Spawn();
    }
    for (std::thread::id id : exited_) {
      auto it = std::find_if(
          threads_.begin(), threads_.end(),
          [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        reap.push_back(std::move(*it));
        threads_.erase(it);
      }
    }
    exited_.clear();
  }
  // Those threads have left Worker; joining only waits for their exit.
  for (std::thread& t : reap) t.join();
}

void RunnerPool::Worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Counted in idle_ here.
    cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) return;  // stopping
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    if (!stopping_ && idle_ >= keep_idle_ && queue_.empty()) {
      exited_.push_back(std::this_thread::get_id());
      return;
    }
    ++idle_;
  }
}

void RunnerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    exited_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      // Stopped from one of its own tasks: this thread leaves Worker once
      // the task returns, holding the pool until then.
      t.detach();
    } else {
      t.join();
    }
  }
}

size_t RunnerPool::idle_for_test() const {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace vn::rpc::internal
