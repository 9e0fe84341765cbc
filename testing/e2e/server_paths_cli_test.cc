// Paths a server lists that no file can have: a NUL byte ends a path at the
// system's calls, so "a\0b" would name "a" and "sub/x/.vn\0" would plant a
// .vn folder. vn init and vn sync leave the path out, name it escaped and
// write the rest; the file the path would name is left as it was. A
// backslash or a blank at a name's end is a byte of the name here: a path
// that holds one names a file of its own, never another file of the slice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class ServerPathsTest : public WorkspaceFixture {};

TEST_F(ServerPathsTest, SyncLeavesOutAListedPathWithANulByte) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a", "mine\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);

  ASSERT_NO_FATAL_FAILURE(
      Land({{std::string("/acme/web/a\0b", 13), "evil\n"}}));
  RunResult r = InWs({"sync"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("a\\x00b")) << Describe(r);
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a"), "mine\n");
}

TEST_F(ServerPathsTest, CheckoutPlantsNoMetadataThroughALinkWithANulByte) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/sub/x/keep", "k\n"},
            {std::string("/acme/web/sub/x/.vn\0", 20),
             {{"symlink", "../../.."}, {"mode", 0120000}}}}));
  RunResult r = box_.Vn({"init", "acme/web", "ws"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr(".vn\\x00")) << Describe(r);
  EXPECT_FALSE(
      fs::exists(fs::symlink_status(box_.work() / "ws/acme/web/sub/x/.vn")));
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/sub/x/keep"), "k\n");
}

// Each name would reach acme/web/f1.txt if its backslashes were read as
// separators and its ".." resolved, or its blanks trimmed: one who can commit
// to the slice would replace the file in every checkout, the user's edit
// would survive only in a backup, and the next changeset would upload the
// planted content as the user's own.
TEST_F(ServerPathsTest, BackslashesAndBlanksNeverMoveAWrite) {
  const std::vector<std::string> hostile = {"x\\..\\f1.txt", "\\f1.txt",
                                            "sub\\..\\..\\web\\f1.txt",
                                            "f1.txt ", "dir\\f2.txt"};
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f1.txt", "orig\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  const fs::path web = box_.work() / "ws/acme/web";
  box_.WriteFile(web / "f1.txt", "mine\n");

  json planted = json::object();
  for (const std::string& name : hostile)
    planted["/acme/web/" + name] = "planted " + name + "\n";
  ASSERT_NO_FATAL_FAILURE(Land(planted));

  // After a sync and in a fresh checkout alike, each name is a file of its
  // own and f1.txt holds what it held.
  RunResult sync = InWs({"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  RunResult fresh = box_.Vn({"init", "acme/web", "ws2"});
  ASSERT_TRUE(Succeeded(fresh)) << Describe(fresh);
  for (const auto& [ws, f1] : {std::pair{"ws", "mine\n"}, {"ws2", "orig\n"}}) {
    const fs::path dir = box_.work() / ws / "acme/web";
    EXPECT_EQ(box_.ReadFile(dir / "f1.txt"), f1) << ws;
    EXPECT_FALSE(fs::exists(dir / "dir")) << ws;
    EXPECT_FALSE(fs::exists(dir / "sub")) << ws;
    for (const std::string& name : hostile)
      EXPECT_EQ(box_.ReadFile(dir / name), "planted " + name + "\n")
          << ws << ": " << name;
  }

  // The user's edit is the only change, and the changeset carries it.
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  const json changes = OutputJSON(st)["changes"];
  ASSERT_EQ(changes.size(), 1u) << st.out;
  EXPECT_EQ(changes[0].value("path", ""), "/acme/web/f1.txt") << st.out;
  RunResult clean = box_.Vn({"status", "--json"}, {.cwd = "ws2"});
  ASSERT_TRUE(Succeeded(clean)) << Describe(clean);
  EXPECT_EQ(OutputJSON(clean)["changes"], json::array()) << clean.out;

  RunResult create = InWs({"create", "-m", "edit f1", "--json"});
  ASSERT_TRUE(Succeeded(create)) << Describe(create);
  auto cs = server_->Control("changeset",
                             {{"id", OutputJSON(create)["changeset_id"]}});
  ASSERT_TRUE(cs) << cs.error().Text();
  const json edits = (*cs)["patchsets"][0]["file_edits"];
  ASSERT_EQ(edits.size(), 1u) << cs->dump();
  EXPECT_EQ(edits[0]["path"], "/acme/web/f1.txt") << cs->dump();
}

// A local file whose name is not UTF-8 (which no changeset can hold) is
// left out of the workspace's files and named, as a path the checkout
// cannot hold is; it stops none of status, diff, create and sync.
TEST_F(ServerPathsTest, ANameThatIsNotUTF8IsLeftOutAndNamed) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  const fs::path web = box_.work() / "ws/acme/web";
  box_.WriteFile(web / "bad\xff.txt", "mine\n");
  box_.WriteFile(web / "a.txt", "a, edited\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/b.txt", "b\n"}}));
  for (const std::vector<std::string>& cmd :
       std::vector<std::vector<std::string>>{{"status"}, {"diff"}}) {
    RunResult r = InWs(cmd);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr("leaving out \"acme/web/bad\\xff.txt\""))
        << Describe(r);
  }
  RunResult create = InWs({"create", "-m", "edit", "--json"});
  ASSERT_TRUE(Succeeded(create)) << Describe(create);
  auto cs = server_->Control("changeset",
                             {{"id", OutputJSON(create)["changeset_id"]}});
  ASSERT_TRUE(cs) << cs.error().Text();
  const json edits = (*cs)["patchsets"][0]["file_edits"];
  ASSERT_EQ(edits.size(), 1u) << cs->dump();
  EXPECT_EQ(edits[0]["path"], "/acme/web/a.txt");
  RunResult sync = InWs({"sync"});
  EXPECT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_EQ(box_.ReadFile(web / "b.txt"), "b\n");
  EXPECT_EQ(box_.ReadFile(web / "bad\xff.txt"), "mine\n");
}

}  // namespace
}  // namespace vn::e2e
