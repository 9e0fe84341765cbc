// The changeset commands end to end: the real vn against the test server in a
// temporary home, with a workspace whose .vn records the test writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/changeset_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Runs vn as several users, each in an own sandbox, against one shared server, and checks
// refusals, printed reports and effects. A typical test makes a workspace, writes a file, runs
// create and then compares three views: the command's output, the state saved in the workspace and
// the changeset on the server. The saved state names the current changeset and its tree, which
// decide where the next create attaches, so the order of creates within a test matters. Call
// counts on the server show that a refused command did not get as far as a given request.
TEST_F(ChangesetCliTest, GroupAndArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{"cs"}, "missing_subcommand", "missing cs subcommand"},
      {{"changeset"}, "missing_subcommand", "missing cs subcommand"},
      {{"cs", "approve"}, "invalid_args", "expected 1 argument(s), got 0"},
      {{"cs", "check", "x"}, "invalid_args", "expected 2 argument(s), got 1"},
      {{"cs", "show", "a", "b"},
       "invalid_args",
       "expected at most 1 argument(s), got 2"},
      {{"cs", "list", "x"}, "unexpected_args", "unexpected arguments: x"},
      {{"cs", "status", "--watch-timeout", "0"},
       "invalid_duration",
       "invalid --watch-timeout duration 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = alice_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json e = ErrorJSON(r);
    EXPECT_EQ(e["code"], c.code) << Describe(r);
    EXPECT_EQ(e["message"], c.message) << Describe(r);
  }
}

// With VN_TOKEN set, refusals name it, not the saved sign-in it overrides.
TEST_F(ChangesetCliTest, AuthErrorsNameTheCredentialInUse) {
  // Shared by all three runs, so only the credential differs between them.
  const std::vector<std::string> list = {"cs", "list", "--slice", "acme/web",
                                         "--json"};
  // No user has this token, so the server cannot tell who is calling: unauthenticated. The next
  // token belongs to a known user without access to the slice, which gives permission_denied
  // instead.
  RunResult r = alice_.Vn(list, {.env = {{"VN_TOKEN", "vnsess_nobody"}}});
  EXPECT_NE(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "unauthenticated");
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              HasSubstr("did not accept the token in VN_TOKEN"));
  EXPECT_THAT(ErrorJSON(r)["hint"].get<std::string>(),
              HasSubstr("unset it to use the saved sign-in"));

  r = alice_.Vn(list, {.env = {{"VN_TOKEN", "vnsess_mallory"}}});
  EXPECT_NE(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "permission_denied");
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              ::testing::StartsWith("permission denied for the token in "
                                    "VN_TOKEN"));

  // Without it, the saved sign-in is named.
  mallory_.WriteFile(mallory_.home() / ".vornwell/config.json",
                     json({{"server_addr", server_->grpc_address()},
                           {"token", "vnsess_nobody"}})
                         .dump());
  // Run in the other sandbox with no VN_TOKEN, so the token comes from the config just written,
  // and alice's saved sign-in stays as it was.
  r = mallory_.Vn(list);
  EXPECT_THAT(r.err, HasSubstr("did not accept the saved token"));
}

