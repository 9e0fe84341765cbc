// Two commands in one workspace at once, end to end: the real vn against the
// test server. A command that changes the workspace holds .vn/lock
// exclusively for its whole run, a reader holds it shared; the second
// command waits, or fails naming the first. One command of each pair is
// paused inside its run with the test-only
// VN_TEST_FAIL_AFTER=sleep:<ms>:<stage> hook, so the two overlap on every
// machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class WorkspaceLockTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        Land({{"/acme/web/a.txt", "a\n"}, {"/acme/web/b.txt", "b\n"}}));
    RunResult r = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  fs::path File(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
  json VnFile(const std::string& name) const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn" / name));
  }
  // Runs vn in the workspace on a thread of its own, paused for ms after the
  // stage.
  std::future<RunResult> Paused(std::vector<std::string> args,
                                const std::string& stage, int ms) const {
    RunOptions o{.cwd = "ws",
                 .env = {{"VN_TEST_FAIL_AFTER",
                          "sleep:" + std::to_string(ms) + ":" + stage}}};
    return std::async(std::launch::async,
                      [this, args, o] { return box_.Vn(args, o); });
  }
  // Waits until the paused command holds the lock: its record names it.
  void WaitForHolder(const std::string& command) const {
    const fs::path lock = box_.work() / "ws/.vn/lock";
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(lock) &&
          box_.ReadFile(lock).find(command) != std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "no command took the workspace lock";
  }
  json Changesets() const {
    RunResult r = InWs({"cs", "list", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    json out = OutputJSON(r);
    if (out.is_object() && out.contains("changesets")) return out["changesets"];
    return out;
  }
};

// The first create holds the workspace past the second's wait: the second
// fails naming it, and exactly one changeset exists.
TEST_F(WorkspaceLockTest, SecondCreateFailsNamingTheRunningOne) {
  box_.WriteFile(File("a.txt"), "mine\n");
  auto first = Paused({"create", "-m", "first"}, "create_edits", 7000);
  ASSERT_NO_FATAL_FAILURE(WaitForHolder("vn create"));
  RunResult second = InWs({"create", "-m", "second", "--json"});
  EXPECT_TRUE(ExitedWith(second, 1)) << Describe(second);
  json err = ErrorJSON(second);
  EXPECT_EQ(err["code"], "workspace_busy") << second.err;
  EXPECT_THAT(err["message"].get<std::string>(),
              HasSubstr("`vn create` (pid "));
  RunResult done = first.get();
  ASSERT_TRUE(Succeeded(done)) << Describe(done);

  json list = Changesets();
  ASSERT_TRUE(list.is_array()) << list.dump();
  EXPECT_EQ(list.size(), 1u) << list.dump();
  EXPECT_FALSE(
      VnFile("state.json")["current_changeset_id"].get<std::string>().empty());
  // The record names no one once the holder is gone.
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/.vn/lock"), "");
}

// Two creates a moment apart: the second waits for the first and then finds
// its edits taken, so one changeset is made, never two.
TEST_F(WorkspaceLockTest, TwoCreatesAtOnceMakeOneChangeset) {
  box_.WriteFile(File("a.txt"), "mine\n");
  auto first = Paused({"create", "-m", "first"}, "create_edits", 1500);
  ASSERT_NO_FATAL_FAILURE(WaitForHolder("vn create"));
  RunResult second = InWs({"create", "-m", "second", "--json"});
  RunResult done = first.get();
  ASSERT_TRUE(Succeeded(done)) << Describe(done);
  EXPECT_TRUE(ExitedWith(second, 1)) << Describe(second);
  EXPECT_EQ(ErrorJSON(second)["code"], "nothing_to_change") << second.err;
  json list = Changesets();
  ASSERT_TRUE(list.is_array()) << list.dump();
  EXPECT_EQ(list.size(), 1u) << list.dump();
}

// A create started while a sync is writing the checkout waits for it: the
// sync's writes are not uploaded as the user's edits, and the sync's new
// base does not drop the new changeset from state.json.
TEST_F(WorkspaceLockTest, CreateDuringSyncUploadsOnlyTheUsersEdits) {
  box_.WriteFile(File("a.txt"), "mine\n");
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/b.txt", "b2\n"}, {"/acme/web/c.txt", "c\n"}}));
  const std::string target = server_->Control("head")->at("commit_id");
  auto sync = Paused({"sync"}, "checkout", 1500);
  ASSERT_NO_FATAL_FAILURE(WaitForHolder("vn sync"));
  RunResult create = InWs({"create", "-m", "mine", "--json"});
  RunResult synced = sync.get();
  ASSERT_TRUE(Succeeded(synced)) << Describe(synced);
  ASSERT_TRUE(Succeeded(create)) << Describe(create);

  const std::string id = OutputJSON(create)["changeset_id"];
  json state = VnFile("state.json");
  EXPECT_EQ(state["current_changeset_id"], id);
  EXPECT_EQ(state["base_commit_id"], target);
  auto cs = server_->Control("changeset", {{"id", id}});
  ASSERT_TRUE(cs) << cs.error().Text();
  std::vector<std::string> paths;
  for (const auto& p : (*cs)["patchsets"])
    for (const auto& e : p["file_edits"]) paths.push_back(e["path"]);
  EXPECT_THAT(paths, ::testing::ElementsAre("/acme/web/a.txt")) << cs->dump();
}

// vn status during a sync waits for the sync to end: it never reports the
// sync's half-written checkout as local edits.
TEST_F(WorkspaceLockTest, StatusDuringSyncSeesNoHalfWrittenSync) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/b.txt", "b2\n"}, {"/acme/web/c.txt", "c\n"}}));
  auto sync = Paused({"sync"}, "checkout", 1500);
  ASSERT_NO_FATAL_FAILURE(WaitForHolder("vn sync"));
  RunResult status = InWs({"status", "--json"});
  RunResult synced = sync.get();
  ASSERT_TRUE(Succeeded(synced)) << Describe(synced);
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  json out = OutputJSON(status);
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("b.txt"))) << status.out;
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("c.txt"))) << status.out;
}

