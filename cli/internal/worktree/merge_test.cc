/*
 * Tests the merge rules against a fake server and the regenerate step against real shell commands
 * in a temporary folder. The rule tests build a MergeWorld, where each named file differs on base,
 * local and remote, and check which plan lists each strategy changes. The regenerate tests need no
 * server: they pass targets directly and check trust, the number of runs, the folder used, the
 * read-back into the plan and the error text.
 */
#include "cli/internal/worktree/merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "core/objectid/objectid.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;
using testenv::Env;

// The "*.ours" rule alone has a recheck list. In "*.re", recheck is the name of the strategy, so
// that rule adds nothing to the plan's recheck lists.
constexpr std::string_view kRules = R"(version: 1
rules:
  - paths: ["*.ours"]
    merge: ours
    recheck: [lint]
  - paths: ["*.union"]
    merge: union
  - paths: ["*.newest"]
    merge: newest
  - paths: ["*.fail"]
    merge: fail
  - paths: ["*.re"]
    merge: recheck
)";

// A conflicted path on all three sides: base, local (in the checkout) and
// remote, with the remote listing holding the folder's merge.yaml.
struct MergeWorld {
  Env e;
  std::string c1, c2;
  BaseSnapshot base;
  WorkingFiles working;
  RemoteFiles remote;

  // The remote only appends a line, while the local side puts a line in front and drops "b", so
  // both differ from the base. The second commit does not list merge.yaml among its changes; the
  // rule lookups at c2 rely on it carrying over from the first.
  explicit MergeWorld(const std::vector<std::string>& names) {
    std::vector<fakeserver::FileChange> b, r;
    for (const auto& n : names) {
      b.push_back({.path = "/acct/d/" + n, .content = "a\nb\n"});
      r.push_back({.path = "/acct/d/" + n, .content = "a\nb\nremote\n"});
    }
    b.push_back({.path = "/acct/d/.vornwell/merge.yaml",
                 .content = std::string(kRules)});
    c1 = e.Commit(b);
    c2 = e.Commit(r);
    for (const auto& n : names) {
      const std::string g = "/acct/d/" + n;
      // Sizes match the contents: "a\nb\n" is 4 bytes and "local\na\n" is 8. The local mode is
      // executable and the base mode is not, which lets a test see whose mode a merge keeps.
      base.files[g] = {g, g.substr(1), objectid::RawContentHash("a\nb\n"),
                       0100644, 4};
      testutil::WriteFile(e.P(g.substr(1)), "local\na\n");
      working.insert_or_assign(g, WorkingFile{
          g,       g.substr(1), objectid::RawContentHash("local\na\n"),
          0100755, 8,           e.P(g.substr(1))});
    }
    remote = *RemoteWorkspaceFiles(e.ctx, *e.repo, c2, e.cfg);
  }
};

