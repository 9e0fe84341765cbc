/*
 * Tests the Host defaults, the error texts, the path conversions and the snapshot digest.
 * Workspaces are built in temporary directories and found through Host::dir, so the process's own
 * working directory plays no part. Path cases run from one table against a config whose only
 * included path is "/acct/dir", and expected failures are matched by error code.
 */
#include "cli/internal/worktree/host.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testutil/testutil.h"

namespace vn::worktree {
namespace {

// Only included_paths varies between the tests; account and slice are filler that the conversions
// in host.cc do not read.
Config Cfg(std::vector<std::string> inc) {
  Config c;
  c.account = "acct";
  c.slice = "s";
  c.included_paths = std::move(inc);
  return c;
}

// An error that is not a clibase::Error gives an empty code, so a wrong error type shows up as a
// failed comparison and not as a null dereference.
std::string CodeOf(const vn::Error& e) {
  auto* d = e.As<clibase::Error>();
  return d ? d->code : "";
}

TEST(HostTest, AccessorsFallBackToOverrides) {
  testutil::TempDir tmp;
  testutil::WriteFile(
      tmp / "ws/.vn/slice.json",
      R"({"account":"acct","slice":"s","included_paths":["/acct"]})");
  // Starting two levels below the root makes HostWorkspaceRoot climb to find .vn.
  std::filesystem::create_directories(tmp / "ws/acct/deep");
  Host h;
  h.dir = tmp / "ws/acct/deep";
  EXPECT_EQ(HostCwd(h), h.dir);
  auto root = HostWorkspaceRoot(h);
  ASSERT_TRUE(root) << root.error().Text();
  // Both sides are made canonical because the temporary directory may be reached through a
  // symlink, which would make equal directories compare as different text.
  EXPECT_EQ(std::filesystem::canonical(*root),
            std::filesystem::canonical(tmp / "ws"));
  auto cfg = HostReadWorkspaceConfig(h);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->included_paths, std::vector<std::string>{"/acct"});

  // The start is now the parent of ws, so the search upward does not meet the workspace created
  // above. This relies on the temporary directory not lying inside another workspace.
  Host outside;
  outside.dir = tmp.path();
  auto r = HostWorkspaceRoot(outside);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "not_in_workspace");
  EXPECT_EQ(r.error().Text(),
            "not in a vornwell workspace\nhint: Run vn init "
            "<slice|account:slice>.");

  // Setting home alone is enough to place the cache, so the test does not touch the user's real
  // home directory.
  Host home;
  home.home = tmp / "home";
  auto oc = HostObjectCache(home);
  ASSERT_TRUE(oc) << oc.error().Text();
  EXPECT_EQ((*oc)->Root(), tmp / "home/.vornwell/cache");
}

TEST(HostTest, DamagedWorkspaceIsTranslated) {
  testutil::TempDir tmp;
  // The .vn directory is created without slice.json. That counts as a damaged workspace, a
  // different code from finding no .vn at all.
  std::filesystem::create_directories(tmp / "ws/.vn");
  std::filesystem::create_directories(tmp / "ws/a");
  Host h;
  h.dir = tmp / "ws/a";
  auto r = HostWorkspaceRoot(h);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "workspace_damaged");
  EXPECT_NE(r.error().Text().find("without slice.json"), std::string::npos);
}

TEST(HostTest, ErrorTextCarriesHintLine) {
  EXPECT_EQ(OutsideSliceError("/x", "do it").Text(),
            "path is outside the workspace slice: /x\nhint: do it");
  // Without a hint argument the default hint must appear, and it is read from the error's field
  // and not from its text.
  auto e = OutsideSliceError("/x");
  auto* d = e.As<clibase::Error>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, "outside_slice");
  EXPECT_EQ(d->hint, "Use a path under the workspace's bound slice.");
}

