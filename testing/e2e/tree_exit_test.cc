// Leaving a tree and coming back: when the workspace's changeset lands with
// an edit it never held while a changeset above it stays open, the sync
// leaves the tree, names the open changeset and the one command back onto
// it, and vn switch takes the workspace there with the edit kept (merged
// three ways where the open changeset changed the same file, its conflict
// regions marked as git marks them). The way on ends in a clean sync that
// keeps both changes. A tree's root that lands under the workspace is said.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/numbered_lines.h"
#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Eight numbered lines, with some of them replaced.
std::string Lines(const std::map<int, std::string>& changed = {}) {
  return NumberedLines(8, changed, "");
}

class TreeExitTest : public WorkspaceFixture {
 protected:
  void Write(const std::string& file, const std::string& content) const {
    box_.WriteFile(box_.work() / "ws/acme/web" / file, content);
  }
  std::string Read(const std::string& file) const {
    return box_.ReadFile(box_.work() / "ws/acme/web" / file);
  }
  json State() const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn/state.json"));
  }
  json Ok(const std::vector<std::string>& args) const {
    RunResult r = InWs(args);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return r.out.starts_with("{") ? OutputJSON(r) : json::object();
  }
  // The handle the commands print for a changeset id.
  static std::string Label(const std::string& id) { return id.substr(3, 10); }

  // P adds p.txt, Q above it changes line 3 of f.txt; the workspace goes
  // down onto P.
  void MakeTree() {
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines()}}));
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
    Write("p.txt", "p\n");
    p_ = Ok({"create", "-m", "P", "--json"})["changeset_id"];
    Write("f.txt", Lines({{3, "Q3"}}));
    q_ = Ok({"create", "-m", "Q", "--json"})["changeset_id"];
    tree_ = State()["active_stack_id"];
  }

  // git merge-file of the three sides, labelled as vn labels them: the
  // number of conflicts and the text.
  std::pair<int, std::string> GitMerge(const std::string& local,
                                       const std::string& base,
                                       const std::string& remote) const {
    const auto dir = box_.root() / "git-merge";
    box_.WriteFile(dir / "local", local);
    box_.WriteFile(dir / "base", base);
    box_.WriteFile(dir / "remote", remote);
    RunResult r =
        box_.Run("git", {"merge-file", "-p", "--diff3", "-L", "vornwell local",
                         "-L", "vornwell base", "-L", "vornwell remote",
                         (dir / "local"), (dir / "base"), (dir / "remote")});
    return {r.exit_code, r.out};
  }

  std::string p_, q_, tree_;
};

