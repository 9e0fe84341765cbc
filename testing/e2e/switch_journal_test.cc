// A checkout move killed between two of its files, end to end: the tree
// a -> b -> c -> d of the stack fixture, the workspace on d, and vn down 2
// (to b) killed with SIGKILL after its first file (the test-only
// VN_TEST_FAIL_AFTER=kill:snapshot_file hook). The half-moved checkout is
// never taken for uncaptured edits: commands that would upload or keep them
// refuse and name the way out, and the next move finishes the move, or puts
// the checkout back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SwitchJournalTest : public StackFixture {
 protected:
  // vn down 2 killed after its first file; the workspace's state still
  // names d.
  void KillMoveToB() {
    RunResult r = box_.Vn(
        {"down", "2"},
        {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:snapshot_file"}}});
    ASSERT_EQ(r.exit_code, 128 + 9) << Describe(r);
    ASSERT_EQ(State()["current_changeset_id"], ids_["d"]);
    ASSERT_TRUE(
        std::filesystem::exists(box_.work() / "ws/.vn/switch-journal.json"));
    ASSERT_NE(Files(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt",
                                                 "d.txt", "shared.txt"}))
        << "the kill came before any file was moved";
  }
  bool JournalLeft() const {
    return std::filesystem::exists(box_.work() / "ws/.vn/switch-journal.json");
  }
};

