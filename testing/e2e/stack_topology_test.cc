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
  EXPECT_TRUE(Requests("ReparentStackEntry").empty());
  EXPECT_TRUE(Requests("Restack").empty());
  EXPECT_EQ(Read("y.txt"), "y\n");
}

TEST_F(StackTopologyTest, DetachMovesTheWorkspaceIntoTheNewTree) {
  ASSERT_TRUE(Succeeded(Vn({"down"})));  // onto C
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
  std::vector<json> restack = Requests("Restack");
  ASSERT_EQ(restack.size(), 1u);
  EXPECT_EQ(restack[0]["stack_id"], fresh);
  EXPECT_EQ(restack[0]["start_changeset_id"], ids_["c"]);
  EXPECT_EQ(State()["current_changeset_id"], ids_["c"]);
  // C now stands on the tree's base alone.
  EXPECT_EQ(Files(), (std::vector<std::string>{"c.txt", "shared.txt"}));

  json e = VnError({"detach", ids_["c"]});
  EXPECT_EQ(e["code"], "cannot_detach_root");
}

}  // namespace
}  // namespace vn::e2e
