// `vn group`, `vn agent` and `vn claims` end to end against the test server:
// groups with members and a slice role, a delegated agent whose key signs it
// in, and a self-registered agent claimed by its owner.
#include <nlohmann/json.hpp>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Follows one group from creation to deletion, with the slice role in between. The steps share the
// group and depend on their order. alice may manage groups of acme, while bob's attempt shows that
// other callers are refused.
TEST_F(AdminCliTest, GroupsWithMembersAndASliceRole) {
  RunResult made =
      alice_.Vn({"group", "create", "@acme/devs", "--description", "the devs"});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  EXPECT_EQ(made.out, "created group @acme/devs\n");
  // A reference may leave out the @ and use any case: acme/DEVS names the same group as
  // @acme/devs, so creating it again is a conflict and not a second group.
  RunResult twice = alice_.Vn({"group", "create", "acme/DEVS", "--json"});
  EXPECT_EQ(ErrorCode(twice), "already_exists");
  EXPECT_EQ(ErrorJSON(twice)["hint"], "Pick another group name.");
  RunResult writer = bob_.Vn({"group", "create", "@acme/ops", "--json"});
  EXPECT_EQ(ErrorCode(writer), "permission_denied");
  EXPECT_EQ(ErrorJSON(writer)["hint"],
            "Account groups are managed by account owners and admins.");

  EXPECT_EQ(alice_.Vn({"group", "add", "acme/devs", "@bobby"}).out,
            "added bobby to @acme/devs\n");
  // A lone @ leaves no name once the sign is taken off, and is reported as an invalid username.
  EXPECT_EQ(ErrorCode(alice_.Vn({"group", "add", "acme/devs", "@", "--json"})),
            "invalid_username");
  // The output shows the stored spelling @acme/devs, not the spelling used in the command.
  EXPECT_EQ(
      alice_.Vn({"group", "show", "@Acme/Devs"}).out,
      "@acme/devs\ndescription: the devs\nmembers (1):\n  bobby\t(person)\n");
  EXPECT_EQ(alice_.Vn({"group", "list", "@acme"}).out,
            "@acme/devs\t1 member\tthe devs\n");
  // @acme names an account but no group, so the reference is rejected for its form. The message
  // quotes what was typed, and the hint gives a complete example.
  RunResult bad = alice_.Vn({"group", "show", "@acme", "--json"});
  EXPECT_EQ(ErrorCode(bad), "invalid_group");
  EXPECT_EQ(ErrorJSON(bad)["message"],
            "invalid: group reference \"@acme\" must have the form "
            "@account/name");
  EXPECT_EQ(ErrorJSON(bad)["hint"],
            "Use @account/name, for example @acme/api.");
  RunResult bare = alice_.Vn({"group", "create", "team", "--json"});
  EXPECT_EQ(OutputJSON(bare)["handle"], "@alice/team")
      << "a bare name is a group of the default account";

  // The group gets a role on a slice; its members reach it.
  RunResult shared = alice_.Vn(
      {"slice", "share", "acme/api", "@acme/devs", "--role", "contributor"});
  ASSERT_TRUE(Succeeded(shared)) << Describe(shared);
  EXPECT_THAT(shared.out,
              HasSubstr("members of @acme/devs can now run: vn init "
                        "acme/api\n"));
  RunResult members = alice_.Vn({"slice", "members", "acme/api"});
  // The listing shows the group as one entry and not its members one by one. The closing line
  // points out that account members have access as well, without being listed here.
  EXPECT_EQ(members.out,
            "@acme/devs\tcontributor\t(group, added by alice)\n"
            "The members of account acme have access too: vn account members "
            "acme\n");

  EXPECT_EQ(alice_.Vn({"group", "rm", "@acme/devs", "bobby"}).out,
            "removed bobby from @acme/devs\n");
  // A group without members goes on existing and is shown with a count of 0; it takes the delete
  // below to remove it.
  EXPECT_EQ(alice_.Vn({"group", "show", "acme/devs"}).out,
            "@acme/devs\ndescription: the devs\nmembers (0):\n  (none)\n");
  // The whole object is compared, so an extra or missing key fails the test. The order of the keys
  // does not matter.
  EXPECT_EQ(OutputJSON(alice_.Vn({"group", "delete", "acme/devs", "--json"})),
            json({{"account", "acme"},
                  {"deleted", true},
                  {"handle", "@acme/devs"},
                  {"name", "devs"}}));
  RunResult gone = alice_.Vn({"group", "show", "acme/devs", "--json"});
  EXPECT_EQ(ErrorJSON(gone)["hint"],
            "Check the @account/name group handle and username.");
  EXPECT_EQ(alice_.Vn({"group", "list", "acme"}).out, "no groups in acme\n");
}

