/*
 * Tests the redirect rules in two groups: pure string functions with made-up paths, and functions
 * that look at the disk, which run in a temporary folder with real directories and links. Refusals
 * are checked by error kind and by a part of the message, so the tests also fix which of several
 * applicable checks answers first. The last test runs RedirectManager against a real layer over an
 * empty base.
 */
#include "cli/mountd/redirects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/mountd/errors.h"
#include "client/lazyfs/lazyfs_test_util.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::mountd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Has to be a valid workspace id, since ValidateRedirect and IsManagedRedirectTarget refuse
// others.
const std::string kID = "00000000000000aa";

TEST(RedirectTest, NormalizePath) {
  EXPECT_EQ(*NormalizeRedirectPath("build/"), "build");
  // The blank inside the name must survive, as trimming is used just to detect an empty path.
  EXPECT_EQ(*NormalizeRedirectPath("a b/c"), "a b/c");
  struct Case {
    std::string in;
    std::string want;
  };
  // Cases with a full message pin its wording, prefix included; the others look for the telling
  // part only.
  const Case cases[] = {
      {"a//b",
       "invalid redirect path: \"a//b\" contains disallowed segment \"\""},
      {"./a", "contains disallowed segment \".\""},
      {"a/../b", "contains disallowed segment \"..\""},
      {"src/.vn", "contains disallowed segment \".vn\""},
      {"/abs",
       "invalid redirect path: \"/abs\" must be relative to the mount root"},
      {"a\\b", "contains invalid characters"},
      {"  ", "invalid redirect path: path is empty"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeRedirectPath(c.in);
    // ASSERT, not EXPECT: an accepted path carries no error, so the lines after it must not run.
    ASSERT_FALSE(got) << c.in;
    EXPECT_TRUE(got.error().Is(kErrInvalidRedirectPath));
    EXPECT_THAT(got.error().Text(), HasSubstr(c.want)) << c.in;
  }
  EXPECT_EQ(*NormalizeRedirectType(" Bind "), "bind");
  EXPECT_EQ(*NormalizeRedirectType(""), "auto");
  auto copy = NormalizeRedirectType("copy");
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().Text(),
            "invalid redirect type: \"copy\" (want auto, bind, or symlink)");
}

TEST(RedirectTest, Targets) {
  std::string t = DefaultRedirectTarget("/m", kID, "out");
  // rfind with position 0 matches at the start alone, so this is a prefix test.
  EXPECT_EQ(t.rfind("/m/" + kID + "/redirects/", 0), 0u);
  EXPECT_EQ(fs::path(t).filename().string().size(), 16u);
  // The same path must give the same folder on each call, because Remove recomputes it to
  // recognise a link; different paths must not share one.
  EXPECT_EQ(t, DefaultRedirectTarget("/m", kID, "out"));
  EXPECT_NE(t, DefaultRedirectTarget("/m", kID, "out2"));
  // An explicit target is trimmed and cleaned, and the managed folder is not used.
  EXPECT_EQ(ResolveRedirectTarget("/m", kID, Redirect{"out", "", " /x/y/ "}),
            "/x/y");
  EXPECT_EQ(ResolveRedirectTarget("/m", kID, Redirect{"out", "bind", ""}), t);
  EXPECT_TRUE(IsManagedRedirectTarget("/m", kID, t));
  // The redirects folder itself is not a target, only what lies below it.
  EXPECT_FALSE(IsManagedRedirectTarget("/m", kID, "/m/" + kID + "/redirects"));
  EXPECT_FALSE(IsManagedRedirectTarget("/m", "bad", t));
}

