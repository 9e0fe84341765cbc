#include "cli/internal/workspace/checkout_temps.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/host_process.h"

namespace vn::workspace {
namespace {

// A temporary name names its writer by id and start time: a writer that
// has ended, or a process that took a gone writer's id later, leaves a
// stale name; a name marked by the id alone, as earlier writers marked
// theirs in hexadecimal, reads as before.
TEST(CheckoutTemps, AWriterIsItsIdAndItsStartTime) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const platform::HostProcess me = platform::SelfHostProcess();
  ASSERT_GT(me.start_ticks, 0u);
  struct Case {
    std::string name;
    bool stale;
  };
  const Case cases[] = {
      {".vn-write-" + platform::SelfOwnerTag() + "1f", false},
      {fmt::format(".vn-write-p{}-t{}-0", me.pid, me.start_ticks), false},
      // This process's id with another start: an earlier writer's.
      {fmt::format(".vn-write-p{}-t{}-0", me.pid, me.start_ticks + 1), true},
      {fmt::format(".vn-write-p{}-t{}-0", child, me.start_ticks), true},
      {fmt::format(".vn-write-p{}-0", me.pid), false},
      {fmt::format(".vn-write-p{}-0", child), true},
      {fmt::format(".vn-write-{:x}-0", me.pid), false},
      {fmt::format(".vn-write-{:x}-0", child), true},
      {".vn-write-p0-t1-0", false},
      {".vn-write-pzz-0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStaleCheckoutTemp(c.name), c.stale) << c.name;
  }
}

}  // namespace
}  // namespace vn::workspace