// First the refusals, then a created agent whose key is used to sign in, then the JSON form.
// Names, roles and slices are checked before any key is issued.
TEST_F(AdminCliTest, DelegatedAgentPrintsItsKeyOnceAndSignsIn) {
  // A role has meaning on a slice, so --role without --slice is refused.
  EXPECT_EQ(ErrorCode(alice_.Vn(
                {"agent", "create", "bot", "--role", "writer", "--json"})),
            "slice_required");
  // A name made of blanks counts as no name at all.
  EXPECT_EQ(ErrorCode(alice_.Vn({"agent", "create", "  ", "--json"})),
            "agent_name_required");
  RunResult owner = alice_.Vn({"agent", "create", "bot", "--slice", "acme/web",
                               "--role", "owner", "--json"});
  EXPECT_EQ(ErrorCode(owner), "invalid_role");
  EXPECT_EQ(ErrorJSON(owner)["message"],
            "invalid: role must be one of admin, writer, contributor, reader");

  // The role is given in upper case and the display name with blanks around it. The recorded
  // request below must hold "writer" and "Builder", which shows that the command tidies both
  // before sending them.
  RunResult made =
      alice_.Vn({"agent", "create", "builder-bot", "--slice", "acme/web",
                 "--role", "WRITER", "--display-name", " Builder "});
  ASSERT_TRUE(Succeeded(made)) << Describe(made);
  // MatchesRegex has to match the whole text, so stdout holds the key and one line feed and
  // nothing else. A script can capture it directly, while the explanation goes to stderr.
  EXPECT_THAT(made.out, MatchesRegex("vnk_[^\n]+\n")) << "the secret alone";
  // Drops the closing line feed, which would otherwise become part of the token passed in VN_TOKEN
  // below.
  const std::string secret = made.out.substr(0, made.out.size() - 1);
  EXPECT_THAT(made.err,
              StartsWith("created delegated agent builder-bot (agent_"));
  EXPECT_THAT(made.err, HasSubstr("Added to acme:web as writer.\n"));
  EXPECT_THAT(made.err, ::testing::Not(HasSubstr(secret)));
  EXPECT_EQ(LastRequest("CreateDelegatedAgent")["role"], "writer");
  EXPECT_EQ(LastRequest("CreateDelegatedAgent")["display_name"], "Builder");

  // The key works: the agent is who the server sees, and it may read its
  // slice.
  RunResult status =
      carol_.Vn({"auth", "status", "--json"}, {.env = {{"VN_TOKEN", secret}}});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  // The command runs in carol's sandbox, yet the server reports an agent as the subject, so the
  // token from the environment decided who was signed in.
  EXPECT_THAT(OutputJSON(status)["subject_id"].get<std::string>(),
              StartsWith("agent_"));
  EXPECT_TRUE(Succeeded(carol_.Vn({"slice", "info", "acme/web"},
                                  {.env = {{"VN_TOKEN", secret}}})));

  json quiet = OutputJSON(
      alice_.Vn({"agent", "create", "quiet-bot", "--json", "--quiet"}));
  // The secret is present even with --quiet, since this is the one output that holds it. It stands
  // at the top level, and the key object beside it must not repeat it.
  EXPECT_THAT(quiet["secret"].get<std::string>(), StartsWith("vnk_"));
  EXPECT_FALSE(quiet.contains("slice"));
  EXPECT_FALSE(quiet["key"].contains("secret"));
  EXPECT_EQ(quiet["key"]["active"], true);
}

