// The tree commands that read a tree and move the workspace along it, end
// to end: `vn stack`, `vn deps`, `vn switch`, `vn up`, `vn down`, `vn top`
// and `vn bottom` against the test server, with the checkout's files and
// .vn/state.json checked after every move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "testing/e2e/stack_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StackNavigateTest : public StackFixture {
 protected:
  std::string Handle(const std::string& name) const {
    return ids_.at(name).substr(3, 10);
  }
  // Runs a move and checks where the workspace stands afterwards.
  void ExpectMove(const std::vector<std::string>& args, const std::string& to,
                  const std::vector<std::string>& files) {
    RunResult r = Vn(args);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(r.out, "active: " + Handle(to) + "\n");
    EXPECT_EQ(State()["current_changeset_id"], ids_.at(to));
    EXPECT_EQ(State()["current_patchset_id"], PatchsetOf(to));
    EXPECT_EQ(State()["active_stack_id"], tree_id_);
    EXPECT_EQ(Files(), files) << "after vn " << args[0];
  }
};

TEST_F(StackNavigateTest, DepsAndStackInTextAndJSON) {
  RunResult r = Vn({"deps"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(
      r.out,
      "dependencies: " + tree_id_ + "\nstatus: open\nactive: " + Handle("d") +
          "\nchangesets:\n  " + Handle("a") + " patchset 1 draft\n    " +
          Handle("b") + " patchset 1 draft\n      " + Handle("c") +
          " patchset 1 draft\n        " + Handle("d") + " patchset 1 draft\n");

  r = Vn({"deps", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json deps = OutputJSON(r);
  EXPECT_EQ(deps["dependency_id"], tree_id_);
  EXPECT_EQ(deps["active_changeset_id"], ids_["d"]);
  EXPECT_EQ(deps["root_changeset_id"], ids_["a"]);
  ASSERT_EQ(deps["changesets"].size(), 4u);
  json c = deps["changesets"][2];
  EXPECT_EQ(c["changeset_id"], ids_["c"]);
  EXPECT_EQ(c["changeset_handle"], Handle("c"));
  EXPECT_EQ(c["base_changeset_id"], ids_["b"]);
  EXPECT_EQ(c["base_patchset_id"], PatchsetOf("b"));
  EXPECT_EQ(c["patchset_id"], PatchsetOf("c"));
  EXPECT_EQ(c["patchset_number"], 1);
  EXPECT_EQ(c["depth"], 2);
  EXPECT_EQ(c["state"], "up_to_date");
  EXPECT_EQ(c["status"], "draft");
  EXPECT_FALSE(deps["changesets"][0].contains("base_changeset_id"));

  // Checks of C's patchset: one passed, one failed.
  for (auto [check, status] :
       {std::pair{"lint", "passed"}, std::pair{"unit", "failed"}}) {
    ASSERT_TRUE(server_->Control(
        "check-result",
        {{"changeset", ids_["c"]}, {"check", check}, {"status", status}}));
  }
  r = Vn({"stack"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("stack: " + tree_id_ + " (open)\n"));
  EXPECT_THAT(r.out, HasSubstr("\n      " + Handle("c") +
                               "  ps1  draft  \"change c\"\n        checks: "
                               "1/2 passed (1 failed)  |  "));
  EXPECT_THAT(r.out, HasSubstr("\n      * " + Handle("d") +
                               "  ps1  draft  \"change d\"\n"));

  r = Vn({"stack", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json overview = OutputJSON(r);
  EXPECT_EQ(overview["active_changeset_id"], ids_["d"]);
  ASSERT_EQ(overview["changesets"].size(), 4u);
  std::vector<bool> active;
  for (const auto& e : overview["changesets"]) active.push_back(e["active"]);
  EXPECT_THAT(active, ElementsAre(false, false, false, true));
  json oc = overview["changesets"][2];
  EXPECT_EQ(oc["title"], "change c");
  EXPECT_EQ(oc["checks_summary"], "1/2 passed (1 failed)");
  EXPECT_EQ(oc["checks"].size(), 2u);
  EXPECT_EQ(oc["checks"][0]["name"], "lint");
  EXPECT_EQ(oc["web_url"], "https://app.vornwell.com/cs/" + Handle("c"));
  EXPECT_FALSE(overview["changesets"][0].contains("checks"));
}

TEST_F(StackNavigateTest, MovesAlongTheTreeRewriteTheCheckout) {
  const std::vector<std::string> all = {"a.txt", "b.txt", "c.txt", "d.txt",
                                        "shared.txt"};
  ExpectMove({"down"}, "c", {"a.txt", "b.txt", "c.txt", "shared.txt"});
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
  ExpectMove({"down", "2"}, "a", {"a.txt", "shared.txt"});
  EXPECT_EQ(Read("shared.txt"), kShared);
  // At the root there is nowhere down to go: refused as up is at the top,
  // with the checkout left as it is.
  EXPECT_EQ(VnError({"down"})["code"], "stack_entry_not_found");
  EXPECT_EQ(Read("shared.txt"), kShared);
  ExpectMove({"up"}, "b", {"a.txt", "b.txt", "shared.txt"});
  ExpectMove({"top"}, "d", all);
  ExpectMove({"bottom"}, "a", {"a.txt", "shared.txt"});
  ExpectMove({"switch", Handle("c").substr(0, 6)}, "c",
             {"a.txt", "b.txt", "c.txt", "shared.txt"});
  ExpectMove({"down", "5"}, "a", {"a.txt", "shared.txt"});
  EXPECT_EQ(Read("a.txt"), "a\n");

  // A new file is a local change too.
  Write("notes.txt", "mine\n");
  EXPECT_EQ(VnError({"switch", ids_["d"]})["code"], "workspace_dirty");
  std::filesystem::remove(File("notes.txt"));

  RunResult r = Vn({"switch", ids_["d"], "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r), json({{"changeset_id", ids_["d"]},
                                 {"patchset_id", PatchsetOf("d")},
                                 {"patchset_number", 1},
                                 {"dependency_id", tree_id_}}));
  EXPECT_EQ(Files(), all);
  EXPECT_EQ(Read("d.txt"), "d\n");

  json e = VnError({"up"});
  EXPECT_EQ(e["code"], "stack_entry_not_found");
  EXPECT_EQ(e["message"], "active changeset has no dependents");
  // The refusal names what it did not find, and where it looked.
  e = VnError({"switch", "feature-x"});
  EXPECT_EQ(e["code"], "stack_entry_not_found");
  EXPECT_EQ(e["message"],
            "no changeset feature-x in the dependency tree " + tree_id_);
}

// A switch records the files it writes in the stat cache, as a checkout
// brings its index up to date: the status after it takes their hashes from
// the cache, finds every entry standing and writes nothing; an edit that
// keeps the size and the time the switch left still shows.
TEST_F(StackNavigateTest, ASwitchRecordsWhatItWroteForTheStatusAfterIt) {
  namespace fs = std::filesystem;
  const fs::path meta = box_.work() / "ws/.vn";
  const fs::path patch = meta / "stat_cache_patch.bin";
  // B differs from D in shared.txt, written back, and c.txt and d.txt,
  // removed.
  ExpectMove({"switch", ids_["b"]}, "b", {"a.txt", "b.txt", "shared.txt"});
  const auto written = fs::last_write_time(File("shared.txt"));
  ASSERT_TRUE(fs::exists(patch));
  // As a switch that took a moment longer would have written it.
  fs::last_write_time(patch, written + std::chrono::seconds(1));
  const auto cache_files = [&] {
    std::map<std::string, std::pair<fs::file_time_type, std::string>> out;
    for (const auto& e : fs::directory_iterator(meta)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("stat_cache"))
        out[name] = {e.last_write_time(), box_.ReadFile(e.path())};
    }
    return out;
  };
  const auto before = cache_files();
  RunResult r = Vn({"status", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["changed_paths"], json({"/acme/web/b.txt"}));
  EXPECT_EQ(cache_files(), before);

  // An edit of the same size in the clock tick of the switch's write, the
  // cache written in that tick too: the entry has the file's stat, and the
  // file is read again.
  Write("shared.txt", "one\nTWO\nthree\n");
  fs::last_write_time(File("shared.txt"), written);
  fs::last_write_time(patch, written);
  r = Vn({"status", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["changed_paths"],
            json({"/acme/web/b.txt", "/acme/web/shared.txt"}));
}

// A switch to a patchset that adds a chain of links writes them in path
// order: x/c -> b comes before x/d, the link b's chain goes on through to the
// file, yet every link is placed as a link and status shows the changeset's
// files as it recorded them; a link that leaves the workspace through one
// written after it (out -> up/../../.., with up -> ..) is placed as its
// target's text, as init and sync place it.
TEST_F(StackNavigateTest, ASwitchPlacesChainsOfLinksAsTheTreeHasThem) {
  const auto link = [](const char* target) {
    return json{{"symlink", target}, {"mode", 0120000}};
  };
  ASSERT_NO_FATAL_FAILURE(Amend("b", {{"/acme/web/x/f.h", "eff\n"},
                                      {"/acme/web/x/b", link("d")},
                                      {"/acme/web/x/c", link("b")},
                                      {"/acme/web/x/d", link("f.h")},
                                      {"/acme/web/x/out", link("up/../../..")},
                                      {"/acme/web/x/up", link("..")}}));
  RunResult r = Vn({"switch", ids_.at("b")});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  for (const char* l : {"x/b", "x/c", "x/d", "x/up"})
    EXPECT_TRUE(std::filesystem::is_symlink(File(l))) << l;
  EXPECT_EQ(Read("x/c"), "eff\n");
  EXPECT_FALSE(std::filesystem::is_symlink(File("x/out")));
  EXPECT_EQ(Read("x/out"), "up/../../..");
  RunResult st = Vn({"status", "--json"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  const json changes = OutputJSON(st)["changes"];
  for (const json& c : changes) EXPECT_EQ(c["kind"], "added") << c.dump();
}

TEST_F(StackNavigateTest, BranchesMakeUpAndTopAmbiguous) {
  ASSERT_TRUE(Succeeded(Vn({"switch", ids_["a"]})));
  Write("e.txt", "e\n");
  RunResult r = Vn({"create", "-m", "change e", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const std::string e = OutputJSON(r)["changeset_id"];
  ASSERT_TRUE(Succeeded(Vn({"switch", ids_["a"]})));
  json err = VnError({"up"});
  EXPECT_EQ(err["code"], "ambiguous_stack_navigation");
  EXPECT_EQ(err["message"], "active changeset has multiple dependents");
  EXPECT_EQ(err["hint"],
            "Run vn up <changeset> with the dependent changeset to activate.");
  err = VnError({"top"});
  EXPECT_EQ(err["message"], "dependency path has multiple dependents");
  r = Vn({"up", e});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"a.txt", "e.txt", "shared.txt"}));
}

// A changeset that removes files, and a checkout written before an ancestor
// got a new patchset elsewhere: each move still lands on the tree's
// snapshot of its target.
TEST_F(StackNavigateTest, MovesUndoRemovalsAndPickUpNewAncestorPatchsets) {
  std::filesystem::remove(File("b.txt"));
  std::filesystem::remove(File("shared.txt"));
  RunResult r = Vn({"create", "-m", "change e", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  ids_["e"] = OutputJSON(r)["changeset_id"];
  ExpectMove({"down"}, "d", {"a.txt", "b.txt", "c.txt", "d.txt", "shared.txt"});
  EXPECT_EQ(Read("shared.txt"), "one\nC\nthree\n");
  ExpectMove({"up"}, "e", {"a.txt", "c.txt", "d.txt"});

  Amend("a", {{"/acme/web/a.txt", "a2\n"}});
  EXPECT_EQ(Read("a.txt"), "a\n");
  ExpectMove({"down"}, "d", {"a.txt", "b.txt", "c.txt", "d.txt", "shared.txt"});
  EXPECT_EQ(Read("a.txt"), "a2\n");
  EXPECT_EQ(Read("b.txt"), "b\n");
  ExpectMove({"up"}, "e", {"a.txt", "c.txt", "d.txt"});
  EXPECT_EQ(Read("a.txt"), "a2\n");
}

TEST_F(StackNavigateTest, UncapturedEditsStopEveryMove) {
  Write("a.txt", "edited\n");
  const json before = State();
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"down"},
                                             {"switch", ids_["a"]},
                                             {"bottom"},
                                             {"restack"},
                                             {"move", "--down"},
                                             {"reorder", ids_["c"], ids_["b"]},
                                             {"detach", ids_["c"]}}) {
    json e = VnError(args);
    EXPECT_EQ(e["code"], "workspace_dirty") << args[0];
    EXPECT_EQ(e["message"],
              "workspace has local changes not captured in the active entry")
        << args[0];
    EXPECT_THAT(e["hint"].get<std::string>(), HasSubstr("Run vn modify before"))
        << args[0];
  }
  EXPECT_EQ(VnError({"down"})["hint"],
            "Run vn modify before switching entries.");
  EXPECT_EQ(VnError({"restack"})["hint"], "Run vn modify before restacking.");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Read("a.txt"), "edited\n");
  EXPECT_EQ(Read("d.txt"), "d\n");
  // Nothing was asked of the server that would change the tree.
  EXPECT_TRUE(Requests("Restack").empty());
  EXPECT_TRUE(Requests("ReparentStackEntry").empty());
  EXPECT_TRUE(Requests("DetachStackEntry").empty());
}

TEST_F(StackNavigateTest, ArgumentsAreCheckedFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string code, message, hint;
  };
  const std::vector<Case> cases = {
      {{"down", "0"},
       "invalid_args",
       "invalid steps 0",
       "Use a positive integer."},
      {{"down", "two"},
       "invalid_args",
       "invalid steps two",
       "Use a positive integer."},
      {{"top", "extra", "words"},
       "unexpected_args",
       "unexpected arguments: extra words",
       "Usage: vn top"},
      {{"insert", "stray"},
       "unexpected_args",
       "unexpected arguments: stray",
       "Usage: vn insert --base <changeset> --message <title>"},
      {{"switch"},
       "invalid_args",
       "expected 1 argument(s), got 0",
       "Usage: vn switch <changeset>"},
      {{"deps", "a", "b"},
       "invalid_args",
       "expected at most 1 argument(s), got 2",
       "Usage: vn deps [dependency-tree]"},
      {{"reorder", "a"},
       "invalid_args",
       "expected at least 2 argument(s), got 1",
       "Usage: vn reorder <changeset> <changeset> [changeset...]"},
      {{"restack", "--continue", "--all"},
       "invalid_args",
       "--continue cannot be combined with [changeset], --children, or --all",
       "Run vn restack --continue after resolving conflicts."},
      {{"update-dependents", "abc", "--continue"},
       "invalid_args",
       "--continue cannot be combined with [changeset], --children, or --all",
       "Run vn restack --continue after resolving conflicts."},
      {{"insert", "--base", "x", "-m", "A", "--title", "B"},
       "invalid_args",
       "pass --message or --title, not both with different values",
       ""},
      {{"insert", "--base", "x", "-m", "  "},
       "invalid_args",
       "insert requires --message",
       "Run vn insert --base <changeset> --message <title>."},
      {{"move", "--up", "--down"},
       "invalid_args",
       "pass only one of --onto, --before, --up, or --down",
       ""},
      {{"move", "--order", "2"},
       "invalid_args",
       "specify a changeset or one of --up, --down, --before, or --onto",
       "Usage: vn move [changeset] [--onto <base|root> | --before <changeset> "
       "| --up | --down]"},
      {{"detach", " "},
       "invalid_args",
       "detach requires a changeset",
       "Run vn detach <changeset>."},
  };
  ClearCalls();
  for (const Case& c : cases) {
    json e = VnError(c.args);
    EXPECT_EQ(e["code"], c.code) << c.args[0] << " " << e.dump();
    EXPECT_EQ(e["message"], c.message) << c.args[0];
    EXPECT_EQ(e.value("hint", ""), c.hint) << c.args[0];
  }
  EXPECT_EQ(server_->CallCount("GetStack"), 0u);
}

TEST_F(StackNavigateTest, OlderWorkspacesAndMissingTreesAreRefused) {
  json st = State();
  st.erase("active_stack_id");
  box_.WriteFile(box_.work() / "ws/.vn/state.json", st.dump());
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"deps", tree_id_},
                                             {"stack", tree_id_},
                                             {"restack"},
                                             {"down"},
                                             {"move", "--up"}}) {
    json e = VnError(args);
    EXPECT_EQ(e["code"], "unsupported_workspace_state") << args[0];
  }
  st.erase("current_changeset_id");
  st.erase("current_patchset_id");
  box_.WriteFile(box_.work() / "ws/.vn/state.json", st.dump());
  json e = VnError({"deps"});
  EXPECT_EQ(e["code"], "no_active_stack");
  EXPECT_EQ(e["hint"], "Run vn create first or pass a dependency tree id.");
  EXPECT_EQ(VnError({"stack"})["message"],
            "no active dependency stack in workspace");
  // A tree named outside the workspace's own shows its own active entry.
  RunResult r = Vn({"deps", tree_id_, "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["changesets"].size(), 4u);
}

// Parent links read from the server that loop back never hang a walk: the
// walks up and down the tree and the path from the root to a changeset that
// every snapshot is built along refuse the tree before anything changes.
TEST_F(StackNavigateTest, ParentLoopInServerDataIsReported) {
  ASSERT_TRUE(server_->Control(
      "stack-parent",
      {{"stack", tree_id_}, {"changeset", ids_["a"]}, {"parent", ids_["d"]}}));
  const std::string b = ids_["b"], c = ids_["c"];
  ClearCalls();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"top"},
           {"down", "100"},
           {"switch", b},
           {"up"},
           {"restack"},
           {"move", c, "--down"},
           {"reorder", b, c},
           {"detach", c},
           {"insert", "--base", b, "-m", "x"}}) {
    RunOptions o;
    o.cwd = "ws";
    o.timeout = std::chrono::seconds(30);
    std::vector<std::string> a = args;
    a.push_back("--json");
    RunResult r = box_.Vn(a, o);
    ASSERT_FALSE(r.timed_out) << args[0];
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(ErrorJSON(r)["code"], "stack_parent_loop") << Describe(r);
  }
  EXPECT_EQ(State()["current_changeset_id"], ids_["d"]);
  for (const char* method :
       {"ReparentStackEntry", "Restack", "AddStackEntry", "DetachStackEntry"})
    EXPECT_EQ(server_->CallCount(method), 0u) << method;
}

// An older server without the tree methods: the commands fail with the
// runner's "unsupported" error before changing anything; the overview only
// loses its checks.
TEST_F(StackNavigateTest, ServersWithoutTreeMethods) {
  ASSERT_TRUE(server_->Control("unimplemented",
                               {{"method", "ListCheckRuns"}, {"on", true}}));
  RunResult r = Vn({"stack", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_FALSE(OutputJSON(r)["changesets"][0].contains("checks"));

  Amend("a", {{"/acme/web/a.txt", "a2\n"}});
  ASSERT_TRUE(
      server_->Control("unimplemented", {{"method", "Restack"}, {"on", true}}));
  const json before = State();
  json e = VnError({"restack"});
  EXPECT_EQ(e["code"], "unsupported");
  EXPECT_EQ(e["hint"], "Upgrade the server.");
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Read("a.txt"), "a\n");

  ASSERT_TRUE(server_->Control(
      "unimplemented", {{"method", "ReparentStackEntry"}, {"on", true}}));
  const size_t restacks = Requests("Restack").size();
  e = VnError({"move", "--down"});
  EXPECT_EQ(e["code"], "unsupported");
  EXPECT_EQ(Requests("Restack").size(), restacks) << "no restack after it";

  ASSERT_TRUE(server_->Control("unimplemented",
                               {{"method", "GetStack"}, {"on", true}}));
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"deps"}, {"stack"}, {"down"}}) {
    EXPECT_EQ(VnError(args)["code"], "unsupported") << args[0];
  }
  EXPECT_EQ(State(), before);
}

