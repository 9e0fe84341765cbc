/*
 * Covers the choice of ancestor folders and the path checks as plain functions, then runs the
 * hydration against a test repository. That last test goes through three commits in one checkout,
 * each step relying on the files the step before left behind.
 */
#include "cli/internal/worktree/guides.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;
using testenv::Env;
using Op = fakeserver::FileChange::Op;

TEST(GuidesTest, AncestorFolders) {
  using V = std::vector<std::string>;
  struct Case {
    V included;
    V dirs;
  };
  // "/acct/app" drops out once it is included itself, and a top-level folder or the root gives
  // nothing. Backslashes and blanks are cleaned and the empty entry is skipped. In the last case
  // "/b" precedes "/a/d", as depth counts before the path.
  const std::vector<Case> cases = {
      {{"/acct/app/web"}, {"/", "/acct", "/acct/app"}},
      {{"/acct/app", "/acct/app/web"}, {"/", "/acct"}},
      {{"/acct"}, {}},
      {{"/"}, {}},
      {{"/acct/app", "/"}, {}},
      {{"acct\\x\\y ", ""}, {"/", "/acct", "/acct/x"}},
      {{"/b/c", "/a/d/e"}, {"/", "/a", "/b", "/a/d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AncestorGuideDirs(c.included), c.dirs) << c.included[0];
  }
  EXPECT_EQ(
      AncestorGuideCandidatePaths({"/acct/app"}),
      (V{"/AGENTS.md", "/CLAUDE.md", "/acct/AGENTS.md", "/acct/CLAUDE.md"}));
}

TEST(GuidesTest, SafePaths) {
  // The length 3 is needed to keep the NUL in the last string; without it the string would end at
  // "a".
  for (const std::string& bad :
       std::vector<std::string>{"a/../b", "./a", "a//b", "/a", "", "..", "../x",
                                std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeAncestorRelPath(bad)) << bad;
  }
  EXPECT_TRUE(IsSafeAncestorRelPath("a/b/AGENTS.md"));
  // A trailing slash on the base must not be doubled or count as a folder of its own.
  EXPECT_EQ(SafeJoinUnder("/base/", "a/b").first, "/base/a/b");
  EXPECT_FALSE(SafeJoinUnder("/base", "../x").second);
}

TEST(GuidesTest, CopiesArePrunedAndRewritten) {
  Env e;
  e.cfg.included_paths = {"/acct/app/web"};
  // The third guide lies inside the included folder, so the checkout holds it already and no copy
  // is expected.
  const std::string c1 =
      e.Commit({{.path = "/acct/CLAUDE.md", .content = "acct"},
                {.path = "/acct/app/AGENTS.md", .content = "app"},
                {.path = "/acct/app/web/AGENTS.md", .content = "own"}});
  auto got = HydrateAncestorAgentGuides(e.ctx, e.repo.get(), e.root, c1,
                                        e.cfg.included_paths);
  std::vector<std::string> local, source;
  for (const auto& g : got) {
    local.push_back(g.local_path);
    source.push_back(g.source_path);
  }
  // The shallower folder comes first; the root's candidates are tried too but do not exist in this
  // commit.
  EXPECT_EQ(local, (std::vector<std::string>{
                       ".vn/ancestor-guides/acct/CLAUDE.md",
                       ".vn/ancestor-guides/acct/app/AGENTS.md"}));
  EXPECT_EQ(source, (std::vector<std::string>{"/acct/CLAUDE.md",
                                              "/acct/app/AGENTS.md"}));
  const std::string dir = e.root + "/.vn/ancestor-guides";
  EXPECT_EQ(testutil::ReadAll(dir + "/acct/app/AGENTS.md"), "app");
  EXPECT_EQ(fs::status(dir + "/acct/CLAUDE.md").permissions(), fs::perms(0444));
  // The name starts with the prefix WriteReadOnlyGuideFile gives its temporary files, as an
  // interrupted write would leave it.
  testutil::WriteFile(dir + "/acct/.ancestor-guide-left", "interrupted");

  // The app guide is deleted and the account one changes: the stale copy, its
  // emptied folder and the leftover temporary file go; the read-only copy is
  // rewritten.
  const std::string c2 =
      e.Commit({{.path = "/acct/CLAUDE.md", .content = "acct 2"},
                {.path = "/acct/app/AGENTS.md", .op = Op::kDelete}});
  got = HydrateAncestorAgentGuides(e.ctx, e.repo.get(), e.root, c2,
                                   e.cfg.included_paths);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(testutil::ReadAll(dir + "/acct/CLAUDE.md"), "acct 2");
  EXPECT_FALSE(fs::exists(dir + "/acct/app"));
  EXPECT_FALSE(fs::exists(dir + "/acct/.ancestor-guide-left"));

  // Nothing left: the folder goes; a slice of one account leaves it alone.
  const std::string c3 =
      e.Commit({{.path = "/acct/CLAUDE.md", .op = Op::kDelete}});
  EXPECT_TRUE(HydrateAncestorAgentGuides(e.ctx, e.repo.get(), e.root, c3,
                                         e.cfg.included_paths)
                  .empty());
  EXPECT_FALSE(fs::exists(dir));
  // The folder is made again to show that an included "/acct", which has no candidates, returns
  // before the step that removes it.
  fs::create_directories(dir);
  EXPECT_TRUE(
      HydrateAncestorAgentGuides(e.ctx, e.repo.get(), e.root, c3, {"/acct"})
          .empty());
  EXPECT_TRUE(fs::exists(dir));
}

}  // namespace
}  // namespace vn::worktree
