// `vn slice` end to end against the test server: a slice created, shared with
// an outsider, listed, renamed with the workspace following, archived,
// restored and deleted; updates that stop half-way; runner pools; Git
// mirrors; and the refusals of each.
#include <nlohmann/json.hpp>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Follows one slice through its whole life, each step relying on the one before: the name goes
// from site to site-2 to site-3, and later commands use the newest. alice manages the slice, bob
// is a writer of the account, and carol has no access until it is shared with her.
TEST_F(AdminCliTest, SliceCreatedSharedRenamedArchivedAndDeleted) {
  json made = OutputJSON(
      alice_.Vn({"slice", "create", "acme/site", "--include", "/acme/web",
                 "--description", "the site", "--json"}));
  // A slice may be typed as acme/site or acme:site, but its ref is given with the colon.
  EXPECT_EQ(made["ref"], "acme:site");
  EXPECT_EQ(made["included_paths"], json::array({"/acme/web"}));
  EXPECT_EQ(made["description"], "the site");
  EXPECT_EQ(made["visibility"], "private");
  // Refused because the slice is private; the same command succeeds for carol once she is a
  // reader.
  RunResult outsider = carol_.Vn({"slice", "info", "acme/site", "--json"});
  EXPECT_TRUE(ExitedWith(outsider, 1)) << Describe(outsider);

  // Sharing: the role is checked before anything is sent; a writer of the
  // account may not share; the owner may.
  RunResult owner = alice_.Vn(
      {"slice", "share", "acme/site", "carol", "--role", "owner", "--json"});
  EXPECT_EQ(ErrorCode(owner), "invalid_role");
  EXPECT_EQ(ErrorJSON(owner)["message"],
            "role must be one of admin, writer, contributor, reader");
  // Uses the default role, so only bob's lack of permission can be the reason for the refusal.
  RunResult writer =
      bob_.Vn({"slice", "share", "acme/site", "carol", "--json"});
  EXPECT_EQ(ErrorCode(writer), "permission_denied");
  EXPECT_EQ(ErrorJSON(writer)["hint"],
            "Sharing acme/site takes an owner or admin of account acme or of "
            "the slice.");
  // The role is trimmed and lowercased before it is checked: " Reader " becomes reader. The colon
  // form typed here comes back as acme/site in the messages.
  RunResult shared =
      alice_.Vn({"slice", "share", "acme:site", "carol", "--role", " Reader "});
  ASSERT_TRUE(Succeeded(shared)) << Describe(shared);
  EXPECT_EQ(shared.out,
            "shared acme/site with carol as reader\n"
            "carol can now run: vn init acme/site\n");
  json members =
      OutputJSON(alice_.Vn({"slice", "members", "acme/site", "--json"}));
  ASSERT_EQ(members["members"].size(), 1u);
  EXPECT_EQ(members["members"][0]["username"], "carol");
  EXPECT_EQ(members["members"][0]["added_by"], "alice");
  // Without group members the key is left out rather than given as an empty list.
  EXPECT_FALSE(members.contains("group_members"));
  // Key order is checked on the raw text, because a parsed json object keeps its keys sorted and
  // would hide the order that was printed.
  RunResult raw = carol_.Vn({"slice", "list", "--json"});
  EXPECT_LT(raw.out.find("\"shared\""), raw.out.find("\"slices\""))
      << "the keys of a listing are in alphabetical order";
  json theirs = OutputJSON(raw);
  // With no account named, the listing is of the caller's own account plus what others share with
  // it.
  EXPECT_EQ(theirs["account"], "carol");
  ASSERT_EQ(theirs["shared"].size(), 1u);
  EXPECT_EQ(theirs["shared"][0]["ref"], "acme:site");
  EXPECT_EQ(theirs["shared"][0]["role"], "reader");
  RunResult listed = carol_.Vn({"slice", "list"});
  EXPECT_THAT(listed.out, HasSubstr("shared with you:\n  acme:site (reader)\n"
                                    "    included paths: /acme/web\n"));
  EXPECT_TRUE(Succeeded(carol_.Vn({"slice", "info", "acme/site"})));

  // A rename from inside a workspace of the slice rewrites its binding.
  BindWorkspace(alice_, "site");
  // The new name is normalised to a slug, so Site_2 becomes site-2. The command runs in the bound
  // folder, which is how it finds the binding.
  RunResult renamed = alice_.Vn({"slice", "rename", "acme/site", "Site_2"},
                                {.cwd = alice_.work()});
  ASSERT_TRUE(Succeeded(renamed)) << Describe(renamed);
  EXPECT_EQ(renamed.out,
            "renamed slice acme:site to acme:site-2\n"
            "the old name acme:site still resolves to it and stays reserved\n");
  json binding = json::parse(alice_.ReadFile(alice_.work() / ".vn/slice.json"));
  EXPECT_EQ(binding["slice"], "site-2");
  EXPECT_EQ(binding["slice_id"], "sl_x") << "the other fields stay";
  json again = OutputJSON(
      alice_.Vn({"slice", "rename", "acme/site-2", "site-3", "--json"}));
  EXPECT_EQ(again["ref"], "acme:site-3");
  EXPECT_EQ(again["previous_ref"], "acme:site-2");
  // Former names pile up oldest first, and the current name is not among them.
  EXPECT_EQ(again["former_names"], json::array({"site", "site-2"}));

  RunResult unshared =
      alice_.Vn({"slice", "unshare", "acme/site-3", "carol", "--json"});
  // The slice is echoed as it was typed, with a slash, not as its ref.
  EXPECT_EQ(OutputJSON(unshared),
            json({{"removed", "carol"}, {"slice", "acme/site-3"}}));

  RunResult archived = alice_.Vn({"slice", "archive", "acme/site-3"});
  EXPECT_EQ(archived.out,
            "archived slice acme:site-3: hidden from listings and read-only; "
            "vn slice unarchive restores it\n");
  // An archived slice is missing from the plain listing and appears, marked, only when --archived
  // is given.
  EXPECT_THAT(alice_.Vn({"slice", "list", "acme"}).out,
              ::testing::Not(HasSubstr("acme:site-3")));
  EXPECT_THAT(alice_.Vn({"slice", "list", "acme", "--archived"}).out,
              HasSubstr("  acme:site-3 (archived)\n"));
  json restored =
      OutputJSON(alice_.Vn({"slice", "unarchive", "acme/site-3", "--json"}));
  // Unarchiving brings the slice back under the name it had when archived.
  EXPECT_EQ(restored["archived"], false);
  EXPECT_EQ(restored["ref"], "acme:site-3");

  // Deleting needs --yes. The refusal must leave the slice in place, or the confirmed delete below
  // would have nothing to remove.
  RunResult unconfirmed =
      alice_.Vn({"slice", "delete", "acme/site-3", "--json"});
  EXPECT_EQ(ErrorCode(unconfirmed), "confirmation_required");
  EXPECT_EQ(ErrorJSON(unconfirmed)["hint"],
            "Run vn slice delete acme/site-3 --yes to confirm.");
  RunResult deleted = alice_.Vn({"slice", "delete", "acme/site-3", "--yes"});
  ASSERT_TRUE(Succeeded(deleted)) << Describe(deleted);
  EXPECT_EQ(deleted.out, "deleted slice acme:site-3\n");
}