TEST(MergeRulesTest, StrategiesOnATable) {
  MergeWorld w({"x.ours", "x.union", "x.newest", "x.fail", "x.re", "x.none"});
  struct Case {
    std::string name;
    bool found;
    std::string strategy;
    bool handled;
  };
  // "fail" and "recheck" are found but not handled, so their paths stay conflicts. "x.none"
  // matches no pattern and never reaches the apply step.
  const std::vector<Case> cases = {
      {"x.ours", true, "ours", true},     {"x.union", true, "union", true},
      {"x.newest", true, "newest", true}, {"x.fail", true, "fail", false},
      {"x.re", true, "recheck", false},   {"x.none", false, "", false},
  };
  SyncPlan plan;
  // Seeded as a local change so that the test can see "newest" take it out again.
  plan.local_paths.push_back("/acct/d/x.newest");
  for (const auto& c : cases) {
    const std::string path = "/acct/d/" + c.name;
    auto rule = LookupSyncMergeRule(w.e.ctx, *w.e.repo, w.e.cache.get(), w.c2,
                                    w.remote, path);
    ASSERT_TRUE(rule) << c.name << ": " << rule.error().Text();
    ASSERT_EQ(rule->has_value(), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ((*rule)->rule.strategy, c.strategy);
    EXPECT_EQ((*rule)->dir, "/acct/d");
    Conflict conflict;
    conflict.path = path;
    auto handled = ApplyMatchedSyncMergeRule(
        w.e.ctx, *w.e.repo, w.e.cache.get(), w.c1, w.c2, w.base, w.working,
        w.remote, conflict, **rule, &plan);
    ASSERT_TRUE(handled) << handled.error().Text();
    EXPECT_EQ(*handled, c.handled) << c.name;
  }
  ASSERT_EQ(plan.merged_files.size(), 1u);
  EXPECT_EQ(plan.merged_files[0].path, "/acct/d/x.union");
  // "a" stays because both sides kept it, "b" goes because the local side dropped it, and the two
  // added lines follow with the remote one first.
  EXPECT_EQ(plan.merged_files[0].data, "a\nremote\nlocal\n");
  // The local mode, not the base's 0100644.
  EXPECT_EQ(plan.merged_files[0].mode, 0100755u);
  ASSERT_EQ(plan.remote_upserts.size(), 1u);
  EXPECT_EQ(plan.remote_upserts[0].path, "/acct/d/x.newest");
  EXPECT_EQ(plan.updated_paths, std::vector<std::string>{"/acct/d/x.newest"});
  EXPECT_TRUE(plan.local_paths.empty());
  // Of the handled rules just "ours" lists checks, so the union and newest paths are absent here.
  EXPECT_EQ(plan.recheck_paths, std::vector<std::string>{"/acct/d/x.ours"});
  EXPECT_EQ(plan.recheck_checks, std::vector<std::string>{"lint"});
}

TEST(MergeRulesTest, UnionNeedsAllThreeSidesAndNewestDeletes) {
  MergeWorld w({"x.union", "x.newest"});
  // The rules are built by hand, so this test depends on the apply step alone and not on the
  // lookup.
  mergerules::MatchedRule u{"/acct/d", {}};
  u.rule.strategy = "union";
  Conflict c;
  c.path = "/acct/d/x.union";
  WorkingFile by_hash = w.working.at("/acct/d/x.union");
  // The path is still in the working map, so the union passes its first check and gives up only
  // when no local bytes can be read.
  by_hash.abs_path = {};  // known by hash only
  w.working.insert_or_assign(by_hash.path, by_hash);
  SyncPlan plan;
  auto h =
      ApplyMatchedSyncMergeRule(w.e.ctx, *w.e.repo, w.e.cache.get(), w.c1, w.c2,
                                w.base, w.working, w.remote, c, u, &plan);
  ASSERT_TRUE(h);
  EXPECT_FALSE(*h);
  // With the path gone from the remote listing, "newest" has to record a delete instead of an
  // upsert.
  w.remote.erase("/acct/d/x.newest");
  mergerules::MatchedRule n{"/acct/d", {}};
  n.rule.strategy = "newest";
  c.path = "/acct/d/x.newest";
  ASSERT_TRUE(*ApplyMatchedSyncMergeRule(w.e.ctx, *w.e.repo, w.e.cache.get(),
                                         w.c1, w.c2, w.base, w.working,
                                         w.remote, c, n, &plan));
  EXPECT_EQ(plan.remote_deletes, std::vector<std::string>{"/acct/d/x.newest"});
}

TEST(RegenerateTest, RunsOnlyOnceTrusted) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  fs::create_directories(root + "/acct/gen");
  Config cfg;
  cfg.included_paths = {"/acct"};
  // The command counts its own runs in a file and writes two targets, one of them executable. It
  // makes sure the third does not exist, to exercise the deletion case.
  const std::string cmd =
      "n=$(cat count 2>/dev/null || echo 0); echo $((n+1)) > count; "
      "echo one > a.txt; echo two > b.txt; chmod 755 b.txt; rm -f gone.txt";
  std::vector<SyncRegenerateTarget> targets = {
      {"/acct/gen/a.txt", "/acct/gen", cmd, ""},
      {"/acct/gen/b.txt", "/acct/gen", cmd, ""},
      {"/acct/gen/gone.txt", "/acct/gen", cmd, ""},
  };
  SyncPlan plan;
  std::ostringstream warn;
  // A null trust function must leave all three targets untrusted and the counter file unwritten.
  auto untrusted = RunSyncRegenerators(Context::Background(), root, targets,
                                       &plan, cfg, nullptr, warn);
  ASSERT_TRUE(untrusted) << untrusted.error().Text();
  EXPECT_TRUE(untrusted->regenerated.empty());
  EXPECT_EQ(untrusted->untrusted.size(), 3u);
  EXPECT_FALSE(fs::exists(root + "/acct/gen/count"));
  // One line for the folder, naming its file, its command and how to trust it.
  EXPECT_EQ(warn.str(),
            "warning: not running regenerate command \"" + cmd +
                "\" of /acct/gen/.vornwell/merge.yaml: the file is not "
                "trusted for this workspace; run 'vn hooks trust' to trust "
                "it\n");
  // "make x" appears twice under "/" but is named once, "other" belongs to another folder and is
  // left out, and two distinct commands give the plural. The root folder must yield one leading
  // slash in the file name, not two.
  EXPECT_EQ(UntrustedRegenerateWarning({{"/a/x", "/", "make x", ""},
                                        {"/a/y", "/", "make \"y\"", ""},
                                        {"/a/z", "/a", "other", ""},
                                        {"/a/w", "/", "make x", ""}},
                                       "/"),
            "warning: not running regenerate commands \"make x\", \"make "
            "\\\"y\\\"\" of /.vornwell/merge.yaml: the file is not trusted "
            "for this workspace; run 'vn hooks trust' to trust it\n");

  std::vector<std::string> asked;
  auto trusted = [&](const std::string& dir) -> Result<bool> {
    asked.push_back(dir);
    return true;
  };
  auto ran = RunSyncRegenerators(Context::Background(), root, targets, &plan,
                                 cfg, trusted, warn);
  ASSERT_TRUE(ran) << ran.error().Text();
  // Three targets share one folder and one command, so trust is asked once and the counter stops
  // at 1.
  EXPECT_EQ(asked, std::vector<std::string>{"/acct/gen"});
  EXPECT_EQ(testutil::ReadAll(root + "/acct/gen/count"), "1\n");
  EXPECT_EQ(ran->regenerated,
            (std::vector<std::string>{"/acct/gen/a.txt", "/acct/gen/b.txt",
                                      "/acct/gen/gone.txt"}));
  // gone.txt is regenerated as a deletion: it is the third local path but has neither merged
  // content nor a place in merged_paths.
  ASSERT_EQ(plan.merged_files.size(), 2u);
  EXPECT_EQ(plan.merged_files[0].data, "one\n");
  EXPECT_EQ(plan.merged_files[0].mode, 0100644u);
  EXPECT_EQ(plan.merged_files[1].mode, 0100755u);
  EXPECT_EQ(plan.local_paths.size(), 3u);
  EXPECT_EQ(plan.merged_paths.size(), 2u);

  // A rule folder outside the workspace runs in the root.
  SyncPlan other;
  // The included path is /acct, so /elsewhere has no place in the checkout. The target /acct/x is
  // never written, which the read-back accepts as a deletion.
  auto root_run =
      RunSyncRegenerators(Context::Background(), root,
                          {{"/acct/x", "/elsewhere", "pwd > where.txt", ""}},
                          &other, cfg, trusted, warn);
  ASSERT_TRUE(root_run);
  EXPECT_TRUE(fs::exists(root + "/where.txt"));
}

TEST(RegenerateTest, FailureCarriesTrimmedOutput) {
  testutil::TempDir tmp;
  Config cfg;
  cfg.included_paths = {"/acct"};
  SyncPlan plan;
  std::ostringstream warn;
  // The folder /acct was not created under the temporary root, so the command falls back to the
  // root, and the message names that path.
  auto r = RunSyncRegenerators(
      Context::Background(), tmp.path(),
      {{"/acct/a", "/acct",
        "printf '  '; head -c 600 /dev/zero | tr '\\0' x; exit 1", ""}},
      &plan, cfg, [](const std::string&) -> Result<bool> { return true; },
      warn);
  ASSERT_FALSE(r);
  auto* e = r.error().As<clibase::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, "sync_regenerate_failed");
  EXPECT_NE(e->message.find("failed in " + tmp.path() + ": exit status 1\n"),
            std::string::npos);
  // The two leading spaces are trimmed before the cut, so the 600 x's give exactly 512 and the
  // dots.
  EXPECT_TRUE(e->message.ends_with("\n" + std::string(512, 'x') + "..."));
  // The failure returns before any target is read back.
  EXPECT_TRUE(plan.merged_files.empty());
}

}  // namespace
}  // namespace vn::worktree
