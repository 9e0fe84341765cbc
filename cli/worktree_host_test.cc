/*
 * Makes a Runner over a temporary workspace, builds a worktree::Host from its invocation and
 * checks that the host answers from that run: its folders, patterns, error stream, workspace
 * config, object cache and trace. The Runner is changed once the host exists, and the config read
 * through the host then drives the scan.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/runner.h"
#include "cli/scoped_env_for_test.h"
#include "testing/testutil/testutil.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;

TEST(WorktreeHostTest, BindsTheRunsStateAndTrace) {
  testutil::TempDir tmp;
  const std::string ws = tmp / "ws";
  testutil::WriteFile(
      ws + "/.vn/slice.json",
      R"({"account":"acct","slice":"s","included_paths":["/acct"]})");
  testutil::WriteFile(ws + "/acct/a.txt", "a");
  std::ostringstream out, err;
  Runner r;
  r.Stdout = &out;
  r.Stderr = &err;
  r.Dir = ws + "/acct";
  r.Home = tmp / "home";
  r.Env = std::map<std::string, std::string>{
      {"VN_CLIENT_CACHE_DIR", tmp / "cache"}};
  r.excludePatterns = {"scratch"};
  const worktree::Host h =
      WorktreeHost(std::make_shared<RunState>(r.MakeInvocation()));
  r.Dir = tmp.path();  // the host keeps its own copy of the run
  EXPECT_EQ(h.cwd(), ws + "/acct");
  EXPECT_EQ(*h.home_dir(), tmp / "home");
  EXPECT_EQ(h.exclude_patterns, std::vector<std::string>{"scratch"});
  EXPECT_EQ(h.stderr_stream, &err);
  auto root = h.workspace_root();
  ASSERT_TRUE(root) << root.error().Text();
  // Both sides are made canonical, so a temporary folder reached through a symbolic link still
  // compares equal.
  EXPECT_EQ(fs::canonical(*root), fs::canonical(ws));
  auto cfg = h.read_workspace_config();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->account, "acct");
  EXPECT_EQ(h.lazy_workspace_id(*root), "");

  // The scan through the host sees the file and puts its content into the
  // run's object cache.
  auto files = worktree::ScanFiles(h, *cfg);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_TRUE(files->contains("/acct/a.txt"));
  EXPECT_TRUE(fs::exists(tmp / "cache/objects"));

  const std::string trace = tmp / "trace.jsonl";
  // Set only after the host was made, so the event reaches the file only if the variable is looked
  // up when the event is traced.
  ScopedEnv env("VN_TRACE", trace.c_str());
  h.trace_event("sync", nlohmann::ordered_json{{"event", "kept"}, {"n", 2}});
  // The whole file is parsed as one JSON value: a second trace line would make the parse throw.
  auto line = nlohmann::json::parse(testutil::ReadAll(trace));
  EXPECT_EQ(line["event"], "kept");
  EXPECT_EQ(line["n"], 2);
  EXPECT_TRUE(line.contains("time"));
}

}  // namespace
}  // namespace vn::cli