// The request counts checked here add up over the whole test, so a command added between the steps
// changes the later expectations.
TEST_F(AdminCliTest, SliceCreateMakesMissingFoldersOnRequest) {
  // The refusal comes after the request is sent, which is why the default path can be read from
  // the recorded CreateSlice below.
  RunResult missing = alice_.Vn({"slice", "create", "acme/app", "--json"});
  EXPECT_EQ(ErrorCode(missing), "included_path_missing");
  EXPECT_EQ(ErrorJSON(missing)["message"],
            "included path does not exist: /acme/app");
  EXPECT_EQ(ErrorJSON(missing)["hint"],
            "Pass --mkdir to create missing directories in acme/home "
            "automatically, or add files there first (vn init acme/home).");
  EXPECT_EQ(LastRequest("CreateSlice")["included_paths"],
            json::array({"/acme/app"}))
      << "the default path is the account's folder of the slice's name";

  // Only the missing folder is made: one submitted changeset of the home
  // slice, then the slice.
  RunResult made =
      alice_.Vn({"slice", "create", "acme/app", "--include", "/acme/web",
                 "--include", "/acme/app/src", "--mkdir", "--json"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  EXPECT_EQ(OutputJSON(made)["included_paths"],
            json::array({"/acme/web", "/acme/app/src"}));
  // The paths that already exist must not appear among the edits, so the one entry is for
  // /acme/app/src.
  json edits = LastRequest("UpdateChangeset")["file_edits"];
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]["op"], "mkdir");
  EXPECT_EQ(edits[0]["path"], "/acme/app/src");
  // The folder is made through the account's home slice, since the slice being created does not
  // exist yet and cannot author a changeset.
  json created = LastRequest("CreateChangeset");
  EXPECT_EQ(created["authoring_slice"],
            json({{"account", "acme"}, {"slice", "home"}}));
  EXPECT_EQ(created["title"], "file mkdir /acme/app/src");
  EXPECT_EQ(server_->CallCount("SubmitChangeset"), 1u);
  // The first refusal is from the command without --mkdir. The second is the first try with it,
  // which finds the folder missing; the third call follows the submitted changeset. Folders are
  // thus made in answer to a refusal, not up front.
  EXPECT_EQ(server_->CallCount("CreateSlice"), 3u) << "refused, refused, made";

  // The folders exist now: --mkdir makes no changeset.
  ASSERT_TRUE(Succeeded(alice_.Vn({"slice", "create", "acme/app2", "--include",
                                   "/acme/app/src", "--mkdir"})));
  // Still the one changeset from the step before, because the first try at creating the slice went
  // through.
  EXPECT_EQ(server_->CallCount("CreateChangeset"), 1u);

  // A path given uncleaned is made and named cleaned.
  RunResult messy = alice_.Vn({"slice", "create", "acme/app3", "--include",
                               "/acme//docs/./", "--mkdir", "--json"});
  ASSERT_TRUE(Succeeded(messy)) << Describe(messy);
  EXPECT_EQ(LastRequest("UpdateChangeset")["file_edits"][0]["path"],
            "/acme/docs");
  EXPECT_EQ(LastRequest("CreateSlice")["included_paths"],
            json::array({"/acme/docs"}));
}

