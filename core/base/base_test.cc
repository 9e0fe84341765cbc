#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/context.h"
#include "core/base/discard.h"
#include "core/base/error.h"
#include "core/base/task_group.h"

namespace vn {
namespace {

constexpr ErrorKind kTestKind{"test kind"};

TEST(ErrorTest, ChainTextKindsAndDetails) {
  struct Detail : ErrorDetail {
    int code = 7;
  };
  Error inner = Error::New(kTestKind, "inner");
  inner.With(std::make_shared<Detail>());
  Error outer = inner.Wrap("middle").Wrap("outer");
  EXPECT_EQ(outer.Text(), "outer: middle: inner");
  EXPECT_TRUE(outer.Is(kTestKind));
  EXPECT_FALSE(outer.Is(kErrNotFound));
  ASSERT_NE(outer.As<Detail>(), nullptr);
  EXPECT_EQ(outer.As<Detail>()->code, 7);
  EXPECT_EQ(ErrnoError("open", "/x", ENOENT).Text(), "open /x: no such file or directory");
  EXPECT_TRUE(ErrnoError("open", "/x", ENOENT).Is(kErrFileNotExist));
}

TEST(ContextTest, CancelPropagatesToChildrenAndCallbacks) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, child_cancel] = Context::WithCancel(parent.WithValue("k", 5));
  std::atomic<int> fired{0};
  auto reg = child.OnDone([&] { fired++; });
  EXPECT_FALSE(child.Done());
  ASSERT_NE(child.ValueAs<int>("k"), nullptr);
  EXPECT_EQ(*child.ValueAs<int>("k"), 5);
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().error().Is(kErrCanceled));
  EXPECT_EQ(fired.load(), 1);
  child_cancel();
  EXPECT_EQ(fired.load(), 1);
}

TEST(ContextTest, DeadlineFiresWithoutPolling) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  std::atomic<bool> fired{false};
  auto reg = ctx.OnDone([&] { fired = true; });
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(fired.load());
  EXPECT_TRUE(ctx.Err().error().Is(kErrDeadlineExceeded));
  // A child cannot extend its parent's deadline.
  auto [child, c2] = Context::WithTimeout(ctx, std::chrono::hours(1));
  EXPECT_TRUE(child.Done());
}

// The timer sleeps until its nearest deadline: one added later that comes
// sooner still fires, and the later ones wait for theirs.
TEST(ContextTest, ASoonerDeadlineAddedLaterFires) {
  auto [late, c1] = Context::WithTimeout(Context::Background(), std::chrono::hours(1));
  auto [later, c2] = Context::WithTimeout(Context::Background(), std::chrono::hours(2));
  auto [soon, c3] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  EXPECT_TRUE(soon.WaitFor(std::chrono::seconds(60)));
  EXPECT_TRUE(soon.Err().error().Is(kErrDeadlineExceeded));
  EXPECT_FALSE(late.Done());
  EXPECT_FALSE(later.Done());
}

// Nobody waits or asks Err here: only the registration is told, by the
// timer, whose thread the registration itself starts.
TEST(ContextTest, ATimedRegistrationHearsOfTheDeadlineUnasked) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto [child, c2] = Context::WithCancel(ctx.WithValue("k", 1));
  std::atomic<bool> fired{false};
  auto reg = child.OnDone([&] { fired = true; });
  for (int i = 0; i < 6000 && !fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fired.load());
}

// A registrant that watches the deadline itself is told when it calls Expire
// past the deadline, or at a cancellation; a deadline passed before the
// registration runs an ordinary one at once.
TEST(ContextTest, ACallerWatchedRegistrationHearsAtExpire) {
  using Watch = Context::DeadlineWatch;
  {
    auto [later, c1] = Context::WithTimeout(Context::Background(), std::chrono::hours(1));
    EXPECT_FALSE(later.Expire());
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(20));
    std::atomic<int> fired{0};
    auto reg = ctx.OnDone([&] { fired++; }, Watch::kCaller);
    // (A registration made past the deadline, on a slow machine, is told at once.)
    const bool in_time = fired.load() == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    if (in_time) {
      EXPECT_EQ(fired.load(), 0);  // no timer told it
    }
    EXPECT_TRUE(ctx.Done());                  // Err looks at the clock
    EXPECT_TRUE(ctx.Expire());
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(ctx.Err().error().Is(kErrDeadlineExceeded));
    EXPECT_TRUE(ctx.Expire());
    EXPECT_EQ(fired.load(), 1);
  }
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::hours(1));
    std::atomic<int> fired{0};
    auto reg = ctx.OnDone([&] { fired++; }, Watch::kCaller);
    cancel();
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(ctx.Err().error().Is(kErrCanceled));
  }
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool fired = false;
    auto reg = ctx.OnDone([&] { fired = true; });
    EXPECT_TRUE(fired);
    EXPECT_TRUE(ctx.Err().error().Is(kErrDeadlineExceeded));
  }
}

TEST(ContextTest, RegistrationResetUnregisters) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  bool fired = false;
  {
    auto reg = ctx.OnDone([&] { fired = true; });
  }
  cancel();
  EXPECT_FALSE(fired);
}

TEST(TaskGroupTest, StopsOnFirstErrorAndRespectsLimit) {
  TaskGroup g(Context::Background(), 3);
  std::atomic<int> running{0}, peak{0}, ran{0};
  for (int i = 0; i < 50; i++) {
    g.Go([&, i](const Context& ctx) -> Status {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --running;
      ++ran;
      if (i == 10) return Fail("task 10 failed");
      return ctx.Err();
    });
  }
  Status st = g.Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "task 10 failed");
  EXPECT_LE(peak.load(), 3);
  EXPECT_LT(ran.load(), 50);
}

// The value is taken over and destroyed once, whichever thread does it.
TEST(DiscardTest, DestroysTheValueOnceAndTakesItOver) {
  std::promise<void> destroyed;
  auto fut = destroyed.get_future();
  std::atomic<int> count{0};
  auto value = std::shared_ptr<int>(new int(7), [&](int* p) {
    delete p;
    if (count.fetch_add(1) == 0) destroyed.set_value();
  });
  DiscardInBackground(std::move(value));
  EXPECT_EQ(value, nullptr);
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(count.load(), 1);
}

}  // namespace
}  // namespace vn

