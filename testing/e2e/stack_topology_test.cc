// The commands that change a tree's shape, end to end: `vn reorder`,
// `vn move`, `vn insert` and `vn detach`, with the exact ReparentStackEntry
// requests the server received, the one restack that follows, and the
// workspace's files and state afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class StackTopologyTest : public StackFixture {
 protected:
  // The tree's changesets in display order as letters with their depths.
  json Shape() const {
    RunResult r = Vn({"deps", "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    std::map<std::string, std::string> letter;
    for (const auto& [k, v] : ids_) letter[v] = k;
    json out = json::array();
    const json deps = OutputJSON(r);
    for (const auto& e : deps["changesets"])
      out.push_back(json::array(
          {letter[e["changeset_id"].get<std::string>()], e["depth"]}));
    return out;
  }
  std::string RestackStart() const {
    std::vector<json> reqs = Requests("Restack");
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? "" : reqs[0].value("start_changeset_id", "");
  }
};

TEST_F(StackTopologyTest, ReorderRebuildsTheChainFromBaseToTop) {
  const std::string pa = PatchsetOf("a"), pb = PatchsetOf("b"),
                    pc = PatchsetOf("c");
  ClearCalls();
  RunResult r = Vn({"reorder", ids_["c"], ids_["b"], "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // D leaves, C and B gather on A, B goes onto C, D onto the new top B.
  EXPECT_EQ(ReparentSequence(),
            json::array({Reparent("d", "a", pa, 0), Reparent("c", "a", pa, 1),
                         Reparent("b", "a", pa, 0), Reparent("b", "c", pc, 1),
                         Reparent("d", "b", pb, 1)}));
  EXPECT_EQ(RestackStart(), ids_["c"]);
  json out = OutputJSON(r);
  EXPECT_EQ(out["active_changeset_id"], ids_["d"]);
  EXPECT_EQ(out["updated_changesets"],
            json::array({ids_["c"], ids_["b"], ids_["d"]}));
  EXPECT_EQ(Shape(),
            json::array({json::array({"a", 0}), json::array({"c", 1}),
                         json::array({"b", 2}), json::array({"d", 3})}));
  // The workspace stays on D, which still holds every file.
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_EQ(State()["current_patchset_id"], PatchsetOf("d"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt",
                                               "d.txt", "shared.txt"}));
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");

  json e = VnError({"reorder", ids_["b"], ids_["b"]});
  EXPECT_EQ(e["code"], "invalid_args");
  EXPECT_EQ(e["message"],
            "duplicate changeset \"" + ids_["b"] + "\" in reorder list");
  e = VnError({"reorder", ids_["a"], "feature-x"});
  EXPECT_EQ(e["message"],
            "changeset \"feature-x\" not found in active dependency tree");
}

TEST_F(StackTopologyTest, MoveDownSwapsWithTheBase) {
  ASSERT_TRUE(Succeeded(Vn({"down"})));  // onto C
  const std::string pa = PatchsetOf("a"), pb = PatchsetOf("b"),
                    pc = PatchsetOf("c");
  ClearCalls();
  RunResult r = Vn({"move", "--down"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(ReparentSequence(),
            json::array({Reparent("c", "a", pa, 1), Reparent("b", "c", pc, 1),
                         Reparent("d", "b", pb, 1)}));
  EXPECT_EQ(RestackStart(), ids_["c"]);
  EXPECT_THAT(r.out, HasSubstr("dependencies: " + tree_id_ + "\n"));
  EXPECT_THAT(r.out, HasSubstr("updated: "));
  EXPECT_EQ(Shape(),
            json::array({json::array({"a", 0}), json::array({"c", 1}),
                         json::array({"b", 2}), json::array({"d", 3})}));
  // The workspace stands on the moved changeset, now right above A.
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"a.txt", "c.txt", "shared.txt"}));

  json e = VnError({"move", ids_["a"], "--down"});
  EXPECT_EQ(e["code"], "already_at_root");
}

TEST_F(StackTopologyTest, MoveBeforeAndOntoRoot) {
  const std::string pa = PatchsetOf("a"), pd = PatchsetOf("d");
  ClearCalls();
  RunResult r = Vn({"move", ids_["d"], "--before", ids_["b"]});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(ReparentSequence(), json::array({Reparent("d", "a", pa, 1),
                                             Reparent("b", "d", pd, 1)}));
  EXPECT_EQ(RestackStart(), ids_["d"]);
  EXPECT_EQ(Shape(),
            json::array({json::array({"a", 0}), json::array({"d", 1}),
                         json::array({"b", 2}), json::array({"c", 3})}));
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"a.txt", "d.txt", "shared.txt"}));

  // No destination puts the changeset at the root of the tree.
  ClearCalls();
  r = Vn({"move", ids_["c"], "--order", "2", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(ReparentSequence(), json::array({Reparent("c", "", "", 2)}));
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  EXPECT_EQ(Files(), (std::vector<std::string>{"c.txt", "shared.txt"}));
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
  EXPECT_EQ(OutputJSON(r)["dependency_id"], tree_id_);
}

TEST_F(StackTopologyTest, InsertBelowTheCurrentChangeset) {
  ASSERT_TRUE(Succeeded(Vn({"switch", ids_["b"]})));
  Write("x.txt", "x\n");
  ClearCalls();
  RunResult r = Vn({"insert", "--base", ids_["a"], "-m", "insert x", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = OutputJSON(r);
  const std::string x = out["changeset_id"];
  ids_["x"] = x;
  EXPECT_EQ(out["patchset_number"], 1);
  EXPECT_EQ(out["dependency_id"], tree_id_);
  EXPECT_EQ(out["web_url"], "https://app.vornwell.com/cs/" + x.substr(3, 10));
  EXPECT_EQ(ReparentSequence(),
            json::array({Reparent("b", "x", out["patchset_id"], 1)}));
  EXPECT_EQ(RestackStart(), x);
  EXPECT_EQ(Changeset(x)["title"], "insert x");
  EXPECT_EQ(State()["current_changeset_id"], x);
  EXPECT_EQ(State()["current_patchset_id"], out["patchset_id"]);
  EXPECT_EQ(Read("x.txt"), "x\n");
  EXPECT_EQ(Shape()[1], json::array({"x", 1}));
  EXPECT_EQ(Shape()[2], json::array({"b", 2}));

  // On the base itself the new changeset becomes another dependent.
  ASSERT_TRUE(Succeeded(Vn({"switch", ids_["a"]})));
  Write("y.txt", "y\n");
  ClearCalls();
  r = Vn({"insert", "--base", ids_["a"], "--title", "insert y"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("inserted "));
  EXPECT_THAT(r.out, HasSubstr(" patchset 1\n"));
  EXPECT_THAT(r.out, HasSubstr(" holds the workspace's changes against " +
                               ids_["a"].substr(3, 10) + "\n"));
  EXPECT_TRUE(Requests("ReparentStackEntry").empty());
  EXPECT_TRUE(Requests("Restack").empty());
  EXPECT_EQ(Read("y.txt"), "y\n");

  // From B, which stands on x, B's work goes into the new changeset too,
  // and the text says so.
  ASSERT_TRUE(Succeeded(Vn({"switch", ids_["b"]})));
  r = Vn({"insert", "--base", ids_["x"], "-m", "insert z"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr(", the work of " + ids_["b"].substr(3, 10) +
                               " included; " + ids_["b"].substr(3, 10) +
                               " now stands on "));
  RunResult help = Vn({"insert", "--help"});
  EXPECT_THAT(help.out, HasSubstr("dependent's work moves into the new"));
}

TEST_F(StackTopologyTest, DetachMovesTheWorkspaceIntoTheNewTree) {
  ASSERT_TRUE(Succeeded(Vn({"down"})));  // onto C
  auto vn_file = [&](const char* name) {
    return box_.ReadFile(box_.work() / "ws/.vn" / name);
  };
  const std::string slice = vn_file("slice.json"),
                    base = vn_file("base_snapshot.bin");
  ClearCalls();
  RunResult r = Vn({"detach", ids_["c"], "-m", "split"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::vector<json> detach = Requests("DetachStackEntry");
  ASSERT_EQ(detach.size(), 1u);
  EXPECT_EQ(detach[0]["changeset_id"], ids_["c"]);
  EXPECT_EQ(detach[0]["title"], "split");
  EXPECT_TRUE(Requests("ReparentStackEntry").empty());
  const std::string fresh = State()["active_stack_id"];
  EXPECT_NE(fresh, tree_id_);
  EXPECT_THAT(r.out, HasSubstr("detached dependencies: " + fresh + "\n"));
  // It names the changeset the workspace now shows.
  EXPECT_THAT(r.out, HasSubstr("active: " + ids_["c"].substr(3, 10) + "\n"));
  std::vector<json> restack = Requests("Restack");
  ASSERT_EQ(restack.size(), 1u);
  EXPECT_EQ(restack[0]["stack_id"], fresh);
  EXPECT_EQ(restack[0]["start_changeset_id"], ids_["c"]);
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  // C now stands on the tree's base alone, which is the workspace's still.
  EXPECT_EQ(Files(), (std::vector<std::string>{"c.txt", "shared.txt"}));
  EXPECT_EQ(vn_file("slice.json"), slice);
  EXPECT_EQ(vn_file("base_snapshot.bin"), base);

  json e = VnError({"detach", ids_["c"]});
  EXPECT_EQ(e["code"], "cannot_detach_root");
}

// An edit of the tree that leaves conflicts lists the conflicted paths as
// restack does and exits 3, as a sync that leaves conflicts.
TEST_F(StackTopologyTest, EditsThatLeaveConflictsExit3) {
  Amend("a", {{"/acme/web/shared.txt", "one\nA\nthree\n"}});
  ASSERT_TRUE(Succeeded(Vn({"down"})));  // onto C
  RunResult r = Vn({"move", "--down"});  // C right onto A's new patchset
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  const std::string c = ids_["c"];
  EXPECT_THAT(r.out, HasSubstr("conflicts: " + c.substr(3, 10) +
                               "\n  /acme/web/shared.txt\nResolve conflicts "
                               "in the file(s) above, then run vn restack "
                               "--continue.\n"));
  EXPECT_THAT(r.err, HasSubstr("hold conflict markers"));
  EXPECT_EQ(State()["current_changeset_id"], c);
  EXPECT_THAT(Read("shared.txt"), HasSubstr("<<<<<<< vornwell update local\n"));
}

// Every refusal of move and reorder comes before the first change on the
// server. Branches and an abandoned changeset change which refusal applies.
TEST_F(StackTopologyTest, MoveAndReorderRefusals) {
  // A changeset of another slice, and one of this slice outside every tree.
  ASSERT_TRUE(
      server_->Control("seed", {{"slices",
                                 {{{"account", "acme"},
                                   {"name", "other"},
                                   {"included_paths", {"/acme/other"}}}}}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/other", "other"})));
  box_.WriteFile(box_.work() / "other/acme/other/o.txt", "o\n");
  RunResult made =
      box_.Vn({"create", "-m", "other", "--json"}, {.cwd = "other"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string foreign = OutputJSON(made)["changeset_id"];
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "solo"})));
  box_.WriteFile(box_.work() / "solo/acme/web/s.txt", "s\n");
  made = box_.Vn({"cs", "create", "-m", "solo", "--json"}, {.cwd = "solo"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  const std::string solo = OutputJSON(made)["changeset_id"];
  ASSERT_EQ(Changeset(solo).value("stack_id", ""), "");

  struct Case {
    std::vector<std::string> args;
    std::string code, message, hint;
  };
  const std::string a = ids_["a"], b = ids_["b"], c = ids_["c"], d = ids_["d"];
  const std::string kMoveUsage =
      "Usage: vn move [changeset] [--onto <base|root> | --before <changeset> "
      "| --up | --down]";
  const std::string kStackHint =
      "Run vn stack to inspect available changesets.";
  const std::string kOpenDraft = "Choose an open draft changeset.";
  auto refuse = [&](const std::vector<Case>& cases) {
    ClearCalls();
    const json before = State();
    for (const Case& k : cases) {
      SCOPED_TRACE(k.args[0] + " " + k.args[1]);
      json e = VnError(k.args);
      EXPECT_EQ(e["code"], k.code);
      EXPECT_EQ(e["message"], k.message);
      EXPECT_EQ(e.value("hint", ""), k.hint);
    }
    EXPECT_TRUE(Requests("ReparentStackEntry").empty());
    EXPECT_TRUE(Requests("Restack").empty());
    EXPECT_EQ(State(), before);
  };
  refuse({
      {{"move", d, "--up"},
       "already_at_top",
       "changeset has no dependent changesets above it",
       ""},
      {{"move", "--order", "2"},
       "invalid_args",
       "specify a changeset or one of --up, --down, --before, or --onto",
       kMoveUsage},
      {{"move", c, "--onto", "root", "--up"},
       "invalid_args",
       "pass only one of --onto, --before, --up, or --down",
       ""},
      {{"move", "feature-x"},
       "stack_entry_not_found",
       "changeset not found",
       "Run vn deps to inspect available changesets."},
      {{"move", c, "--before", c},
       "invalid_args",
       "cannot move a changeset before itself",
       ""},
      {{"move", c, "--before", "feature-x"},
       "stack_entry_not_found",
       "target changeset for --before not found",
       kStackHint},
      {{"move", c, "--onto", foreign},
       "slice_mismatch",
       "target changeset " + foreign.substr(3, 10) +
           " belongs to acme:other, not acme:web",
       "Cannot move a changeset onto a changeset in a different slice."},
      {{"move", c, "--onto", solo},
       "invalid_move",
       "target changeset is not in a dependency tree",
       "Choose a changeset in an open dependency tree, or run vn move --onto "
       "root."},
      {{"reorder", a, c},
       "invalid_reorder",
       "changesets to reorder must form a connected subchain with a single "
       "base",
       "List all changesets along the subchain from bottom to top."},
  });

  // D beside C on B: B has two open dependents.
  ASSERT_TRUE(Succeeded(Vn({"move", d, "--onto", b})));
  refuse({{{"move", b, "--up"},
           "ambiguous_move",
           "changeset has multiple dependent changesets",
           "Run vn move <dependent> --down or vn move --onto to choose a "
           "branch."}});
  ASSERT_TRUE(Succeeded(Vn({"switch", c})));
  ASSERT_TRUE(Succeeded(Vn({"cs", "abandon", d})));
  refuse({
      {{"move", c, "--onto", d},
       "invalid_move",
       "target changeset is abandoned",
       kOpenDraft},
      {{"reorder", c, d},
       "invalid_reorder",
       "changeset \"" + d + "\" is abandoned and cannot be reordered",
       "Only open draft changesets can be reordered."},
  });
  // With the abandoned one left out, B's only open dependent is C.
  const std::string pa = PatchsetOf("a"), pc = PatchsetOf("c");
  ClearCalls();
  ASSERT_TRUE(Succeeded(Vn({"move", b, "--up"})));
  EXPECT_EQ(ReparentSequence(), json::array({Reparent("c", "a", pa, 1),
                                             Reparent("b", "c", pc, 1)}));
}

// A move onto a changeset of another tree continues in that tree. That tree
// stands on a newer commit of main, so the workspace takes on the newer base
// with the moved changesets restacked onto it.
TEST_F(StackTopologyTest, MoveOntoAnotherTreeFollowsItsNewerBase) {
  const json old_base = State()["base_commit_id"];
  auto landed = server_->Control(
      "commit", {{"files", {{"/acme/web/news.txt", "news\n"}}}});
  ASSERT_TRUE(landed) << landed.error().Text();
  const std::string head = (*landed)["commit_id"];
  ASSERT_NE(head, old_base);
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws2"})));
  box_.WriteFile(box_.work() / "ws2/acme/web/z.txt", "z\n");
  RunResult made = box_.Vn({"create", "-m", "z", "--json"}, {.cwd = "ws2"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  ids_["z"] = OutputJSON(made)["changeset_id"];
  const std::string other_tree = OutputJSON(made)["dependency_id"];
  ASSERT_NE(other_tree, tree_id_);

  ClearCalls();
  RunResult r = Vn({"move", ids_["a"], "--onto", ids_["z"], "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::vector<json> reparent = Requests("ReparentStackEntry");
  ASSERT_EQ(reparent.size(), 1u);
  EXPECT_EQ(reparent[0]["stack_id"], tree_id_);
  EXPECT_EQ(reparent[0]["new_parent_changeset_id"], ids_["z"]);
  std::vector<json> restack = Requests("Restack");
  ASSERT_EQ(restack.size(), 1u);
  EXPECT_EQ(restack[0]["stack_id"], other_tree);
  EXPECT_EQ(restack[0]["start_changeset_id"], ids_["a"]);
  EXPECT_EQ(OutputJSON(r)["dependency_id"], other_tree);

  // The whole tree stands on Z now; the workspace is on A over the new base.
  EXPECT_EQ(Shape(), json::array({json::array({"z", 0}), json::array({"a", 1}),
                                  json::array({"b", 2}), json::array({"c", 3}),
                                  json::array({"d", 4})}));
  json st = State();
  EXPECT_EQ(st["active_stack_id"], other_tree);
  EXPECT_EQ(st["current_changeset_id"], ids_["a"]);
  EXPECT_EQ(st["current_patchset_id"], PatchsetOf("a"));
  EXPECT_EQ(st["base_commit_id"], head);
  EXPECT_EQ(json::parse(box_.ReadFile(box_.work() /
                                      "ws/.vn/slice.json"))["base_commit_id"],
            head);
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.txt", "news.txt",
                                               "shared.txt", "z.txt"}));
  EXPECT_EQ(Changeset(ids_["a"])["patchsets"].back()["base_patchset_id"],
            PatchsetOf("z"));
  // The new base holds: moving on needs no further listing of the base.
  ASSERT_TRUE(Succeeded(Vn({"top"})));
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt",
                                      "news.txt", "shared.txt", "z.txt"}));
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
}

}  // namespace
}  // namespace vn::e2e
