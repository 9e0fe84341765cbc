// Submitting end to end: one changeset waiting for a required check, stopped
// by a failing one, accepted for later publication, refused by a clash with
// the main line or merged by the server onto it, landed onto a base that
// moved; the active path landing and restacking in turn; the server's tree
// submit and a subtree of it; partial submits and waits that time out (of
// submit and of create with --submit) failing with their code after the
// whole report; an accepted answer that names no new head.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e/changeset_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The error body that follows progress lines on standard error.
json TrailingErrorJSON(const RunResult& r) {
  size_t at = r.err.starts_with("{") ? 0 : r.err.rfind("\n{");
  if (at == std::string::npos) return json::object();
  RunResult body = r;
  body.err = r.err.substr(at == 0 ? 0 : at + 1);
  return ErrorJSON(body);
}

class SubmitCliTest : public ChangesetCliTest {
 protected:
  void SetUp() override {
    ChangesetCliTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice_.SetEnv("VN_WEB_URL", "https://web.test");
  }

  // A standalone changeset of alice adding one file.
  std::string Standalone(const std::string& file = "a.txt") {
    MakeWorkspace(alice_);
    alice_.WriteFile(alice_.work() / ("acme/web/" + file), "a\n");
    RunResult r = alice_.Vn({"cs", "create", "-m", "Add " + file, "--json"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r)["changeset_id"];
  }

  // A dependency tree of alice, one changeset per file, each on the last.
  std::vector<std::string> Tree(const std::vector<std::string>& files) {
    MakeWorkspace(alice_);
    std::vector<std::string> ids;
    for (const auto& f : files) {
      alice_.WriteFile(alice_.work() / ("acme/web/" + f), f + "\n");
      ids.push_back(Create(alice_, {"-m", "Add " + f})["changeset_id"]);
    }
    return ids;
  }

  void Policy(const json& p) {
    json body = p;
    body["slice"] = "acme/web";
    ASSERT_TRUE(server_->Control("submit-policy", body));
  }

  void CheckResult(const std::string& cs, const json& extra) {
    json body = extra;
    body["changeset"] = cs;
    auto r = server_->Control("check-result", body);
    ASSERT_TRUE(r) << r.error().Text();
  }

  std::string Short(const std::string& id) const { return id.substr(3, 10); }

  // The requests of one method the server received, as JSON.
  std::vector<json> Requests(const std::string& method) const {
    auto calls = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(calls);
    std::vector<json> out;
    if (!calls) return out;
    for (const auto& c : (*calls)["calls"]) out.push_back(c["requests"][0]);
    return out;
  }
};

TEST_F(SubmitCliTest, RequiredCheckWithoutResultIsAwaitedThenLands) {
  Policy({{"required_checks", {"build"}}});
  std::string id = Standalone();
  RunResult r;
  std::thread submit([&] { r = alice_.Vn({"cs", "submit", "--json"}); });
  // Report the check once the first refusal has been answered.
  bool refused = server_->WaitForAnsweredCalls("SubmitChangeset", 1);
  if (refused) CheckResult(id, {{"check", "build"}, {"status", "passed"}});
  submit.join();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("waiting for required check \"build\" to "
                               "pass...\n"));
  json cs = ServerChangeset(id);
  ASSERT_EQ(cs["status"], "submitted");
  std::string url = "https://web.test/cs/" + Short(id);
  EXPECT_EQ(OutputJSON(r), json({{"changeset", Short(id)},
                                 {"changeset_id", id},
                                 {"changeset_url", url},
                                 {"commit_id", cs["commit_id"]},
                                 {"new_ref_commit_id", Head()},
                                 {"status", "submitted"},
                                 {"target_ref", "refs/global/main"},
                                 {"web_url", url}}));
  EXPECT_GE(server_->CallCount("SubmitChangeset"), 2u);
  // The workspace stands on the landed commit, which holds its file.
  EXPECT_EQ(State(alice_)["base_commit_id"], Head());
  auto base = workspace::ReadBaseSnapshot(alice_.work().string());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->commit_id, Head());
  EXPECT_TRUE(base->files.contains("/acme/web/a.txt"));

  // Text of a landing, with the automations it started.
  std::string id2 = Standalone("b.txt");
  ASSERT_TRUE(server_->Control("check-result",
                               {{"changeset", id2}, {"check", "build"}}));
  RunResult t = alice_.Vn({"submit"});
  ASSERT_TRUE(Succeeded(t)) << Describe(t);
  json landed = ServerChangeset(id2);
  EXPECT_EQ(t.out,
            "submitted changeset " + Short(id2) + " to refs/global/main\n" +
                "view: https://web.test/cs/" + Short(id2) +
                "\nlanded as commit " + landed["commit_id"].get<std::string>() +
                " (a commit id, not a changeset id; share the view link)\n" +
                "hint: Run vn auto runs --changeset " + Short(id2) +
                " to check post-submit automations.\n");
}