TEST(RedirectTest, Validate) {
  testutil::TempDir tmp;
  const std::string mount = tmp / "mnt";
  fs::create_directories(mount);
  fs::create_directories(tmp / "outside");
  // Its written path is not "/", so the refusal can come only after links are resolved.
  fs::create_symlink("/", tmp / "rootlink");
  Record rec;
  rec.id = kID;
  rec.mount_path = mount;
  // The empty target is accepted and comes back empty, with the default folder left to
  // ResolveRedirectTarget.
  auto ok = ValidateRedirect("out", "", "", rec, {});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->type, "auto");
  EXPECT_EQ(ok->target, "");
  // Neither "new" nor "deeper" exists, so this passes only if the check climbs to the existing
  // "outside" folder.
  auto fresh =
      ValidateRedirect("out", "symlink", tmp / "outside/new/deeper", rec,
                       {});
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->target, tmp / "outside/new/deeper");
  struct Case {
    std::string target;
    std::string want;
  };
  // The mount itself expects the "inside" message, because equal paths meet that test before the
  // "enclose" one.
  const Case cases[] = {
      {"/", "target cannot be filesystem root"},
      {tmp / "rootlink", "resolves to filesystem root"},
      {mount + "/sub", "cannot be inside the mount path"},
      {mount, "cannot be inside the mount path"},
      {tmp.path(), "cannot enclose the mount path"},
      {"rel/x", "must be an absolute path"},
  };
  for (const Case& c : cases) {
    auto got = ValidateRedirect("out", "", c.target, rec, {});
    ASSERT_FALSE(got) << c.target;
    EXPECT_TRUE(got.error().Is(kErrInvalidRedirectTarget)) << c.target;
    EXPECT_THAT(got.error().Text(), HasSubstr(c.want)) << c.target;
  }
}

// A build that cleans its output folder deletes what the target holds: the
// home folder, the lazy workspaces' state and another workspace's are out of
// bounds, by their own names and through links.
TEST(RedirectTest, TargetsKeepClearOfHomeAndWorkspaceState) {
  testutil::TempDir tmp;
  const std::string home = tmp / "home";
  // The mounts root lies within home, so a target can pass the home guard, which allows folders
  // below home, and still be stopped by the mounts root guard.
  const std::string root = home + "/.local/share/vornwell/mounts";
  const std::string other = root + "/00000000000000bb";
  fs::create_directories(other);
  fs::create_directories(tmp / "mnt");
  fs::create_directories(tmp / "elsewhere");
  // By name this link is unrelated to home; only its resolved form matches.
  fs::create_symlink(home, tmp / "homelink");
  Record rec;
  rec.id = kID;
  rec.mount_path = tmp / "mnt";
  const RedirectGuards guards{home, root};
  struct Case {
    std::string target;
    std::string want;  // empty: accepted
  };
  // The temporary folder encloses both home and the mount, and the mount's message is expected
  // because that check runs first. The workspace's own state folder is refused too: just its
  // redirects folder may hold targets.
  const Case cases[] = {
      {home, "cannot be or enclose the home folder"},
      {tmp.path(), "cannot enclose the mount path"},
      {tmp / "homelink", "cannot be or enclose the home folder"},
      {root, "cannot be or enclose the lazy workspaces' state folder"},
      {other + "/out", "lies in the lazy workspaces' state folder"},
      {root + "/" + kID, "lies in the lazy workspaces' state folder"},
      {RedirectsDir(root, kID) + "/mine", ""},
      {home + "/build-out", ""},
      {tmp / "elsewhere/out", ""},
  };
  for (const Case& c : cases) {
    auto got = ValidateRedirect("out", "", c.target, rec, guards);
    if (c.want.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on an accepted target.
      EXPECT_TRUE(got) << c.target << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got) << c.target;
    EXPECT_TRUE(got.error().Is(kErrInvalidRedirectTarget)) << c.target;
    EXPECT_THAT(got.error().Text(), HasSubstr(c.want)) << c.target;
  }
  // A mounts root outside the home folder is guarded on its own.
  const RedirectGuards apart{tmp / "elsewhere/h", tmp / "data/mounts"};
  fs::create_directories(tmp / "data/mounts");
  // This folder is unrelated to the mount and to the home given here, so only the mounts root
  // guard can refuse it.
  EXPECT_THAT(ValidateRedirect("out", "", tmp / "data", rec, apart)
                  .error()
                  .Text(),
              HasSubstr("cannot be or enclose the lazy workspaces' state "
                        "folder"));
}