// The uncaptured edit of one file, and what the file is once it is resolved
// (empty where it merges cleanly).
struct ExitCase {
  std::string name;
  std::string file;
  std::string mine;
  bool json = false;
  std::string resolved;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class TreeExitRoadTest : public TreeExitTest,
                         public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TreeExitRoadTest, TheSyncNamesTheWayBackAndSwitchKeepsTheEdit) {
  const ExitCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  const std::string before = Read(c.file);
  const std::string qs = c.file == "f.txt" ? Lines({{3, "Q3"}}) : before;
  Write(c.file, c.mine);
  Ok({"submit"});

  // The sync leaves the tree and says what it left open, and the way back.
  const std::string back = "vn switch " + Label(q_);
  RunResult sync = InWs(c.json ? std::vector<std::string>{"sync", "--json"}
                               : std::vector<std::string>{"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  if (c.json) {
    json out = OutputJSON(sync);
    EXPECT_EQ(out["landed_changeset_id"], p_);
    EXPECT_EQ(out["open_dependents"],
              json::array({{{"changeset_id", q_}, {"title", "Q"}}}));
    EXPECT_EQ(out["remediation_command"], back);
    EXPECT_THAT(out.value("hint", ""), HasSubstr(back));
  } else {
    EXPECT_THAT(sync.out, HasSubstr("still open above it: " + Label(q_) +
                                    " \"Q\"; the workspace left their tree"));
    EXPECT_THAT(sync.out, HasSubstr("hint: Run " + back));
  }
  EXPECT_EQ(State().value("active_stack_id", ""), "");
  EXPECT_EQ(Read(c.file), c.mine);

  // The named command takes the workspace onto Q with the edit kept, merged
  // as git merges it.
  RunResult sw = InWs({"switch", Label(q_), "--json"});
  auto [conflicts, want] = GitMerge(c.mine, before, qs);
  EXPECT_EQ(sw.exit_code, conflicts > 0 ? 3 : 0) << Describe(sw);
  EXPECT_EQ(Read(c.file), want);
  EXPECT_EQ(State()["active_stack_id"], tree_);
  EXPECT_EQ(State()["current_changeset_id"], q_);
  if (c.file != "f.txt") {
    EXPECT_EQ(Read("f.txt"), Lines({{3, "Q3"}}));
  }
  if (conflicts > 0) {
    json err = ErrorJSON(sw);
    EXPECT_EQ(err["code"], "sync_conflicts");
    EXPECT_EQ(err["remediation_command"], "vn modify");
    RunResult st = InWs({"status", "--json"});
    EXPECT_EQ(OutputJSON(st)["conflict_paths"],
              json::array({"/acme/web/" + c.file}))
        << st.out;
    Write(c.file, c.resolved);
    want = c.resolved;
  } else {
    ASSERT_TRUE(Succeeded(sw)) << Describe(sw);
    EXPECT_EQ(OutputJSON(sw)["kept_paths"],
              json::array({"/acme/web/" + c.file}));
  }

  // Recorded on Q (a tree's sync refuses edits its changeset does not
  // hold), the edit and Q's own change both stand after a sync.
  Ok({"modify"});
  RunResult again = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["conflict_count"], 0);
  EXPECT_EQ(Read(c.file), want);
  EXPECT_THAT(Read("f.txt"), HasSubstr("Q3"));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, TreeExitRoadTest,
    ::testing::Values(
        ExitCase{"AFileTheDependentLeavesAlone", "p.txt", "p\nmore\n"},
        ExitCase{"AnotherLineOfTheDependentsFile", "f.txt",
                 Lines({{7, "mine7"}}), true},
        ExitCase{"TheDependentsOwnLine", "f.txt", Lines({{3, "mine3"}}), true,
                 Lines({{3, "Q3 and mine3"}})}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return i.param.name; });

// Two changesets stay open above the one that lands: the way back names
// each of them, and the command it gives goes onto the first.
TEST_F(TreeExitTest, EveryOpenDependentIsAWayBack) {
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  Write("r.txt", "r\n");
  const std::string r = Ok({"create", "-m", "R", "--json"})["changeset_id"];
  Ok({"down"});
  ASSERT_EQ(State()["current_changeset_id"], p_);
  Write("p.txt", "p\nmore\n");
  Ok({"submit"});

  RunResult sync = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  const json out = OutputJSON(sync);
  ASSERT_EQ(out["open_dependents"].size(), 2u) << sync.out;
  std::vector<std::string> ways;
  for (const json& d : out["open_dependents"])
    ways.push_back("vn switch " + Label(d["changeset_id"]));
  EXPECT_THAT(ways, ::testing::UnorderedElementsAre("vn switch " + Label(q_),
                                                    "vn switch " + Label(r)));
  EXPECT_EQ(out["remediation_command"], ways[0]);
  EXPECT_EQ(out.value("hint", ""),
            "Run " + ways[0] + " or " + ways[1] +
                " to go back onto one of them with your edits kept, or vn "
                "create to capture them in a new changeset.");
  Ok({"switch", Label(r)});
  EXPECT_EQ(State()["current_changeset_id"], r);
  EXPECT_EQ(Read("p.txt"), "p\nmore\n");
}

// Links among the edits the landing left in no changeset, one to a folder
// and one to a file: the sync copies them aside as links, and the switch
// back keeps them.
TEST_F(TreeExitTest, LinksLeftInNoChangesetAreKeptAsLinks) {
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  const auto web = box_.work() / "ws/acme/web";
  std::filesystem::create_directories(web / "links");
  std::filesystem::create_directory_symlink("..", web / "links/to-folder");
  std::filesystem::create_symlink("../p.txt", web / "links/to-file");
  Write("p.txt", "p\nmore\n");
  Ok({"submit"});

  RunResult sync = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  int copies = 0;
  for (const auto& b : std::filesystem::directory_iterator(
           box_.work() / "ws/.vn/sync-backup")) {
    const auto copy = b.path() / "acme/web/links/to-folder";
    if (!std::filesystem::is_symlink(copy)) continue;
    EXPECT_EQ(std::filesystem::read_symlink(copy), "..");
    ++copies;
  }
  EXPECT_EQ(copies, 1);
  Ok({"switch", Label(q_)});
  EXPECT_EQ(State()["current_changeset_id"], q_);
  EXPECT_EQ(std::filesystem::read_symlink(web / "links/to-folder"), "..");
  EXPECT_EQ(std::filesystem::read_symlink(web / "links/to-file"), "../p.txt");
  EXPECT_EQ(Read("p.txt"), "p\nmore\n");
}