// The changeset id need not exist: the bad status is refused first, and the unchanged call count
// shows that no result was reported.
TEST_F(ChangesetCliTest, CheckStatusIsValidatedBeforeConnecting) {
  size_t before = server_->CallCount("ReportCheckResult");
  RunResult r = alice_.Vn({"cs", "check", "cs_0123", "lint", "--status", "ok"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("check status must be pass or fail"));
  EXPECT_EQ(server_->CallCount("ReportCheckResult"), before);
}

// The workspace is new and records no changeset, so a command without a target has nothing to fall
// back on.
TEST_F(ChangesetCliTest, TargetsNeedACurrentChangesetOrAnArgument) {
  MakeWorkspace(alice_);
  RunResult r = alice_.Vn({"cs", "show", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "no_current_changeset");
  // A blank argument is no argument.
  r = alice_.Vn({"cs", "status", "  ", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "no_current_changeset") << Describe(r);
}

TEST_F(ChangesetCliTest, ListNeedsASliceOutsideAWorkspace) {
  RunResult r = alice_.Vn({"cs", "list", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "missing_slice");

  // The slice is given as acme/web but printed as acme:web; the empty list still names the filter
  // that was applied.
  r = alice_.Vn({"cs", "list", "--slice", "acme/web", "--status", "draft"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "changesets for acme:web status=draft:\n  none\n");

  // From here the slice comes from the workspace, so --slice can be left out.
  MakeWorkspace(alice_);
  r = alice_.Vn({"cs", "list"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "changesets for acme:web:\n  none\n");
}

TEST_F(ChangesetCliTest, CreateStacksOnTheCurrentChangeset) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  json first = Create(alice_, {"-m", "first"});
  std::string a = first["changeset_id"];
  EXPECT_EQ(first["patchset_number"], 1);
  // The id of the first tree. The later changesets are compared with it to tell whether they
  // joined the tree or started another.
  std::string tree = first["dependency_id"];
  EXPECT_FALSE(tree.empty());
  json st = State(alice_);
  EXPECT_EQ(st["current_changeset_id"], a);
  EXPECT_EQ(st["current_patchset_id"], first["patchset_id"]);
  EXPECT_EQ(st["active_stack_id"], tree);

  // A child carries only what changed since its parent.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  json second = Create(alice_, {"-m", "second"});
  std::string b = second["changeset_id"];
  EXPECT_EQ(second["dependency_id"], tree);
  json bs = ServerChangeset(b);
  EXPECT_EQ(bs["parent_changeset_id"], a);
  EXPECT_EQ(bs["patchsets"][0]["changed_paths"], json({"/acme/web/b.txt"}));

  // A sibling of the second has the same parent.
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  // The current changeset is the second one, whose parent is the first, so a sibling attaches to
  // the first. Without the flag the third would have become a child of the second.
  json third = Create(alice_, {"-m", "third", "--sibling"});
  EXPECT_EQ(ServerChangeset(third["changeset_id"])["parent_changeset_id"], a);
  EXPECT_EQ(third["dependency_id"], tree);

  // --root starts a new tree without a parent.
  alice_.WriteFile(alice_.work() / "acme/web/d.txt", "d\n");
  json fourth = Create(alice_, {"-m", "fourth", "--root"});
  EXPECT_NE(fourth["dependency_id"], tree);
  json ds = ServerChangeset(fourth["changeset_id"]);
  // The field may be missing or empty; either means there is no parent.
  EXPECT_FALSE(ds.contains("parent_changeset_id") &&
               !ds["parent_changeset_id"].get<std::string>().empty());
  // The workspace follows the new tree, so the next create attaches there and not to the first
  // tree.
  EXPECT_EQ(State(alice_)["active_stack_id"], fourth["dependency_id"]);

  // A sibling of a root is another root of the same tree.
  alice_.WriteFile(alice_.work() / "acme/web/e.txt", "e\n");
  json fifth = Create(alice_, {"-m", "fifth", "--sibling"});
  EXPECT_EQ(fifth["dependency_id"], fourth["dependency_id"]);
  // value() supplies the empty string when the field is missing, so both forms of no parent
  // compare equal.
  EXPECT_EQ(
      ServerChangeset(fifth["changeset_id"]).value("parent_changeset_id", ""),
      "");
}

// With a landed on nothing yet and b current on top of it, the diff is taken against a. It
// therefore joins the edits already in b with those not yet in a changeset.
TEST_F(ChangesetCliTest, WorkspaceDiffStartsAtTheParentOfTheCurrentChangeset) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  Create(alice_, {"-m", "a"});
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  Create(alice_, {"-m", "b"});
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  // The parent's file is not the workspace's change; the current
  // changeset's and the uncommitted one are.
  RunResult r = alice_.Vn({"diff", "--name-only"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "/acme/web/b.txt\n/acme/web/c.txt\n");
  json j = OutputJSON(alice_.Vn({"diff", "--json"}));
  EXPECT_EQ(j["changed_path_count"], 2);
  EXPECT_THAT(j["diff"].get<std::string>(), HasSubstr("+++ b/acme/web/b.txt"));
}

TEST_F(ChangesetCliTest, CreateTextReportAndTitleRules) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  // The blank line separates title and description and belongs to neither.
  RunResult r = alice_.Vn({"create", "-m", "Fix the header\n\nLonger text."});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The regular expression must match the whole output, so an extra line would fail it. The id is
  // printed in hexadecimal without its cs_ prefix.
  EXPECT_THAT(r.out, ::testing::MatchesRegex(
                         "created [0-9a-f]+ patchset 1\nview: .*\n"
                         "dependencies: stk_[^\n]+\n"
                         "hint: Run vn auto runs --changeset [0-9a-f]+ to "
                         "watch automations and checks.\n"));
  // A message of several lines: the first line is the title, the rest the
  // description, as the help says.
  json cs = ServerChangeset(State(alice_)["current_changeset_id"]);
  EXPECT_EQ(cs["title"], "Fix the header");
  EXPECT_EQ(cs["description"], "Longer text.");
  // Blank lines around the message are no title; --description follows the
  // rest of the message.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  // Title "Second" comes from the first line that is not blank, with its spaces trimmed. The rest,
  // "its body", is joined to the --description text by one blank line.
  json next =
      Create(alice_, {"--title", "\n  Second  \nits body\n", "-d", "More."});
  cs = ServerChangeset(next["changeset_id"]);
  EXPECT_EQ(cs["title"], "Second");
  EXPECT_EQ(cs["description"], "its body\n\nMore.");

  // --quiet prints nothing.
  alice_.WriteFile(alice_.work() / "acme/web/q.txt", "q\n");
  r = alice_.Vn({"create", "-m", "quiet", "--quiet"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");

  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  // By now the workspace has no new edits, yet each case reports its argument error and not
  // nothing_to_change, so the arguments are checked first. The base cs_0123 need not exist for the
  // same reason.
  const std::vector<Case> cases = {
      {{"create"}, "message_required", "create requires --message"},
      {{"create", "-m", "   "},
       "message_required",
       "create requires --message"},
      {{"create", "-m", "x", "--title", "y"},
       "invalid_args",
       "pass --message or --title, not both with different values"},
      {{"create", "-m", "x", "--if-changed", "--allow-empty"},
       "invalid_args",
       "use --if-changed or --allow-empty, not both"},
      {{"create", "-m", "x", "--root", "--base", "cs_0123"},
       "invalid_args",
       "use --root or --base, not both"},
      {{"create", "-m", "x", "--exclude", "a["},
       "invalid_exclude",
       "invalid --exclude pattern: a["},
      {{"create", "-m", "x", "--attach-conversation",
        "--no-attach-conversation"},
       "invalid_args",
       "use --attach-conversation or --no-attach-conversation, not both"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult e = alice_.Vn(args);
    EXPECT_TRUE(ExitedWith(e, 1)) << Describe(e);
    EXPECT_EQ(ErrorJSON(e)["code"], c.code) << Describe(e);
    EXPECT_EQ(ErrorJSON(e)["message"], c.message) << Describe(e);
  }
}

TEST_F(ChangesetCliTest, CreateWithNothingToChange) {
  MakeWorkspace(alice_);
  // Taken before the first attempt; the count must still be the same after the plain run and both
  // --if-changed runs.
  size_t before = server_->CallCount("CreateStack");
  RunResult r = alice_.Vn({"create", "-m", "nothing", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "nothing_to_change");

  // --if-changed turns the refusal into success, so a script can call create without first looking
  // for edits.
  r = alice_.Vn({"create", "-m", "nothing", "--if-changed"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "nothing changed; no changeset created\n");
  r = alice_.Vn({"create", "-m", "nothing", "--if-changed", "--json"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(OutputJSON(r),
            json({{"created", false}, {"reason", "nothing_to_change"}}));
  EXPECT_EQ(server_->CallCount("CreateStack"), before);

  // Only now is a tree made on the server, which the call count shows as exactly one more.
  json empty = Create(alice_, {"-m", "empty", "--allow-empty"});
  EXPECT_EQ(empty["patchset_number"], 1);
  EXPECT_EQ(server_->CallCount("CreateStack"), before + 1);
}

// Once the current changeset has landed it can no longer be a parent. The next create must start a
// new tree on the landed commit, and the workspace's base moves there as well.
TEST_F(ChangesetCliTest, CreateAfterTheTreeLandedStartsOnItsCommit) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  json first = Create(alice_, {"-m", "first"});
  Land(alice_, first["changeset_id"]);
  std::string landed = ServerChangeset(first["changeset_id"])["commit_id"];
  // An empty commit id would make the comparisons below meaningless, so the test stops here.
  ASSERT_FALSE(landed.empty());

  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  json second = Create(alice_, {"-m", "second"});
  EXPECT_NE(second["dependency_id"], first["dependency_id"]);
  json bs = ServerChangeset(second["changeset_id"]);
  EXPECT_EQ(bs["base_commit_id"], landed);
  // Only the new file: a.txt is part of the landed commit now.
  EXPECT_EQ(bs["patchsets"][0]["changed_paths"], json({"/acme/web/b.txt"}));
  EXPECT_EQ(State(alice_)["base_commit_id"], landed);
}

TEST_F(ChangesetCliTest, CreateOnABase) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  json first = Create(alice_, {"-m", "first"});
  std::string a = first["changeset_id"];

  // Naming the changeset the workspace stands on moves nothing.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  // The base equals the current changeset, so this gives the same parent as a create without
  // --base.
  json child = Create(alice_, {"-m", "child", "--base", a});
  EXPECT_EQ(ServerChangeset(child["changeset_id"])["parent_changeset_id"], a);

  // Refusals: a base on another slice, an abandoned base, a landed one.
  RunResult made = alice_.Vn(
      {"rpc", "call", "vornwell.core.v1.ChangesetService/CreateChangeset",
       json({{"authoring_slice", {{"account", "acme"}, {"slice", "api"}}},
             {"title", "api work"}})
           .dump()});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  // This changeset belongs to the slice api, while the workspace stands on web.
  std::string api = OutputJSON(made)["id"];
  // Leaves an edit pending, so the refusals below come from the base and not from having nothing
  // to change.
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  size_t stacks = server_->CallCount("CreateStack");
  RunResult r = alice_.Vn({"create", "-m", "x", "--base", api, "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "slice_mismatch");
  // The message shows the short id: the ten characters after cs_.
  EXPECT_EQ(ErrorJSON(r)["message"], "base changeset " + api.substr(3, 10) +
                                         " belongs to acme:api, not acme:web");
  EXPECT_EQ(ErrorJSON(r)["hint"], "Workspaces cannot stack across slices.");
  EXPECT_EQ(server_->CallCount("CreateStack"), stacks);
  // A base without a patchset cannot be stood on.
  made = alice_.Vn(
      {"rpc", "call", "vornwell.core.v1.ChangesetService/CreateChangeset",
       json({{"authoring_slice", {{"account", "acme"}, {"slice", "web"}}},
             {"title", "empty"}})
           .dump()});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  // The slice matches this time, so the check for a patchset is the one that refuses. A changeset
  // made by the bare rpc has none, and so offers no files to stack on.
  r = alice_.Vn(
      {"create", "-m", "x", "--base", OutputJSON(made)["id"], "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "parent_has_no_patchset") << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["message"], "base changeset has no current patchset");
  EXPECT_EQ(server_->CallCount("CreateStack"), stacks);

  // Abandoning the child makes it unfit as a base, although it has a patchset and is on the right
  // slice.
  r = alice_.Vn({"cs", "abandon", child["changeset_id"]});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  r = alice_.Vn(
      {"create", "-m", "x", "--base", child["changeset_id"], "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "invalid_base");
  EXPECT_EQ(ErrorJSON(r)["message"], "base changeset is abandoned");

  // Landing is left to the end, because from then on the changeset is refused as a base, while the
  // first step had to stack on it.
  Land(alice_, a);
  r = alice_.Vn({"create", "-m", "x", "--base", a, "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "invalid_base") << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["message"], "base changeset is already submitted");
}

TEST_F(ChangesetCliTest, CreateRefusesAStandaloneDraft) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  // cs create makes a changeset outside any tree, which is what the checks on active_stack_id
  // below confirm.
  RunResult r = alice_.Vn({"cs", "create", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json one = OutputJSON(r);
  // No --title and no -m: the title stays empty.
  EXPECT_EQ(ServerChangeset(one["changeset_id"]).value("title", ""), "");
  EXPECT_FALSE(State(alice_).contains("active_stack_id") &&
               !State(alice_)["active_stack_id"].get<std::string>().empty());

  // While the draft is open neither form of create goes ahead: cs create would make a second one,
  // and create has no tree to attach to.
  r = alice_.Vn({"cs", "create", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "workspace_changeset_exists") << Describe(r);
  r = alice_.Vn({"create", "-m", "x", "--json"});
  EXPECT_EQ(ErrorJSON(r)["code"], "workspace_changeset_exists") << Describe(r);
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              HasSubstr("standalone draft changeset"));

  // Once abandoned it is forgotten.
  ASSERT_TRUE(Succeeded(alice_.Vn({"cs", "abandon"})));
  EXPECT_EQ(State(alice_).value("current_changeset_id", ""), "");
  // The same edit is still in the workspace, so this create has something to carry. It now gets a
  // tree of its own.
  json next = Create(alice_, {"-m", "next"});
  EXPECT_FALSE(next["dependency_id"].get<std::string>().empty());
}

TEST_F(ChangesetCliTest, CreateOnAStandaloneBase) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  RunResult r = alice_.Vn({"cs", "create", "-m", "Standalone work", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::string base = OutputJSON(r)["changeset_id"];

  // The new tree holds the standalone changeset as its root and takes its
  // title; the child carries only its own file.
  alice_.WriteFile(alice_.work() / "acme/web/c.txt", "c\n");
  // --base names the standalone changeset outright, which lets create go ahead where it would
  // otherwise refuse the open draft.
  json child = Create(alice_, {"-m", "child", "--base", base});
  json cs = ServerChangeset(child["changeset_id"]);
  EXPECT_EQ(cs["parent_changeset_id"], base);
  EXPECT_EQ(cs["patchsets"][0]["changed_paths"], json({"/acme/web/c.txt"}));
  std::string tree = child["dependency_id"];
  RunResult got = alice_.Vn({"rpc", "call",
                             "vornwell.core.v1.ChangesetStackService/GetStack",
                             json({{"stack_id", tree}}).dump()});
  ASSERT_TRUE(Succeeded(got)) << Describe(got);
  // The child's message is "child", so this title can only have come from the root.
  EXPECT_EQ(OutputJSON(got)["title"], "Standalone work");
  EXPECT_EQ(OutputJSON(got)["root_entry_id"], base);
  // The saved state must move to both the new tree and the child, or the next create would attach
  // to the old draft.
  json st = State(alice_);
  EXPECT_EQ(st["active_stack_id"], tree);
  EXPECT_EQ(st["current_changeset_id"], child["changeset_id"]);

  // Metadata of the format before dependency trees is refused.
  MakeWorkspace(bob_, {{"current_patchset_id", "ps_old"}});
  // Gives create an edit to carry, so the refusal is due to the saved state: a patchset id with no
  // changeset id beside it.
  bob_.WriteFile(bob_.work() / "acme/web/b.txt", "b\n");
  r = bob_.Vn({"create", "-m", "b", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "unsupported_workspace_state");
}

TEST_F(ChangesetCliTest, CsCreateTextReport) {
  MakeWorkspace(alice_);
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "a\n");
  // Fixes the web address, so the view line can be compared in full.
  alice_.SetEnv("VN_WEB_URL", "https://web.test");
  RunResult r = alice_.Vn({"cs", "create", "-m", "one"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The id is only known after the create, so it is read from the saved state and cut to the short
  // form that the report prints.
  std::string shown =
      State(alice_)["current_changeset_id"].get<std::string>().substr(3, 10);
  EXPECT_EQ(r.out, "created changeset " + shown + " patchset 1\n" +
                       "view: https://web.test/cs/" + shown + "\n" +
                       "hint: Run vn auto runs --changeset " + shown +
                       " to watch automations and checks.\n");
  // The open changeset is named in the refusal of a second one.
  r = alice_.Vn({"cs", "create", "--json"});
  EXPECT_EQ(ErrorJSON(r)["message"],
            "workspace already has draft changeset " + shown)
      << Describe(r);
}

// A hooks file of the slice: one hook records each event with its paths and
// message, one rewrites a file (and is an autofix hook), one refuses titles
// that start with WIP.
std::string HooksFile(const std::string& log) {
  // The hooks run in the directory of the slice: fix looks for plain a.txt, while the recorded
  // paths start at the workspace root. Its file test makes it succeed when a.txt is absent. record
  // listens to two events, so one create that passes every hook adds two lines. The log path goes
  // into the shell command unquoted and must therefore hold no spaces.
  return "version: 1\nhooks:\n"
         "  - name: record\n    events: [pre-create, commit-msg]\n"
         "    run: printf '%s|%s|%s\\n' \"$VN_HOOK_EVENT\" "
         "\"$VN_CHANGED_FILES\" \"$VN_MESSAGE\" >> " +
         log +
         "\n"
         "  - name: fix\n    events: [pre-create]\n    autofix: true\n"
         "    run: if [ -f a.txt ]; then sed -i s/tabs/spaces/ a.txt; fi\n"
         "  - name: gate\n    events: [commit-msg]\n"
         "    run: case \"$VN_MESSAGE\" in WIP*) echo no WIP titles; exit 1;; "
         "esac\n";
}

TEST_F(ChangesetCliTest, CreateRunsTheTrustedHooks) {
  // The log lies outside the slice's directory, so writing to it does not show up as a workspace
  // edit.
  const std::string log = (alice_.root() / "hooks.log").string();
  const std::map<std::string, std::string> hooks = {
      {"/acme/web/.vornwell/hooks.yaml", HooksFile(log)}};
  // A fatal assertion inside a helper only returns from the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(LandFiles(hooks));
  // The workspace starts with the same hooks file that was landed, so the file itself is not a
  // change.
  MakeWorkspace(alice_, json::object(), hooks);

  // Untrusted hooks are skipped with one notice.
  alice_.WriteFile(alice_.work() / "acme/web/x.txt", "x\n");
  RunResult r = alice_.Vn({"create", "-m", "untrusted"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("hooks: /acme/web/.vornwell/hooks.yaml is not "
                               "trusted (or changed since trust); run 'vn "
                               "hooks trust' to enable local hooks\n"));
  // The create succeeded without the record hook running, so missing trust skips the hooks instead
  // of failing the command.
  EXPECT_FALSE(fs::exists(log));

  // Trust applies to the file's present content; the notice above says that a later change would
  // need it again.
  ASSERT_TRUE(Succeeded(alice_.Vn({"hooks", "trust"})));
  // The hooks see the new paths and the title; the autofix hook's rewrite is
  // what the patchset carries.
  alice_.WriteFile(alice_.work() / "acme/web/a.txt", "tabs\n");
  json made = Create(alice_, {"-m", "Add a"});
  // One line for each event, pre-create first. x.txt is missing because it belongs to the parent
  // changeset.
  EXPECT_EQ(alice_.ReadFile(log),
            "pre-create|acme/web/a.txt|Add a\n"
            "commit-msg|acme/web/a.txt|Add a\n");
  json ps = ServerChangeset(made["changeset_id"])["patchsets"][0];
  ASSERT_EQ(ps["file_edits"].size(), 1u) << ps.dump();
  // The file was written as "tabs" and the fix hook made it "spaces", so the hash shows that
  // contents are read after the pre-create hooks have run.
  EXPECT_EQ(ps["file_edits"][0]["content_hash"],
            objectid::RawContentHash("spaces\n"));

  // A failing hook stops the create before anything is made on the server.
  alice_.WriteFile(alice_.work() / "acme/web/b.txt", "b\n");
  // The whole saved state is kept, so a failed create that altered any field would be noticed.
  json before = State(alice_);
  // The workspace already has a tree, so a create shows up as an added entry and not as a new
  // stack.
  size_t entries = server_->CallCount("AddStackEntry");
  // The title starts with WIP, so gate prints its line and exits with 1; both the hook's name and
  // that line must reach the error message.
  r = alice_.Vn({"create", "-m", "WIP b", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "hook_failed");
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              ::testing::StartsWith("hook \"gate\" (commit-msg) failed"));
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              HasSubstr("\nno WIP titles"));
  EXPECT_EQ(ErrorJSON(r)["hint"],
            "Fix the hook failure or pass --no-verify to bypass local hooks.");
  EXPECT_EQ(server_->CallCount("AddStackEntry"), entries);
  EXPECT_EQ(State(alice_), before);

  // --no-verify runs none of them.
  std::string logged = alice_.ReadFile(log);
  // The same title and edit that were just refused. The log is read anew before this run because
  // the refused attempt may have added lines of its own.
  Create(alice_, {"-m", "WIP b", "--no-verify"});
  EXPECT_EQ(alice_.ReadFile(log), logged);
  // One entry over both attempts: the refused create added nothing, the bypassing one added its
  // changeset.
  EXPECT_EQ(server_->CallCount("AddStackEntry"), entries + 1);
}

}  // namespace
}  // namespace vn::e2e
