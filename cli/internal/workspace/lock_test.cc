#include "cli/internal/workspace/lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "platform/fs.h"
#include "platform/host_process.h"
#include "platform/process.h"

namespace vn::workspace {
namespace {

using testutil::Put;
using testutil::TempDir;

// The holder a lock file names is a process by its id and its start time.
// The lock is held (by another descriptor, as another command holds it) and
// the file names this test's parent: as that parent, the take is the
// parent's own nested one and holds nothing; as a process that had the
// parent's id before it (another start time), the holder is gone and the
// take waits for the lock as for any command's. A file an earlier vn wrote,
// with the id alone, reads as before.
TEST(WorkspaceLockFile, AHolderIsItsIdAndItsStartTime) {
  const int parent = platform::ParentPid(platform::Getpid());
  ASSERT_GT(parent, 1);
  const std::optional<uint64_t> start = platform::ProcessStartTicks(parent);
  ASSERT_TRUE(start);
  struct Case {
    std::string name;
    std::string record;
    bool nested;
  };
  const std::string pid = std::to_string(parent);
  const Case cases[] = {
      {"the id alone", R"({"pid":)" + pid + R"(,"command":"vn sync"})", true},
      {"the id and its start",
       R"({"pid":)" + pid + R"(,"start_ticks":)" + std::to_string(*start) +
           R"(,"command":"vn sync"})",
       true},
      {"the id with another start",
       R"({"pid":)" + pid + R"(,"start_ticks":)" + std::to_string(*start + 1) +
           R"(,"command":"vn sync"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    Put(WorkspaceLockPath(t.path()), c.record + "\n");
    auto other = platform::Open(WorkspaceLockPath(t.path()),
                                platform::OpenIntent::kRead);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->TryLockShared());
    EXPECT_EQ(ReadLockHolder(t.path()).pid, c.nested ? parent : 0);
    auto lock =
        LockWorkspace(Context::Background(), t.path(), LockMode::kExclusive,
                      "vn test", std::chrono::milliseconds(0));
    ASSERT_EQ(lock.has_value(), c.nested);
    if (!c.nested) {
      EXPECT_TRUE(clibase::IsUserErrorCode(lock.error(), "workspace_busy"))
          << lock.error().Text();
    }
  }
}

// What a holder writes names it by id and start time.
TEST(WorkspaceLockFile, TheHolderWritesItsIdAndStart) {
  TempDir t;
  std::filesystem::create_directories(t / ".vn");
  auto lock = LockWorkspace(Context::Background(), t.path(),
                            LockMode::kExclusive, "vn test");
  ASSERT_TRUE(lock) << lock.error().Text();
  const LockHolder h = ReadLockHolder(t.path());
  const platform::HostProcess me = platform::SelfHostProcess();
  EXPECT_EQ(h.pid, me.pid);
  EXPECT_EQ(h.start_ticks, me.start_ticks);
  EXPECT_EQ(h.command, "vn test");
}

}  // namespace
}  // namespace vn::workspace
