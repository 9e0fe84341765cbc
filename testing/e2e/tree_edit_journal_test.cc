// The tree edits that leave the workspace in another tree, or over another
// base commit, end to end on the tree a -> b -> c -> d of the stack fixture
// (the workspace on d): vn detach follows a detached tree the server put on
// a newer commit, and a detach, an insert that leaves conflicts and a move
// onto another tree's changeset, each killed with SIGKILL between two files
// of its checkout rewrite (VN_TEST_FAIL_AFTER=kill:snapshot_file), a
// detach killed once the server detached the changeset, and a move or
// reorder killed once the server reshaped the tree, are refused by every
// other writer and finished by the switch the refusal names, into the right
// tree and over the right base; a move or reorder whose server call fails
// leaves no journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TreeEditJournalTest : public StackFixture {
 protected:
  // A commit on main the workspace does not have yet; gives its id.
  std::string LandNews() const {
    auto landed = server_->Control(
        "commit", {{"files", {{"/acme/web/news.txt", "news\n"}}}});
    EXPECT_TRUE(landed) << landed.error().Text();
    return landed ? (*landed)["commit_id"].get<std::string>() : "";
  }
  // The fixture's tree put on the commit by the server, its patchsets
  // still on the old base until a restack replays them.
  void MoveTreeBase(const std::string& commit) const {
    auto r = server_->Control("stack-base",
                              {{"stack", tree_id_}, {"commit", commit}});
    ASSERT_TRUE(r) << r.error().Text();
  }
  // A tree of one changeset z (adding z.txt) made in a second workspace;
  // gives {z, its tree}.
  std::pair<std::string, std::string> OtherTree() const {
    RunResult init = box_.Vn({"init", "acme/web", "ws2"});
    EXPECT_TRUE(Succeeded(init)) << Describe(init);
    box_.WriteFile(box_.work() / "ws2/acme/web/z.txt", "z\n");
    RunResult made = box_.Vn({"create", "-m", "z", "--json"}, {.cwd = "ws2"});
    EXPECT_TRUE(Succeeded(made)) << Describe(made);
    json out = OutputJSON(made);
    return {out["changeset_id"], out["dependency_id"]};
  }
  bool JournalLeft() const {
    return fs::exists(box_.work() / "ws/.vn/switch-journal.json");
  }
  std::string SliceBase() const {
    return json::parse(box_.ReadFile(box_.work() / "ws/.vn/slice.json"))
        .value("base_commit_id", "");
  }
};