TEST_F(SubmitCliTest, FailingRequiredCheckEndsTheWait) {
  // lint has not reported, build has failed: the wait stops at build.
  Policy({{"required_checks", {"lint", "build"}}});
  std::string id = Standalone();
  CheckResult(id, {{"check", "build"},
                   {"status", "failed"},
                   {"summary", "exit 2"},
                   {"duration_ms", 3400}});
  std::string run = ServerChangeset(id)["check_runs"][0]["id"];
  RunResult r = alice_.Vn({"cs", "submit", "--json"});
  ASSERT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json err = TrailingErrorJSON(r);
  EXPECT_EQ(err["code"], "required_check_failed");
  EXPECT_EQ(err["message"], "required check \"build\" failed (exit 2)");
  EXPECT_EQ(err["hint"], "Run vn auto logs " + run +
                             " to inspect, or vn auto rerun "
                             "--changeset " +
                             Short(id) + " build to retry.");
  // Structured output does not silence the check progress.
  EXPECT_THAT(r.err, HasSubstr("waiting for required check \"lint\" to "
                               "pass...\n"));
  EXPECT_THAT(r.err,
              HasSubstr("check build: failed (" + run + "; exit 2; 3.4s)\n"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ServerChangeset(id)["status"], "draft");

  // --quiet silences it, and the check still fails the submit.
  RunResult q = alice_.Vn({"cs", "submit", "--quiet"});
  EXPECT_TRUE(ExitedWith(q, 1)) << Describe(q);
  EXPECT_THAT(q.err, Not(HasSubstr("waiting for")));
  EXPECT_THAT(q.err, Not(HasSubstr("check build:")));
  EXPECT_THAT(q.err, HasSubstr("required check \"build\" failed"));
}

// A tree of one changeset that a failing check blocks: the report names the
// check's summary and no partial submit of dependencies.
TEST_F(SubmitCliTest, ASingleBlockedChangesetIsReportedAsSuch) {
  Policy({{"required_checks", {"build"}}});
  std::vector<std::string> ids = Tree({"a.txt"});
  CheckResult(
      ids[0],
      {{"check", "build"}, {"status", "failed"}, {"summary", "exit 2"}});
  RunResult r = alice_.Vn({"submit", "--no-watch"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(r.out, "blocked " + Short(ids[0]) +
                       ": required check \"build\" failed (exit 2)\n");
  EXPECT_THAT(r.err, HasSubstr("could not submit the changeset"));
}

// A failure of the connection during the submit is reported as the failure
// it is, never as a blocked changeset the user would then try to unblock.
TEST_F(SubmitCliTest, ANetworkFailureIsNoBlockedChangeset) {
  std::vector<std::string> ids = Tree({"a.txt"});
  ASSERT_TRUE(server_->Control("fault", {{"method", "SubmitChangeset"},
                                         {"code", "Unavailable"},
                                         {"message", "connection reset"},
                                         {"times", 10}}));
  RunResult r = alice_.Vn({"submit", "--no-watch"});
  EXPECT_FALSE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, Not(HasSubstr("blocked"))) << Describe(r);
  EXPECT_THAT(r.err, Not(HasSubstr("could not submit"))) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("connection reset")) << Describe(r);
  EXPECT_EQ(ServerChangeset(ids[0])["status"], "draft");
}

TEST_F(SubmitCliTest, PendingPublishThenSubmitted) {
  Policy({{"pending_publish", true}, {"hold_publish", true}});
  std::string id = Standalone();
  std::string before = Head();
  // Without waiting: accepted, and the workspace keeps its base.
  RunResult nw = alice_.Vn({"cs", "submit", "--no-watch"});
  ASSERT_TRUE(Succeeded(nw)) << Describe(nw);
  EXPECT_EQ(nw.out, "submit accepted for " + Short(id) +
                        "; status: pending_publish\nRun vn cs status --watch " +
                        Short(id) +
                        " to wait for publish.\nview: https://web.test/cs/" +
                        Short(id) + "\n");
  EXPECT_EQ(State(alice_)["base_commit_id"], before);
  EXPECT_EQ(ServerChangeset(id)["status"], "pending_publish");

  // Waiting: the status lines follow the changeset until it is published.
  id = Standalone("b.txt");
  before = Head();
  size_t polls = server_->CallCount("GetChangeset", true);
  RunResult r;
  std::thread submit([&] { r = alice_.Vn({"cs", "submit"}); });
  bool polled = server_->WaitForAnsweredCalls("GetChangeset", polls + 3);
  auto published = server_->Control("publish", {{"changeset", id}});
  submit.join();
  ASSERT_TRUE(polled);
  ASSERT_TRUE(published) << published.error().Text();
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("changeset " + Short(id) +
                               " status: pending_publish\n"));
  EXPECT_THAT(r.err,
              HasSubstr("changeset " + Short(id) + " status: submitted\n"));
  EXPECT_THAT(r.out, HasSubstr("submitted changeset " + Short(id) +
                               " to refs/global/main\n"));
  EXPECT_EQ(State(alice_)["base_commit_id"], Head());
  EXPECT_NE(Head(), before);
}

