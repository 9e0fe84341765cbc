// vn workspace hydrate on a workspace with an active changeset: the files
// are written as the workspace stands on them, the base with the
// changeset's patchsets applied, so that a captured edit is never undone
// (status would call the workspace clean and the next modify would upload
// an empty patchset). An uncommitted edit it writes over is backed up and
// named, file by file; a file saved after hydrate read the checkout is left
// as it is, backed up and named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class HydrateTest : public WorkspaceFixture {
 protected:
  fs::path Ws(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
  // path -> status of each change vn status lists.
  std::map<std::string, std::string> Changes() const {
    RunResult st = InWs({"status", "--json"});
    EXPECT_TRUE(Succeeded(st)) << Describe(st);
    std::map<std::string, std::string> out;
    const json listed = OutputJSON(st);
    for (const json& c : listed["changes"])
      out[c.value("path", "")] = c.value("status", "");
    return out;
  }
};

TEST_F(HydrateTest, WritesTheActiveChangesetOverTheBase) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"},
                                {"/acme/web/d/b.txt", "b\n"},
                                {"/acme/web/d/c.txt", "c\n"},
                                {"/acme/web/d/e.txt", "e\n"},
                                {"/acme/web/d/gone.txt", "gone\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(Ws("d/b.txt"), "captured b\n");
  box_.WriteFile(Ws("d/e.txt"), "captured e\n");
  box_.WriteFile(Ws("d/new.txt"), "added\n");
  fs::remove(Ws("d/gone.txt"));
  RunResult create = InWs({"create", "-m", "four edits"});
  ASSERT_TRUE(Succeeded(create)) << Describe(create);
  const std::map<std::string, std::string> captured = Changes();
  ASSERT_EQ(captured.size(), 4u);

  // Uncommitted: an edit of a base file, a further edit of a captured one,
  // and a file of the user's that no tree has (hydrate leaves it alone).
  box_.WriteFile(Ws("d/c.txt"), "uncommitted c\n");
  box_.WriteFile(Ws("d/e.txt"), "captured e, then more\n");
  box_.WriteFile(Ws("d/untracked.txt"), "mine\n");
  RunResult r = InWs({"workspace", "hydrate", "/acme/web/d", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);

  EXPECT_EQ(box_.ReadFile(Ws("d/b.txt")), "captured b\n");
  EXPECT_EQ(box_.ReadFile(Ws("d/e.txt")), "captured e\n");
  EXPECT_EQ(box_.ReadFile(Ws("d/new.txt")), "added\n");
  EXPECT_FALSE(fs::exists(Ws("d/gone.txt")));
  EXPECT_EQ(box_.ReadFile(Ws("d/c.txt")), "c\n");
  EXPECT_EQ(box_.ReadFile(Ws("d/untracked.txt")), "mine\n");
  EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a\n");

  // The overwritten edits are named and kept in the backup, the others not.
  const json out = OutputJSON(r);
  EXPECT_EQ(out["overwritten_edits"],
            json({"/acme/web/d/c.txt", "/acme/web/d/e.txt"}))
      << r.out;
  const fs::path backup = box_.work() / "ws" / out.value("backup_dir", "");
  EXPECT_EQ(box_.ReadFile(backup / "acme/web/d/c.txt"), "uncommitted c\n");
  EXPECT_EQ(box_.ReadFile(backup / "acme/web/d/e.txt"),
            "captured e, then more\n");
  EXPECT_FALSE(fs::exists(backup / "acme/web/d/b.txt"));
  EXPECT_FALSE(fs::exists(backup / "acme/web/d/untracked.txt"));

  // The workspace still shows the changeset, and only it.
  std::map<std::string, std::string> now = Changes();
  now.erase("/acme/web/d/untracked.txt");
  EXPECT_EQ(now, captured);

  // The text report names each overwritten file on stderr.
  box_.WriteFile(Ws("d/b.txt"), "edited again\n");
  RunResult text = InWs({"workspace", "hydrate", "/acme/web/d"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.err, HasSubstr("/acme/web/d/b.txt")) << text.err;
  EXPECT_THAT(text.err, ::testing::Not(HasSubstr("c.txt"))) << text.err;
  EXPECT_EQ(box_.ReadFile(Ws("d/b.txt")), "captured b\n");

  // A file the user removed is brought back, and named in either form.
  for (const bool as_json : {false, true}) {
    fs::remove(Ws("d/c.txt"));
    std::vector<std::string> args = {"workspace", "hydrate", "/acme/web/d"};
    if (as_json) args.push_back("--json");
    RunResult back = InWs(args);
    ASSERT_TRUE(Succeeded(back)) << Describe(back);
    EXPECT_EQ(box_.ReadFile(Ws("d/c.txt")), "c\n");
    EXPECT_THAT(back.err, HasSubstr("warning: hydrate restored "
                                    "/acme/web/d/c.txt, which you had "
                                    "removed; remove it again to keep it "
                                    "gone\n"))
        << Describe(back);
  }
}

// A save made after hydrate's scan, while it writes: each file is looked at
// again right before it is replaced. vn stands stopped at its first fsync,
// the backup of the edit the scan found, so the save lands after the scan
// and before the writes every time.
TEST_F(HydrateTest, ASaveAfterTheScanIsKeptAndNamed) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/d/b.txt", "b\n"},
                                {"/acme/web/d/c.txt", "c\n"},
                                {"/acme/web/d/e.txt", "e\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(Ws("d/b.txt"), "uncommitted b\n");
  bool held = false;
  RunResult r = box_.VnHeldAt(
      {"workspace", "hydrate", "/acme/web/d"}, "fsync", 1,
      [&] { box_.WriteFile(Ws("d/c.txt"), "saved during hydrate\n"); }, &held,
      {.cwd = "ws"});
  ASSERT_TRUE(held) << Describe(r);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(box_.ReadFile(Ws("d/b.txt")), "b\n");
  EXPECT_EQ(box_.ReadFile(Ws("d/c.txt")), "saved during hydrate\n");
  EXPECT_EQ(box_.ReadFile(Ws("d/e.txt")), "e\n");
  EXPECT_THAT(r.err, HasSubstr("acme/web/d/c.txt changed while it was being "
                               "replaced"))
      << r.err;
  bool copied = false;
  for (const auto& e :
       fs::directory_iterator(box_.work() / "ws/.vn/sync-backup"))
    if (fs::exists(e.path() / "acme/web/d/c.txt"))
      copied = box_.ReadFile(e.path() / "acme/web/d/c.txt") ==
               "saved during hydrate\n";
  EXPECT_TRUE(copied);
  // The save stands as an edit, and it alone.
  const std::map<std::string, std::string> changes = Changes();
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes.contains("/acme/web/d/c.txt"));
}

}  // namespace
}  // namespace vn::e2e