// The detached tree stands on a newer commit than the workspace: the
// workspace takes on that base, with the detached changeset replayed onto
// it, as a move onto a tree of another base does.
TEST_F(TreeEditJournalTest, DetachFollowsTheDetachedTreeOntoItsNewerBase) {
  const std::string head = LandNews();
  ASSERT_NO_FATAL_FAILURE(MoveTreeBase(head));
  RunResult r = Vn({"detach", ids_["c"], "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json st = State();
  EXPECT_NE(st["active_stack_id"], tree_id_);
  EXPECT_EQ(OutputJSON(r)["dependency_id"], st["active_stack_id"]);
  EXPECT_EQ(st["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(st["current_patchset_id"], PatchsetOf("c"));
  EXPECT_EQ(st["base_commit_id"], head);
  EXPECT_EQ(SliceBase(), head);
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"c.txt", "news.txt", "shared.txt"}));
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
  EXPECT_FALSE(JournalLeft());
  // Nothing of the move is taken for an edit, and the new base holds for
  // the moves that follow.
  RunResult up = Vn({"up"});
  ASSERT_TRUE(Succeeded(up)) << Describe(up);
  EXPECT_EQ(Files(), (std::vector<std::string>{"c.txt", "d.txt", "news.txt",
                                               "shared.txt"}));
}

// The server detached the changeset and its answer was lost: the detach
// finds the tree that holds the changeset now and goes on into it, as if
// answered. (It failed and left the workspace on a tree the changeset had
// left, where a detach run again found no such changeset.)
TEST_F(TreeEditJournalTest, DetachWhoseAnswerWasLostGoesOn) {
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "DetachStackEntry"}, {"lose_reply", true}}));
  RunResult r = Vn({"detach", ids_["c"], "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json st = State();
  EXPECT_NE(st["active_stack_id"], tree_id_);
  EXPECT_EQ(OutputJSON(r)["dependency_id"], st["active_stack_id"]);
  EXPECT_EQ(st["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(st["current_patchset_id"], PatchsetOf("c"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"c.txt", "shared.txt"}));
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
  EXPECT_FALSE(JournalLeft());
}

// The workspace's own tree moved on the server (another workspace synced
// it): insert and detach refuse before they change anything there.
TEST_F(TreeEditJournalTest, EditsOfATreeThatMovedUnderTheWorkspaceRefuse) {
  RunResult other = box_.Vn({"init", "--changeset", ids_["d"], "./ws2"});
  ASSERT_TRUE(Succeeded(other)) << Describe(other);
  LandNews();
  RunResult synced = box_.Vn({"sync"}, {.cwd = "ws2"});
  ASSERT_TRUE(Succeeded(synced)) << Describe(synced);
  ClearCalls();
  Write("x.txt", "x\n");
  json err = VnError({"insert", "--base", ids_["c"], "-m", "x"});
  EXPECT_EQ(err["code"], "workspace_base_mismatch") << err.dump();
  EXPECT_EQ(err["hint"],
            "Run vn sync before editing these dependencies, or initialize a "
            "fresh workspace.");
  fs::remove(File("x.txt"));
  err = VnError({"detach", ids_["c"]});
  EXPECT_EQ(err["code"], "workspace_base_mismatch") << err.dump();
  EXPECT_TRUE(Requests("AddStackEntry").empty());
  EXPECT_TRUE(Requests("DetachStackEntry").empty());
  EXPECT_EQ(State()["active_stack_id"], tree_id_);
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
}

struct KilledEdit {
  std::string name;
  std::string setup;  // "", "newer base", "conflict" or "other tree"
  std::vector<std::string> command;  // "@x": changeset x
  std::string target;                // the changeset the edit moves onto
  bool new_tree = false;             // the workspace ends in another tree
  bool new_base = false;             // ... over the newer commit
  int exit_code = 0;                 // of the finishing switch
  std::vector<std::string> files;
  std::string hook = "kill:snapshot_file";  // where the run is killed
  // The changeset whose current patchset the target's last patchset must
  // stand on once finished ("" for none to check): the tree was replayed.
  std::string replayed_on;
};
void PrintTo(const KilledEdit& c, std::ostream* os) { *os << c.name; }

class KilledTreeEditTest : public TreeEditJournalTest,
                           public ::testing::WithParamInterface<KilledEdit> {};

TEST_P(KilledTreeEditTest, IsFinishedByTheSwitchItsRefusalNames) {
  const KilledEdit& c = GetParam();
  std::string head, other_tree;
  if (c.setup == "newer base") {
    head = LandNews();
    ASSERT_NO_FATAL_FAILURE(MoveTreeBase(head));
  } else if (c.setup == "conflict") {
    Write("d.txt", "mine\n");
  } else if (c.setup == "other tree") {
    auto [z, t] = OtherTree();
    ids_["z"] = z;
    other_tree = t;
  }
  const json before = State();
  std::vector<std::string> args = c.command;
  for (std::string& a : args)
    if (a.size() == 2 && a[0] == '@') a = ids_.at(a.substr(1));
  RunResult killed =
      box_.Vn(args, {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  ASSERT_TRUE(JournalLeft());
  EXPECT_EQ(State()["active_stack_id"], before["active_stack_id"]);
  EXPECT_EQ(State()["base_commit_id"], before["base_commit_id"]);

  // Other writers refuse and name the way out.
  const std::string target = ids_.at(c.target);
  json err = VnError({"modify"});
  EXPECT_EQ(err["code"], "interrupted_switch") << err.dump();
  EXPECT_EQ(err["hint"],
            "Run vn switch " + target.substr(3, 10) + " to finish it.");
  // A file made since the kill is the user's: the move finishes around it,
  // and it stays an edit (copied to the sync backup and named).
  Write("mine.txt", "mine\n");
  RunResult sw = Vn({"switch", target});
  ASSERT_EQ(sw.exit_code, c.exit_code) << Describe(sw);
  EXPECT_EQ(Read("mine.txt"), "mine\n");
  EXPECT_THAT(sw.err, ::testing::HasSubstr("mine.txt")) << sw.err;
  fs::remove(File("mine.txt"));
  json st = State();
  if (c.new_tree) {
    EXPECT_NE(st["active_stack_id"], tree_id_);
    if (!other_tree.empty()) {
      EXPECT_EQ(st["active_stack_id"], other_tree);
    }
  } else {
    EXPECT_EQ(st["active_stack_id"], tree_id_);
  }
  EXPECT_EQ(st["current_changeset_id"], target);
  EXPECT_EQ(st["current_patchset_id"], PatchsetOf(c.target));
  if (c.command[0] == "detach") {
    // The detached changeset was replayed onto the new tree's base, also
    // when the kill came before the detach's own replay.
    EXPECT_EQ(
        Changeset(target)["patchsets"].back().value("base_patchset_id", ""),
        "");
  }
  if (!c.replayed_on.empty()) {
    EXPECT_EQ(
        Changeset(target)["patchsets"].back().value("base_patchset_id", ""),
        PatchsetOf(c.replayed_on));
  }
  const std::string base =
      c.new_base ? head : before["base_commit_id"].get<std::string>();
  EXPECT_EQ(st["base_commit_id"], base);
  EXPECT_EQ(SliceBase(), base);
  EXPECT_EQ(Files(), c.files);
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(HasConflictsFile(), c.exit_code == 3);
  // Nothing of the move is left as an edit: moving on works.
  if (c.exit_code == 0) {
    RunResult top = Vn({"top"});
    EXPECT_TRUE(Succeeded(top)) << Describe(top);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TreeEdits, KilledTreeEditTest,
    ::testing::Values(
        KilledEdit{"detach",
                   "",
                   {"detach", "@c"},
                   "c",
                   true,
                   false,
                   0,
                   {"c.txt", "shared.txt"}},
        // Killed once the server detached the changeset, before the
        // replay and before the journal named the new tree.
        KilledEdit{"detach_cut_after_the_server",
                   "",
                   {"detach", "@c"},
                   "c",
                   true,
                   false,
                   0,
                   {"c.txt", "shared.txt"},
                   "kill:detach_server"},
        KilledEdit{"detach_onto_a_newer_base",
                   "newer base",
                   {"detach", "@c"},
                   "c",
                   true,
                   true,
                   0,
                   {"c.txt", "news.txt", "shared.txt"}},
        // d.txt as the workspace holds it goes into the inserted x, under
        // D's own d.txt: D is replayed with a conflict there.
        KilledEdit{"insert_leaving_conflicts",
                   "conflict",
                   {"insert", "--base", "@c", "-m", "x"},
                   "d",
                   false,
                   false,
                   3,
                   {"a.txt", "b.txt", "c.txt", "d.txt", "shared.txt"}},
        KilledEdit{"move_onto_another_tree",
                   "other tree",
                   {"move", "@a", "--onto", "@z"},
                   "a",
                   true,
                   false,
                   0,
                   {"a.txt", "shared.txt", "z.txt"}},
        // Killed once the server reshaped the tree and replayed it, before
        // the edit's own journal: d swapped below c, c onto the root, and
        // d and c reordered, each finished onto what the edit leaves.
        KilledEdit{"move_down_cut_after_the_server",
                   "",
                   {"move", "@d", "--down"},
                   "d",
                   false,
                   false,
                   0,
                   {"a.txt", "b.txt", "d.txt", "shared.txt"},
                   "kill:move_server",
                   "b"},
        // ... and killed between the reshaping and the replay: the switch
        // replays the tree before it moves.
        KilledEdit{"move_down_cut_before_the_replay",
                   "",
                   {"move", "@d", "--down"},
                   "d",
                   false,
                   false,
                   0,
                   {"a.txt", "b.txt", "d.txt", "shared.txt"},
                   "kill:move_reshaped",
                   "b"},
        KilledEdit{"move_onto_the_root_cut_after_the_server",
                   "",
                   {"move", "@c", "--onto", "root"},
                   "c",
                   false,
                   false,
                   0,
                   {"c.txt", "shared.txt"},
                   "kill:move_server"},
        KilledEdit{"reorder_cut_after_the_server",
                   "",
                   {"reorder", "@d", "@c"},
                   "d",
                   false,
                   false,
                   0,
                   {"a.txt", "b.txt", "d.txt", "shared.txt"},
                   "kill:reorder_server",
                   "b"}),
    [](const ::testing::TestParamInfo<KilledEdit>& info) {
      return info.param.name;
    });

// A detach killed once the server detached the changeset, its journal then
// damaged (garbled, or of another shape): every writer refuses naming the
// file and the way out, vn doctor names it, a down cannot know where the
// move went and says so, and the switch the hint names finishes the move
// into the detached tree, keeping a file made since the kill.
class DamagedDetachJournalTest
    : public TreeEditJournalTest,
      public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedDetachJournalTest, LeadsOutThroughTheSwitchItNames) {
  const fs::path journal = box_.work() / "ws/.vn/switch-journal.json";
  const json before = State();
  RunResult killed = box_.Vn(
      {"detach", ids_["c"]},
      {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:detach_server"}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  ASSERT_TRUE(JournalLeft());
  box_.WriteFile(journal, GetParam());

  for (const std::vector<std::string>& writer :
       std::vector<std::vector<std::string>>{{"modify"}, {"sync"}, {"down"}}) {
    json err = VnError(writer);
    EXPECT_EQ(err["code"], "workspace_record_damaged") << err.dump();
    EXPECT_THAT(err.value("message", ""),
                ::testing::HasSubstr(journal.string() + " is damaged"));
    EXPECT_THAT(err.value("hint", ""),
                ::testing::HasSubstr("run vn switch <changeset> with the "
                                     "changeset that move went to"));
  }
  RunResult doctor = Vn({"doctor", "--json"});
  EXPECT_THAT(doctor.out,
              ::testing::HasSubstr(journal.string() + " is damaged"));
  EXPECT_EQ(box_.ReadFile(journal), GetParam()) << "a refusal changed it";

  Write("mine.txt", "mine\n");
  RunResult sw = Vn({"switch", ids_["c"].substr(3, 10)});
  ASSERT_TRUE(Succeeded(sw)) << Describe(sw);
  EXPECT_THAT(sw.err, ::testing::HasSubstr("mine.txt"));
  EXPECT_EQ(Read("mine.txt"), "mine\n");
  fs::remove(File("mine.txt"));
  EXPECT_FALSE(JournalLeft());
  const json st = State();
  EXPECT_EQ(st["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(st["current_patchset_id"], PatchsetOf("c"));
  EXPECT_NE(st["active_stack_id"], before["active_stack_id"]);
  EXPECT_EQ(st["active_stack_id"], Changeset(ids_["c"])["stack_id"]);
  EXPECT_EQ(Files(), (std::vector<std::string>{"c.txt", "shared.txt"}));
  // The detached changeset was replayed onto the new tree's base.
  EXPECT_EQ(
      Changeset(ids_["c"])["patchsets"].back().value("base_patchset_id", ""),
      "");
  // Nothing of the move is left as an edit: moving on works.
  RunResult top = Vn({"top"});
  EXPECT_TRUE(Succeeded(top)) << Describe(top);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedDetachJournalTest,
    ::testing::Values(R"({"command":"vn detach","from_chan)", "{}",
                      R"({"x":[1,2]})"));

// A move or reorder whose server call fails leaves no journal behind: the
// workspace stays where it was, and nothing blocks the next writer.
struct FailedEdit {
  std::string name;
  std::vector<std::string> command;  // "@x": changeset x
  std::string method;                // the server call that fails
};
void PrintTo(const FailedEdit& c, std::ostream* os) { *os << c.name; }

class FailedTreeEditTest : public TreeEditJournalTest,
                           public ::testing::WithParamInterface<FailedEdit> {};

TEST_P(FailedTreeEditTest, LeavesNoJournal) {
  const FailedEdit& c = GetParam();
  std::vector<std::string> args = c.command;
  for (std::string& a : args)
    if (a.size() == 2 && a[0] == '@') a = ids_.at(a.substr(1));
  const json before = State();
  const std::vector<std::string> files = Files();
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", c.method}, {"code", "Internal"}, {"times", 1}}));
  RunResult failed = box_.Vn(args, {.cwd = "ws"});
  EXPECT_NE(failed.exit_code, 0) << Describe(failed);
  EXPECT_NE(failed.exit_code, 128 + 9) << Describe(failed);
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Files(), files);
  // The next writer is not held up: the same edit now goes through.
  RunResult again = box_.Vn(args, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt",
                                               "shared.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    TreeEdits, FailedTreeEditTest,
    ::testing::Values(
        FailedEdit{"move", {"move", "@d", "--down"}, "ReparentStackEntry"},
        FailedEdit{"reorder", {"reorder", "@d", "@c"}, "ReparentStackEntry"}),
    [](const ::testing::TestParamInfo<FailedEdit>& info) {
      return info.param.name;
    });

// A tree edit killed after its journal and before its first server call:
// the tree never changed. The refusal's way out, the switch, says so and
// names the edit to run again, which then goes through as if nothing had
// happened; no hint reports a success that never was.
struct UnmadeEdit {
  std::string name;
  std::vector<std::string> command;  // "@x": changeset x
  std::string hook;
  std::string again_hint;  // "@x" as in command
};
void PrintTo(const UnmadeEdit& c, std::ostream* os) { *os << c.name; }

class UnmadeTreeEditTest : public TreeEditJournalTest,
                           public ::testing::WithParamInterface<UnmadeEdit> {};

TEST_P(UnmadeTreeEditTest, TheSwitchSaysSoAndTheEditRunsAgain) {
  const UnmadeEdit& c = GetParam();
  auto resolve = [&](std::vector<std::string> args) {
    for (std::string& a : args)
      if (a.size() == 2 && a[0] == '@') a = ids_.at(a.substr(1));
    return args;
  };
  const std::vector<std::string> args = resolve(c.command);
  const std::string target = args[1];
  RunResult killed =
      box_.Vn(args, {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  ASSERT_TRUE(JournalLeft());

  json err = VnError({"modify"});
  EXPECT_EQ(err["code"], "interrupted_switch") << err.dump();
  err = VnError({"switch", target});
  EXPECT_EQ(err["code"], "tree_edit_not_made") << err.dump();
  std::string hint = c.again_hint;
  if (size_t at = hint.find('@'); at != std::string::npos)
    hint.replace(at, 2, target.substr(3, 10));
  EXPECT_EQ(err["hint"], hint) << err.dump();
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);

  RunResult again = Vn(args);
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_FALSE(JournalLeft());
  EXPECT_EQ(State()["current_changeset_id"], target);
}

INSTANTIATE_TEST_SUITE_P(
    TreeEdits, UnmadeTreeEditTest,
    ::testing::Values(UnmadeEdit{"detach",
                                 {"detach", "@c"},
                                 "kill:detach_journal",
                                 "Run vn detach @c again."},
                      UnmadeEdit{"move",
                                 {"move", "@b", "--onto", "root"},
                                 "kill:move_journal",
                                 "Run vn move again."}),
    [](const ::testing::TestParamInfo<UnmadeEdit>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace vn::e2e