TEST_F(SubmitCliTest, ClashWithMainIsRefusedAndAMovedMainIsMerged) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/index.html", "<p>alice</p>\n");
  RunResult c = alice_.Vn({"cs", "create", "-m", "alice", "--json"});
  ASSERT_TRUE(Succeeded(c)) << Describe(c);
  std::string id = OutputJSON(c)["changeset_id"];
  ASSERT_TRUE(server_->Control(
      "commit", {{"files", {{"/acme/web/index.html", "<p>main</p>\n"}}}}));
  std::string base = State(alice_)["base_commit_id"];
  RunResult r = alice_.Vn({"cs", "submit", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(ErrorJSON(r).dump(), HasSubstr("NeedsBaseUpdate"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ServerChangeset(id)["status"], "draft");
  EXPECT_EQ(State(alice_)["base_commit_id"], base);

  // A main line that moved elsewhere is merged by the server; the workspace
  // keeps its base and is told to sync.
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  RunResult c2 = alice_.Vn({"cs", "create", "-m", "a", "--json"});
  ASSERT_TRUE(Succeeded(c2)) << Describe(c2);
  std::string id2 = OutputJSON(c2)["changeset_id"];
  std::string base2 = State(alice_)["base_commit_id"];
  ASSERT_TRUE(server_->Control("commit",
                               {{"files", {{"/acme/web/other.txt", "o\n"}}}}));
  RunResult m = alice_.Vn({"cs", "submit"});
  ASSERT_TRUE(Succeeded(m)) << Describe(m);
  EXPECT_THAT(
      m.err, HasSubstr("the base had moved, so the server merged this "
                       "changeset onto the latest base before landing it; "
                       "run vn sync to bring the merge into this workspace\n"));
  EXPECT_EQ(State(alice_)["base_commit_id"], base2);
}

TEST_F(SubmitCliTest, LandingOntoAMovedBaseTakesTheRealListing) {
  std::string id = Standalone();
  std::string old_base = State(alice_)["base_commit_id"];
  // Someone else lands a file; the changeset's patchset moves onto that
  // commit (as another workspace of alice would record it), so it lands
  // without a merge on a commit whose parent is not this workspace's base.
  ASSERT_TRUE(server_->Control(
      "commit", {{"files", {{"/acme/web/other.txt", "other\n"}}}}));
  std::string moved = Head();
  json cs = ServerChangeset(id);
  json edits = cs["patchsets"][0]["file_edits"];
  RunResult up = alice_.Vn({"rpc", "call",
                            "vornwell.core.v1.ChangesetService/UpdateChangeset",
                            json({{"changeset_id", id},
                                  {"base_commit_id", moved},
                                  {"file_edits", edits}})
                                .dump()});
  ASSERT_TRUE(Succeeded(up)) << Describe(up);
  json st = State(alice_);
  st["current_patchset_id"] = ServerChangeset(id)["current_patchset_id"];
  alice_.WriteFile(alice_.work() / ".vn/state.json", st.dump());

  RunResult r = alice_.Vn({"cs", "submit", "--quiet"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");
  std::string landed = Head();
  EXPECT_EQ(State(alice_)["base_commit_id"], landed);
  auto base = workspace::ReadBaseSnapshot(alice_.work().string());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->commit_id, landed);
  // Nobody's landed change is missing from the base or the files.
  EXPECT_TRUE(base->files.contains("/acme/web/other.txt"));
  EXPECT_TRUE(base->files.contains("/acme/web/a.txt"));
  EXPECT_EQ(alice_.ReadFile(alice_.work() / "acme/web/other.txt"), "other\n");
  EXPECT_NE(old_base, landed);
}

TEST_F(SubmitCliTest, ActivePathLandsAndRestacksInTurn) {
  std::vector<std::string> ids = Tree({"a.txt", "b.txt", "c.txt"});
  std::string stack = State(alice_)["active_stack_id"];
  std::string old_ps = State(alice_)["current_patchset_id"];
  RunResult r = alice_.Vn({"submit", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::vector<json> results;
  for (const auto& id : ids) {
    json cs = ServerChangeset(id);
    EXPECT_EQ(cs["status"], "submitted") << id;
    results.push_back({{"changeset_id", id},
                       {"status", "submitted"},
                       {"commit_id", cs["commit_id"]}});
  }
  EXPECT_EQ(OutputJSON(r), json({{"dependency_id", stack},
                                 {"status", "submitted"},
                                 {"results", results}}));
  // Each next changeset was restacked onto the landing before it.
  std::vector<json> restacks = Requests("Restack");
  ASSERT_EQ(restacks.size(), 2u);
  EXPECT_EQ(restacks[0]["start_changeset_id"], ids[1]);
  EXPECT_EQ(restacks[0]["target_base_commit_id"],
            ServerChangeset(ids[0])["commit_id"]);
  EXPECT_EQ(restacks[1]["start_changeset_id"], ids[2]);
  EXPECT_EQ(restacks[1]["target_base_commit_id"],
            ServerChangeset(ids[1])["commit_id"]);
  // The restack gave the active changeset a new patchset, which the state
  // names.
  EXPECT_NE(State(alice_)["current_patchset_id"], old_ps);
  EXPECT_EQ(State(alice_)["current_patchset_id"],
            ServerChangeset(ids[2])["current_patchset_id"]);
}

TEST_F(SubmitCliTest, PartialSubmitsFailAfterTheirReport) {
  Policy({{"required_checks", {"build"}}});
  std::vector<std::string> ids = Tree({"a.txt", "b.txt"});
  CheckResult(ids[1], {{"check", "build"}, {"status", "passed"}});
  std::string stack = State(alice_)["active_stack_id"];

  // The active path: the root waits for its check, its dependent for it.
  RunResult path = alice_.Vn({"submit", "--no-watch"});
  EXPECT_TRUE(ExitedWith(path, 1)) << Describe(path);
  EXPECT_EQ(path.out, "blocked " + Short(ids[0]) +
                          ": required check \"build\" has no result\nblocked " +
                          Short(ids[1]) +
                          ": base changeset has not landed\ndependencies "
                          "partially submitted\n");
  EXPECT_THAT(path.err, HasSubstr("could not submit every changeset"));

  // The server's tree submit, in JSON: the record, then the error.
  RunResult tree = alice_.Vn({"submit", "--stack", "--no-watch", "--json"});
  EXPECT_TRUE(ExitedWith(tree, 1)) << Describe(tree);
  EXPECT_EQ(
      json::parse(tree.out),
      json({{"dependency_id", stack},
            {"status", "partial"},
            {"results",
             {{{"changeset_id", ids[0]},
               {"status", "blocked"},
               {"blocked_reason", "required check \"build\" has no result"}},
              {{"changeset_id", ids[1]},
               {"status", "blocked"},
               {"blocked_reason", "base changeset has not landed"}}}}}));
  EXPECT_EQ(ErrorJSON(tree)["code"], "submit_blocked");
  EXPECT_EQ(ErrorJSON(tree)["hint"],
            "Fix what blocks it (above), then run vn submit again.");
  for (const auto& id : ids) EXPECT_EQ(ServerChangeset(id)["status"], "draft");

  // Once the root's check passed, the whole tree lands in one request.
  CheckResult(ids[0], {{"check", "build"}, {"status", "passed"}});
  RunResult whole = alice_.Vn({"submit", "--with-dependencies", "--json"});
  ASSERT_TRUE(Succeeded(whole)) << Describe(whole);
  json out = OutputJSON(whole);
  EXPECT_EQ(out["status"], "submitted");
  ASSERT_EQ(out["results"].size(), 2u);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(out["results"][i],
              json({{"changeset_id", ids[i]},
                    {"status", "submitted"},
                    {"commit_id", ServerChangeset(ids[i])["commit_id"]}}));
  }
}

TEST_F(SubmitCliTest, WaitsThatTimeOutFail) {
  Policy({{"pending_publish", true}, {"hold_publish", true}});
  std::vector<std::string> ids = Tree({"a.txt"});
  std::string stack = State(alice_)["active_stack_id"];
  RunResult r =
      alice_.Vn({"submit", "--stack", "--watch-timeout", "1s", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json cs = ServerChangeset(ids[0]);
  ASSERT_EQ(cs["status"], "pending_publish");
  EXPECT_EQ(json::parse(r.out),
            json({{"dependency_id", stack},
                  {"status", "submitted"},
                  {"results",
                   {{{"changeset_id", ids[0]},
                     {"status", "pending_publish"},
                     {"pending_publish_id", cs["pending_publish_id"]}}}}}));
  EXPECT_EQ(ErrorJSON(r)["code"], "changeset_not_submitted");

  // One changeset: the publish wait times out.
  std::string one = Standalone("b.txt");
  RunResult s = alice_.Vn({"cs", "submit", "--watch-timeout", "1s", "--json"});
  EXPECT_TRUE(ExitedWith(s, 1)) << Describe(s);
  EXPECT_EQ(ErrorJSON(s)["code"], "publish_timeout");
  EXPECT_EQ(ErrorJSON(s)["message"],
            "changeset accepted but not published before timeout");
  EXPECT_EQ(ServerChangeset(one)["status"], "pending_publish");
  // Bad time-outs are refused before any call.
  size_t calls = server_->CallCount("SubmitChangeset");
  for (const char* bad : {"0s", "-5m", "abc"}) {
    RunResult b = alice_.Vn(
        {"cs", "submit", "--no-watch", "--watch-timeout", bad, "--json"});
    EXPECT_EQ(ErrorJSON(b)["code"], "invalid_duration") << bad;
  }
  EXPECT_EQ(server_->CallCount("SubmitChangeset"), calls);
}

TEST_F(SubmitCliTest, WaitsOfCreateAndOfTheActivePathThatTimeOutFail) {
  Policy({{"pending_publish", true}, {"hold_publish", true}});
  struct Case {
    std::vector<std::string> args;
    bool created_first;  // a plain vn create before the command
    std::string code;
  };
  const Case cases[] = {
      {{"create", "-m", "c", "--submit"}, false, "changeset_not_submitted"},
      {{"cs", "create", "-m", "c", "--submit"}, false, "publish_timeout"},
      {{"submit", "--wait-all"}, true, "changeset_not_submitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    MakeWorkspace(alice_);
    alice_.WriteFile(alice_.work() / "acme/web/c.txt", c.args[1] + "\n");
    if (c.created_first) Create(alice_, {"-m", "c"});
    std::vector<std::string> args = c.args;
    for (const char* a : {"--watch-timeout", "1s", "--json"}) args.push_back(a);
    RunResult r = alice_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json err = TrailingErrorJSON(r);
    EXPECT_EQ(err["code"], c.code);
    std::string id = State(alice_)["current_changeset_id"];
    EXPECT_EQ(ServerChangeset(id)["status"], "pending_publish");
    if (c.code != "changeset_not_submitted") continue;
    EXPECT_EQ(err["message"],
              "accepted but not landed before the timeout: " + Short(id));
    EXPECT_EQ(err["hint"], "Run vn cs status --watch " + Short(id) +
                               " to follow the landing.");
    // The record of what was accepted comes first.
    json out = json::parse(r.out);
    json results = c.created_first ? out["results"] : out["submit"]["results"];
    ASSERT_EQ(results.size(), 1u) << r.out;
    EXPECT_EQ(results[0]["changeset_id"], id);
    EXPECT_EQ(results[0]["status"], "pending_publish");
  }
}

TEST_F(SubmitCliTest, AnswerWithoutTheNewHeadIsNotYetPublished) {
  Policy({{"omit_new_ref", true}});
  std::string id = Standalone();
  std::string before = State(alice_)["base_commit_id"];
  // Without waiting there is no head to move onto: accepted, workspace kept.
  RunResult nw = alice_.Vn({"cs", "submit", "--no-watch"});
  ASSERT_TRUE(Succeeded(nw)) << Describe(nw);
  EXPECT_EQ(nw.out, "submit accepted for " + Short(id) +
                        "; status: pending_publish\nRun vn cs status --watch " +
                        Short(id) +
                        " to wait for publish.\nview: https://web.test/cs/" +
                        Short(id) + "\n");
  EXPECT_EQ(State(alice_)["base_commit_id"], before);
  auto base = workspace::ReadBaseSnapshot(alice_.work().string());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->commit_id, before);

  // Waiting reads the head once the changeset has landed.
  std::string id2 = Standalone("b.txt");
  RunResult w = alice_.Vn({"cs", "submit", "--json"});
  ASSERT_TRUE(Succeeded(w)) << Describe(w);
  json out = OutputJSON(w);
  EXPECT_EQ(out["status"], "submitted");
  EXPECT_EQ(out["new_ref_commit_id"], Head());
  EXPECT_EQ(out["commit_id"], ServerChangeset(id2)["commit_id"]);
  EXPECT_EQ(State(alice_)["base_commit_id"], Head());
}

TEST_F(SubmitCliTest, SubtreeSubmitStopsOnlyForConflictsInsideIt) {
  // Two roots a and b in one tree, c on b; the workspace records conflicts
  // of c.
  std::vector<std::string> ids = Tree({"a.txt"});
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  ids.push_back(Create(alice_, {"-m", "b", "--sibling"})["changeset_id"]);
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  ids.push_back(Create(alice_, {"-m", "c"})["changeset_id"]);
  const std::string a = ids[0], b = ids[1], c = ids[2];
  alice_.WriteFile(alice_.work() / ".vn/conflicts.json",
                   json({{"changeset_id", c},
                         {"conflicts", {{{"path", "/acme/web/c.txt"}}}}})
                       .dump());
  struct Case {
    std::string subtree;
    bool tree_read;  // refused only after the tree was read
  };
  for (const Case& k : {Case{Short(c), false}, Case{Short(b), true}}) {
    SCOPED_TRACE(k.subtree);
    size_t reads = server_->CallCount("GetStack");
    RunResult r = alice_.Vn({"submit", "--subtree", k.subtree, "--json"});
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(ErrorJSON(r)["code"], "unresolved_conflicts");
    EXPECT_EQ(server_->CallCount("GetStack") > reads, k.tree_read);
  }
  EXPECT_EQ(server_->CallCount("SubmitStack"), 0u);

  // a's subtree holds no conflict: it lands alone.
  RunResult r = alice_.Vn({"submit", "--subtree", " " + Short(a), "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r)["results"],
            json({{{"changeset_id", a},
                   {"status", "submitted"},
                   {"commit_id", ServerChangeset(a)["commit_id"]}}}));
  EXPECT_EQ(Requests("SubmitStack").back()["subtree_root_changeset_id"],
            Short(a));
  EXPECT_EQ(ServerChangeset(b)["status"], "draft");
  EXPECT_EQ(ServerChangeset(c)["status"], "draft");
}

}  // namespace
}  // namespace vn::e2e