TEST_F(AdminCliTest, SliceReadsAndArgumentRules) {
  RunResult alone = alice_.Vn({"slice"});
  EXPECT_TRUE(ExitedWith(alone, 1));
  // The usage text goes to standard output and the error itself to standard error.
  EXPECT_THAT(alone.out, HasSubstr("Usage:"));
  EXPECT_THAT(alone.err, HasSubstr("missing slice subcommand"));
  RunResult info = alice_.Vn({"slice", "info", "--json"});
  EXPECT_EQ(ErrorCode(info), "invalid_args");
  EXPECT_EQ(ErrorJSON(info)["message"], "expected 1 argument(s), got 0");
  EXPECT_EQ(ErrorJSON(info)["hint"],
            "Usage: vn slice info <slice|account:slice>");
  // A command with an optional argument says "at most"; `info`, which needs exactly one, gives the
  // exact count.
  RunResult two = alice_.Vn({"slice", "list", "a", "b", "--json"});
  EXPECT_EQ(ErrorJSON(two)["message"], "expected at most 1 argument(s), got 2");

  // The account name is lowercased, so ACME finds acme.
  json list = OutputJSON(alice_.Vn({"slice", "list", "ACME", "--json"}));
  EXPECT_EQ(list["account"], "acme");
  EXPECT_FALSE(list.contains("shared")) << "an account given: no sharing";
  ASSERT_EQ(list["slices"].size(), 3u) << "home, web and api";
  // No page size was given, so 100 is what the command asks for by itself.
  EXPECT_EQ(LastRequest("ListSlices")["page_size"], 100);
  RunResult text = alice_.Vn({"slice", "list", "acme"});
  EXPECT_THAT(text.out, StartsWith("slices for account acme:\n  acme:api\n"
                                   "    visibility: private\n"
                                   "    included paths: /acme/api\n"
                                   "    required approvals: 0\n"));

  EXPECT_EQ(alice_.Vn({"slice", "paths", "acme/web"}).out, "/acme/web\n");
  // In this notation a braced list of key and value pairs becomes an object, while the inner
  // {"/acme/web"} becomes an array of one string.
  EXPECT_EQ(OutputJSON(alice_.Vn({"slice", "paths", "acme:web", "--json"})),
            json({{"included_paths", {"/acme/web"}}, {"ref", "acme:web"}}));
  RunResult history = alice_.Vn({"slice", "history", "acme/web"});
  EXPECT_THAT(history.out, StartsWith("history for acme:web:\n  version: 1\n"));
  EXPECT_THAT(history.out, HasSubstr("    required_human_approvals: 0\n"));
  // The -1 is read as the value of --page-size, not as another flag, and is then refused by the
  // range check; zero is allowed.
  RunResult negative = alice_.Vn(
      {"slice", "history", "acme/web", "--page-size", "-1", "--json"});
  EXPECT_EQ(ErrorJSON(negative)["message"],
            "page size must be zero or greater");

  RunResult info_text = alice_.Vn({"slice", "info", "acme/web"});
  EXPECT_THAT(info_text.out, StartsWith("ref: acme:web\nid: "));
  EXPECT_THAT(info_text.out, HasSubstr("ci_daemon_id: none\n"));
  EXPECT_EQ(alice_.Vn({"slice", "info", "acme/web", "--quiet"}).out, "");
  // Two spaces still count as one argument, so the count check passes and the name check refuses
  // it, hence invalid_slug and not invalid_args.
  RunResult blank = alice_.Vn({"slice", "info", "  ", "--json"});
  EXPECT_EQ(ErrorCode(blank), "invalid_slug");
}