TEST(RedirectTest, OverlapAndMembership) {
  std::vector<Redirect> one{{"out", "", ""}};
  // Setting the same path again is allowed; a path below or above an existing redirect is not.
  EXPECT_TRUE(CheckRedirectOverlap(one, "out"));
  EXPECT_THAT(CheckRedirectOverlap(one, "out/x").error().Text(),
              HasSubstr("\"out/x\" overlaps existing redirect \"out\""));
  EXPECT_FALSE(CheckRedirectOverlap({{"out/x", "", ""}}, "out"));
  // The stored entry keeps its trailing slash, which the lookup must strip before comparing.
  std::vector<Redirect> slash{{"out/", "", ""}};
  EXPECT_TRUE(IsRedirectedPath(slash, "/out/a.o"));
  EXPECT_TRUE(IsRedirectedPath(slash, "out"));
  // "outside" begins with "out" but is another segment, so a plain prefix test would fail here.
  EXPECT_FALSE(IsRedirectedPath(slash, "outside"));
  EXPECT_FALSE(IsRedirectedPath(slash, "/"));
  EXPECT_FALSE(IsRedirectedPath({}, "out"));
}

TEST(RedirectTest, EnsureTargetDir) {
  testutil::TempDir tmp;
  ASSERT_TRUE(EnsureRedirectTargetDir(tmp / "a/b"));
  // The mode must be exact whatever umask the test runs under.
  EXPECT_EQ(platform::Lstat(tmp / "a/b")->Perm(), 0700u);
  // The link leads to a valid directory and must still be refused, which shows that links are not
  // followed.
  fs::create_symlink(tmp / "a/b", tmp / "link");
  auto st = EnsureRedirectTargetDir(tmp / "link");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("is not a real directory"));
}

// Removing a symlink redirect takes its placeholder out of the layer only
// when the link points at the redirect's own target.
TEST(RedirectTest, RemovePlaceholder) {
  testutil::TempDir tmp;
  auto content = std::make_shared<lazyfs::testing::MemContent>();
  // The base is empty, so the entries seen at "/out" and "/other" come from the layer.
  auto base = *lazyfs::Manifest::New("c1", std::vector<lazyfs::BaseEntry>{});
  auto layer = *lazyfs::FS::Open(tmp / "layer", base, content, {});
  Record rec;
  rec.id = kID;
  const std::string root = tmp / "mounts";
  // Remove is given an empty target below, so it must work out this same folder to recognise the
  // link.
  const std::string target = DefaultRedirectTarget(root, kID, "out");
  ASSERT_TRUE(layer->Symlink(target, "/out"));
  ASSERT_TRUE(layer->Symlink("/elsewhere", "/other"));
  RedirectManager m(root, rec, layer.get());
  std::vector<std::string> removed;
  ASSERT_TRUE(
      m.Remove(Redirect{"out", "symlink", ""},
               [&](const std::vector<std::string>& p) { removed = p; }));
  EXPECT_THAT(removed, ElementsAre("/out"));
  EXPECT_FALSE(layer->Stat("/out"));
  // Emptied so that the check below can tell an uncalled callback from the earlier result.
  removed.clear();
  ASSERT_TRUE(
      m.Remove(Redirect{"other", "symlink", ""},
               [&](const std::vector<std::string>& p) { removed = p; }));
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(layer->Stat("/other"));
  // No entry exists at this path and no callback is given; both must be accepted quietly.
  EXPECT_TRUE(m.Remove(Redirect{"never", "", ""}));
  EXPECT_FALSE(m.bind_supported());
  EXPECT_TRUE(m.TeardownBindMounts().empty());
}

}  // namespace
}  // namespace vn::mountd