// A move along the tree cut short once it has moved (the state names the
// changeset it went to, its record not yet removed), also after its report
// was written, is finished by the rerun of the same command, which goes to
// that changeset, never one further; the other commands' refusal names that
// rerun.
TEST_F(StackNavigateTest, ACutMoveIsFinishedByItsOwnRerun) {
  struct Case {
    std::string command;
    std::string to;
    std::vector<std::string> files;
    std::string cut_after;
  };
  const std::vector<std::string> down_files = {"a.txt", "b.txt", "c.txt",
                                               "shared.txt"};
  const std::vector<std::string> up_files = {"a.txt", "b.txt", "c.txt", "d.txt",
                                             "shared.txt"};
  for (const Case& c : {Case{"down", "c", down_files, "switch_state"},
                        Case{"up", "d", up_files, "switch_state"},
                        Case{"down", "c", down_files, "switch_report"},
                        Case{"up", "d", up_files, "switch_report"}}) {
    SCOPED_TRACE(c.command + " cut after " + c.cut_after);
    RunResult killed = box_.Vn(
        {c.command},
        {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:" + c.cut_after}}});
    ASSERT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
    json refused = VnError({"create", "-m", "meanwhile"});
    EXPECT_EQ(refused["code"], "interrupted_switch") << refused.dump();
    EXPECT_THAT(refused.value("hint", ""),
                HasSubstr("Run vn " + c.command + " again (or vn switch "));
    ExpectMove({c.command}, c.to, c.files);
    EXPECT_FALSE(
        std::filesystem::exists(box_.work() / "ws/.vn/switch-journal.json"));
  }
}

// A tree whose changesets were updated again and again is read for what the
// commands on it use: a workspace made on one of them keeps a copy of the
// tree with each changeset's current patchset and the patchsets those stand
// on, no superseded one; and a workspace that holds an older patchset of its
// changeset than the server's (one made elsewhere) still moves along the
// tree, its checkout measured against the patchset it holds.
TEST_F(StackNavigateTest, ATreeOfManyPatchsetsIsReadForWhatItsMovesUse) {
  for (int i = 2; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(Amend("a", {{"/acme/web/a.txt", "a" + n + "\n"}}));
    ASSERT_NO_FATAL_FAILURE(Amend("d", {{"/acme/web/d.txt", "d" + n + "\n"}}));
  }
  RunResult init = box_.Vn({"init", "--changeset", ids_["d"], "./ws2"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  const json copy =
      json::parse(box_.ReadFile(box_.work() / "ws2/.vn/dependency-tree.json"));
  std::map<std::string, size_t> held;
  for (const json& e : copy["entries"])
    held[e["changeset_id"]] = e["changeset"]["patchsets"].size();
  // Of a's six, its current one and its first, which b's stands on.
  EXPECT_EQ(
      held,
      (std::map<std::string, size_t>{
          {ids_["a"], 2}, {ids_["b"], 1}, {ids_["c"], 1}, {ids_["d"], 1}}));
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws2/acme/web/d.txt"), "d6\n");

  // ws still holds d's first patchset.
  ExpectMove({"down"}, "c", {"a.txt", "b.txt", "c.txt", "shared.txt"});
  EXPECT_EQ(Read("a.txt"), "a6\n");
  ExpectMove({"up"}, "d", {"a.txt", "b.txt", "c.txt", "d.txt", "shared.txt"});
  EXPECT_EQ(Read("d.txt"), "d6\n");
}

}  // namespace
}  // namespace vn::e2e