// One update command may make several server calls, and they are not undone together. The test
// covers a full success, a failure after the first change, and a failure before any change.
TEST_F(AdminCliTest, SliceUpdateNamesWhatAFailureLeftChanged) {
  RunResult nothing = alice_.Vn({"slice", "update", "acme/web", "--json"});
  EXPECT_EQ(ErrorJSON(nothing)["message"], "no slice updates requested");
  RunResult maybe = alice_.Vn(
      {"slice", "update", "acme/web", "--merge-on-submit", "maybe", "--json"});
  EXPECT_EQ(ErrorJSON(maybe)["message"], "--merge-on-submit takes on or off");

  // Sets merge_on_submit to true, which the half-failed update below relies on. ON is accepted, so
  // the case of on and off does not matter.
  json updated = OutputJSON(alice_.Vn(
      {"slice", "update", "acme/web", "--required-approvals", "1",
       "--visibility", "public", "--merge-on-submit", "ON", "--json"}));
  EXPECT_EQ(updated["required_approvals"], 1);
  EXPECT_EQ(updated["visibility"], "public");
  EXPECT_EQ(updated["merge_on_submit"], true);
  EXPECT_EQ(updated["included_paths"], json::array({"/acme/web"}))
      << "the other definition fields are copied";
  // Only the presence of the hash is checked, not its value, so the test does not depend on how it
  // is computed.
  EXPECT_FALSE(
      LastRequest("UpdateSliceDefinition")["expected_definition_hash"].empty());

  // Placed after the successful update, because that one also needs the merge-on-submit call. From
  // here the call fails, while the description call still works.
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "SliceService/SetSliceMergeOnSubmit"},
                {"code", "Internal"},
                {"message", "storage is down"}}));
  // The description is sent before merge-on-submit, so the first change is stored when the second
  // fails.
  RunResult half =
      alice_.Vn({"slice", "update", "acme/web", "--description", "new words",
                 "--merge-on-submit", "off", "--json"});
  EXPECT_TRUE(ExitedWith(half, 1)) << Describe(half);
  EXPECT_EQ(ErrorCode(half), "slice_update_incomplete");
  // The message first names what was already changed, then gives the server's own error text.
  EXPECT_EQ(ErrorJSON(half)["message"],
            "updated the description of acme:web, then storage is down");
  // Reads the slice back to show that the report is true: the new description was kept, and
  // merge_on_submit still has the value from the earlier update.
  json now = OutputJSON(alice_.Vn({"slice", "info", "acme/web", "--json"}));
  EXPECT_EQ(now["description"], "new words");
  EXPECT_EQ(now["merge_on_submit"], true);

  // Nothing had been changed yet, so the server's code comes through and is not replaced by
  // slice_update_incomplete.
  RunResult refused =
      bob_.Vn({"slice", "update", "acme/web", "--description", "x", "--json"});
  EXPECT_EQ(ErrorCode(refused), "permission_denied")
      << "the first call failing is reported as it is";
}

