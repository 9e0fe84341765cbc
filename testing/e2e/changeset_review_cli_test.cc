// The changeset commands after create, end to end: viewing (show, list,
// versions, diff, status), editing, links, checks, approvals and their
// refusals, abandon with its local tidy-up, collaborators and hand-off,
// conversations from a transcript, capture, the new-folder review and a
// workspace move that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e/changeset_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each TEST_F gets a fixture object of its own, so SetUp starts a new fake server and fills new
// sandboxes every time. Call counts, changesets and .vn state therefore don't carry over from one
// test to the next, and a test may compare a count with zero.
class ChangesetViewTest : public ChangesetCliTest {
 protected:
  // A workspace of alice holding one changeset with one new file.
  std::string MakeChangeset() {
    // The workspace comes first because it writes the base snapshot, which lists index.html alone.
    // A file written afterwards is missing from that snapshot, which is what makes a.txt count as
    // added.
    MakeWorkspace(alice_);
    alice_.WriteFile(alice_.work() / "acme/web/a.txt", "one\ntwo\n");
    // Tests depend on these exact values: the two lines of a.txt appear in the diff hunks, and the
    // two-line description shows that each line is indented in the output. Create also makes this
    // changeset the workspace's current one, so later commands can leave out the id.
    json out = Create(alice_, {"-m", "Add a", "-d", "why\nbecause"});
    // This is the full id, as the JSON output and the server's records use it. Text output shows a
    // shortened form, which the tests cut out themselves.
    return out["changeset_id"];
  }
};

