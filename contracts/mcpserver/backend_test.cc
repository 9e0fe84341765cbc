/*
 * Checks path handling, content classification, commit summaries and the errors a Backend gives
 * when it was built without dependencies. SliceOf builds the slices that the path cases resolve
 * against, and the number of included folders decides most of those outcomes. Failures are read
 * through CodeOf and HintOf, which look for a UserError inside the returned Error, so the error
 * codes and hint texts are pinned here word for word. The helpers are called directly, and the
 * Backend cases stop at an error, so nothing has to be set up first.
 */
#include "contracts/mcpserver/backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vn::mcpserver {
namespace {

using ::testing::ElementsAre;

// Account and slice name stay fixed because the path cases vary just the included folders: none,
// one or several.
Slice SliceOf(std::vector<std::string> included) {
  Slice s;
  s.ref.set_account("acme");
  s.ref.set_slice("app");
  s.included = std::move(included);
  return s;
}

// An error of another kind gives an empty string, so a comparison fails with a readable mismatch
// instead of dereferencing null.
std::string CodeOf(const Error& e) {
  const UserError* ue = e.As<UserError>();
  return ue ? ue->code : "";
}
std::string HintOf(const Error& e) {
  const UserError* ue = e.As<UserError>();
  return ue ? ue->hint : "";
}

TEST(PathsTest, RepoPathMapsCallerPaths) {
  Slice one = SliceOf({"/acme/app"});
  struct Case {
    std::string in, out;
  };
  // With a single included folder, a relative path is joined to it after trimming and cleaning: "
  // ./x/../y " becomes /acme/app/y. An absolute path is cleaned but not held to the slice, as
  // /other/z shows; CheckedPath is what adds that limit.
  for (const Case& c : std::vector<Case>{{"main.go", "/acme/app/main.go"},
                                         {"", "/acme/app"},
                                         {" ./x/../y ", "/acme/app/y"},
                                         {"/other//z/", "/other/z"}}) {
    auto got = one.RepoPath(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Two included folders leave no single base for a relative path, so it is refused. A blank path
  // gets a different code, path_required.
  Slice two = SliceOf({"/acme/app", "/acme/lib"});
  auto rel = two.RepoPath("main.go");
  ASSERT_FALSE(rel);
  EXPECT_EQ(CodeOf(rel.error()), "absolute_path_required");
  EXPECT_EQ(HintOf(rel.error()), "Such as /acme/app or /acme/lib.");
  auto empty = two.RepoPath("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(CodeOf(empty.error()), "path_required");
  EXPECT_EQ(HintOf(empty.error()),
            "Use an absolute path such as /acme/app or /acme/lib.");
}

// Agent paths may not leave the slice, whatever the server would allow.
TEST(PathsTest, CheckedPathKeepsCallsInsideTheSlice) {
  Slice one = SliceOf({"/acme/app"});
  // Joined to /acme/app this would be /acme/other/x. The message quotes the path as the caller
  // wrote it.
  auto up = one.CheckedPath("../other/x", false);
  ASSERT_FALSE(up);
  EXPECT_EQ(CodeOf(up.error()), "path_outside_slice");
  EXPECT_EQ(up.error().As<UserError>()->message,
            "path escapes slice folder: ../other/x");
  EXPECT_EQ(HintOf(up.error()), "Use a path inside /acme/app.");

  Slice two = SliceOf({"/acme/app", "/acme/lib"});
  auto out = two.CheckedPath("/other/x", false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().As<UserError>()->message,
            "path /other/x is outside slice included paths");
  EXPECT_EQ(HintOf(out.error()), "Use a path inside /acme/app or /acme/lib.");
  // A folder above an included one may be read, never written.
  EXPECT_TRUE(two.CheckedPath("/acme", false));
  EXPECT_FALSE(two.CheckedPath("/acme", true));
  // The ".." is resolved within the path, and the cleaned form is what comes back.
  EXPECT_EQ(*two.CheckedPath("/acme/lib/../app/x", true), "/acme/app/x");
  EXPECT_TRUE(SliceOf({}).CheckedPath("/anything", true));
}

TEST(PathsTest, RootsAndContainment) {
  EXPECT_EQ(CleanRepoPath(" "), "/");
  EXPECT_EQ(CleanRepoPath("a//b/./"), "/a/b");
  // A ".." at the root stays at the root, so the surplus one is dropped.
  EXPECT_EQ(CleanRepoPath("/a/../../b"), "/b");
  EXPECT_TRUE(RepoPathContains("/a", "/a"));
  EXPECT_TRUE(RepoPathContains("/a", "/a/b"));
  // Containment goes by whole path segments, not by string prefix.
  EXPECT_FALSE(RepoPathContains("/a", "/ab"));
  EXPECT_TRUE(RepoPathContains("/", "/anything"));
  EXPECT_EQ(RelativeToRoot("/a", "/a/b/c"), "b/c");
  EXPECT_EQ(RelativeDepth("/a", "/a/b/c"), 2);
  EXPECT_EQ(RelativeDepth("/a", "/a"), 0);

  Slice two = SliceOf({"/acme/app", "/acme/lib"});
  // A folder above the included ones is returned as the one root, not expanded into /acme/app and
  // /acme/lib.
  EXPECT_THAT(*ResolveSliceRoots(two, "/acme"), ElementsAre("/acme"));
  EXPECT_THAT(*ResolveSliceRoots(two, "/acme/app/x"),
              ElementsAre("/acme/app/x"));
  auto outside = ResolveSliceRoots(two, "/other");
  ASSERT_FALSE(outside);
  EXPECT_EQ(CodeOf(outside.error()), "path_outside_slice");
  // The length is given because a plain C string would end at the zero byte and leave "/acme",
  // which is accepted above.
  auto nul = ResolveSliceRoots(two, std::string("/acme\0x", 7));
  ASSERT_FALSE(nul);
  EXPECT_EQ(CodeOf(nul.error()), "invalid_path");
  EXPECT_THAT(*ResolveSliceRoots(SliceOf({"/acme/app"}), "src"),
              ElementsAre("/acme/app/src"));
  auto escape = ResolveSliceRoots(SliceOf({"/acme/app"}), "../other");
  ASSERT_FALSE(escape);
  EXPECT_THAT(escape.error().As<UserError>()->message,
              ::testing::EndsWith("../other"));
  // An empty path stands for the included folders, here cleaned, sorted and with "/a/" merged into
  // "/a".
  EXPECT_THAT(*ResolveSliceRoots(SliceOf({"/b", "/a", "/a/"}), ""),
              ElementsAre("/a", "/b"));
  EXPECT_THAT(*ResolveSliceRoots(SliceOf({}), ""), ElementsAre("/"));

  EXPECT_THAT(IntersectSliceRoots({"/a", "/b"}, {"/"}),
              ElementsAre("/a", "/b"));
  EXPECT_THAT(IntersectSliceRoots({"/a", "/b"}, {"/a/x"}), ElementsAre("/a/x"));
  // An empty list means no restriction, so the other list comes back whole.
  EXPECT_THAT(IntersectSliceRoots({}, {"/q"}), ElementsAre("/q"));
  EXPECT_THAT(DisjointMapRoots({"/a/b", "/a"}), ElementsAre("/a"));
  EXPECT_THAT(DisjointMapRoots({"/b", "/a"}), ElementsAre("/a", "/b"));
}

TEST(ContentTest, BinaryDetection) {
  // The two bytes of é sit at offsets 7999 and 8000, so an 8000-byte window ends between them.
  // That cut must not count as invalid text.
  std::string long_text(7999, 'a');
  long_text += "\xc3\xa9";  // é across the 8000th byte
  long_text += std::string(100, 'b');
  std::string zero_late(9000, 'a');
  zero_late[8500] = '\0';
  std::string invalid_early = "ab\xff" + std::string(10, 'c');
  // The same lone lead byte counts as binary here, because the content itself ends there.
  std::string cut_at_end = std::string(10, 'a') + "\xc3";
  struct Case {
    std::string name;
    std::string content;
    bool binary;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", "", false},
           {"text", "hello\n", false},
           {"zero byte", std::string("a\0b", 3), true},
           {"character across the window", long_text, false},
           {"zero after the window", zero_late, false},
           {"invalid byte", invalid_early, true},
           {"text ending inside a character", cut_at_end, true},
       }) {
    EXPECT_EQ(IsBinary(c.content), c.binary) << c.name;
  }
}

TEST(ContentTest, MatchTextCutsAtCharacters) {
  EXPECT_EQ(MatchText(std::string(300, 'x')), std::string(300, 'x'));
  EXPECT_EQ(MatchText(std::string(400, 'x')), std::string(300, 'x') + "…");
  // The limit is in bytes: 299 plus the two of é makes 301, so é is dropped whole rather than
  // split at 300.
  std::string accented = std::string(299, 'x') + "é" + "yy";
  EXPECT_EQ(MatchText(accented), std::string(299, 'x') + "…");
  // The literal is in two pieces because "\xffcd" would be read as one long hex escape. The cut
  // stops before the invalid byte, although the limit of 4 would reach past it.
  EXPECT_EQ(TrimUTF8Chars("ab\xff"
                          "cd",
                          4),
            "ab");
}

TEST(ContentTest, CommitSummaryAndShortIds) {
  pb::Commit c;
  c.set_id("c1");
  c.set_message("m");
  c.set_author("ann");
  c.set_created_at("2026-01-01T00:00:00Z");
  EXPECT_FALSE(CommitSummary(&c).contains("changeset"));
  c.set_changeset_id("cs_0123456789abcdef");
  // The "cs_" prefix is removed first, then ten characters are kept.
  EXPECT_EQ(CommitSummary(&c)["changeset"], "0123456789");
  c.set_changeset_id("cs_abc");
  EXPECT_EQ(CommitSummary(&c)["changeset"], "abc");
  EXPECT_EQ(CommitSummary(nullptr), Json::object());
  EXPECT_EQ(ShortID("cs_0123456789abcdef"), "0123456789");
  // With nothing after the prefix, the id is returned unchanged.
  EXPECT_EQ(ShortID("cs_"), "cs_");
  EXPECT_EQ(ShortID("abc"), "abc");
}

TEST(BackendTest, FetchSingleNeedsAReader) {
  Backend b{BackendDeps{}};
  auto got =
      b.FetchSingle(Context::Background(), pb::SliceRef(), "c", "", "/p");
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "file_read_unavailable");
  auto slice = b.ResolveSlice(Context::Background(), "  ");
  ASSERT_FALSE(slice);
  EXPECT_EQ(CodeOf(slice.error()), "slice_required");
  EXPECT_EQ(HintOf(slice.error()),
            "Pass slice (account/slice) in the call, or start vn mcp with "
            "--slice.");
  pb::SliceRef blank;
  blank.set_account(" ");
  EXPECT_EQ(CodeOf(b.SliceFromRef(Context::Background(), &blank).error()),
            "slice_required");
}

}  // namespace
}  // namespace vn::mcpserver