TEST_F(AdminCliTest, SliceRunnerPools) {
  RunResult both = alice_.Vn({"slice", "set-runner", "acme/web", "rn_1",
                              "--add", "--remove", "--json"});
  EXPECT_EQ(ErrorJSON(both)["message"],
            "--add and --remove cannot be used together");
  // Without --add the pool becomes just the runner named; rn_1 is therefore the first entry when
  // rn_2 is added.
  ASSERT_TRUE(
      Succeeded(alice_.Vn({"slice", "set-runner", "acme/web", "rn_1"})));
  RunResult added =
      alice_.Vn({"slice", "set-runner", "acme/web", "rn_2", "--add"});
  ASSERT_TRUE(Succeeded(added)) << Describe(added);
  EXPECT_THAT(added.out, StartsWith("updated slice acme:web\nref: acme:web\n"));
  // The single-runner fields go on showing the first of the pool, rn_1, while ci_daemons lists
  // both. Adding a runner must not change which one comes first.
  EXPECT_THAT(added.out,
              HasSubstr("ci_daemon_id: rn_1\nci_daemon: build-1\n"
                        "ci_daemons: build-1 (rn_1), spare (rn_2)\n"));
  // An id that is unknown and one the caller may not use get the same answer, and the hint says
  // where to find usable ones.
  RunResult unknown =
      alice_.Vn({"slice", "set-runner", "acme/web", "rn_nope", "--json"});
  EXPECT_EQ(ErrorCode(unknown), "daemon_not_found");
  EXPECT_EQ(ErrorJSON(unknown)["message"],
            "there is no runner rn_nope that you can use");
  EXPECT_THAT(ErrorJSON(unknown)["hint"].get<std::string>(),
              HasSubstr("vn runner status --slice acme/web lists them"));
  json cleared =
      OutputJSON(alice_.Vn({"slice", "set-runner", "acme/web", "", "--json"}));
  // A cleared pool is shown by leaving the key out, not by an empty list.
  EXPECT_FALSE(cleared.contains("ci_daemon_ids"));
}