// The claim is followed from an empty list, through the agent's own registration, to alice
// accepting it. The address given at registration must be a verified one of alice's, because that
// is what links the two.
TEST_F(AdminCliTest, SelfRegisteredAgentClaimedByItsOwner) {
  EXPECT_EQ(alice_.Vn({"claims", "list"}).out,
            "no agent accounts are waiting to be claimed for your verified "
            "email(s): alice@example.com\n"
            "hint: an agent can be claimed only by an account with the email "
            "it was registered with as a verified email.\n"
            "      If it was registered with another address, add and verify "
            "that address in your profile, then run vn claims list again.\n");
  // bob gets another text than alice: without a verified email no claim can match, so waiting for
  // one would not help him.
  EXPECT_THAT(bob_.Vn({"claims", "list"}).out,
              StartsWith("no agent accounts are waiting to be claimed: your "
                         "account has no verified email.\n"));
  EXPECT_EQ(OutputJSON(alice_.Vn({"claims", "list", "--json"})), json::array());

  // The agent registers from a sandbox of its own, so that it does not use the sign-in of any of
  // the fixture's users.
  Sandbox agent;
  agent.UseServer(*server_);
  RunResult registered =
      agent.Vn({"auth", "register-agent", "--username", "scout", "--email",
                "alice@example.com", "--request-slice", "acme:web"});
  ASSERT_TRUE(Succeeded(registered)) << Describe(registered);

  json pending = OutputJSON(alice_.Vn({"claims", "list", "--json"}));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["account"], "scout");
  // The slice was requested as acme:web and is reported as acme/web, so both spellings name the
  // same slice.
  EXPECT_EQ(pending[0]["requested_slice"], "acme/web");
  const std::string id = pending[0]["agent_subject_id"];
  RunResult lines = alice_.Vn({"claims", "list", "--quiet"});
  EXPECT_THAT(lines.out, StartsWith(id + "\tscout\t"));
  EXPECT_THAT(lines.out, HasSubstr("\trequests writer on acme/web\n"));
  RunResult fields = alice_.Vn({"claims", "list", "--json=account"});
  // The list accepts a plain --json, but asking for the field "account" is an error and not an
  // empty result.
  EXPECT_EQ(ErrorJSON(fields)["code"], "invalid_json_fields");

  RunResult wrong = bob_.Vn({"claims", "accept", id, "--json"});
  // bob is told that there is no such claim, not that he lacks permission, even though the id is a
  // real one.
  EXPECT_EQ(ErrorCode(wrong), "claim_not_found");
  EXPECT_EQ(ErrorJSON(wrong)["hint"],
            "Run vn claims list to see agents registered with your verified "
            "email.");
  // The blanks around the id are put there on purpose: the command has to trim them for the claim
  // to be found.
  RunResult accepted = alice_.Vn({"claims", "accept", " " + id + " "});
  ASSERT_TRUE(Succeeded(accepted)) << Describe(accepted);
  EXPECT_EQ(
      accepted.out,
      "you now co-own account scout\ngranted writer access to acme/web\n");
  // alice passed no option for it, so accepting a claim also grants the requested slice by
  // default.
  EXPECT_EQ(LastRequest("AcceptClaim")["grant_requested_slice"], true);
  json members =
      OutputJSON(alice_.Vn({"account", "members", "scout", "--json"}));
  bool claimed = false;
  for (const json& m : members["members"]) {
    // value() falls back to false where the field is absent, so claimed becomes true just when
    // alice is listed and marked as having claimed the agent.
    if (m["username"] == "alice") claimed = m.value("claimed_agent", false);
  }
  EXPECT_TRUE(claimed) << members.dump();
  // An accepted claim leaves the list, which is back to the empty array it started with.
  EXPECT_EQ(OutputJSON(alice_.Vn({"claims", "list", "--json"})), json::array());
}

}  // namespace
}  // namespace vn::e2e
