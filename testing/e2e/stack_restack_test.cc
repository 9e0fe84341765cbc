// `vn restack` end to end: a parent of the workspace's changeset gets a new
// patchset on the server, the tree is replayed, the workspace follows its
// changeset, and conflicts move the workspace onto the first conflicted
// changeset until `vn restack --continue` uploads the resolution.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class StackRestackTest : public StackFixture {};

TEST_F(StackRestackTest, ReplaysDependentsAndTheWorkspaceFollows) {
  Amend("a", {{"/acme/web/a.txt", "a2\n"}});
  RunResult r = Vn({"restack"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "updated: " + ids_["b"] + ", " + ids_["c"] + ", " +
                       ids_["d"] + "\n");
  // Each dependent stands on its parent's new patchset.
  for (auto [child, parent] :
       {std::pair{"b", "a"}, std::pair{"c", "b"}, std::pair{"d", "c"}}) {
    json cs = Changeset(ids_[child]);
    EXPECT_EQ(cs["current_patchset_number"], "2") << child;
    EXPECT_EQ(cs["patchsets"][1]["base_patchset_id"], PatchsetOf(parent))
        << child;
  }
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("d"));
  EXPECT_EQ(Read("a.txt"), "a2\n");
  EXPECT_EQ(Read("d.txt"), "d\n");
  EXPECT_FALSE(HasConflictsFile());

  // Nothing left to replay; the JSON form is the tree record without its
  // entry list (null, as no list was built) and names no changesets.
  r = Vn({"restack", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r), json({{"dependency_id", tree_id_},
                                 {"status", "up_to_date"},
                                 {"changesets", nullptr}}));
  r = Vn({"restack"});
  EXPECT_EQ(r.out, "nothing to update\n");

  // A move down works again without any local edits in the way.
  ASSERT_TRUE(Succeeded(Vn({"down"})));
  EXPECT_EQ(Read("a.txt"), "a2\n");
}

TEST_F(StackRestackTest, ChildrenAndStartChangeset) {
  ClearCalls();
  ASSERT_TRUE(Succeeded(Vn({"restack", "--children"})));
  ASSERT_TRUE(Succeeded(Vn({"restack", ids_["b"], "--children", "--all"})));
  ASSERT_TRUE(Succeeded(Vn({"restack"})));
  std::vector<json> reqs = Requests("Restack");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].value("start_changeset_id", ""), ids_["d"]);
  EXPECT_EQ(reqs[1].value("start_changeset_id", ""), ids_["b"]);
  EXPECT_EQ(reqs[1].value("include_siblings", false), true);
  EXPECT_EQ(reqs[2].value("start_changeset_id", ""), "");
}

