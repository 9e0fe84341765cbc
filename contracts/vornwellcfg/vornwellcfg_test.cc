/*
 * Pins down how a file's path leads to its nearest config. The path tests fix the candidate list,
 * nearest folder first; the resolver test then walks such lists through in-memory read and parse
 * callbacks that record their calls. Those records show what the results alone cannot: where the
 * walk stopped and whether an answer came from the cache.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "contracts/vornwellcfg/resolver.h"
#include "contracts/vornwellcfg/text.h"
#include "core/strings/strings.h"

namespace vn::vornwellcfg {
namespace {

TEST(TextTest, PathsAndBlanks) {
  EXPECT_EQ(ParentPath("/a/b"), "/a");
  EXPECT_EQ(ParentPath("/a"), "/");
  EXPECT_EQ(ParentPath("a"), ".");
  EXPECT_EQ(JoinPath("/acme/app", "../lib/./x"), "/acme/lib/x");
  // An empty first part adds no leading slash, so the result stays relative.
  EXPECT_EQ(JoinPath("", "a//b/"), "a/b");
  // Unicode blanks (no-break space, ideographic space) go as well.
  EXPECT_EQ(strings::Trim(" \t\u00a0x y\u3000\r\n"), "x y");
}

TEST(ResolverTest, PathFunctions) {
  using V = std::vector<std::string>;
  // An empty account lets the walk climb to the first path segment, never to "/". An empty want
  // means the input is refused or has no folder inside the account: "/acme" itself, a path of
  // another account, an account of two segments, or a name containing ".." even inside a word, as
  // in "a..b".
  struct Case {
    const char* account;
    const char* path;
    const char* name;
    V want;
  } cases[] = {
      {"", "/acme/app/src/readme.txt", "merge.yaml",
       V{"/acme/app/src/.vornwell/merge.yaml", "/acme/app/.vornwell/merge.yaml",
         "/acme/.vornwell/merge.yaml"}},
      {"acme", "/acme/readme.txt", "merge.yaml",
       V{"/acme/.vornwell/merge.yaml"}},
      {"acme", "/acme", "merge.yaml", V{}},
      {"acme", "/", "merge.yaml", V{}},
      {"acme", "", "merge.yaml", V{}},
      {"acme", "/other/x", "merge.yaml", V{}},
      {"a/b", "/a/b/c", "merge.yaml", V{}},
      {"/acme/", "/acme/x.txt", ".vornwell/merge.yaml",
       V{"/acme/.vornwell/merge.yaml"}},
      {"", "acme\\app\\f.txt", "\\.vornwell\\merge.yaml",
       V{"/acme/app/.vornwell/merge.yaml", "/acme/.vornwell/merge.yaml"}},
      {"", "/acme/app/../x/f", "merge.yaml",
       V{"/acme/x/.vornwell/merge.yaml", "/acme/.vornwell/merge.yaml"}},
      {"", "/acme/x/f", "../merge.yaml", V{}},
      {"", "/acme/x/f", "a..b", V{}},
      {"", "/acme/x/f", "", V{}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConfigPaths(c.account, c.path, c.name), c.want) << c.path;
  EXPECT_EQ(NormalizeConfigRel("slices/x.yaml"), ".vornwell/slices/x.yaml");
  EXPECT_EQ(ConfigDir("/acme/app/.vornwell/merge.yaml", "merge.yaml"),
            "/acme/app");
  // A path that does not end in the config name comes back unchanged.
  EXPECT_EQ(ConfigDir("/acme/app/x.yaml", "merge.yaml"), "/acme/app/x.yaml");
  EXPECT_EQ(ConfigDir("/acme/app/.vornwell/merge.yaml", "../x"), "/acme/app");
}

TEST(ResolverTest, CachesAndStopsAtNearest) {
  std::map<std::string, std::string> files = {
      {"/acme/app/.vornwell/merge.yaml", "bad"},
      {"/acme/.vornwell/merge.yaml", "good"},
  };
  // The callbacks hold these locals by reference, so they are declared before the resolver and
  // outlive it.
  std::atomic<int> reads = 0;
  auto read = [&](const Context&, const std::string&,
                  const std::string& p) -> Result<ConfigFile> {
    reads++;
    if (p == "/acme/broken/.vornwell/merge.yaml")
      return Fail("permission denied");
    auto it = files.find(p);
    // A missing file is a success with an empty ConfigFile, which lets the walk go on to the
    // parent folder; a Fail ends it.
    if (it == files.end()) return ConfigFile{};
    return ConfigFile{it->second, true};
  };
  std::vector<std::string> folders;
  auto parse = [&](const std::string& folder, const std::string& bytes)
      -> Result<std::shared_ptr<const std::string>> {
    // Recorded before the outcome is known, so failed parses show up too.
    folders.push_back(folder);
    if (bytes == "bad") return Fail("parse failed");
    return std::make_shared<const std::string>(bytes);
  };
  Resolver<std::string> r(".vornwell/merge.yaml", read, parse);
  Context ctx;

  auto near = r.Nearest(ctx, "t1", "", "/acme/app/src/f.txt");
  ASSERT_FALSE(
      near);  // the nearer file fails to parse, the farther one is never used
  EXPECT_EQ(near.error().Text(), "parse failed");
  EXPECT_EQ(folders, std::vector<std::string>{"/acme/app"});
  // The first lookup missed in src and failed to parse in app. An unchanged count proves that the
  // repeat took both answers from the cache.
  int before = reads;
  EXPECT_FALSE(r.Nearest(ctx, "t1", "", "/acme/app/src/f.txt"));
  EXPECT_EQ(reads, before);  // misses and errors are cached

  auto root = r.Nearest(ctx, "t1", "", "/acme/lib/f.txt");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->ok);
  EXPECT_EQ(root->config_path, "/acme/.vornwell/merge.yaml");
  EXPECT_EQ(*root->value, "good");

  // A read error also ends the walk: the good file in /acme is not used as a fallback.
  auto err = r.Nearest(ctx, "t1", "", "/acme/broken/f");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "permission denied");

  auto none = r.Nearest(ctx, "t1", "", "/other/x/y");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->ok);
  EXPECT_FALSE(r.Resolve(ctx, "t2", "/acme/x/.vornwell/merge.yaml")->second);

  // Null callbacks are accepted at construction; the error appears on the first Resolve.
  Resolver<std::string> empty(".vornwell/merge.yaml", nullptr, nullptr);
  auto unconfigured = empty.Resolve(ctx, "", "/acme/.vornwell/merge.yaml");
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().Text(), "config resolver is not configured");
}

}  // namespace
}  // namespace vn::vornwellcfg