// The order is part of the test: the secret must exist before the mirror can be set, and the
// mirror must be set before it can be shown, pushed or removed.
TEST_F(AdminCliTest, SliceGitMirrorConfiguredShownPushedAndRemoved) {
  RunResult none = alice_.Vn({"slice", "mirror", "acme/web"});
  EXPECT_TRUE(ExitedWith(none, 1));
  EXPECT_THAT(none.err, HasSubstr("slice acme/web has no Git mirror"));
  // The same absence is an error with exit code 1 in the text form but a plain null in the JSON
  // form, so scripts should look at the value.
  EXPECT_EQ(OutputJSON(alice_.Vn({"slice", "mirror", "acme/web", "--json"})),
            json({{"mirror", nullptr}}));
  RunResult no_url =
      alice_.Vn({"slice", "mirror", "set", "acme/web", "--json"});
  EXPECT_EQ(ErrorJSON(no_url)["message"], "--url is required");

  // The flag takes the name of a stored secret, not the token, and a name the slice does not have
  // is refused.
  RunResult missing = alice_.Vn({"slice", "mirror", "set", "acme/web", "--url",
                                 "https://github.com/acme/web.git",
                                 "--token-secret", "GITHUB_TOKEN", "--json"});
  EXPECT_EQ(ErrorCode(missing), "secret_not_found");
  EXPECT_EQ(ErrorJSON(missing)["hint"],
            "Create the secret first, for example: vn slice secret set "
            "acme/web GITHUB_TOKEN < token.txt");
  // The value is read from standard input, so it does not appear among the command's arguments.
  RunResult stored =
      alice_.Vn({"slice", "secret", "set", "acme/web", "GITHUB_TOKEN"},
                {.stdin_data = "ghp_test\n"});
  ASSERT_TRUE(Succeeded(stored)) << Describe(stored);

  RunResult set = alice_.Vn({"slice", "mirror", "set", "acme/web", "--url",
                             "https://github.com/acme/web.git",
                             "--token-secret", "GITHUB_TOKEN", "--open-prs"});
  ASSERT_TRUE(Succeeded(set)) << Describe(set);
  // The branch main and the user x-access-token were not given on the command line; they are
  // defaults. The slice's own folder becomes the top of the repository, so the /acme/web prefix
  // does not show up there.
  EXPECT_EQ(set.out,
            "mirror set; the first push starts in a moment\n"
            "mirror:  https://github.com/acme/web.git (branch main)\n"
            "mode:    push (Vornwell -> Git)\n"
            "root:    /acme/web becomes the repository root\n"
            "token:   secret GITHUB_TOKEN as x-access-token\n"
            "drafts:  mirrored (prefix vornwell/cs-)\n"
            "prs:     auto-opened on GitHub (land through GitHub PRs)\n"
            "status:  push pending\n");
  json sent = LastRequest("SetSliceGitMirror");
  // Only --open-prs was given, yet changesets are mirrored as well: opening pull requests turns
  // both settings on.
  EXPECT_EQ(sent["mirror_changesets"], true);
  EXPECT_EQ(sent["open_pull_requests"], true);

  json shown = OutputJSON(alice_.Vn({"slice", "mirror", "acme:web", "--json"}));
  EXPECT_EQ(shown["slice"], "acme:web");
  EXPECT_EQ(shown["token_secret"], "GITHUB_TOKEN");
  EXPECT_EQ(shown["pending"], true);
  RunResult pushed = alice_.Vn({"slice", "mirror", "sync", "acme/web"});
  EXPECT_THAT(pushed.out,
              StartsWith("push queued; run vn slice mirror acme/web to see how "
                         "it went\n"));
  // bob's refusal must leave the mirror in place, or the removal by alice that follows would fail.
  EXPECT_EQ(ErrorCode(bob_.Vn({"slice", "mirror", "rm", "acme/web", "--json"})),
            "permission_denied");
  RunResult removed = alice_.Vn({"slice", "mirror", "rm", "acme/web"});
  EXPECT_EQ(removed.out,
            "stopped mirroring acme/web; the remote keeps what it has\n");
  // `push` has no mirror left to work on, which shows that the removal took effect.
  RunResult gone = alice_.Vn({"slice", "mirror", "push", "acme/web", "--json"});
  EXPECT_EQ(ErrorCode(gone), "mirror_not_found");
}

}  // namespace
}  // namespace vn::e2e
