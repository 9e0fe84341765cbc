// Symbolic links end to end: a sync whose commit adds links (and folders)
// brings them in, commit diffs show a link as its target with mode 120000,
// and a checkout whose links had to be placed as regular files (absolute
// targets, targets outside the workspace) or through other links is clean
// right after `vn init`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class LinksCliTest : public WorkspaceFixture {
 protected:
  fs::path File(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
  std::string Head() const {
    auto r = server_->Control("head");
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  }
  void Init() {
    RunResult r = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
};

TEST_F(LinksCliTest, ASyncBringsInLinksAndFolders) {
  Land({{"/acme/web/a.txt", "a\n"}});
  ASSERT_NO_FATAL_FAILURE(Init());
  Land({{"/acme/web/b.txt", "b\n"},
        {"/acme/web/to-a", {{"symlink", "a.txt"}, {"mode", 0120000}}},
        {"/acme/web/tools/run.sh", "echo\n"},
        {"/acme/web/to-tools", {{"symlink", "tools"}, {"mode", 0120000}}},
        {"/acme/web/empty", {{"dir", true}}}});
  RunResult r = InWs({"sync"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(box_.ReadFile(File("b.txt")), "b\n");
  ASSERT_TRUE(fs::is_symlink(File("to-a")));
  EXPECT_EQ(fs::read_symlink(File("to-a")), "a.txt");
  ASSERT_TRUE(fs::is_symlink(File("to-tools")));
  EXPECT_EQ(fs::read_symlink(File("to-tools")), "tools");
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["changes"], json::array()) << st.out;

  // Another sync has nothing to do.
  r = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["status"], "up_to_date");
}

TEST_F(LinksCliTest, CommitDiffsShowLinksAsTheirTargets) {
  Land({{"/acme/web/a.txt", "a\n"}});
  ASSERT_NO_FATAL_FAILURE(Init());
  Land({{"/acme/web/to-a", {{"symlink", "a.txt"}, {"mode", 0120000}}},
        {"/acme/web/sub/b.txt", "b\n"},
        {"/acme/web/empty", {{"dir", true}}}});
  const std::string commit = Head();

  RunResult diff = InWs({"diff", commit});
  ASSERT_TRUE(Succeeded(diff)) << Describe(diff);
  EXPECT_THAT(diff.out, HasSubstr("new file mode 120000\n"));
  EXPECT_THAT(diff.out, Not(HasSubstr("new file mode 100644\n--- /dev/null\n"
                                      "+++ b/acme/web/to-a")));
  EXPECT_THAT(diff.out,
              HasSubstr("+++ b/acme/web/to-a\n@@ -0,0 +1,1 @@\n+a.txt\n"));
  EXPECT_THAT(diff.out, Not(HasSubstr("acme/web/empty")));
  EXPECT_THAT(diff.out, HasSubstr("+b\n"));

  RunResult show = InWs({"show", "-p", commit});
  ASSERT_TRUE(Succeeded(show)) << Describe(show);
  EXPECT_THAT(show.out, HasSubstr("new file mode 120000\n"));

  RunResult stat = InWs({"show", "--stat", commit});
  ASSERT_TRUE(Succeeded(stat)) << Describe(stat);
  EXPECT_THAT(stat.out, HasSubstr("to-a"));
  EXPECT_THAT(stat.out, HasSubstr("2 changed path(s), +2 -0\n"));
}

// Links that the checkout places as regular files holding their target, and
// a link through a link that is placed later, leave `vn status` clean.
TEST_F(LinksCliTest, ACheckoutIsCleanRightAfterInit) {
  Land({{"/acme/web/z/real.txt", "r\n"},
        {"/acme/web/abs", {{"symlink", "/usr/include"}, {"mode", 0120000}}},
        {"/acme/web/out", {{"symlink", "../../../x"}, {"mode", 0120000}}},
        // a -> m/real.txt through m -> z, which is placed after a.
        {"/acme/web/a", {{"symlink", "m/real.txt"}, {"mode", 0120000}}},
        {"/acme/web/m", {{"symlink", "z"}, {"mode", 0120000}}}});
  ASSERT_NO_FATAL_FAILURE(Init());
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["changes"], json::array()) << st.out;
  RunResult text = InWs({"status"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_EQ(text.out, "workspace: acme:web\nstatus: clean\n");
}

// Links are judged against the whole tree: a_link -> z_link/../.. stays
// inside while z_link is missing, but with z_link -> .. in place it resolves
// outside the workspace, so it is written as a regular file holding its
// target, as a single escaping link is; the same holds when a sync brings the
// second link.
TEST_F(LinksCliTest, AChainOfLinksThatLeavesTheWorkspaceIsWrittenAsText) {
  Land({{"/acme/web/a_link", {{"symlink", "z_link/../.."}, {"mode", 0120000}}},
        {"/acme/web/z_link", {{"symlink", ".."}, {"mode", 0120000}}},
        {"/acme/web/s/b_link", {{"symlink", "y_link/../../.."},
                                {"mode", 0120000}}},
        {"/acme/web/f.txt", "f\n"}});
  ASSERT_NO_FATAL_FAILURE(Init());
  EXPECT_FALSE(fs::is_symlink(File("a_link")));
  EXPECT_EQ(box_.ReadFile(File("a_link")), "z_link/../..");
  ASSERT_TRUE(fs::is_symlink(File("z_link")));
  ASSERT_TRUE(fs::is_symlink(File("s/b_link")));
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["changes"], json::array()) << st.out;

  Land({{"/acme/web/s/y_link", {{"symlink", ".."}, {"mode", 0120000}}}});
  RunResult sync = InWs({"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_FALSE(fs::is_symlink(File("s/b_link")));
  EXPECT_EQ(box_.ReadFile(File("s/b_link")), "y_link/../../..");
  ASSERT_TRUE(fs::is_symlink(File("s/y_link")));
}

// A link to a link to a file (w/n.h -> ../n.h -> c.h) is placed as a link by
// a checkout and by a sync that brings the whole chain at once, whatever the
// order its pieces are written in, and leaves status clean.
TEST_F(LinksCliTest, ALinkToALinkToAFileIsPlacedAsALink) {
  const auto chain = [](const std::string& dir) {
    return json{
        {dir + "/c.h", "see\n"},
        {dir + "/n.h", {{"symlink", "c.h"}, {"mode", 0120000}}},
        {dir + "/w/n.h", {{"symlink", "../n.h"}, {"mode", 0120000}}},
        {dir + "/b", {{"symlink", "d"}, {"mode", 0120000}}},
        {dir + "/c", {{"symlink", "b"}, {"mode", 0120000}}},
        {dir + "/d", {{"symlink", "c.h"}, {"mode", 0120000}}}};
  };
  const auto placed = [&](const std::string& dir) {
    for (const char* link : {"n.h", "w/n.h", "b", "c", "d"})
      EXPECT_TRUE(fs::is_symlink(File(dir + "/" + link))) << dir << "/" << link;
    EXPECT_EQ(box_.ReadFile(File(dir + "/w/n.h")), "see\n");
    EXPECT_EQ(box_.ReadFile(File(dir + "/c")), "see\n");
    RunResult st = InWs({"status", "--json"});
    ASSERT_TRUE(Succeeded(st)) << Describe(st);
    EXPECT_EQ(OutputJSON(st)["changes"], json::array()) << st.out;
  };
  Land(chain("/acme/web/i"));
  ASSERT_NO_FATAL_FAILURE(Init());
  placed("i");
  Land(chain("/acme/web/s"));
  RunResult sync = InWs({"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  placed("s");
}

}  // namespace
}  // namespace vn::e2e