TEST_F(SwitchJournalTest, TheNextMoveFinishesAKilledMove) {
  ASSERT_NO_FATAL_FAILURE(KillMoveToB());
  const std::string b = ids_["b"].substr(3, 10);

  // Writers refuse to take the half-moved files for edits, and remove what
  // a killed writer left under a temporary name.
  const std::string stale = "acme/web/.vn-write-7ffffff0-0";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"modify"},
        std::vector<std::string>{"create", "-m", "x"},
        std::vector<std::string>{"sync"}}) {
    box_.WriteFile(box_.work() / "ws" / stale, "half\n");
    json err = VnError(args);
    EXPECT_FALSE(std::filesystem::exists(box_.work() / "ws" / stale))
        << args[0];
    EXPECT_EQ(err["code"], "interrupted_switch") << args[0];
    EXPECT_THAT(err["message"].get<std::string>(),
                HasSubstr("vn down to " + b + " was cut short"));
    EXPECT_EQ(err["hint"],
              "Run vn down again (or vn switch " + b + ") to finish it.");
  }
  // A reader says why the checkout looks changed.
  RunResult status = Vn({"status"});
  EXPECT_THAT(status.err,
              HasSubstr("warning: vn down to " + b + " was cut short"))
      << Describe(status);

  RunResult r = Vn({"down", "2"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(State()["current_changeset_id"], ids_["b"]);
  EXPECT_THAT(Files(), ElementsAre("a.txt", "b.txt", "shared.txt"));
  EXPECT_EQ(Read("shared.txt"), kShared);
  EXPECT_FALSE(JournalLeft());
  // Nothing of the move is left to upload: a modify makes no new patchset.
  RunResult status_after = Vn({"status"});
  ASSERT_TRUE(Succeeded(status_after)) << Describe(status_after);
  EXPECT_THAT(status_after.err, ::testing::Not(HasSubstr("warning")));
  RunResult modify = Vn({"modify"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  EXPECT_EQ(Changeset(ids_["b"])["patchsets"].size(), 1u);
}

TEST_F(SwitchJournalTest, SwitchingBackPutsTheCheckoutBack) {
  ASSERT_NO_FATAL_FAILURE(KillMoveToB());
  RunResult r = Vn({"switch", ids_["d"]});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_THAT(Files(),
              ElementsAre("a.txt", "b.txt", "c.txt", "d.txt", "shared.txt"));
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
  EXPECT_FALSE(JournalLeft());
}

// An edit made after the kill is the user's: the move the refusals name
// finishes around it, and it stays an edit (kept in place and copied to
// the sync backup), which a modify then takes; a temporary file a killed
// writer left is removed.
TEST_F(SwitchJournalTest, AnEditAfterTheKillStaysAnEdit) {
  ASSERT_NO_FATAL_FAILURE(KillMoveToB());
  Write("a.txt", "mine\n");
  const std::string stale = "acme/web/.vn-write-7ffffff0-0";
  box_.WriteFile(box_.work() / "ws" / stale, "half\n");
  EXPECT_EQ(VnError({"modify"})["code"], "interrupted_switch");
  RunResult down = Vn({"down", "2"});
  ASSERT_TRUE(Succeeded(down)) << Describe(down);
  EXPECT_THAT(down.err, HasSubstr("/acme/web/a.txt was edited after"));
  EXPECT_EQ(State()["current_changeset_id"], ids_["b"]);
  EXPECT_EQ(Read("a.txt"), "mine\n");
  EXPECT_FALSE(std::filesystem::exists(box_.work() / "ws" / stale));
  EXPECT_FALSE(JournalLeft());
  RunResult modify = Vn({"modify"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  EXPECT_EQ(Read("a.txt"), "mine\n");
}

// vn restack killed once the server replayed the tree (before any file) or
// between two files of the checkout: the rerun of the restack (or a switch)
// shows the replayed patchset, the state names it, and a temporary file a
// killed writer left in the checkout is removed.
TEST_F(SwitchJournalTest, AKilledRestackIsMaterializedByTheNextRun) {
  struct Case {
    std::string hook;
    std::vector<std::string> finish;
  };
  const std::vector<Case> cases = {
      {"kill:restack_server", {"restack"}},
      {"kill:snapshot_file", {"restack"}},
      {"kill:snapshot_file", {"switch", ids_["d"]}},
  };
  // A writer's temporary name holds its process id in hex; this one names
  // no process that can run.
  const std::string stale = "acme/web/.vn-write-7ffffff0-0";
  int round = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    // Two files, so that a kill after the first leaves the second as the
    // state's own chain shows it.
    const std::string a = "a" + std::to_string(round) + "\n";
    const std::string added = "z" + std::to_string(round) + ".txt";
    Amend("a", {{"/acme/web/a.txt", a}, {"/acme/web/" + added, a}});
    RunResult killed = box_.Vn(
        {"restack"}, {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", c.hook}}});
    ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
    const std::string replayed = PatchsetOf("d");
    ASSERT_NE(State()["current_patchset_id"], replayed);
    box_.WriteFile(box_.work() / "ws" / stale, "half\n");

    RunResult r = Vn(c.finish);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_FALSE(std::filesystem::exists(box_.work() / "ws" / stale));
    EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
    EXPECT_EQ(State()["current_patchset_id"], replayed);
    EXPECT_EQ(Read("a.txt"), a);
    EXPECT_EQ(Read(added), a);
    EXPECT_EQ(Read("d.txt"), "d\n");
    EXPECT_FALSE(JournalLeft());
    // Nothing of it is left as an edit: a move works.
    ASSERT_TRUE(Succeeded(Vn({"down"})));
    ASSERT_TRUE(Succeeded(Vn({"top"})));
    ++round;
  }
}

// vn restack --continue killed while it moved the checkout onto the next
// conflicted changeset: the rerun of --continue finishes the move, with the
// next changeset's conflicts recorded and marked, as the run would have.
TEST_F(SwitchJournalTest, AKilledContinueIsFinishedByItsRerun) {
  // D changes the line C changed, and A's new patchset changes it too: C
  // conflicts, and once C is resolved, D conflicts with the resolution.
  Amend("d", {{"/acme/web/shared.txt", "one\nD\nthree\n"}});
  ASSERT_TRUE(Succeeded(Vn({"restack"})));
  Amend("a", {{"/acme/web/shared.txt", "one\nA\nthree\n"}});
  RunResult first = Vn({"restack"});
  ASSERT_TRUE(ExitedWith(first, 3)) << Describe(first);
  ASSERT_EQ(State()["current_changeset_id"], ids_["c"]);
  Write("shared.txt", "one\nA and C\nthree\n");

  RunResult killed = box_.Vn(
      {"restack", "--continue"},
      {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:snapshot_file"}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  ASSERT_TRUE(JournalLeft());
  EXPECT_THAT(VnError({"modify"})["hint"].get<std::string>(),
              HasSubstr("Run vn restack --continue again"));

  RunResult r = Vn({"restack", "--continue"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("finished the vn restack --continue that was "
                               "cut short\nactive: " +
                               ids_["d"].substr(3, 10)));
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("d"));
  EXPECT_THAT(Files(), ElementsAre("a.txt", "b.txt", "c.txt", "d.txt",
                                   "shared.txt"));
  EXPECT_THAT(Read("shared.txt"), HasSubstr("<<<<<<<"));
  ASSERT_TRUE(HasConflictsFile());
  json conflicts =
      json::parse(box_.ReadFile(box_.work() / "ws/.vn/conflicts.json"));
  EXPECT_EQ(conflicts["changeset_id"], ids_["d"]);
  EXPECT_FALSE(JournalLeft());
}

// vn move killed between two files of its checkout rewrite: the next
// switch to the moved changeset finishes it.
TEST_F(SwitchJournalTest, AKilledMoveIsFinishedByTheNextSwitch) {
  ASSERT_TRUE(Succeeded(Vn({"down"})));  // onto C
  RunResult killed = box_.Vn(
      {"move", "--down"},
      {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:snapshot_file"}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  ASSERT_TRUE(JournalLeft());
  EXPECT_EQ(VnError({"modify"})["code"], "interrupted_switch");

  RunResult r = Vn({"switch", ids_["c"]});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("c"));
  EXPECT_THAT(Files(), ElementsAre("a.txt", "c.txt", "shared.txt"));
  EXPECT_FALSE(JournalLeft());
}

// vn move onto a changeset of another tree whose base commit is newer,
// killed between two files of its checkout rewrite: the state still names
// the old tree and base. Writers refuse, an edit made since still blocks
// the move, and the switch the hint names finishes it onto the new tree and
// base.
TEST_F(SwitchJournalTest, AKilledMoveOntoAnotherBaseIsFinishedByTheSwitch) {
  const json old_base = State()["base_commit_id"];
  auto landed = server_->Control(
      "commit", {{"files", {{"/acme/web/news.txt", "news\n"}}}});
  ASSERT_TRUE(landed) << landed.error().Text();
  const std::string head = (*landed)["commit_id"];
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws2"})));
  box_.WriteFile(box_.work() / "ws2/acme/web/z.txt", "z\n");
  RunResult made = box_.Vn({"create", "-m", "z", "--json"}, {.cwd = "ws2"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string z = OutputJSON(made)["changeset_id"];
  const std::string other_tree = OutputJSON(made)["dependency_id"];

  RunResult killed = box_.Vn(
      {"move", ids_["a"], "--onto", z},
      {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:snapshot_file"}}});
  ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
  ASSERT_TRUE(JournalLeft());
  ASSERT_EQ(State()["base_commit_id"], old_base);
  json err = VnError({"modify"});
  EXPECT_EQ(err["code"], "interrupted_switch");
  EXPECT_EQ(err["hint"], "Run vn switch " + ids_["a"].substr(3, 10) +
                             " to finish it.");

  // An edit made since is kept as it stands by the move that finishes.
  Write("a.txt", "mine\n");
  RunResult r = Vn({"switch", ids_["a"]});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Read("a.txt"), "mine\n");
  Write("a.txt", "a\n");
  json st = State();
  EXPECT_EQ(st["active_stack_id"], other_tree);
  EXPECT_EQ(st["current_changeset_id"], ids_["a"]);
  EXPECT_EQ(st["current_patchset_id"], PatchsetOf("a"));
  EXPECT_EQ(st["base_commit_id"], head);
  EXPECT_EQ(json::parse(box_.ReadFile(box_.work() /
                                      "ws/.vn/slice.json"))["base_commit_id"],
            head);
  EXPECT_THAT(Files(), ElementsAre("a.txt", "news.txt", "shared.txt", "z.txt"));
  EXPECT_FALSE(JournalLeft());
  // Nothing of the move is left as an edit: moving on works.
  RunResult top = Vn({"top"});
  ASSERT_TRUE(Succeeded(top)) << Describe(top);
  EXPECT_EQ(Read("d.txt"), "d\n");
}

}  // namespace
}  // namespace vn::e2e