// vn ci during a sync waits for the sync to end: the tree its checks read is
// the one whose edits it fingerprints their results under, never a sync's
// half-written checkout (whose files it took for local edits, and whose
// results an upload of another tree then carried).
TEST_F(WorkspaceLockTest, CIDuringSyncReadsTheSyncedTree) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/b.txt", "b2\n"}, {"/acme/web/c.txt", "c\n"}}));
  auto sync = Paused({"sync"}, "checkout", 1500);
  ASSERT_NO_FATAL_FAILURE(WaitForHolder("vn sync"));
  RunResult ci = InWs({"ci", "--json"});
  RunResult synced = sync.get();
  ASSERT_TRUE(Succeeded(synced)) << Describe(synced);
  ASSERT_TRUE(Succeeded(ci)) << Describe(ci);
  EXPECT_EQ(OutputJSON(ci)["changed_path_count"], 0) << ci.out;
}

// A reader that finds a writer past its wait fails naming it too.
TEST_F(WorkspaceLockTest, StatusPastTheWaitNamesTheRunningSync) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/b.txt", "b2\n"}}));
  auto sync = Paused({"sync"}, "checkout", 7000);
  ASSERT_NO_FATAL_FAILURE(WaitForHolder("vn sync"));
  RunResult status = InWs({"status"});
  EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
  EXPECT_THAT(status.err, HasSubstr("is in use: `vn sync` (pid "))
      << status.err;
  EXPECT_THAT(status.err, HasSubstr("Wait for it to finish")) << status.err;
  ASSERT_TRUE(Succeeded(sync.get()));
}

}  // namespace
}  // namespace vn::e2e