// A teammate's landing meets the open changeset's line: its replay onto
// the workspace's commit is a conflict, marked and recorded beside the
// carried edit, and resolved as the answers say.
TEST_F(TreeExitTest, TheDependentsOwnConflictIsMarkedBesideTheEdit) {
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  Write("p.txt", "p\nmore\n");
  Ok({"submit"});
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines({{3, "BOB3"}})}}));
  Ok({"sync"});

  RunResult sw = InWs({"switch", Label(q_), "--json"});
  EXPECT_EQ(sw.exit_code, 3) << Describe(sw);
  EXPECT_EQ(ErrorJSON(sw).value("remediation_command", ""), "vn modify");
  EXPECT_THAT(Read("f.txt"), HasSubstr("<<<<<<<"));
  EXPECT_EQ(Read("p.txt"), "p\nmore\n");
  RunResult st = InWs({"status", "--json"});
  EXPECT_EQ(OutputJSON(st)["conflict_paths"], json::array({"/acme/web/f.txt"}))
      << st.out;

  Write("f.txt", Lines({{3, "Q3 over BOB3"}}));
  Ok({"modify"});
  RunResult again = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(Read("f.txt"), Lines({{3, "Q3 over BOB3"}}));
  EXPECT_EQ(Read("p.txt"), "p\nmore\n");
}

// An edit in the file where the open changeset's replay conflicts is not
// carried onto it: the switch leaves the workspace as it was and names the
// new changeset that takes the edit.
TEST_F(TreeExitTest, AnEditWhereTheDependentConflictsStaysWhereItIs) {
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  Write("f.txt", Lines({{7, "mine7"}}));
  Ok({"submit"});
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines({{3, "BOB3"}})}}));
  Ok({"sync"});
  const std::string before = Read("f.txt");
  ASSERT_EQ(before, Lines({{3, "BOB3"}, {7, "mine7"}}));

  RunResult sw = InWs({"switch", Label(q_), "--json"});
  EXPECT_EQ(sw.exit_code, 1) << Describe(sw);
  const json err = ErrorJSON(sw);
  EXPECT_EQ(err.value("code", ""), "switch_meets_conflicts");
  EXPECT_EQ(err.value("remediation_command", ""), "vn create");
  EXPECT_EQ(Read("f.txt"), before);
  EXPECT_EQ(State().value("active_stack_id", ""), "");
  Ok({"create", "-m", "mine"});
  RunResult again = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(Read("f.txt"), before);
}

// The edit left in no changeset meets a teammate's landing: the markers
// the sync leaves are not carried onto the open changeset; once they are
// resolved the switch carries the file.
TEST_F(TreeExitTest, MarkersAreResolvedBeforeTheWayBack) {
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  Write("f.txt", Lines({{7, "mine7"}}));
  Ok({"submit"});
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", Lines({{7, "BOB7"}})}}));
  RunResult sync = InWs({"sync"});
  ASSERT_EQ(sync.exit_code, 3) << Describe(sync);
  const std::string marked = Read("f.txt");
  ASSERT_THAT(marked, HasSubstr("<<<<<<<"));

  const std::string back = "vn switch " + Label(q_);
  RunResult sw = InWs({"switch", Label(q_), "--json"});
  EXPECT_EQ(sw.exit_code, 1) << Describe(sw);
  const json err = ErrorJSON(sw);
  EXPECT_EQ(err.value("code", ""), "unresolved_conflicts");
  EXPECT_EQ(err.value("remediation_command", ""), back);
  EXPECT_EQ(Read("f.txt"), marked);
  EXPECT_EQ(State().value("active_stack_id", ""), "");

  Write("f.txt", Lines({{7, "mine7+BOB7"}}));
  Ok({"switch", Label(q_)});
  EXPECT_EQ(Read("f.txt"), Lines({{3, "Q3"}, {7, "mine7+BOB7"}}));
  EXPECT_EQ(State()["current_changeset_id"], q_);
}