TEST_F(ChangesetViewTest, ShowVersionsDiffAndList) {
  std::string id = MakeChangeset();
  // Text output drops the three-character prefix and shows the next ten characters:
  // cs_0123456789abcd would appear as 0123456789. substr throws if the id is shorter than three
  // characters.
  std::string shown = id.substr(3, 10);

  RunResult r = alice_.Vn({"cs", "show"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, StartsWith("changeset: " + shown +
                                "\nstatus: draft\n"
                                "title: Add a\ndescription:\n  why\n"
                                "  because\n"));
  EXPECT_THAT(r.out, HasSubstr("authoring_slice: acme:web\n"));
  EXPECT_THAT(r.out, HasSubstr("patchsets:\n  1 current changed=1\n"
                               "    /acme/web/a.txt\n"));
  json j = OutputJSON(alice_.Vn({"cs", "show", "--json"}));
  EXPECT_EQ(j["id"], id);
  EXPECT_EQ(j["current_patchset_number"], 1);
  EXPECT_FALSE(j.contains("commit_id"));  // empty fields are left out

  // The shortened id is accepted as input too, so a user can paste what show printed. The two
  // headings directly after each other mean that the validation section has no entries.
  r = alice_.Vn({"cs", "explain", shown});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("validation:\nsubmit_requirements:\n"));

  j = OutputJSON(alice_.Vn({"cs", "patchsets", "--json"}));
  EXPECT_EQ(j["changeset_id"], id);
  ASSERT_EQ(j["patchsets"].size(), 1u);
  // The whole output is compared here, while show is only searched for the same block, so an extra
  // line printed by versions would fail this test.
  r = alice_.Vn({"cs", "versions"});
  EXPECT_EQ(r.out, "changeset: " + shown +
                       "\npatchsets:\n  1 current changed=1\n"
                       "    /acme/web/a.txt\n")
      << Describe(r);

  r = alice_.Vn({"cs", "diff"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("@@ -0,0 +1,2 @@\n+one\n+two\n"));
  // -U -1 keeps the server's whole-file hunk.
  r = alice_.Vn({"cs", "diff", "-U", "-1"});
  EXPECT_THAT(r.out, HasSubstr("@@ -1,0 +1,2 @@\n+one\n+two\n")) << Describe(r);
  // With both flags given, --name-only wins: the output is the bare path, with no statistics.
  r = alice_.Vn({"cs", "diff", "--name-only", "--stat"});
  EXPECT_EQ(r.out, "/acme/web/a.txt\n") << Describe(r);
  j = OutputJSON(alice_.Vn({"cs", "diff", "--json"}));
  EXPECT_EQ(j["changed_paths"], json({"/acme/web/a.txt"}));

  r = alice_.Vn({"cs", "list"});
  EXPECT_EQ(r.out, "changesets for acme:web:\n  " + shown +
                       " draft patchset=1 Add a\n")
      << Describe(r);
  j = OutputJSON(alice_.Vn({"cs", "list", "--json"}));
  ASSERT_EQ(j["changesets"].size(), 1u);
  EXPECT_EQ(j["changesets"][0]["patchsets"].size(), 1u);  // full records
}

TEST_F(ChangesetViewTest, StatusInTextJSONAndQuiet) {
  std::string id = MakeChangeset();
  // The result is planted through the server's control channel, which lets the test name the
  // daemon. It must be there before the first status call. The planted word is pass, while the
  // text output says passed.
  ASSERT_TRUE(server_->Control("check-result", {{"changeset", id},
                                                {"check", "lint"},
                                                {"status", "pass"},
                                                {"daemon_name", "ci-1"}}));
  RunResult r = alice_.Vn({"cs", "status"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, StartsWith("changeset: " + id.substr(3, 10) +
                                "\nstatus: draft\ntitle: Add a\n"
                                "patchset: 1\nsubmit_requirements:\n"));
  EXPECT_THAT(r.out,
              ::testing::EndsWith("checks:\n  lint: passed (on ci-1)\n"));
  json j = OutputJSON(alice_.Vn({"cs", "status", "--json"}));
  EXPECT_EQ(j["changeset_id"], id);
  EXPECT_EQ(j["status"], "draft");
  EXPECT_EQ(j["checks"][0]["name"], "lint");
  EXPECT_EQ(j["checks"][0]["daemon"], "ci-1");

  // --quiet reports through the exit status only.
  r = alice_.Vn({"cs", "status", "--quiet"});
  // The exit status is the whole answer here: 1 while the changeset is a draft, 0 once it has
  // landed, as the same command shows after Land.
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(r.out, "");
  Land(alice_, id);
  r = alice_.Vn({"cs", "status", id, "--quiet"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  // A landed changeset lists no checks.
  size_t before = server_->CallCount("ListCheckRuns");
  // The count is compared with a reading taken just before, so earlier status calls don't matter.
  // Equal counts prove that the check runs were not even requested, rather than fetched and then
  // hidden.
  j = OutputJSON(alice_.Vn({"cs", "status", id, "--json"}));
  EXPECT_EQ(j["status"], "submitted");
  EXPECT_FALSE(j.contains("checks"));
  EXPECT_EQ(server_->CallCount("ListCheckRuns"), before);
}

TEST_F(ChangesetViewTest, StatusWatchEndsWhenTheChangesetLands) {
  std::string id = MakeChangeset();
  // The policy has to be set before Land, because it makes the landing stop at pending_publish.
  // That gives the watch a state to wait in until the test publishes.
  ASSERT_TRUE(server_->Control("submit-policy", {{"slice", "acme/web"},
                                                 {"pending_publish", true},
                                                 {"hold_publish", true}}));
  Land(alice_, id);
  ASSERT_EQ(ServerChangeset(id)["status"], "pending_publish");
  // This baseline is read before the thread starts, so the two further calls waited for below come
  // from the watch. If the count is 1 here, the test waits for 3: the first fetch and one poll.
  size_t fetched = server_->CallCount("GetChangeset", true);
  RunResult watched;
  // The thread writes watched through a reference, so the main thread must not read it before join
  // returns.
  std::thread watch([&] {
    watched = alice_.Vn({"cs", "status", "--watch", "--json"});
  });
  // Publish once the watch has fetched the changeset and polled it again.
  bool polled = server_->WaitForAnsweredCalls("GetChangeset", fetched + 2);
  auto published = server_->Control("publish", {{"changeset", id}});
  // Publish and join run before the results are asserted. A failing ASSERT returns from the test
  // at once, and destroying a thread that is still joinable ends the whole process. Publishing
  // even when polled is false also gives the watch a reason to finish.
  watch.join();
  ASSERT_TRUE(polled);
  ASSERT_TRUE(published) << published.error().Text();
  ASSERT_TRUE(Succeeded(watched)) << Describe(watched);
  EXPECT_EQ(OutputJSON(watched)["status"], "submitted");
  // A landed changeset needs no wait.
  size_t before = server_->CallCount("GetChangeset");
  // Exactly one more GetChangeset is allowed: the first fetch already shows a landed status, so a
  // second call would mean that the watch polled needlessly.
  ASSERT_TRUE(Succeeded(alice_.Vn({"cs", "status", id, "--watch"})));
  EXPECT_EQ(server_->CallCount("GetChangeset"), before + 1);
}

TEST_F(ChangesetViewTest, CreateAndSubmit) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  json out = Create(alice_, {"-m", "ship it", "--submit"});
  ASSERT_TRUE(out.contains("submit")) << out.dump();
  // The create record carries the submit's own record inside it. Both must name the same
  // changeset, and the server is then asked separately, so the test doesn't rest on the client's
  // word alone.
  EXPECT_EQ(out["submit"]["results"][0]["changeset_id"], out["changeset_id"]);
  EXPECT_EQ(out["submit"]["results"][0]["status"], "submitted");
  EXPECT_EQ(ServerChangeset(out["changeset_id"])["status"], "submitted");

  // vn cs create --submit reports only through the submit.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  RunResult r = alice_.Vn({"cs", "create", "-m", "b", "--submit"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("created changeset")));
}

TEST_F(ChangesetViewTest, EditLinkAndCheck) {
  std::string id = MakeChangeset();
  std::string shown = id.substr(3, 10);
  // Only the title is passed, and the description in the output is unchanged: a field that is not
  // given is left as it was.
  RunResult r = alice_.Vn({"cs", "edit", "--title", "Add a.txt"});
  EXPECT_EQ(r.out, "updated " + shown +
                       "\ntitle: Add a.txt\ndescription:\n  why\n  because\n")
      << Describe(r);
  // An empty description clears it and keeps the title.
  json j = OutputJSON(alice_.Vn({"cs", "edit", "--description", "", "--json"}));
  EXPECT_EQ(j, json({{"changeset", shown},
                     {"title", "Add a.txt"},
                     {"description", ""}}));
  // A dash as the file name reads standard input. The text is stored as it came, including its
  // final newline.
  r = alice_.Vn({"cs", "edit", "--description-file", "-"},
                {.stdin_data = "from stdin\n"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(ServerChangeset(id)["description"], "from stdin\n");
  r = alice_.Vn({"cs", "edit", "--json"});
  EXPECT_EQ(ErrorJSON(r)["message"], "nothing to change") << Describe(r);
  // -m and --title set the same field, so two different values are refused instead of letting one
  // win silently.
  r = alice_.Vn({"cs", "edit", "-m", "a", "--title", "b", "--json"});
  EXPECT_EQ(ErrorJSON(r)["message"],
            "pass --message or --title, not both with different values")
      << Describe(r);
  r = alice_.Vn({"cs", "edit", "--description-file", "/no/such", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "description_unreadable") << Describe(r);

  // Links are built on this address, which makes the expected text fixed. The variable stays set
  // for the rest of the test, so the link commands after landing use it too.
  alice_.SetEnv("VN_WEB_URL", "https://web.test");
  r = alice_.Vn({"cs", "link"});
  EXPECT_EQ(r.out, "https://web.test/cs/" + shown + "\n") << Describe(r);
  j = OutputJSON(alice_.Vn({"cs", "link", "--json"}));
  EXPECT_EQ(j["from_commit"], false);
  r = alice_.Vn({"cs", "link", "cs_ffff", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "changeset_not_found") << Describe(r);

  // The status goes to the server as typed.
  r = alice_.Vn({"cs", "check", id, "lint", "--status", " PASS "});
  // One status appears in three forms: the client prints the trimmed, lower-case pass, the request
  // carries the raw text with its blanks and capitals, and the server records passed. The checks
  // below cover the last two.
  EXPECT_EQ(r.out, "reported check lint=pass for changeset " + id + "\n")
      << Describe(r);
  auto calls = server_->Control("calls", {{"method", "ReportCheckResult"}});
  ASSERT_TRUE(calls);
  EXPECT_EQ((*calls)["calls"].back()["requests"][0]["status"], " PASS ");
  EXPECT_EQ(ServerChangeset(id)["check_runs"][0]["status"], "passed");

  // The commit a changeset landed as leads to the changeset's link, with a
  // note saying so.
  Land(alice_, id);
  // The commit id can be read only after Land; a draft has none.
  std::string commit = ServerChangeset(id)["commit_id"];
  r = alice_.Vn({"cs", "link", commit});
  EXPECT_EQ(r.out, "https://web.test/cs/" + shown + "\n") << Describe(r);
  // The note goes to standard error, so standard output still holds just the link and can be piped
  // into another program.
  EXPECT_EQ(r.err, commit + " is the commit changeset " + shown +
                       " landed as; this is the changeset's link.\n");
  j = OutputJSON(alice_.Vn({"cs", "link", commit, "--json"}));
  EXPECT_EQ(j["changeset_id"], id);
  EXPECT_EQ(j["from_commit"], true);
}

TEST_F(ChangesetViewTest, AuthorityStaysTheServers) {
  std::string id = MakeChangeset();
  // A member may approve; someone outside the organisation may not.
  RunResult r = bob_.Vn({"cs", "approve", id});
  // Bob and mallory have no checkout in this test, so each of their commands must name the
  // changeset. Who is acting is decided by the token in the sandbox's configuration.
  EXPECT_THAT(r.out, StartsWith("approved patchset ")) << Describe(r);
  r = mallory_.Vn({"cs", "approve", id, "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_NE(ErrorJSON(r)["code"], "");
  // The single approval is bobby's. A refused command must also leave no trace on the server,
  // which the exit status alone would not show.
  EXPECT_EQ(ServerChangeset(id)["approvals"].size(), 1u);
  // An override of a check by someone who is no administrator is refused.
  r = bob_.Vn(
      {"cs", "check", id, "lint", "--status", "pass", "--override", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              HasSubstr("administrators"));
  // A missing check_runs field and an empty list both count as no check runs, since records may
  // leave out empty fields.
  EXPECT_FALSE(ServerChangeset(id).contains("check_runs") &&
               !ServerChangeset(id)["check_runs"].empty());
  r = mallory_.Vn({"cs", "check", id, "lint", "--status", "fail"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
}

TEST_F(ChangesetViewTest, AbandonTidiesTheWorkspace) {
  std::string id = MakeChangeset();
  alice_.WriteFile(alice_.work() / ".vn/conflicts.json",
                   json({{"old_base_commit_id", "a"},
                         {"new_base_commit_id", "b"},
                         {"changeset_id", id},
                         {"conflicts", {{{"path", "/acme/web/a.txt"}}}}})
                       .dump());
  RunResult r = alice_.Vn({"cs", "abandon", "--reason", "not needed"});
  EXPECT_EQ(r.out, "abandoned changeset " + id.substr(3, 10) + "\n")
      << Describe(r);
  json st = State(alice_);
  // value() with a default treats a missing key like an empty string, so the test accepts either
  // way of clearing the field. The stack id, in contrast, must survive the abandon.
  EXPECT_EQ(st.value("current_changeset_id", ""), "");
  EXPECT_EQ(st.value("current_patchset_id", ""), "");
  EXPECT_FALSE(st.value("active_stack_id", "").empty());
  EXPECT_FALSE(fs::exists(alice_.work() / ".vn/conflicts.json"));
  EXPECT_EQ(ServerChangeset(id)["status"], "abandoned");

  // Abandoning another changeset by id leaves the workspace state alone.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  json other = Create(alice_, {"-m", "other", "--root"});
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  // Creating this one makes it current, so the changeset abandoned next is not the one the
  // workspace stands on. --root gives each changeset a tree of its own instead of placing it on
  // top of the previous one.
  json mine = Create(alice_, {"-m", "mine", "--root"});
  json out =
      OutputJSON(alice_.Vn({"cs", "abandon", other["changeset_id"], "--json"}));
  EXPECT_EQ(out, json({{"changeset_id", other["changeset_id"]},
                       {"status", "abandoned"}}));
  EXPECT_EQ(State(alice_)["current_changeset_id"], mine["changeset_id"]);

  // A conflict record of the changeset abandoned by id goes with it.
  alice_.WriteFile(alice_.work() / "acme/web/d.txt", "d\n");
  // The third changeset is now current while the conflict record names the second. The record must
  // go because of the id written in it, not because its changeset is current, and the current
  // changeset must stay the third.
  json third = Create(alice_, {"-m", "third", "--root"});
  alice_.WriteFile(alice_.work() / ".vn/conflicts.json",
                   json({{"changeset_id", mine["changeset_id"]},
                         {"conflicts", {{{"path", "/acme/web/c.txt"}}}}})
                       .dump());
  ASSERT_TRUE(Succeeded(alice_.Vn({"cs", "abandon", mine["changeset_id"]})));
  EXPECT_FALSE(fs::exists(alice_.work() / ".vn/conflicts.json"));
  EXPECT_EQ(State(alice_)["current_changeset_id"], third["changeset_id"]);
}

TEST_F(ChangesetViewTest, CollaboratorsAndHandoff) {
  std::string id = MakeChangeset();
  std::string shown = id.substr(3, 10);
  RunResult r = alice_.Vn({"cs", "collaborators"});
  EXPECT_EQ(r.out, "no collaborators\n") << Describe(r);
  json j = OutputJSON(alice_.Vn({"cs", "collaborators", "list", "--json"}));
  EXPECT_EQ(j["collaborators"], json::array());

  r = alice_.Vn({"cs", "collaborators", "add", "bobby"});
  EXPECT_EQ(r.out, "added bobby as collaborator on " + shown + "\n")
      << Describe(r);
  j = OutputJSON(alice_.Vn({"cs", "collaborators", "ls", id, "--json"}));
  EXPECT_EQ(j["collaborators"], json({"bobby"}));
  // A name made only of blanks is trimmed to an empty one and refused with the same message as a
  // missing user.
  r = alice_.Vn({"cs", "collaborators", "add", "   ", "--json"});
  EXPECT_EQ(ErrorJSON(r)["message"], "user is required") << Describe(r);
  r = alice_.Vn({"cs", "collaborators", "add", "nobody-here", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // With two arguments the changeset comes first and the user second; with one, as in the add
  // above, the argument is the user and the changeset comes from the workspace.
  j = OutputJSON(
      alice_.Vn({"cs", "collaborators", "rm", id, "bobby", "--json"}));
  EXPECT_EQ(j["collaborators"], json::array());

  r = alice_.Vn({"cs", "handoff", "a", "b", "c", "--json"});
  EXPECT_EQ(ErrorJSON(r)["message"], "expected 1 to 2 argument(s), got 3");
  r = alice_.Vn({"cs", "handoff", "bobby"});
  EXPECT_EQ(r.out,
            "handed off " + shown + " to bobby (original author: alice)\n")
      << Describe(r);
  // A hand-off replaces the author but keeps the creator as original_author. The workspace still
  // points at the changeset, so show needs no id.
  j = OutputJSON(alice_.Vn({"cs", "show", "--json"}));
  EXPECT_EQ(j["author"], "bobby");
  EXPECT_EQ(j["original_author"], "alice");
}

TEST_F(ChangesetViewTest, CaptureCreatesOnceThenAddsPatchsets) {
  MakeWorkspace(alice_);
  RunResult r = alice_.Vn({"cs", "capture"});
  EXPECT_EQ(r.out, "no changes to capture\n") << Describe(r);
  // With nothing to capture, --json prints no record at all, so a program reading this output has
  // to accept empty text.
  r = alice_.Vn({"cs", "capture", "--json"});
  EXPECT_EQ(r.out, "") << Describe(r);

  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  size_t stacks = server_->CallCount("CreateStack");
  r = alice_.Vn({"cs", "capture", "--verbose"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, ::testing::MatchesRegex(
                         "captured changeset [0-9a-f]+ patchset 1\n"));
  // files=2 counts the whole slice, index.html and a.txt; changed_paths=1 counts a.txt alone. The
  // total is matched by pattern because it varies from run to run.
  EXPECT_THAT(r.err, ::testing::ContainsRegex(
                         "capture diagnostics: result=captured files=2 .* "
                         "changed_paths=1 .* total=[0-9.]+m?s\n"));
  std::string id = State(alice_)["current_changeset_id"];
  EXPECT_EQ(ServerChangeset(id)["title"], "agent changeset");

  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a2\n");
  json j = OutputJSON(alice_.Vn({"cs", "capture", "--json"}));
  EXPECT_EQ(j["changeset_id"], id);
  EXPECT_EQ(j["patchset_number"], 2);
  // The second capture became patchset 2 of the same changeset, so the two captures together made
  // one stack.
  EXPECT_EQ(server_->CallCount("CreateStack"), stacks + 1);
  EXPECT_EQ(State(alice_)["current_patchset_id"], j["patchset_id"]);
  // Patchset selectors without a changeset diff the workspace's current one.
  r = alice_.Vn({"diff", "--from", "1", "--to", "2"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("-a\n+a2\n"));

  // Once it is abandoned, the next capture starts a new changeset in a new
  // tree.
  ASSERT_TRUE(Succeeded(alice_.Vn({"cs", "abandon", id})));
  // The file a.txt still differs from the base after the abandon, so there is something to capture
  // without another edit. Patchset numbers start again at 1 because the changeset is new.
  json again = OutputJSON(alice_.Vn({"cs", "capture", "--json"}));
  EXPECT_NE(again["changeset_id"], id);
  EXPECT_EQ(again["patchset_number"], 1);
  EXPECT_EQ(server_->CallCount("CreateStack"), stacks + 2);
  EXPECT_EQ(State(alice_)["current_changeset_id"], again["changeset_id"]);
}

// A coding agent's session as its transcript file records it: the user asks
// for a.txt (with a secret in the prompt) and the agent writes it.
fs::path WriteTranscript(const Sandbox& box) {
  std::string edited = (box.work() / "acme/web/a.txt").string();
  // The token in the prompt is what makes the attached conversation report redacted as true, and
  // the version becomes the 2.0.1 printed after the harness name.
  json user = {
      {"type", "user"},
      {"uuid", "u1"},
      {"sessionId", "sess-1"},
      {"version", "2.0.1"},
      {"cwd", box.work().string()},
      {"timestamp", "2026-12-17T09:00:00Z"},
      {"message",
       {{"role", "user"}, {"content", "add a.txt token=sk-secret1234"}}}};
  json tool = {{"type", "tool_use"},
               {"id", "t1"},
               {"name", "Write"},
               {"input", {{"file_path", edited}}}};
  json agent = {{"type", "assistant"},
                {"uuid", "a1"},
                {"timestamp", "2026-12-17T09:00:05Z"},
                {"message",
                 {{"id", "m1"},
                  {"role", "assistant"},
                  {"model", "claude-x"},
                  {"content", json::array({tool})},
                  {"usage", {{"input_tokens", 7}, {"output_tokens", 2}}}}}};
  fs::path transcript = box.root() / "session.jsonl";
  // The format is one JSON object per line. dump() without an indent writes no line breaks, so
  // each record stays on its own line.
  box.WriteFile(transcript, user.dump() + "\n" + agent.dump() + "\n");
  return transcript;
}

TEST_F(ChangesetViewTest, ConversationFromATranscript) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  json first = Create(alice_, {"-m", "Add a"});
  std::string id = first["changeset_id"];
  fs::path transcript = WriteTranscript(alice_);

  RunResult r =
      alice_.Vn({"cs", "attach-conversation", "--transcript",
                 transcript.string(), "--harness", "claude", "--dry-run"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(
      r.out, StartsWith("[dry-run] conversation slice for " + id.substr(3, 10) +
                        " patchset 1\n"
                        "  harness: claude 2.0.1\n"));
  // Zero can be tested directly because the plain create above attached no conversation and the
  // dry run must not send one.
  EXPECT_EQ(server_->CallCount("AttachPatchsetConversation"), 0u);

  json j = OutputJSON(
      alice_.Vn({"cs", "attach-conversation", "--transcript",
                 transcript.string(), "--harness", "claude", "--json"}));
  EXPECT_EQ(j["changeset_id"], id);
  EXPECT_EQ(j["harness"], "claude");
  // The two turns are the user's prompt and the agent's reply.
  EXPECT_EQ(j["turn_count"], 2);
  EXPECT_EQ(j["models_used"], json({"claude-x"}));
  EXPECT_EQ(j["redacted"], true);
  json ps = ServerChangeset(id)["patchsets"][0];
  EXPECT_EQ(ps["conversation_summary"]["turn_count"], 2);

  r = alice_.Vn({"cs", "attach-conversation", "--patchset", "7", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "patchset_not_found") << Describe(r);
  j = OutputJSON(alice_.Vn({"cs", "detach-conversation", "--json"}));
  EXPECT_EQ(j, json({{"changeset_id", id},
                     {"patchset_id", first["patchset_id"]},
                     {"patchset_number", 1},
                     {"detached", true}}));
  EXPECT_FALSE(
      ServerChangeset(id)["patchsets"][0].contains("conversation_summary"));
}

TEST_F(ChangesetViewTest, CreateAttachesTheConversationItWasAskedFor) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  fs::path transcript = WriteTranscript(alice_);
  RunResult r =
      alice_.Vn({"create", "-m", "Add a", "--transcript", transcript.string(),
                 "--conversation-harness", "claude"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The bytes c2 b7 are the UTF-8 form of the middle dot. A hex escape takes in every hex digit
  // that follows it, so the space after b7 is needed to end it.
  EXPECT_THAT(r.out, HasSubstr("\nconversation: claude 2.0.1 \xc2\xb7 2 turns "
                               "\xc2\xb7 claude-x \xc2\xb7 messages\n"));
  json cs = ServerChangeset(State(alice_)["current_changeset_id"]);
  EXPECT_EQ(cs["patchsets"][0]["conversation_summary"]["turn_count"], 2);

  // Asked for without a transcript anywhere: the changeset exists, the
  // command fails.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  r = alice_.Vn({"create", "-m", "Add b", "--attach-conversation", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "transcript_not_found");
  // The command failed, yet the workspace already names the new changeset: attaching comes after
  // creating. A caller that simply repeats the create after this error would be repeating a step
  // that succeeded.
  json b = ServerChangeset(State(alice_)["current_changeset_id"]);
  EXPECT_EQ(b["title"], "Add b");
  EXPECT_FALSE(b["patchsets"][0].contains("conversation_summary"));

  // Enabled in the configuration only: one warning, and the create succeeds.
  alice_.WriteFile(alice_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"},
                         {"attach_conversation", true}})
                       .dump());
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  r = alice_.Vn({"create", "-m", "Add c"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err,
              HasSubstr("warning: skipped attaching agent conversation: "));
  alice_.WriteFile(alice_.work() / "acme/web/d.txt", "d\n");
  // The configuration written above still asks for a conversation, so the absence of a warning
  // shows that the flag overrides it.
  r = alice_.Vn({"create", "-m", "Add d", "--no-attach-conversation"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("warning:")));
}

// 150 files under one new folder, as a copied library would be.
void AddVendorFiles(const Sandbox& box) {
  // The files are f0 to f149, each holding its own number. Tests compare the count 150 with the
  // output, so changing the limit means changing those texts.
  for (int i = 0; i < 150; ++i) {
    box.WriteFile(box.work() / ("acme/web/vendor/lib/f" + std::to_string(i)),
                  std::to_string(i));
  }
}

TEST_F(ChangesetViewTest, NewFolderReviewWithoutATerminal) {
  MakeWorkspace(alice_);
  AddVendorFiles(alice_);
  // Without a console there is no question, and a large folder is no
  // refusal.
  RunResult r = alice_.Vn({"create", "-m", "vendor"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The report names the topmost new folder, vendor, and counts everything beneath it, although
  // the files lie in vendor/lib.
  EXPECT_THAT(r.err, HasSubstr("new directories with added files:\n"
                               "  /acme/web/vendor: 150 file(s) added\n"));

  // Files under the slice's own path a second time are refused unless --yes.
  MakeWorkspace(bob_);
  // The slice already lives at acme/web in the checkout, so this file's server path is
  // /acme/web/acme/web/x.txt. A single file is enough for the refusal; its size plays no part.
  bob_.WriteFile(bob_.work() / "acme/web/acme/web/x.txt", "x");
  r = bob_.Vn({"create", "-m", "nested"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("/acme/web/acme: 1 file(s) added (repeats the "
                               "slice path)\n"));
  EXPECT_THAT(r.err, HasSubstr("files would be added under the slice's own "
                               "path a second time"));
  r = bob_.Vn({"create", "-m", "nested", "--yes"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
}

// vn run on a terminal: `script` gives it a pseudo-terminal whose input is
// the answer.
RunResult VnOnTerminal(const Sandbox& box, const std::vector<std::string>& args,
                       const std::string& answer) {
  // script hands this string to a shell, so each argument is put in single quotes to keep its
  // blanks. An argument must not contain a single quote itself, as that would end the quoting
  // early.
  std::string cmd = VnBinary().string();
  for (const std::string& a : args) cmd += " '" + a + "'";
  RunOptions o;
  o.stdin_data = answer;
  o.env["TERM"] = "xterm";
  // -q drops script's own messages, -e passes on the exit status of vn, and -c names the command;
  // the recording goes to /dev/null. A pseudo-terminal merges both output streams, so callers look
  // for prompts and warnings in r.out.
  return box.Run("script", {"-qec", cmd, "/dev/null"}, o);
}

TEST_F(ChangesetViewTest, NewFolderReviewAsksOnATerminal) {
  ASSERT_TRUE(fs::exists("/usr/bin/script"))
      << "script(1) runs vn on a terminal";
  MakeWorkspace(alice_);
  AddVendorFiles(alice_);
  size_t before = server_->CallCount("CreateStack");
  RunResult r = VnOnTerminal(alice_, {"create", "-m", "vendor"}, "n\n");
  EXPECT_THAT(r.out, HasSubstr("Add these files? [y/N] "));
  EXPECT_THAT(r.out, HasSubstr("no changeset was created"));
  // Declining must stop the command before it creates a stack, so the count is still the one read
  // before the question.
  EXPECT_EQ(server_->CallCount("CreateStack"), before);

  // Capitals and surrounding blanks in the answer are ignored, so this counts as yes.
  r = VnOnTerminal(alice_, {"create", "-m", "vendor"}, " YES \n");
  EXPECT_THAT(r.out, HasSubstr("created ")) << Describe(r);
  EXPECT_EQ(server_->CallCount("CreateStack"), before + 1);

  // --yes lists the folder and asks nothing.
  MakeWorkspace(bob_);
  AddVendorFiles(bob_);
  r = VnOnTerminal(bob_, {"create", "-m", "vendor", "--yes"}, "");
  EXPECT_THAT(r.out, HasSubstr("/acme/web/vendor: 150 file(s) added"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Add these files?")));
  EXPECT_THAT(r.out, HasSubstr("created ")) << Describe(r);
}

TEST_F(ChangesetViewTest, CreateOnABaseOfAnotherTreeMovesTheCheckout) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/x.txt", "x\n");
  json a = Create(alice_, {"-m", "x"});
  // Without this removal x.txt would still be on disk, and the next changeset, which starts from
  // the root, would include it as well.
  fs::remove(alice_.work() / "acme/web/x.txt");
  alice_.WriteFile(alice_.work() / "acme/web/y.txt", "y\n");
  json b = Create(alice_, {"-m", "y", "--root"});

  // Only the user's own file is carried onto a; the checkout then stands on
  // a: its x.txt is back and b's y.txt is gone.
  alice_.WriteFile(alice_.work() / "acme/web/z.txt", "z\n");
  json c = Create(alice_, {"-m", "z", "--base", a["changeset_id"]});
  json cs = ServerChangeset(c["changeset_id"]);
  EXPECT_EQ(cs["parent_changeset_id"], a["changeset_id"]);
  // y.txt is on disk too when this changeset is made, but it belongs to b. Listing z.txt alone
  // proves that b's change was not carried over.
  EXPECT_EQ(cs["patchsets"][0]["changed_paths"], json({"/acme/web/z.txt"}));
  EXPECT_EQ(c["dependency_id"], a["dependency_id"]);
  EXPECT_EQ(alice_.ReadFile(alice_.work() / "acme/web/x.txt"), "x\n");
  EXPECT_FALSE(fs::exists(alice_.work() / "acme/web/y.txt"));
  EXPECT_EQ(alice_.ReadFile(alice_.work() / "acme/web/z.txt"), "z\n");
  json st = State(alice_);
  EXPECT_EQ(st["current_changeset_id"], c["changeset_id"]);
  EXPECT_EQ(st["active_stack_id"], a["dependency_id"]);
  // b is untouched on the server.
  EXPECT_EQ(ServerChangeset(b["changeset_id"])["status"], "draft");
}

TEST_F(ChangesetViewTest, AFailedMoveLeavesTheStateAlone) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/x.txt", "x\n");
  json a = Create(alice_, {"-m", "x"});
  fs::remove(alice_.work() / "acme/web/x.txt");
  alice_.WriteFile(alice_.work() / "acme/web/y.txt", "y\n");
  json b = Create(alice_, {"-m", "y", "--root"});
  json before = State(alice_);
  ASSERT_EQ(before["current_changeset_id"], b["changeset_id"]);

  // Moving onto a (another tree) must write x.txt back: the contents cannot
  // be fetched, so the move fails.
  alice_.SetEnv("VN_CLIENT_CACHE_DIR",
                (alice_.root() / "empty-cache").string());
  // The cache folder set above is empty, so the contents of x.txt have to come from the server.
  // All three read methods fail, whichever one the client picks, and 100 failures leave room for
  // retries.
  for (const char* m : {"ReadFiles", "ReadFile", "ReadBlobStream"}) {
    ASSERT_TRUE(server_->Control(
        "fault", {{"method", m}, {"code", "UNAVAILABLE"}, {"times", 100}}));
  }
  alice_.WriteFile(alice_.work() / "acme/web/z.txt", "z\n");
  RunResult r = alice_.Vn({"create", "-m", "z", "--base", a["changeset_id"]});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The state still names the changeset whose files the checkout holds.
  EXPECT_EQ(State(alice_), before);
  // x.txt must not appear either: the files on disk and the state have to agree on b after the
  // failure.
  EXPECT_FALSE(fs::exists(alice_.work() / "acme/web/x.txt"));
}

}  // namespace
}  // namespace vn::e2e
