// A server path, or the server path a user names, is taken as it stands: a
// backslash is a byte of a name and a ".." inside a name resolves nothing.
// vn fs writes the file the path names, .gitignore rules see the tree's file
// by its own name, and hooks are told that name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class PathNamesTest : public WorkspaceFixture {
 protected:
  fs::path Ws(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
};

TEST_F(PathNamesTest, FsWriteNamesTheFileItsPathNames) {
  ASSERT_TRUE(
      Succeeded(box_.Vn({"fs", "write", "/alice/f0.txt", "--text", "orig"})));
  RunResult w = box_.Vn(
      {"fs", "write", "/alice/x\\..\\f0.txt", "--text", "a file of its own"});
  ASSERT_TRUE(Succeeded(w)) << Describe(w);
  EXPECT_EQ(box_.Vn({"fs", "cat", "/alice/f0.txt"}).out, "orig");
  EXPECT_EQ(box_.Vn({"fs", "cat", "/alice/x\\..\\f0.txt"}).out,
            "a file of its own");
}

TEST_F(PathNamesTest, IgnoreRulesAndHooksSeeTheTreesOwnNames) {
  const std::string seen = (box_.work() / "seen.txt").string();
  const std::string hooks =
      "version: 1\nhooks:\n  - name: names\n    events: [pre-create]\n"
      "    run: printf '%s\\n' \"$VN_CHANGED_FILES\" > " +
      seen + "\n";
  // The rules ignore f1.txt and every name that begins with an x, which
  // the tree's x\..\f1.txt is not hidden by: it is tracked.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.gitignore", "f1.txt\nx*\n"},
                                {"/acme/web/.vornwell/hooks.yaml", hooks},
                                {"/acme/web/x\\..\\f1.txt", "planted\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  ASSERT_TRUE(Succeeded(InWs({"hooks", "trust"})));

  // f1.txt is the user's own, which the rules ignore: no file of the tree
  // has that name.
  box_.WriteFile(Ws("f1.txt"), "ignored\n");
  box_.WriteFile(Ws("x\\..\\f1.txt"), "edited\n");
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  ASSERT_EQ(OutputJSON(st)["changes"].size(), 1u) << st.out;
  EXPECT_EQ(OutputJSON(st)["changes"][0].value("path", ""),
            "/acme/web/x\\..\\f1.txt")
      << st.out;
  EXPECT_EQ(OutputJSON(st)["changes"][0].value("kind", ""), "modified")
      << st.out;
  EXPECT_THAT(st.out, Not(HasSubstr("\"/acme/web/f1.txt\""))) << st.out;

  RunResult create = InWs({"create", "-m", "edit"});
  ASSERT_TRUE(Succeeded(create)) << Describe(create);
  EXPECT_EQ(box_.ReadFile(seen), "acme/web/x\\..\\f1.txt\n");
}

}  // namespace
}  // namespace vn::e2e
