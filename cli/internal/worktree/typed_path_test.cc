#include "cli/internal/worktree/typed_path.h"

#include <gtest/gtest.h>

#include "cli/clibase/error.h"

namespace vn::worktree {
namespace {

// The reading of each spelling in a workspace at /w, from the folder the
// user stands in; an error case gives its code.
TEST(TypedPathTest, CleansEachSpellingTheOneWay) {
  struct Case {
    std::string typed, cwd, root, path;
    bool from_here = false;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{
           {" acme//web/./ ", "/w", "/w", "acme/web"},
           {"docs/../x", "/w/acme", "/w", "x"},
           {"acme\\web\\x", "/w", "/w", "acme/web/x"},
           {"/acme//web/", "/w/acme", "/w", "/acme/web"},
           {"", "/w", "/w", ".", true},
           {".", "/w", "/w", ".", true},
           {"./", "/w/acme/web", "/w", "/acme/web", true},
           {"./x/../y", "/w/acme", "/w", "/acme/y", true},
           {"..", "/w/acme/web", "/w", "/acme", true},
           {"../..", "/w/acme", "/w", "", true, "outside_slice"},
           {"a/../../x", "/w", "/w", "", false, "outside_slice"},
           {"docs/**/*.md", "/w/acme", "/w", "docs/**/*.md"},
           {".vn/state.json", "/w", "/w", "", false, "reserved_path"},
           {"./.vn", "/w", "/w", "", true, "reserved_path"},
           {"/acme/.vn/x", "/w", "/w", "", false, "reserved_path"},
           // Outside a workspace nothing is read from the current folder.
           {".", "/elsewhere", "", ".", true},
           {"./x/", "/elsewhere", "", "x", true},
           {"../x", "/elsewhere", "", "../x", true},
           // A current folder outside the root reads nothing from it either.
           {"./x", "/other", "/w", "x", true},
       }) {
    SCOPED_TRACE("\"" + c.typed + "\" in " + c.cwd);
    auto got = CleanTypedPath(c.typed, c.cwd, c.root);
    if (!c.code.empty()) {
      ASSERT_FALSE(got);
      const auto* e = got.error().As<clibase::Error>();
      EXPECT_EQ(e ? e->code : "", c.code);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->from_here, c.from_here);
  }
}

}  // namespace
}  // namespace vn::worktree