TEST(HostTest, PathConversions) {
  const Config dir = Cfg({"/acct/dir"});
  // Each case holds a callable and not a path, so one table can cover three functions with
  // different configs.
  struct Case {
    std::string name;
    std::function<Result<std::string>()> fn;
    std::string want;  // or the error code after "!"
  };
  std::vector<Case> cases = {
      {"input blank", [&] { return InputToGlobalPath("  ", dir); },
       "/acct/dir"},
      {"input dot", [&] { return InputToGlobalPath(" . ", dir); }, "/acct/dir"},
      {"input trailing slash",
       [&] { return InputToGlobalPath("/acct/dir/", dir); }, "/acct/dir"},
      {"input outside", [&] { return InputToGlobalPath("/acct/x", dir); },
       "!outside_slice"},
      {"input reserved", [&] { return InputToGlobalPath("/acct/.vn/x", dir); },
       "!reserved_path"},
      {"rel account rooted",
       [&] { return RelativePathToGlobalPath("acct/dir/file", dir); },
       "/acct/dir/file"},
      {"rel below root", [&] { return RelativePathToGlobalPath("file", dir); },
       "/acct/dir/file"},
      {"rel backslashes",
       [&] { return RelativePathToGlobalPath("acct\\dir\\file", dir); },
       "/acct/dir/file"},
      {"rel reserved",
       [&] { return RelativePathToGlobalPath(".vn/state.json", dir); },
       "!reserved_path"},
      {"rel vn-like segment",
       [&] { return RelativePathToGlobalPath("x.vn/.vnx", dir); },
       "/acct/dir/x.vn/.vnx"},
      {"relpath", [&] { return worktree::RelPath("/acct/dir/f", dir); },
       "acct/dir/f"},
      {"relpath root", [&] { return worktree::RelPath("/", Cfg({"/"})); },
       "!outside_slice"},
      {"relpath outside", [&] { return worktree::RelPath("/other/f", dir); },
       "!outside_slice"},
      // A path from the server names its own file or none: it is never
      // cleaned into the path of another.
      {"relpath backslashes",
       [&] { return worktree::RelPath("/acct/dir/x\\..\\f", dir); },
       "acct/dir/x\\..\\f"},
      {"relpath blank", [&] { return worktree::RelPath("/acct/dir/f ", dir); },
       "acct/dir/f "},
      {"relpath dot dot",
       [&] { return worktree::RelPath("/acct/dir/x/../f", dir); },
       "!invalid_path"},
      {"relpath empty name",
       [&] { return worktree::RelPath("/acct/dir//f", dir); }, "!invalid_path"},
      {"relpath dot", [&] { return worktree::RelPath("/acct/dir/./f", dir); },
       "!invalid_path"},
      {"relpath trailing slash",
       [&] { return worktree::RelPath("/acct/dir/f/", dir); }, "!invalid_path"},
      {"relpath not rooted",
       [&] { return worktree::RelPath("acct/dir/f", dir); }, "!invalid_path"},
      {"relpath NUL",
       [&] {
         // The explicit length keeps the final NUL in the string; without it the constructor would
         // stop there. "/acct/dir/x/.vn" is 15 bytes, and the NUL makes 16.
         return worktree::RelPath(std::string("/acct/dir/x/.vn\0", 16), dir);
       },
       "!invalid_path"},
      {"input NUL",
       [&] { return InputToGlobalPath(std::string("/acct/dir/a\0", 12), dir); },
       "!invalid_path"},
      {"rel NUL",
       [&] { return RelativePathToGlobalPath(std::string("a\0b", 3), dir); },
       "!invalid_path"},
  };
  for (const auto& c : cases) {
    auto r = c.fn();
    // A leading "!" marks an expected failure, and substr(1) removes it to leave the code. No
    // expected path can be mistaken for one, since none here starts with "!".
    if (c.want.starts_with("!")) {
      // The ASSERT forms leave the whole test, so one case with the wrong outcome also skips those
      // after it; a wrong code or path is only noted and the loop goes on.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(CodeOf(r.error()), c.want.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.name;
    }
  }
  // The table compares codes alone, so the special hint for the bare root is checked here.
  auto root = worktree::RelPath("/", Cfg({"/"}));
  EXPECT_NE(root.error().Text().find("Use a file path under"),
            std::string::npos);
  // An empty list must fail before anything reads its first element.
  EXPECT_EQ(RelativePathToGlobalPath("f", Cfg({})).error().Text(),
            "workspace has no included paths");
  EXPECT_EQ(CanonicalIncludedRoot(""), "/");
  EXPECT_EQ(CanonicalIncludedRoot("acct/dir/"), "/acct/dir");
}

TEST(HostTest, SnapshotDigestIsOrderFreeAndSeesModes) {
  BaseSnapshot empty;
  // No files leaves the count and all three accumulators at zero, each printed as 16 hex digits.
  EXPECT_EQ(SnapshotDigest(empty),
            "0:0000000000000000:0000000000000000:0000000000000000");
  BaseSnapshot a;
  a.files["/a/x"] = {"/a/x", "a/x", "sha256:1", 0100644, 1};
  a.files["/a/y"] = {"/a/y", "a/y", "sha256:2", 0100755, 1};
  BaseSnapshot b;  // the same files, the other way round
  b.files["/a/y"] = a.files["/a/y"];
  b.files["/a/x"] = a.files["/a/x"];
  EXPECT_EQ(SnapshotDigest(a), SnapshotDigest(b));
  // Only the mode of one file changes; path, hash, size and file count stay equal, so the
  // difference must come from the mode.
  b.files["/a/x"].mode = 0100755;
  EXPECT_NE(SnapshotDigest(a), SnapshotDigest(b));
}

}  // namespace
}  // namespace vn::worktree
