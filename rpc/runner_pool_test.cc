#include "rpc/runner_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vn::rpc::internal {
namespace {

using namespace std::chrono_literals;

// Tasks run on the pool's threads, a burst of tasks that wait for each other
// all run at once (the pool grows past its idle threads), and once the burst
// is over the pool keeps no more than its idle threads.
TEST(RunnerPool, GrowsForEveryTaskAndShrinksBack) {
  auto pool = RunnerPool::Make(2, 3);
  EXPECT_EQ(pool->idle_for_test(), 2u);
  constexpr int kTasks = 10;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, done = 0;
  bool on_caller = false;
  const auto caller = std::this_thread::get_id();
  for (int i = 0; i < kTasks; ++i) {
    pool->Run([&] {
      std::unique_lock lock(mu);
      on_caller = on_caller || std::this_thread::get_id() == caller;
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return arrived == kTasks; });
      ++done;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return done == kTasks; }));
    EXPECT_EQ(arrived, kTasks);
    EXPECT_FALSE(on_caller);
  }
  // The threads beyond the kept three leave once they are done.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (pool->idle_for_test() > 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_LE(pool->idle_for_test(), 3u);
  // A task after the burst reuses a waiting thread.
  std::atomic<bool> ran{false};
  pool->Run([&] { ran = true; });
  pool->Stop();
  EXPECT_TRUE(ran.load());
}

// Stop lets a running task finish and runs what was queued; a task given
// after Stop, or Stop from a task of the pool, still works.
TEST(RunnerPool, StopWaitsForTasksAndLaterTasksStillRun) {
  auto pool = RunnerPool::Make(1, 1);
  std::atomic<bool> slow_done{false}, queued_done{false};
  pool->Run([&] {
    std::this_thread::sleep_for(50ms);
    slow_done = true;
  });
  pool->Run([&] { queued_done = true; });
  pool->Stop();
  EXPECT_TRUE(slow_done.load());
  EXPECT_TRUE(queued_done.load());

  std::mutex mu;
  std::condition_variable cv;
  bool late = false;
  pool->Run([&] {
    std::lock_guard lock(mu);
    late = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return late; }));
  }

  auto other = RunnerPool::Make(1, 1);
  bool stopped = false;
  other->Run([&, p = other.get()] {
    p->Stop();
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return stopped; }));
}

}  // namespace
}  // namespace vn::rpc::internal