// The switch back cut short by a kill: after its writes (the merged file
// holds its markers, the state still names no tree), with or without an
// edit of that file since, after its state and after its report. The rerun
// finishes it as one run would have: the markers once, the conflict recorded,
// the edit made since kept as it stands, and no record of the move left.
struct CutSwitchCase {
  std::string name;
  std::string hook;
  bool edit_after = false;
};
void PrintTo(const CutSwitchCase& c, std::ostream* os) { *os << c.name; }

class CutSwitchBackTest : public TreeExitTest,
                          public ::testing::WithParamInterface<CutSwitchCase> {
};

TEST_P(CutSwitchBackTest, TheRerunFinishesTheSwitchAndKeepsLaterEdits) {
  const CutSwitchCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"down"});
  const std::string before = Read("f.txt");
  const std::string mine = Lines({{3, "mine3"}});
  Write("f.txt", mine);
  Write("p.txt", "p\nmore\n");
  Ok({"submit"});
  Ok({"sync"});

  RunResult cut =
      box_.Vn({"switch", Label(q_)},
              {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
  ASSERT_EQ(cut.exit_code, 128 + SIGKILL) << Describe(cut);
  auto [conflicts, want] = GitMerge(mine, before, Lines({{3, "Q3"}}));
  ASSERT_GT(conflicts, 0);
  if (c.edit_after) {
    ASSERT_EQ(Read("f.txt"), want);
    want += "after the cut\n";
    Write("f.txt", want);
  }

  RunResult again = InWs({"switch", Label(q_), "--json"});
  EXPECT_EQ(again.exit_code, 3) << Describe(again);
  // The warning of an edit made since comes before the JSON error.
  EXPECT_THAT(again.err, HasSubstr("\"code\": \"sync_conflicts\""));
  EXPECT_EQ(Read("f.txt"), want);
  EXPECT_EQ(Read("p.txt"), "p\nmore\n");
  EXPECT_EQ(State()["active_stack_id"], tree_);
  EXPECT_EQ(State()["current_changeset_id"], q_);
  EXPECT_FALSE(
      std::filesystem::exists(box_.work() / "ws/.vn/switch-journal.json"));
  EXPECT_EQ(c.edit_after, again.err.find("f.txt was edited after vn switch "
                                         "was cut short") != std::string::npos)
      << again.err;
  RunResult st = InWs({"status", "--json"});
  EXPECT_EQ(OutputJSON(st)["conflict_paths"], json::array({"/acme/web/f.txt"}))
      << st.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CutSwitchBackTest,
    ::testing::Values(CutSwitchCase{"AfterTheWrites", "kill:carry_writes"},
                      CutSwitchCase{"AfterTheWritesAndAnEditSince",
                                    "kill:carry_writes", true},
                      CutSwitchCase{"AfterTheState", "kill:carry_state"},
                      CutSwitchCase{"AfterItsReport", "kill:carry_report"}),
    [](const ::testing::TestParamInfo<CutSwitchCase>& i) {
      return i.param.name;
    });

// The tree's root lands under the workspace's changeset: the sync that
// replays the tree onto it says so, once.
TEST_F(TreeExitTest, ARootThatLandsIsSaid) {
  ASSERT_NO_FATAL_FAILURE(MakeTree());
  Ok({"cs", "submit", p_});

  RunResult sync = InWs({"sync"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  EXPECT_THAT(sync.out, HasSubstr(Label(p_) + " landed; the tree's open "
                                              "changesets now stand on the "
                                              "latest commit"));
  EXPECT_EQ(State()["current_changeset_id"], q_);
  EXPECT_EQ(Read("p.txt"), "p\n");
  EXPECT_EQ(Read("f.txt"), Lines({{3, "Q3"}}));

  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/x.txt", "x\n"}}));
  RunResult again = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_FALSE(OutputJSON(again).contains("landed_changesets")) << again.out;
}

}  // namespace
}  // namespace vn::e2e
