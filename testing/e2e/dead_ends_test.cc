// No dead ends: every refusal of sync, create and modify names a command
// that gets the user out, its JSON remediation command agrees with the
// hint, and that command does what it says. Each test follows the hints to
// the end: after the active changeset was abandoned with edits in the
// workspace, with conflict markers a sync left unresolved, and on the roads
// of a tree that meets a teammate, a second workspace or a cut run, each
// of which ends in a clean sync with everyone's change in the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e/numbered_lines.h"
#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class DeadEndsTest : public WorkspaceFixture {
 protected:
  std::string Current() const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn/state.json"))
        .value("current_changeset_id", "");
  }
  // The refusal's error object, with its hint naming what its remediation
  // command names.
  json Refusal(const RunResult& r, const std::string& code,
               const std::string& way_out) const {
    EXPECT_FALSE(Succeeded(r)) << Describe(r);
    const json err = ErrorJSON(r);
    EXPECT_EQ(err.value("code", ""), code) << r.err;
    EXPECT_EQ(err.value("remediation_command", ""), way_out) << r.err;
    EXPECT_THAT(err.value("hint", ""), HasSubstr(way_out)) << r.err;
    return err;
  }
};

TEST_F(DeadEndsTest, AnAbandonedChangesetWithEditsLeadsToCreate) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(box_.work() / "ws/acme/web/b.txt", "b\n");
  RunResult made = InWs({"create", "-m", "one", "--json"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string first = OutputJSON(made)["changeset_id"];
  box_.WriteFile(box_.work() / "ws/acme/web/b.txt", "b, more\n");
  ASSERT_TRUE(Succeeded(InWs({"cs", "abandon", first})));

  Refusal(InWs({"sync", "--json"}), "sync_needs_changeset", "vn create");
  RunResult created = InWs({"create", "-m", "two", "--json"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  const std::string second = OutputJSON(created)["changeset_id"];
  EXPECT_NE(second, first);
  EXPECT_EQ(Current(), second);
  RunResult synced = InWs({"sync"});
  EXPECT_TRUE(Succeeded(synced)) << Describe(synced);
  auto cs = server_->Control("changeset", {{"id", second}});
  ASSERT_TRUE(cs);
  EXPECT_EQ((*cs)["patchsets"].back()["file_edits"][0]["path"],
            "/acme/web/b.txt");
}

TEST_F(DeadEndsTest, ConflictMarkersLeadToModify) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  const auto a = box_.work() / "ws/acme/web/a.txt";
  box_.WriteFile(a, "mine\n");
  ASSERT_TRUE(Succeeded(InWs({"create", "-m", "mine"})));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "theirs\n"}}));

  RunResult sync = InWs({"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 3)) << Describe(sync);
  Refusal(sync, "sync_conflicts", "vn modify");
  ASSERT_THAT(box_.ReadFile(a), HasSubstr("<<<<<<<"));

  // Neither a new changeset nor a sync run again takes the markers; both
  // name the file and the way out.
  json err = Refusal(InWs({"create", "-m", "on top", "--json"}),
                     "unresolved_conflicts", "vn create");
  EXPECT_THAT(err.value("message", ""), HasSubstr("acme/web/a.txt"));
  err = Refusal(InWs({"sync", "--json"}), "unresolved_conflicts", "vn modify");
  EXPECT_THAT(err.value("message", ""), HasSubstr("acme/web/a.txt"));

  box_.WriteFile(a, "mine and theirs\n");
  RunResult modified = InWs({"modify"});
  ASSERT_TRUE(Succeeded(modified)) << Describe(modified);
  RunResult again = InWs({"sync"});
  EXPECT_TRUE(Succeeded(again)) << Describe(again);
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_FALSE(OutputJSON(st).contains("conflict_paths")) << st.out;
}

// Twelve numbered lines, with some of them replaced.
std::string Lines(const std::map<int, std::string>& changed = {}) {
  return NumberedLines(12, changed);
}

// The roads of a tree: each starts where a teammate, a second workspace or
// a cut run left the workspace, and follows what the answers name to a
// clean sync.
class TreeRoadsTest : public DeadEndsTest {
 protected:
  void SetUp() override {
    DeadEndsTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines()}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  }
  std::filesystem::path F(const std::string& ws) const {
    return box_.work() / ws / "acme/web/f.txt";
  }
  void Write(const std::string& text, const std::string& ws = "ws") const {
    box_.WriteFile(F(ws), text);
  }
  std::string Read() const { return box_.ReadFile(F("ws")); }
  // A changeset of the text, on the workspace's current one.
  std::string Create(const std::string& text) {
    Write(text);
    RunResult r = InWs({"create", "-m", "edit", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return Succeeded(r) ? OutputJSON(r)["changeset_id"].get<std::string>() : "";
  }
  // The changeset changed to the text in a second workspace of the user,
  // and landed from there.
  void LandFromSecondWorkspace(const std::string& id, const std::string& text) {
    RunResult r = box_.Vn({"init", "acme/web", "ws2", "--changeset", id});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    Write(text, "ws2");
    r = box_.Vn({"modify"}, {.cwd = "ws2"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    r = box_.Vn({"submit"}, {.cwd = "ws2"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }

  // git merge-file's text for the three sides as vn labels a tree's.
  std::string GitMergeFile(const std::string& local, const std::string& base,
                           const std::string& remote) const {
    const std::filesystem::path dir = box_.root() / "merge-file";
    box_.WriteFile(dir / "local", local);
    box_.WriteFile(dir / "base", base);
    box_.WriteFile(dir / "remote", remote);
    return box_
        .Run("git",
             {"merge-file", "-p", "--diff3", "-L", "vornwell update local",
              "-L", "vornwell update base", "-L", "vornwell update remote",
              dir / "local", dir / "base", dir / "remote"})
        .out;
  }

  // Runs the command, then each command the answers name: a refusal's
  // remediation command (its hint naming it too), a success's, and vn sync
  // after any other command that succeeds (also after a sync that changed
  // something). The markers a refusal names are settled first with
  // resolve(the changeset the workspace is on). Ends with a vn sync that
  // finds the workspace up to date and names nothing more; gives the
  // commands as run. Ten commands are a circle.
  std::vector<std::string> FollowToCleanSync(
      std::string command,
      const std::function<std::string(const std::string&)>& resolve = {}) {
    std::vector<std::string> ran;
    while (ran.size() < 10) {
      ran.push_back(command);
      std::vector<std::string> args;
      std::istringstream words(command);
      for (std::string w; words >> w;) args.push_back(w);
      args.erase(args.begin());
      args.push_back("--json");
      RunResult r = InWs(args);
      if (Succeeded(r)) {
        const json out =
            r.out.starts_with("{") ? OutputJSON(r) : json::object();
        const std::string next = out.value("remediation_command", "");
        if (!next.empty()) {
          EXPECT_THAT(out.value("hint", ""), HasSubstr(next)) << r.out;
          command = next;
        } else if (command == "vn sync" &&
                   out.value("status", "") == "up_to_date") {
          return ran;
        } else {
          command = "vn sync";
        }
        continue;
      }
      const json err = ErrorJSON(r);
      const std::string way = err.value("remediation_command", "");
      EXPECT_FALSE(way.empty()) << Describe(r);
      EXPECT_THAT(err.value("hint", ""), HasSubstr(way)) << r.err;
      if (way.empty()) return ran;
      const std::string code = err.value("code", "");
      if (code == "sync_conflicts" || code == "unresolved_conflicts") {
        EXPECT_TRUE(resolve)
            << "conflicts on a road without any: " << Describe(r);
        if (!resolve) return ran;
        EXPECT_THAT(Read(), HasSubstr("<<<<<<<"));
        Write(resolve(Current()));
      }
      command = way;
    }
    ADD_FAILURE() << "a circle: " << ::testing::PrintToString(ran);
    return ran;
  }
};

// A fix made in a second workspace lands the changeset: the sync takes it
// in and leaves nothing that would revert it.
TEST_F(TreeRoadsTest, AReviewFixThatLandedElsewhere) {
  const std::string id = Create(Lines({{2, "two"}}));
  ASSERT_NO_FATAL_FAILURE(
      LandFromSecondWorkspace(id, Lines({{2, "TWO (review fix)"}})));
  EXPECT_EQ(FollowToCleanSync("vn sync"),
            (std::vector<std::string>{"vn sync", "vn sync"}));
  EXPECT_EQ(Read(), Lines({{2, "TWO (review fix)"}}));
  RunResult st = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  EXPECT_EQ(OutputJSON(st)["changed_path_count"], 0) << st.out;
}

// The parent changed and landed from a second workspace under the
// workspace's dependent: the sync brings the workspace onto it, and the
// dependent lands on top.
TEST_F(TreeRoadsTest, AParentThatLandedElsewhere) {
  const std::string p1 = Create(Lines({{2, "P1 2"}}));
  const std::string p2 = Create(Lines({{2, "P1 2"}, {8, "P2 8"}}));
  ASSERT_NO_FATAL_FAILURE(
      LandFromSecondWorkspace(p1, Lines({{2, "P1 2 fixed"}})));
  FollowToCleanSync("vn sync");
  const std::string both = Lines({{2, "P1 2 fixed"}, {8, "P2 8"}});
  EXPECT_EQ(Read(), both);
  EXPECT_EQ(Current(), p2);
  FollowToCleanSync("vn submit");
  EXPECT_EQ(Read(), both);
}

// A teammate's landing clashes with both changesets of the tree: each
// conflict is resolved as the answers lead, and the top holds the three
// changes.
TEST_F(TreeRoadsTest, ATreeConflict) {
  const std::string k1_text = Lines({{3, "K1 3"}});
  const std::string k2_text = Lines({{3, "K1 3"}, {4, "K2 4"}});
  const std::string bob_text = Lines({{3, "BOB 3"}});
  const std::string k1 = Create(k1_text);
  Create(k2_text);
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", bob_text}}));
  const std::string k1_resolved = Lines({{3, "K1+BOB 3"}});
  const std::string k2_resolved = Lines({{3, "K1+BOB 3"}, {4, "K2 4"}});
  // Each conflict file is git's for that step of a rebase of K1 and K2
  // onto Bob's commit.
  FollowToCleanSync("vn sync", [&](const std::string& on) {
    if (on == k1) {
      EXPECT_EQ(Read(), GitMergeFile(k1_text, Lines(), bob_text));
      return k1_resolved;
    }
    EXPECT_EQ(Read(), GitMergeFile(k2_text, k1_text, k1_resolved));
    return k2_resolved;
  });
  ASSERT_TRUE(Succeeded(InWs({"top"})));
  EXPECT_EQ(Read(), k2_resolved);
}

// A move of the top below its parent, both changing one line: each
// replayed changeset's conflict is resolved as the answers lead.
TEST_F(TreeRoadsTest, AMoveConflict) {
  const std::string s1 = Create(Lines({{7, "S1 7"}}));
  const std::string s2 = Create(Lines({{7, "S2 7"}}));
  const std::string s1_over_s2 = Lines({{7, "S1 over S2 7"}});
  FollowToCleanSync("vn move " + s2 + " --down", [&](const std::string& on) {
    return on == s2 ? Lines({{7, "S2 7"}}) : s1_over_s2;
  });
  ASSERT_TRUE(Succeeded(InWs({"top"})));
  EXPECT_EQ(Current(), s1);
  EXPECT_EQ(Read(), s1_over_s2);
}

// A submit blocked by a teammate's landing in the changeset's file names
// the sync that clears it, and the next submit lands both changes.
TEST_F(TreeRoadsTest, ABlockedSubmit) {
  Create(Lines({{5, "mine 5"}}));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines({{10, "BOB 10"}})}}));
  const std::vector<std::string> ran = FollowToCleanSync("vn submit");
  EXPECT_EQ(ran, (std::vector<std::string>{"vn submit", "vn sync", "vn sync"}));
  FollowToCleanSync("vn submit");
  EXPECT_EQ(Read(), Lines({{5, "mine 5"}, {10, "BOB 10"}}));
  EXPECT_EQ(Current(), "");
}

// The workspace's changeset lands with an edit it never held while the one
// above it stays open: the sync names the way back onto it, and the edit
// and both changesets' changes stand at the end.
TEST_F(TreeRoadsTest, AnExitFromATree) {
  Create(Lines({{1, "P 1"}}));
  const std::string q = Create(Lines({{1, "P 1"}, {3, "Q 3"}}));
  ASSERT_TRUE(Succeeded(InWs({"down"})));
  Write(Lines({{1, "P 1"}, {7, "mine 7"}}));
  ASSERT_TRUE(Succeeded(InWs({"submit"})));
  const std::vector<std::string> ran = FollowToCleanSync("vn sync");
  ASSERT_GE(ran.size(), 2u);
  EXPECT_EQ(ran[1], "vn switch " + q.substr(3, 10));
  EXPECT_EQ(Read(), Lines({{1, "P 1"}, {3, "Q 3"}, {7, "mine 7"}}));
  EXPECT_EQ(Current(), q);
}

// How a sync of the changeset was cut short: killed at a stage, or with
// the server's reply to its replay lost.
struct CutCase {
  std::string name;
  std::string killed_after;
  std::string lost_reply;
  std::vector<std::string> road;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutSyncRoadTest : public TreeRoadsTest,
                        public ::testing::WithParamInterface<CutCase> {};

// A sync of a changeset cut short once the server replayed it, then an
// edit of the file as the cut left it: the answers lead to a clean sync
// that keeps the edit, the changeset's change and the teammate's.
TEST_P(CutSyncRoadTest, AnEditAfterItIsKept) {
  const CutCase& c = GetParam();
  Create(Lines({{2, "mine 2"}}));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines({{10, "BOB 10"}})}}));
  RunOptions o{.cwd = "ws"};
  if (!c.killed_after.empty())
    o.env = {{"VN_TEST_FAIL_AFTER", "kill:" + c.killed_after}};
  if (!c.lost_reply.empty()) {
    ASSERT_TRUE(server_->Control(
        "fault", {{"method", c.lost_reply}, {"lose_reply", true}}));
  }
  RunResult cut = box_.Vn({"sync"}, o);
  ASSERT_FALSE(Succeeded(cut)) << Describe(cut);
  std::string text = Read();
  const auto at = text.find("line 6\n");
  ASSERT_NE(at, std::string::npos) << text;
  Write(text.replace(at, 7, "mine 6\n"));
  EXPECT_EQ(FollowToCleanSync("vn sync"), c.road);
  EXPECT_EQ(Read(), Lines({{2, "mine 2"}, {6, "mine 6"}, {10, "BOB 10"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutSyncRoadTest,
    ::testing::Values(CutCase{"KilledOnceReplayed",
                              "restack",
                              "",
                              {"vn sync", "vn modify", "vn sync"}},
                      CutCase{"KilledOnceWritten",
                              "checkout",
                              "",
                              {"vn sync", "vn sync", "vn modify --sync",
                               "vn sync"}},
                      CutCase{"ItsReplayReplyLost",
                              "",
                              "Restack",
                              {"vn sync", "vn modify", "vn sync"}}),
    [](const ::testing::TestParamInfo<CutCase>& i) { return i.param.name; });

}  // namespace
}  // namespace vn::e2e
