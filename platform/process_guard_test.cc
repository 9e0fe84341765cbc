#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process_internal.h"
#include "testing/testutil/testutil.h"

namespace vn::platform::internal {
namespace {

using namespace std::chrono_literals;
using Loss = GuardedStart::Loss;

// The start of a guarded program, with the guard lost at each moment of it:
// before the program's exec the program never ran and the start fails as a
// start does; from its exec on, whether the guard told of it or not, the
// program started and the guard's loss is its end, killed with its group.
// The program's streams are planned, as a check's are: the guard then holds
// none of this process's standard streams, and its own pipes may take their
// numbers.
TEST(ProcessGuard, AGuardLostFromTheExecOnEndsAStartedProgram) {
  struct Case {
    const char* name;
    const char* path;
    Loss loss;
    std::optional<int> start_errno;  // set: the start fails with it
  } cases[] = {
      {"not lost", "/bin/sh", Loss::kNone, std::nullopt},
      {"not lost, exec fails", "/dev/null", Loss::kNone, EACCES},
      {"lost before the exec", "/bin/sh", Loss::kBeforeExec, EIO},
      {"lost right after the exec", "/bin/sh", Loss::kAfterExec, std::nullopt},
      {"lost after the start's report", "/bin/sh", Loss::kAfterStart,
       std::nullopt},
  };
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char sh[] = "sh", dash_c[] = "-c", script[] = "sleep 300";
    char* argv[] = {sh, dash_c, script, nullptr};
    GuardedStart s;
    s.path = c.path;
    s.argv = argv;
    s.envp = environ;
    s.loss = c.loss;
    for (int& fd : s.stdio) fd = null_fd;
    auto g = ProcessGuard::Start(s);
    if (c.start_errno) {
      ASSERT_FALSE(g.has_value());
      EXPECT_EQ(g.error().Text(),
                SysErr("fork/exec", c.path, *c.start_errno).Text());
      continue;
    }
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    const pid_t program = g->program();
    ASSERT_GT(program, 0);
    if (c.loss == Loss::kNone) g->EndAll();
    while (!g->Poll()) {
    }
    EXPECT_EQ(g->guard_lost(), c.loss != Loss::kNone);
    EXPECT_EQ(g->ended_code(), CLD_KILLED);
    EXPECT_EQ(g->ended_status(), SIGKILL);
    g->Finish();
    EXPECT_TRUE(testutil::ProcessGoneWithin(program, 10s));
  }
  ::close(null_fd);
}

// Whether the report pipe ends (the guard has exited) within the time.
bool ReportsEndWithin(int fd, std::chrono::milliseconds limit) {
  struct pollfd p = {fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char b;
  return ::read(fd, &b, 1) == 0;
}

// A program that ends by itself and leaves nothing running ends its guard
// with it: the end mark is in its place once the guard's reports end,
// before the caller asks for the end. A program that leaves a process
// running keeps its guard until the caller asks, and the mark then tells of
// the end of both.
TEST(ProcessGuard, AProgramThatLeavesNothingRunningEndsItsGuard) {
  struct Case {
    const char* name;
    const char* script;
    bool guard_ends_alone;
  } cases[] = {
      {"nothing left", "exit 3", true},
      {"a process left running", "sleep 300 & exit 3", false},
  };
  testutil::TempDir dir;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mark = dir / "running", ended = dir / "ended";
    testutil::WriteFile(mark, "");
    std::filesystem::remove(ended);
    char sh[] = "sh", dash_c[] = "-c";
    std::string script = c.script;
    char* argv[] = {sh, dash_c, script.data(), nullptr};
    GuardedStart s;
    s.path = "/bin/sh";
    s.argv = argv;
    s.envp = environ;
    s.end_mark = mark.c_str();
    s.end_mark_to = ended.c_str();
    for (int& fd : s.stdio) fd = null_fd;
    auto g = ProcessGuard::Start(s);
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    while (!g->Poll()) {
    }
    EXPECT_EQ(g->ended_code(), CLD_EXITED);
    EXPECT_EQ(g->ended_status(), 3);
    if (c.guard_ends_alone) {
      EXPECT_TRUE(ReportsEndWithin(g->report_fd(), 10s));
      EXPECT_TRUE(std::filesystem::exists(ended));
    } else {
      EXPECT_FALSE(std::filesystem::exists(ended));
    }
    g->Finish();
    EXPECT_TRUE(std::filesystem::exists(ended));
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  ::close(null_fd);
}

}  // namespace
}  // namespace vn::platform::internal