TEST_F(StackRestackTest, ConflictsStopOnTheChangesetUntilContinued) {
  // A's new patchset changes the line C changed too.
  Amend("a", {{"/acme/web/shared.txt", "one\nA\nthree\n"}});
  // Conflicts left in the checkout exit 3, as a sync that leaves them.
  RunResult r = Vn({"restack"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  const std::string c = ids_["c"];
  EXPECT_THAT(r.out, HasSubstr("updated: " + ids_["b"] + ", " + c));
  EXPECT_THAT(r.out, HasSubstr("\nconflicts: " + c.substr(3, 10) +
                               "\n  /acme/web/shared.txt\nResolve conflicts "
                               "in the file(s) above, then run vn restack "
                               "--continue.\n"));
  // The workspace stands on C with the markers in the file.
  EXPECT_EQ(State()["current_changeset_id"], c);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("c"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt",
                                               "shared.txt"}));
  // Only the conflicting line stands between the markers.
  EXPECT_EQ(Read("shared.txt"),
            "one\n<<<<<<< vornwell update local\nC\n"
            "||||||| vornwell update base\ntwo\n=======\n"
            "A\n>>>>>>> vornwell update remote\nthree\n");
  json conflicts =
      json::parse(box_.ReadFile(box_.work() / "ws/.vn/conflicts.json"));
  EXPECT_EQ(conflicts["changeset_id"], c);
  EXPECT_EQ(conflicts["conflicts"][0]["path"], "/acme/web/shared.txt");

  // Markers left in place refuse the upload.
  json e = VnError({"restack", "--continue"});
  EXPECT_EQ(e["code"], "unresolved_conflicts");
  EXPECT_EQ(e["message"], "conflict markers remain in acme/web/shared.txt");
  const std::string conflicted_ps = PatchsetOf("c");

  Write("shared.txt", "one\nA and C\nthree\n");
  r = Vn({"restack", "--continue"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json cs = Changeset(c);
  const std::string number = cs["current_patchset_number"];
  EXPECT_EQ(r.out, "resolved " + c.substr(3, 10) + " (patchset " + number +
                       ")\nupdated: " + ids_["d"] + "\nrestack complete\n");
  EXPECT_NE(cs["current_patchset_id"], conflicted_ps);
  const json& resolved = cs["patchsets"][cs["patchsets"].size() - 1];
  EXPECT_FALSE(resolved.contains("conflicts"));
  EXPECT_EQ(resolved["base_patchset_id"], PatchsetOf("b"));
  EXPECT_EQ(Changeset(ids_["d"])["patchsets"].back()["base_patchset_id"],
            PatchsetOf("c"));
  EXPECT_FALSE(HasConflictsFile());
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("c"));

  // Nothing is left to continue from; the tree holds the resolution.
  e = VnError({"restack", "--continue"});
  EXPECT_EQ(e["code"], "no_restack_in_progress");
  ASSERT_TRUE(Succeeded(Vn({"up"})));
  EXPECT_EQ(Read("shared.txt"), "one\nA and C\nthree\n");
  EXPECT_EQ(Read("d.txt"), "d\n");
}

// A resolution that clashes with a dependent stops the resumed restack on
// that dependent, which the workspace then shows with its markers, until a
// second --continue finishes the tree.
TEST_F(StackRestackTest, ContinuingStopsOnTheNextConflictedChangeset) {
  Amend("a", {{"/acme/web/shared.txt", "one\nA\nthree\n"}});
  ASSERT_TRUE(ExitedWith(Vn({"restack"}), 3));
  const std::string c = ids_["c"], d = ids_["d"];
  ASSERT_EQ(State()["current_changeset_id"], c);
  // C's resolution also adds the file that D adds.
  Write("shared.txt", "one\nA and C\nthree\n");
  Write("d.txt", "from C\n");

  RunResult r = Vn({"restack", "--continue", "--json"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "sync_conflicts");
  EXPECT_EQ(json::parse(r.out), json({{"dependency_id", tree_id_},
                                      {"status", "conflicts"},
                                      {"changesets", nullptr},
                                      {"updated_changesets", {c, d}}}));
  EXPECT_EQ(State()["current_changeset_id"], d);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("d"));
  json conflicts =
      json::parse(box_.ReadFile(box_.work() / "ws/.vn/conflicts.json"));
  EXPECT_EQ(conflicts["changeset_id"], d);
  EXPECT_EQ(conflicts["patchset_id"], PatchsetOf("d"));
  ASSERT_EQ(conflicts["conflicts"].size(), 1u);
  EXPECT_EQ(conflicts["conflicts"][0]["path"], "/acme/web/d.txt");
  EXPECT_THAT(Read("d.txt"), HasSubstr("<<<<<<< "));
  EXPECT_EQ(Read("shared.txt"), "one\nA and C\nthree\n");
  json e = VnError({"restack", "--continue"});
  EXPECT_EQ(e["code"], "unresolved_conflicts");
  EXPECT_EQ(e["message"], "conflict markers remain in acme/web/d.txt");

  Write("d.txt", "d and C\n");
  r = Vn({"restack", "--continue"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out,
            "resolved " + d.substr(3, 10) + " (patchset " +
                Changeset(d)["current_patchset_number"].get<std::string>() +
                ")\nrestack complete\n");
  EXPECT_FALSE(HasConflictsFile());
  EXPECT_EQ(State()["current_changeset_id"], d);
  ASSERT_TRUE(Succeeded(Vn({"down"})));
  EXPECT_EQ(Read("d.txt"), "from C\n");
}

// A parent's newer patchset recorded elsewhere, and the user's edit over
// the checkout that still shows the older one: the tree commands refuse
// the edit as before, but their hint no longer sends the user to vn
// modify, which measured the checkout against the newer patchset and so
// recorded its older files as edits of the user's (undoing the parent's
// change in the dependent). The road the hint names keeps the parent's
// change and the user's edit.
TEST_F(StackRestackTest, EditsOverAnOlderParentPatchsetLeadThroughARestack) {
  Amend("c", {{"/acme/web/c.txt", "c2\n"}});
  Write("d.txt", "d edited\n");
  const std::vector<std::vector<std::string>> commands = {
      {"restack"},
      {"move", ids_["d"], "--onto", ids_["b"]},
      {"switch", ids_["b"]}};
  for (const auto& args : commands) {
    json e = VnError(args);
    EXPECT_EQ(e["code"], "workspace_dirty") << args[0];
    EXPECT_THAT(e["hint"].get<std::string>(),
                HasSubstr("run vn restack to show the tree as it stands"))
        << args[0];
    EXPECT_THAT(e["hint"].get<std::string>(),
                ::testing::Not(HasSubstr("Run vn modify")))
        << args[0];
    EXPECT_EQ(Read("d.txt"), "d edited\n") << args[0];
  }

  // Aside and undone, the restack shows the newer patchset; the edit
  // brought back is the one edit vn modify records.
  Write("d.txt", "d\n");
  ASSERT_TRUE(Succeeded(Vn({"restack"})));
  EXPECT_EQ(Read("c.txt"), "c2\n");
  Write("d.txt", "d edited\n");
  RunResult r = Vn({"modify"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const json d = Changeset(ids_["d"]);
  const json& last = d["patchsets"][d["patchsets"].size() - 1];
  ASSERT_EQ(last["file_edits"].size(), 1u) << last.dump();
  EXPECT_EQ(last["file_edits"][0]["path"], "/acme/web/d.txt");
  EXPECT_EQ(last["base_patchset_id"], PatchsetOf("c"));
  EXPECT_EQ(Read("c.txt"), "c2\n");
}

// The same over a move whose answer was lost after the server made it: the
// checkout still shows D on C, the tree has D on B. vn modify, as the
// hint named it, took C's files for edits of D's.
TEST_F(StackRestackTest, EditsOverAMoveTheServerMadeLeadThroughARestack) {
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "ReparentStackEntry"}, {"lose_reply", true}}));
  const std::vector<std::string> move = {"move", ids_["d"], "--onto",
                                         ids_["b"]};
  ASSERT_FALSE(Succeeded(Vn(move)));
  Write("d.txt", "d edited\n");
  json e = VnError(move);
  EXPECT_EQ(e["code"], "workspace_dirty");
  EXPECT_THAT(e["hint"].get<std::string>(),
              HasSubstr("run vn restack to show the tree as it stands"));

  Write("d.txt", "d\n");
  ASSERT_TRUE(Succeeded(Vn({"restack"})));
  Write("d.txt", "d edited\n");
  ASSERT_TRUE(Succeeded(Vn({"modify"})));
  RunResult r = Vn(move);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const json d = Changeset(ids_["d"]);
  EXPECT_EQ(d["parent_changeset_id"], ids_["b"]);
  const json& last = d["patchsets"][d["patchsets"].size() - 1];
  ASSERT_EQ(last["file_edits"].size(), 1u) << last.dump();
  EXPECT_EQ(last["file_edits"][0]["path"], "/acme/web/d.txt");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.txt", "b.txt", "d.txt",
                                               "shared.txt"}));
  EXPECT_EQ(Read("shared.txt"), kShared);
  EXPECT_EQ(Read("d.txt"), "d edited\n");
}

}  // namespace
}  // namespace vn::e2e
