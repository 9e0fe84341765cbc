/*
 * Checks the environment functions, the thread placement and the clock against the running
 * process. Variables are process-wide, so HOME and TZ are saved first and put back at the end of
 * their tests. Affinity belongs to a thread, so the cases that may change it run in threads of
 * their own.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace vn::platform {
namespace {

using namespace std::chrono_literals;

TEST(Env, LookupSetAndUnset) {
  ASSERT_TRUE(Setenv("VN_ENV_TEST", "").has_value());
  // Set but empty must stay apart from unset, which the nullopt after Unsetenv shows.
  EXPECT_EQ(LookupEnv("VN_ENV_TEST"), std::optional<std::string>(""));
  ASSERT_TRUE(Setenv("VN_ENV_TEST", "v=1").has_value());
  EXPECT_EQ(Getenv("VN_ENV_TEST"), "v=1");
  bool listed = false;
  // The value itself holds a "=", so only the first one in the entry separates name from value.
  for (const auto& kv : Environ()) listed = listed || kv == "VN_ENV_TEST=v=1";
  EXPECT_TRUE(listed);
  ASSERT_TRUE(Unsetenv("VN_ENV_TEST").has_value());
  EXPECT_EQ(LookupEnv("VN_ENV_TEST"), std::nullopt);
  EXPECT_EQ(Getenv("VN_ENV_TEST"), "");
}

TEST(Env, UserDirectories) {
  std::string home = Getenv("HOME");
  ASSERT_TRUE(Setenv("HOME", "/home/vn-test").has_value());
  ASSERT_TRUE(Unsetenv("XDG_CACHE_HOME").has_value());
  EXPECT_EQ(HomeDir().value(), "/home/vn-test");
  EXPECT_EQ(UserCacheDir().value(), "/home/vn-test/.cache");
  ASSERT_TRUE(Setenv("XDG_CACHE_HOME", "/var/cache/vn").has_value());
  EXPECT_EQ(UserCacheDir().value(), "/var/cache/vn");
  // A relative path is an error, not a reason to fall back to $HOME.
  ASSERT_TRUE(Setenv("XDG_CACHE_HOME", "rel/cache").has_value());
  EXPECT_EQ(UserCacheDir().error().Text(),
            "path in $XDG_CACHE_HOME is relative");
  // An empty variable counts as unset here, so the fallback applies.
  ASSERT_TRUE(Setenv("XDG_CONFIG_HOME", "").has_value());
  EXPECT_EQ(UserConfigDir().value(), "/home/vn-test/.config");
  ASSERT_TRUE(Setenv("HOME", "").has_value());
  EXPECT_EQ(HomeDir().error().Text(), "$HOME is not defined");
  ASSERT_TRUE(Unsetenv("XDG_CACHE_HOME").has_value());
  EXPECT_EQ(UserCacheDir().error().Text(),
            "neither $XDG_CACHE_HOME nor $HOME are defined");
  ASSERT_TRUE(Setenv("HOME", home).has_value());

  auto user = CurrentUserName();
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(user->empty());
  EXPECT_EQ(Getwd().value(), std::filesystem::current_path().string());
  EXPECT_FALSE(Hostname().value().empty());
}

// A thread moved beside its maker runs where it is put and keeps the
// processors it was allowed: it is never left held to one processor.
TEST(Env, StartBesideKeepsTheAllowedProcessors) {
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int count = CPU_COUNT(&allowed);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  // From the first allowed processor, k 0 and k count both mean the maker itself, 1 the next one,
  // and -1 wraps round to the last.
  for (int k : {0, 1, 2, -1, count}) {
    cpu_set_t after;
    CPU_ZERO(&after);
    // The new thread inherits this thread's mask, which is why the mask read inside it can be
    // compared with allowed.
    std::thread([&] {
      StartBeside(cpus[0], k);
      ::sched_getaffinity(0, sizeof after, &after);
    }).join();
    EXPECT_TRUE(CPU_EQUAL(&after, &allowed)) << "k " << k;
  }
  // Held to one processor, a thread is not moved.
  if (count >= 2) {
    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[1], &one);
      ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
      // The mask now holds one processor, so StartBeside must return before it touches the
      // affinity.
      StartBeside(cpus[1], 1);
      cpu_set_t after;
      ::sched_getaffinity(0, sizeof after, &after);
      EXPECT_TRUE(CPU_EQUAL(&after, &one));
      EXPECT_EQ(::sched_getcpu(), cpus[1]);
    }).join();
  }
  StartBeside(-1, 1);  // unknown maker: nothing
  cpu_set_t after;
  ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&after, &allowed));
}

TEST(Clock, LocalOffsetAndSleep) {
  std::string tz = Getenv("TZ");
  ASSERT_TRUE(Setenv("TZ", "UTC").has_value());
  EXPECT_EQ(LocalOffset(Now()), 0);
  ASSERT_TRUE(Setenv("TZ", "EST5").has_value());
  // In a POSIX TZ string the number counts hours west of UTC, so EST5 is -18000 seconds.
  EXPECT_EQ(LocalOffset(Now()), -5 * 3600);
  // Getenv cannot tell an empty TZ from an unset one; both are restored as unset.
  if (tz.empty()) {
    ASSERT_TRUE(Unsetenv("TZ").has_value());
  } else {
    ASSERT_TRUE(Setenv("TZ", tz).has_value());
  }

  EXPECT_TRUE(Sleep(Context::Background(), 5ms).has_value());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto start = std::chrono::steady_clock::now();
  auto s = Sleep(ctx, 30s);
  // The context is canceled before the call, so the sleep must end at once; 5 s leaves slack for a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(kErrCanceled));
}

}  // namespace
}  // namespace vn::platform
