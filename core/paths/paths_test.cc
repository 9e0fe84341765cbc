/*
 * Runs the path functions over tables of inputs and expected texts. Where a function can fail, the
 * table holds the error text in the place of the result, so one comparison checks both outcomes
 * and fixes the exact wording of the messages. The tables also set the strict functions against
 * Clean, which resolves "/../a" to "/a" where Canonicalize refuses it.
 */
#include "core/paths/paths.h"

#include <gtest/gtest.h>

namespace vn::paths {
namespace {

TEST(Paths, Canonicalize) {
  // The two expected columns part where only an account is given: "acme" passes CanonicalPrefix as
  // "/acme" and fails Canonical for want of a slice.
  struct Case {
    std::string_view in;
    std::string prefix;  // CanonicalPrefix, or the failure text
    std::string full;    // Canonical, or the failure text
  } cases[] = {
      {"acme", "/acme",
       "path must include account and slice segments: \"acme\""},
      {"\\acme\\dir\\", "/acme/dir", "/acme/dir"},
      {"/acme/./x//y/", "/acme/x/y", "/acme/x/y"},
      {"acme/x/../y", "/acme/y", "/acme/y"},
      {"/", "path must include at least an account segment: \"/\"",
       "path must include at least an account segment: \"/\""},
      {".", "path must include at least an account segment: \"/.\"",
       "path must include at least an account segment: \"/.\""},
      {"", "path is empty", "path is empty"},
      {"/../a", "path escapes root: \"/../a\"", "path escapes root: \"/../a\""},
      {"a/../../b", "path escapes root: \"/a/../../b\"",
       "path escapes root: \"/a/../../b\""},
      {"\"q\"\n", "/\"q\"\n",
       "path must include account and slice segments: \"\\\"q\\\"\\n\""},
      // The kernel would stop at the NUL and name /acme/web/a.
      {std::string_view("/acme/web/a\0b", 13),
       "path holds a NUL byte: \"/acme/web/a\\x00b\"",
       "path holds a NUL byte: \"/acme/web/a\\x00b\""},
  };
  // The NUL row gives its length, 13, because a view made from the bare literal would end at the
  // NUL.
  for (const auto& c : cases) {
    auto p = CanonicalPrefix(c.in);
    EXPECT_EQ(p ? *p : p.error().Text(), c.prefix) << c.in;
    auto f = Canonical(c.in);
    EXPECT_EQ(f ? *f : f.error().Text(), c.full) << c.in;
  }
  EXPECT_EQ(Canonicalize("/acme/web/x")->segments,
            (std::vector<std::string>{"acme", "web", "x"}));
}

// Paths that are clean already come back as they stand; every other one is
// cleaned segment by segment.
TEST(Paths, Clean) {
  // The rows down to "a/b.c/.d" come back unchanged, apart from "", which turns into "."; from
  // "/.." on, each needs a change.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"a", "a"},
      {"/a/b", "/a/b"},
      {"..", ".."},
      {"../../a", "../../a"},
      {"a/b.c/.d", "a/b.c/.d"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"a/..", "."},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"a/", "a"},
      {"/a/b/", "/a/b"},
      {"//a", "/a"},
      {"a/.", "a"},
      {"../a/../b", "../b"},
      {"/a/../../b", "/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(Paths, ContainsAndPrefixes) {
  // "/acmes" shares the letters of "/acme" but not its segment, and "/Acme" differs by case, so
  // neither pair matches.
  struct Case {
    std::string_view parent, child;
    bool want;
  } cases[] = {
      {"/acme", "/acme", true},    {"/acme/", "/acme/x", true},
      {"/acme", "/acmes", false},  {"/acme/x", "/acme", false},
      {"/", "/anything", true},    {"", "/a", true},
      {"/Acme", "/acme/x", false}, {"/acme//", "/acme/x/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Contains(c.parent, c.child), c.want)
        << c.parent << " " << c.child;
  // An empty list contains nothing, unlike a list that holds "", which contains every rooted path.
  EXPECT_FALSE(InAnyPrefix({}, "/a"));
  EXPECT_TRUE(InAnyPrefix({"/b", "/a"}, "/a/x"));
}

TEST(Paths, FromWorkspacePath) {
  // Only "acme/lib/x.go" names the account followed by "/", so it alone is taken from the root and
  // not from "/acme/web".
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"acme/lib/x.go", "/acme/lib/x.go"},
      {"./src\\app.go", "/acme/web/src/app.go"},
      {"", "/acme/web"},
      {"acme", "/acme/web/acme"},
      {"/acme/lib", "/acme/web/acme/lib"},
      {"../../../x", "path escapes root: \"/acme/web/../../../x\""},
  };
  for (const auto& c : cases) {
    auto r = FromWorkspacePath("/acme/web", c.in);
    EXPECT_EQ(r ? *r : r.error().Text(), c.want) << c.in;
  }
}

TEST(Paths, ReservedSegment) {
  // Trimming and the backslash are exercised by " x\.vn ", which reads as "x/.vn".
  for (auto p : {".vn", "/acct/.vn/state.json", " x\\.vn ", "a/.vn/"})
    EXPECT_TRUE(HasReservedVnSegment(p)) << p;
  // A longer name, a suffix and another case are different segments.
  for (auto p : {"", "/", ".vnx/a", "a/x.vn", "a/.VN", "a//b"})
    EXPECT_FALSE(HasReservedVnSegment(p)) << p;
}

TEST(Paths, Segments) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Segments("a/b/c"), (V{"a", "b", "c"}));
  EXPECT_EQ(Segments("a//b/"), (V{"a", "", "b", ""}));
  EXPECT_EQ(Segments("/a"), (V{"", "a"}));
  EXPECT_EQ(Segments(""), (V{""}));
}

}  // namespace
}  // namespace vn::paths
