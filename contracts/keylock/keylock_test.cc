/*
 * Exercises the lock with real threads: exclusion on one key, independence of other keys, giving
 * up on timeout or cancellation, and fairness of the count under contention. Size() is checked
 * after the releases, because an entry left behind would otherwise go unnoticed.
 */
#include "contracts/keylock/keylock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vn::keylock {
namespace {

using namespace std::chrono_literals;

TEST(KeyLockTest, OneHolderPerKey) {
  Locker locker;
  auto ctx = vn::Context::Background();
  auto unlock_a = locker.LockContext(ctx, "a");
  ASSERT_TRUE(unlock_a);
  // Another key does not wait.
  auto unlock_b = locker.LockContext(ctx, "b");
  ASSERT_TRUE(unlock_b);
  (*unlock_b)();

  std::atomic<bool> second_in{false};
  // The unlock function is returned out of the task, so the key stays held after that task ends
  // and is released from the test's own thread.
  auto second = std::async(std::launch::async, [&] {
    auto u = locker.LockContext(ctx, "a");
    second_in = true;
    return u;
  });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(second_in);
  (*unlock_a)();
  (*unlock_a)();  // a second call releases nothing more
  auto u2 = second.get();
  ASSERT_TRUE(u2);
  // The key is held again by the second caller, so a third must wait.
  auto [tctx, cancel] = vn::Context::WithTimeout(ctx, 50ms);
  auto third = locker.LockContext(tctx, "a");
  ASSERT_FALSE(third);
  EXPECT_TRUE(third.error().Is(vn::kErrDeadlineExceeded));
  (*u2)();
  EXPECT_EQ(locker.Size(), 0u);
}

TEST(KeyLockTest, CancelledWaiterLeavesNoEntry) {
  Locker locker;
  auto ctx = vn::Context::Background();
  auto held = locker.LockContext(ctx, "image:abc");
  ASSERT_TRUE(held);
  auto [wctx, cancel] = vn::Context::WithCancel(ctx);
  auto waiter = std::async(std::launch::async, [&, c = wctx] {
    return locker.LockContext(c, "image:abc");
  });
  // Gives the waiter time to block; should the cancel win the race, the expected result is the
  // same.
  std::this_thread::sleep_for(20ms);
  cancel();
  auto r = waiter.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(vn::kErrCanceled));
  // The one entry left belongs to the holder, whose lock the cancelled waiter must not disturb.
  EXPECT_EQ(locker.Size(), 1u);
  (*held)();
  EXPECT_EQ(locker.Size(), 0u);
  // An already cancelled context fails at once, even for a free key.
  EXPECT_FALSE(locker.LockContext(wctx, "free"));
  EXPECT_EQ(locker.Size(), 0u);
}

TEST(KeyLockTest, ManyWaitersTakeTurns) {
  Locker locker;
  auto ctx = vn::Context::Background();
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; k++) {
        auto u = locker.LockContext(ctx, "k");
        ASSERT_TRUE(u);
        int now = ++inside;
        int prev = max_inside.load();
        // Raises the recorded maximum to now. A failed exchange reloads prev, so the loop ends
        // once another thread has stored a value at least as large.
        while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
        }
        --inside;
        (*u)();
        ++done;
      }
    });
  }
  // Destroying the jthreads joins them, so the counters are final: 8 threads times 50 rounds is
  // 400.
  threads.clear();
  EXPECT_EQ(done, 400);
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(locker.Size(), 0u);
}

}  // namespace
}  // namespace vn::keylock
