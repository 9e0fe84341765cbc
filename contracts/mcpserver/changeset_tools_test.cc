/*
 * Runs the tools by name against a test server and checks their JSON answers, their error codes
 * and the calls the server recorded. Each test builds its own Env from a map of file paths to
 * contents, so no state passes between tests, but the steps inside a test build on one another.
 * Answer is used where a call should succeed, ErrCode and ErrMessage where it should fail. The
 * server's controls inject faults, set policies and list past calls, which is how the tests tell a
 * refusal made before a write from one made after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/testutil/mcp_world.h"

namespace vn::mcpserver {
namespace {

using testenv::Env;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Makes n writes to distinct paths, f0.txt onwards. Starting from an array makes Writes(0) an
// empty list and not null, which the test of the lower bound needs.
nlohmann::json Writes(int n) {
  nlohmann::json edits = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    edits.push_back({{"op", "write"},
                     {"path", "f" + std::to_string(i) + ".txt"},
                     {"content", "x"}});
  }
  return edits;
}

// Reads through read_file without naming a changeset, so it shows what has landed. Any failure
// gives "<missing>", which makes a comparison fail with a readable value.
std::string ReadHead(Env& env, const std::string& path) {
  auto r = env.Call("read_file", {{"path", path}});
  return r ? (*r)["content"].get<std::string>() : "<missing>";
}

// All six operations share one changeset, so the landed files also show that they do not disturb
// each other.
TEST(CreateChangesetTest, EveryOperationLandsAfterSubmit) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "alpha beta\n"},
                         {"/acme/app/old.txt", "old\n"},
                         {"/acme/app/gone.txt", "gone\n"},
                         {"/acme/app/src.txt", "src\n"}});
  Json r = env.Answer(
      "create_changeset",
      {{"title", "  Every op  "},
       {"description", "why"},
       {"submit", true},
       {"edits",
        {{{"op", "write"}, {"path", "new.txt"}, {"content", "new\n"}},
         {{"op", "patch"},
          {"path", "a.txt"},
          {"replacements", {{{"old_text", "beta"}, {"new_text", "gamma"}}}}},
         {{"op", "delete"}, {"path", "gone.txt"}},
         {{"op", "move"}, {"from", "old.txt"}, {"path", "moved.txt"}},
         {{"op", "copy"}, {"from", "src.txt"}, {"path", "copy.txt"}},
         {{"op", "mkdir"}, {"path", "empty"}}}}});
  EXPECT_EQ(r["status"], "submitted") << r.dump();
  // The title was sent with blanks around it, while the answer holds the trimmed one.
  EXPECT_EQ(r["title"], "Every op");
  EXPECT_EQ(r["description"], "why");
  EXPECT_EQ(r["patchset"], 1);
  EXPECT_FALSE(r["commit_id"].get<std::string>().empty());
  std::string id = r["changeset_id"];
  EXPECT_EQ(r["changeset"], ShortID(id));
  EXPECT_EQ(r["url"], "https://vornwell.test/cs/" + ShortID(id));
  EXPECT_TRUE(r["changed_paths"].is_array());
  // Reading the files back proves the landing, which the answer's status alone would not.
  EXPECT_EQ(ReadHead(env, "a.txt"), "alpha gamma\n");
  EXPECT_EQ(ReadHead(env, "new.txt"), "new\n");
  EXPECT_EQ(ReadHead(env, "moved.txt"), "old\n");
  EXPECT_EQ(ReadHead(env, "copy.txt"), "src\n");
  // A copy leaves its source in place, unlike the move of old.txt checked below.
  EXPECT_EQ(ReadHead(env, "src.txt"), "src\n");
  EXPECT_EQ(env.ErrCode("read_file", {{"path", "gone.txt"}}),
            "status:NotFound");
  EXPECT_EQ(env.ErrCode("read_file", {{"path", "old.txt"}}), "status:NotFound");
}

TEST(CreateChangesetTest, RefusalsBeforeAnythingIsMade) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "a\n"}});
  EXPECT_EQ(
      env.ErrCode("create_changeset", {{"title", " "}, {"edits", Writes(1)}}),
      "title_required");
  // 0 and 501 lie just outside the accepted range; the 500 further down is its upper end.
  EXPECT_EQ(
      env.ErrCode("create_changeset", {{"title", "t"}, {"edits", Writes(0)}}),
      "invalid_edits");
  EXPECT_EQ(
      env.ErrCode("create_changeset", {{"title", "t"}, {"edits", Writes(501)}}),
      "invalid_edits");
  // A title of the wrong type fails in decoding, so the missing edits are not what is reported.
  EXPECT_EQ(env.ErrCode("create_changeset", {{"title", 1}}),
            "invalid_arguments");
  // This refusal comes latest of them all, while the edits are built against the file's real
  // content.
  EXPECT_EQ(
      env.ErrCode(
          "create_changeset",
          {{"title", "t"},
           {"edits",
            {{{"op", "patch"},
              {"path", "a.txt"},
              {"replacements", {{{"old_text", "zz"}, {"new_text", "y"}}}}}}}}),
      "patch_not_found");
  // None of the refusals above got as far as making a changeset.
  EXPECT_TRUE(env.server->controls().Calls("CreateChangeset").empty());
  Json big =
      env.Answer("create_changeset", {{"title", "t"}, {"edits", Writes(500)}});
  EXPECT_EQ(big["changed_paths"].size(), 500u);

  // A failing patchset upload abandons the changeset just made.
  env.server->controls().AddFault(
      "ChangesetService/UpdateChangeset",
      {.code = rpc::Code::kInternal, .message = "disk full"});
  // kInternal is an outcome the client knows to be a failure, so the tool abandons the draft
  // instead of keeping it for a retry.
  EXPECT_EQ(
      env.ErrCode("create_changeset", {{"title", "t"}, {"edits", Writes(1)}}),
      "status:Internal");
  // One create for the 500 edits and one for the failed upload. Both use the title "t" on the same
  // base, but the first draft holds other edits, so the second call does not take it up.
  auto creates = env.server->controls().Calls("CreateChangeset");
  ASSERT_EQ(creates.size(), 2u);
  auto abandons = env.server->controls().Calls("AbandonChangeset");
  ASSERT_EQ(abandons.size(), 1u);
}

// An agent retries a create_changeset whose answer was lost after the
// server made the changeset (and perhaps its patchset): the retry takes up
// that changeset, so the slice holds one draft of the title with one
// patchset, never a second changeset.
TEST(CreateChangesetTest, ARetryAfterALostAnswerMakesNoSecondChangeset) {
  // The two places where an answer can get lost: after the create, when the draft has no patchset
  // yet, and after the upload, when it already has its first one.
  for (const std::string method : {"ChangesetService/CreateChangeset",
                                   "ChangesetService/UpdateChangeset"}) {
    SCOPED_TRACE(method);
    Env env(nlohmann::json{{"/acme/app/a.txt", "a\n"}});
    // The server carries out the call and only the reply is dropped, so the client sees
    // Unavailable although the work is done. The fault is spent on that one call, and the retry
    // gets through.
    env.server->controls().AddFault(method, {.lose_reply = true});
    const nlohmann::json args = {{"title", "retried"}, {"edits", Writes(2)}};
    EXPECT_EQ(env.ErrCode("create_changeset", args), "status:Unavailable");
    Json r = env.Answer("create_changeset", args);
    EXPECT_EQ(r["patchset"], 1) << r.dump();
    // The counts cover both attempts. If the create's reply is lost, the first attempt makes the
    // changeset and the retry uploads; if the upload's reply is lost, the first attempt does both
    // and the retry writes nothing.
    EXPECT_EQ(env.server->controls().Calls("CreateChangeset").size(), 1u);
    EXPECT_EQ(env.server->controls().Calls("UpdateChangeset").size(), 1u);
    // Unavailable leaves the outcome open, so the draft must still be there for the retry.
    EXPECT_TRUE(env.server->controls().Calls("AbandonChangeset").empty());
    // Another title is another changeset.
    Json other = env.Answer("create_changeset",
                            {{"title", "other"}, {"edits", Writes(2)}});
    // The same edits under a new title are not mistaken for a retry.
    EXPECT_NE(other["changeset_id"], r["changeset_id"]);
  }
}

TEST(SubmitTest, RefusedByAPendingCheckThenAccepted) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "a\n"}});
  // From here on the server refuses to submit in this slice until check "ci" has a result.
  ASSERT_TRUE(env.server->Control(
      "submit-policy", {{"slice", "acme/app"}, {"required_checks", {"ci"}}}));
  Json r = env.Answer("create_changeset",
                      {{"title", "t"}, {"submit", true}, {"edits", Writes(1)}});
  EXPECT_EQ(r["status"], "blocked");
  // The exact wording matters, because waiting_for_check is cut out of this message by a pattern.
  EXPECT_EQ(r["blocked_reason"], "required check \"ci\" has no result");
  EXPECT_EQ(r["waiting_for_check"], "ci");
  std::string id = r["changeset_id"];

  Json g = env.Answer("get_changeset", {{"changeset", id}});
  // A refused submit leaves the changeset as a draft that can be submitted later.
  EXPECT_EQ(g["status"], "draft");
  // An empty array and not a missing key: the runs were listed and there were none.
  EXPECT_EQ(g["checks"], Json::array());

  ASSERT_TRUE(env.server->Control(
      "check-result",
      {{"changeset", id}, {"check", "ci"}, {"status", "passed"}}));
  g = env.Answer("get_changeset", {{"changeset", id}});
  ASSERT_EQ(g["checks"].size(), 1u);
  EXPECT_EQ(g["checks"][0]["name"], "ci");
  EXPECT_EQ(g["checks"][0]["status"], "passed");

  // A transport failure is no refusal: it comes back as the tool's error.
  env.server->controls().AddFault("ChangesetService/SubmitChangeset",
                                  {.code = rpc::Code::kUnavailable});
  // kUnavailable and kUnauthenticated are not among the refusal codes, so neither may come back as
  // status "blocked".
  EXPECT_EQ(env.ErrCode("submit_changeset", {{"changeset", id}}),
            "status:Unavailable");
  env.server->controls().AddFault("ChangesetService/SubmitChangeset",
                                  {.code = rpc::Code::kUnauthenticated});
  EXPECT_EQ(env.ErrCode("submit_changeset", {{"changeset", id}}),
            "status:Unauthenticated");

  // Each fault above was used up by one call, so this submit reaches the server, and the check has
  // passed by now.
  Json s = env.Answer("submit_changeset", {{"changeset", id}});
  EXPECT_EQ(s["status"], "submitted");
  // The changeset landed with its first patchset, and the hint starts at two.
  EXPECT_FALSE(s.contains("reflection_suggested"));
  g = env.Answer("get_changeset", {{"changeset", id}});
  EXPECT_EQ(g["status"], "submitted");
  EXPECT_FALSE(g.contains("blocked_reason"));
}

TEST(UpdateChangesetTest, OverlayAndReplaceWithExpectedPatchset) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "one\n"},
                         {"/acme/app/b.txt", "bee\n"}});
  // Patchset 1: a new file, and a.txt changed from "one" to "two".
  Json c = env.Answer(
      "create_changeset",
      {{"title", "t"},
       {"edits",
        {{{"op", "write"}, {"path", "n.txt"}, {"content", "n1\n"}},
         {{"op", "write"}, {"path", "a.txt"}, {"content", "two\n"}}}}});
  std::string id = c["changeset_id"];

  // Overlay: the earlier edits stay, a patch reads the changeset's content.
  Json u = env.Answer(
      "update_changeset",
      {{"changeset", c["changeset"]},
       {"expected_patchset", 1},
       {"edits",
        {{{"op", "patch"},
          {"path", "a.txt"},
          {"replacements", {{{"old_text", "two"}, {"new_text", "three"}}}}}}}});
  EXPECT_EQ(u["mode"], "overlay");
  EXPECT_EQ(u["patchset"], 2);
  // n.txt comes from patchset 1 and was not in the update. The patch itself could apply only to
  // the changeset's text, since "two" does not occur in the landed a.txt.
  EXPECT_THAT(u["changed_paths"].get<std::vector<std::string>>(),
              ElementsAre("/acme/app/a.txt", "/acme/app/n.txt"));

  Json g = env.Answer("get_changeset", {{"changeset", id}});
  std::string ps_id = g["patchset_id"];
  // The current patchset named as a number, as text and by id. The mode is checked before the
  // expectation is compared, so these calls show that each form decodes, not that it matches.
  for (const nlohmann::json& want :
       {nlohmann::json(2), nlohmann::json("2"), nlohmann::json(ps_id)}) {
    EXPECT_EQ(env.ErrCode("update_changeset", {{"changeset", id},
                                               {"expected_patchset", want},
                                               {"mode", "bogus"},
                                               {"edits", Writes(1)}}),
              "invalid_mode");  // the expectation itself decoded
  }
  // The overlay made patchset 2 current, so an expectation of 1 is out of date. The integer and
  // the text form are refused alike.
  EXPECT_EQ(env.ErrCode("update_changeset", {{"changeset", id},
                                             {"expected_patchset", 1},
                                             {"edits", Writes(1)}}),
            "patchset_mismatch");
  EXPECT_THAT(env.ErrMessage("update_changeset", {{"changeset", id},
                                                  {"expected_patchset", "1"},
                                                  {"edits", Writes(1)}}),
              HasSubstr("expected patchset 1, but current patchset is #2 ("));
  // A fraction and a boolean are JSON scalars too, but neither can name a patchset.
  for (const nlohmann::json& bad :
       {nlohmann::json(2.5), nlohmann::json(true)}) {
    EXPECT_THAT(env.ErrMessage("update_changeset", {{"changeset", id},
                                                    {"expected_patchset", bad},
                                                    {"edits", Writes(1)}}),
                HasSubstr("expected string or integer, got " + bad.dump()));
  }
  EXPECT_EQ(env.ErrMessage(
                "update_changeset",
                {{"changeset", id}, {"mode", "merge"}, {"edits", Writes(1)}}),
            "unsupported update mode \"merge\"");

  // Replace: only the new edits make the patchset.
  u = env.Answer(
      "update_changeset",
      {{"changeset", id},
       {"mode", " Replace "},
       {"expected_patchset", nullptr},
       {"edits", {{{"op", "write"}, {"path", "b.txt"}, {"content", "B\n"}}}}});
  // " Replace " was sent, and the answer gives the normalized mode. The null expected_patchset in
  // the same call was treated as no expectation.
  EXPECT_EQ(u["mode"], "replace");
  // The edits to a.txt and n.txt from the earlier patchsets are gone.
  EXPECT_THAT(u["changed_paths"].get<std::vector<std::string>>(),
              ElementsAre("/acme/app/b.txt"));

  // Overlay edits that undo every change of the patchset are refused.
  Json only_new = env.Answer(
      "create_changeset",
      {{"title", "t2"},
       {"edits",
        {{{"op", "write"}, {"path", "fresh.txt"}, {"content", "f\n"}}}}});
  // fresh.txt exists only in the draft, so deleting it cancels the write and leaves nothing to
  // send.
  nlohmann::json undo = {{{"op", "delete"}, {"path", "fresh.txt"}}};
  EXPECT_EQ(
      env.ErrCode("update_changeset",
                  {{"changeset", only_new["changeset_id"]}, {"edits", undo}}),
      "no_effective_changes");
  EXPECT_EQ(
      env.ErrCode("update_changeset", {{"changeset", " "}, {"edits", undo}}),
      "changeset_required");

  Json s = env.Answer("submit_changeset", {{"changeset", id}});
  EXPECT_EQ(s["status"], "submitted");
  EXPECT_EQ(s["reflection_suggested"], true);
  // Three patchsets: the create, the overlay and the replace. The refused updates in between
  // recorded none.
  EXPECT_THAT(s["reflection_hint"].get<std::string>(),
              HasSubstr("landed after 3 patchsets"));
  // The status is checked before any edit is built, so the delete of a file that is not there does
  // not matter.
  EXPECT_EQ(
      env.ErrCode("update_changeset", {{"changeset", id}, {"edits", undo}}),
      "changeset_not_open");
}

// Builds a chain of three changesets, moves the first one on, restacks the rest and lands the
// whole stack.
TEST(StackToolsTest, TreeOfThree) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "a\n"}});
  Json one = env.Answer(
      "create_changeset",
      {{"title", "one"},
       {"edits", {{{"op", "write"}, {"path", "1.txt"}, {"content", "1\n"}}}}});
  // 1.txt has not landed, so this patch can apply only if the edits are built on the parent's
  // tree.
  Json two = env.Answer(
      "create_changeset",
      {{"title", "two"},
       {"parent_changeset", one["changeset_id"]},
       {"edits",
        {{{"op", "patch"},
          {"path", "1.txt"},
          {"replacements", {{{"old_text", "1"}, {"new_text", "2"}}}}}}}});
  ASSERT_TRUE(two.contains("stack_id")) << two.dump();
  // The parent is given by its short handle here and by its full id above; both forms are
  // accepted.
  Json three = env.Answer(
      "create_changeset",
      {{"title", "three"},
       {"parent_changeset", two["changeset"]},
       {"edits", {{{"op", "write"}, {"path", "3.txt"}, {"content", "3\n"}}}}});
  // The handle was resolved, and the answer carries the parent's full id.
  EXPECT_EQ(three["parent_changeset_id"], two["changeset_id"]);

  Json s = env.Answer("get_stack", {{"changeset", three["changeset"]}});
  ASSERT_EQ(s["entries"].size(), 3u) << s.dump();
  EXPECT_EQ(s["stack_id"], two["stack_id"]);
  EXPECT_EQ(s["entries"][0]["title"], "one");
  // Entries run from the root upwards, and the root has no parent to name.
  EXPECT_FALSE(s["entries"][0].contains("parent_changeset"));
  EXPECT_EQ(s["entries"][2]["parent_changeset"], two["changeset"]);
  Json list = env.Answer("get_stack", Json::object());
  // Without a changeset the tool lists stacks, and the three changesets form a single one.
  EXPECT_EQ(list["stacks"].size(), 1u);
  EXPECT_EQ(env.ErrCode("get_stack", {{"changeset", "cs_doesnotexist"}}),
            "status:NotFound");

  // The parent moves on; restack replays the dependents.
  EXPECT_TRUE(env.Call(
      "update_changeset",
      {{"changeset", one["changeset_id"]},
       {"edits",
        {{{"op", "write"}, {"path", "extra.txt"}, {"content", "e\n"}}}}}));
  // The update above gave the first changeset a second patchset, which leaves the second one built
  // on an older parent. Naming the root is enough to restack those that depend on it.
  Json r = env.Answer("restack", {{"changeset", one["changeset"]}});
  EXPECT_EQ(r["stack_id"], two["stack_id"]);
  EXPECT_TRUE(r["updated"].is_array());

  Json sub = env.Answer("submit_stack", {{"stack", two["stack_id"]}});
  EXPECT_EQ(sub["status"], "submitted") << sub.dump();
  // One result for each changeset in the stack.
  ASSERT_EQ(sub["results"].size(), 3u);
  EXPECT_EQ(sub["results"][0]["status"], "submitted");
  // The first changeset writes "1" and the second patches it to "2", so "2" shows that both landed
  // in order.
  EXPECT_EQ(ReadHead(env, "1.txt"), "2\n");
  EXPECT_EQ(ReadHead(env, "3.txt"), "3\n");
  EXPECT_EQ(env.ErrCode("restack", Json::object()), "stack_required");
}

TEST(CodeIntelToolsTest, PositionsAndAvailability) {
  Env env(nlohmann::json{
      {"/acme/app/main.go",
       "package main\n\nfunc Hello() {}\n\nfunc main() { Hello() }\n"}});
  EXPECT_EQ(env.ErrCode("go_to_definition",
                        {{"path", "main.go"}, {"line", 0}, {"col", 1}}),
            "invalid_arguments");
  EXPECT_EQ(
      env.ErrCode("symbol_hover", {{"path", " "}, {"line", 1}, {"col", 1}}),
      "invalid_arguments");
  Json d = env.Answer("go_to_definition",
                      {{"path", "main.go"}, {"line", 5}, {"col", 15}});
  EXPECT_TRUE(d["definitions"].is_array());
  EXPECT_TRUE(d.contains("hover_markdown"));
  EXPECT_TRUE(d.contains("implementations"));
  Json h = env.Answer(
      "symbol_hover",
      {{"path", "main.go"}, {"line", 5}, {"col", 15}, {"reference_limit", 50}});
  EXPECT_TRUE(h.contains("total_references"));
  // Hover leaves out the implementations that go_to_definition includes for the same position.
  EXPECT_FALSE(h.contains("implementations"));
  // The last recorded call belongs to the hover, the most recent tool call.
  auto calls = env.server->controls().Calls("ResolveSymbol");
  ASSERT_FALSE(calls.empty());
  // The recorded requests are held by a base type, so the cast is needed to read the fields.
  auto* req = dynamic_cast<const pb::ResolveSymbolRequest*>(
      calls.back().requests.at(0).get());
  // The limit of 50 given to the tool is not what this request carries.
  EXPECT_EQ(req->reference_limit(), 1);
  // The relative path was resolved against the slice before it was sent.
  EXPECT_EQ(req->path(), "/acme/app/main.go");

  Backend bare{BackendDeps{}};
  auto none = bare.GoToDefinition(env.ctx, R"({"line":0})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().As<UserError>()->code, "codeintel_unavailable");
}

}  // namespace
}  // namespace vn::mcpserver
