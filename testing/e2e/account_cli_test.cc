// `vn account` end to end against the test server: members and roles with
// the refusals of members without them, invitations accepted, declined and
// withdrawn by a second user, the active account, profiles, organisations,
// personal accounts and runner pools.
#include <nlohmann/json.hpp>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One story on one server, so the order counts: carol starts outside acme, gets a slice shared, is
// invited, joins, is promoted and removed, then declines one invitation and loses another. A step
// moved elsewhere meets a different membership and a different answer.
TEST_F(AdminCliTest, AccountMembersInvitationsAndRoles) {
  // With the subject id saved, alice's own line says "you".
  json status = OutputJSON(alice_.Vn({"auth", "status", "--json"}));
  // The file is replaced whole, so the address and token are written again beside the new subject
  // id.
  alice_.WriteFile(alice_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"},
                         {"subject_id", status["subject_id"]}})
                       .dump());
  RunResult members = alice_.Vn({"account", "members", "acme", "--quiet"});
  ASSERT_TRUE(Succeeded(members)) << Describe(members);
  EXPECT_EQ(members.out,
            "alice\towner\t(Alice A, person, you)\nbobby\twriter\t(person)\n");

  // carol is not in acme: she is told so, with what acme shares with her.
  RunResult outsider = carol_.Vn({"account", "members", "acme", "--json"});
  // Someone outside the account gets not_found, not a refusal for lack of rights.
  EXPECT_EQ(ErrorCode(outsider), "not_found");
  EXPECT_THAT(ErrorJSON(outsider)["hint"].get<std::string>(),
              StartsWith("Check the account and username, and that you are a "
                         "member. Slices shared with you"));
  ASSERT_TRUE(Succeeded(
      alice_.Vn({"slice", "share", "acme/web", "carol", "--role", "reader"})));
  // The same command as before the share. Only the share has changed, and the answer now names the
  // slice and carol's role on it.
  RunResult shared = carol_.Vn({"account", "members", "acme", "--json"});
  EXPECT_EQ(ErrorJSON(shared)["message"],
            "you are not a member of account acme, but it shares acme:web "
            "(reader) with you");
  EXPECT_THAT(ErrorJSON(shared)["hint"].get<std::string>(),
              StartsWith("vn slice members acme:web shows who else has it"));

  // Roles: checked before anything is sent, and refused by the server for a
  // member without the right, or for someone who still has to be invited.
  EXPECT_EQ(ErrorCode(alice_.Vn(
                {"account", "set-member", "acme", "carol", "--json"})),
            "role_required");
  EXPECT_EQ(ErrorCode(alice_.Vn({"account", "set-member", "acme", "carol",
                                 "--role", "owners", "--json"})),
            "invalid_role");
  // With a role that passes the local checks the request reaches the server, which refuses it
  // because carol has a share of a slice but no membership.
  RunResult not_member = alice_.Vn(
      {"account", "set-member", "acme", "carol", "--role", "writer", "--json"});
  EXPECT_EQ(ErrorCode(not_member), "failed_precondition");
  EXPECT_EQ(ErrorJSON(not_member)["hint"],
            "Run vn account invite <org> <username> --role <role>; they join "
            "when they accept.");
  // bob is a writer in acme, which is not enough to invite.
  RunResult bob_invites =
      bob_.Vn({"account", "invite", "acme", "carol", "--json"});
  EXPECT_EQ(ErrorCode(bob_invites), "permission_denied");
  EXPECT_EQ(ErrorJSON(bob_invites)["hint"],
            "Members, invitations and organization profiles are managed by "
            "owners and admins.");

  // The @ and the capitals test the clean-up of input: the request carries carol, and the output
  // says reader.
  RunResult invited =
      alice_.Vn({"account", "invite", "acme", "@carol", "--role", "READER"});
  ASSERT_TRUE(Succeeded(invited)) << Describe(invited);
  EXPECT_EQ(invited.out,
            "invited carol to acme as reader; they join when they run vn "
            "account accept acme or accept in the web app\n");
  EXPECT_EQ(LastRequest("InviteAccountMember")["username"], "carol");
  // The two views of one invitation: with an account named, the list shows who was invited;
  // without one, it shows which accounts invited the caller.
  EXPECT_EQ(alice_.Vn({"account", "invitations", "acme"}).out,
            "carol\treader\tinvited by alice\n");
  EXPECT_EQ(carol_.Vn({"account", "invitations"}).out,
            "acme\treader\tinvited by alice\n");
  // The role comes from the invitation; carol does not name one when she accepts.
  EXPECT_EQ(
      OutputJSON(carol_.Vn({"account", "accept", "acme", "--json"})),
      json({{"accepted", true}, {"account", "acme"}, {"role", "reader"}}));
  EXPECT_EQ(carol_.Vn({"account", "invitations"}).out,
            "no pending invitations\n");
  // An empty list is an empty array in JSON, where the text output has a sentence instead.
  EXPECT_EQ(OutputJSON(carol_.Vn({"account", "invitations", "--json"})),
            json({{"invitations", json::array()}}));
  json now = OutputJSON(carol_.Vn({"account", "members", "acme", "--json"}));
  EXPECT_EQ(now["kind"], "organization");
  // alice, bobby and now carol.
  EXPECT_EQ(now["members"].size(), 3u);

  // Spaces around the role and its capital are dropped before it is checked.
  RunResult promoted = alice_.Vn(
      {"account", "set-member", "acme", "carol", "--role", " Admin "});
  EXPECT_EQ(promoted.out, "carol is now admin of acme\n");
  // Without --yes nothing is removed, so carol is still a member for the confirmed removal that
  // follows.
  RunResult unconfirmed =
      alice_.Vn({"account", "remove-member", "acme", "carol", "--json"});
  EXPECT_EQ(ErrorCode(unconfirmed), "confirmation_required");
  EXPECT_EQ(
      OutputJSON(alice_.Vn(
          {"account", "remove-member", "acme", "carol", "--yes", "--json"})),
      json({{"account", "acme"}, {"removed", true}, {"username", "carol"}}));

  // A second invitation declined, a third withdrawn.
  ASSERT_TRUE(Succeeded(alice_.Vn({"account", "invite", "acme", "carol"})));
  // Declining clears the way for the next invitation, which is sent for the same person and
  // account.
  EXPECT_EQ(carol_.Vn({"account", "decline", "acme"}).out,
            "declined the invitation to acme\n");
  ASSERT_TRUE(Succeeded(alice_.Vn({"account", "invite", "acme", "carol"})));
  // The name works with spaces and an @ around it. The message drops the spaces but keeps the @,
  // unlike that of invite.
  EXPECT_EQ(alice_.Vn({"account", "cancel-invite", "acme", " @carol "}).out,
            "cancelled the invitation of @carol to acme\n");
  // The withdrawn invitation can no longer be accepted, and the earlier ones do not count either.
  EXPECT_EQ(ErrorCode(carol_.Vn({"account", "accept", "acme", "--json"})),
            "not_found");
  // The count of arguments is checked against the subcommand, and current takes none, so the stray
  // x is an error and is not ignored.
  RunResult count = alice_.Vn({"account", "current", "x", "--json"});
  EXPECT_EQ(ErrorJSON(count)["message"], "expected 0 argument(s), got 1");
  EXPECT_EQ(ErrorJSON(count)["hint"], "Usage: vn account current");
}

// Follows alice's active account through its saved file first, then takes profiles, new
// organizations and a user without a name in turn. The choice is cleared before the later steps,
// so those run on the default again.
TEST_F(AdminCliTest, AccountActiveProfilesOrganisationsAndUsernames) {
  EXPECT_EQ(alice_.Vn({"account", "current"}).out,
            "alice (your personal account, the default)\n");
  // One call gives neither an account nor --clear, the other gives both. Exactly one is wanted,
  // and both mistakes get the same code.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"account", "use", "--json"},
        std::vector<std::string>{"account", "use", "acme", "--clear",
                                 "--json"}}) {
    EXPECT_EQ(ErrorCode(alice_.Vn(args)), "invalid_arguments");
  }
  RunResult stranger = alice_.Vn({"account", "use", "beta", "--json"});
  EXPECT_EQ(ErrorJSON(stranger)["message"], "you do not belong to beta");

  // Under VN_TOKEN the session is bob's; the saved file keeps alice's
  // credential and gains only the active account.
  RunResult used = alice_.Vn({"account", "use", "Acme"},
                             {.env = {{"VN_TOKEN", "vnsess_bob"}}});
  ASSERT_TRUE(Succeeded(used)) << Describe(used);
  EXPECT_EQ(used.out, "commands now default to Acme\n");
  json saved =
      json::parse(alice_.ReadFile(alice_.home() / ".vornwell/config.json"));
  EXPECT_EQ(saved["token"], "vnsess_alice");
  // Saved as it was typed, with its capital, and shown that way by current below.
  EXPECT_EQ(saved["active_account"], "Acme");
  EXPECT_EQ(alice_.Vn({"account", "current"}).out, "Acme\n");
  // No account is named here, so the number of slices shows that the saved choice is used.
  json listed = OutputJSON(alice_.Vn({"slice", "list", "--json"}));
  EXPECT_EQ(listed["slices"].size(), 3u) << "slice list follows the choice";
  EXPECT_EQ(OutputJSON(alice_.Vn({"account", "use", "--clear", "--json"})),
            json({{"active_account", ""}}));
  saved = json::parse(alice_.ReadFile(alice_.home() / ".vornwell/config.json"));
  // Clearing takes the key out of the file, though the command's own output reports it as an empty
  // string.
  EXPECT_FALSE(saved.contains("active_account"));

  // With no saved sign-in there is nowhere to keep the choice.
  Sandbox env_only;
  env_only.UseServer(*server_);
  RunResult unsaved = env_only.Vn({"account", "use", "acme", "--json"},
                                  {.env = {{"VN_TOKEN", "vnsess_bob"}}});
  EXPECT_EQ(ErrorCode(unsaved), "not_logged_in");
  // The refusal must not leave a config file behind either.
  EXPECT_FALSE(
      std::filesystem::exists(env_only.home() / ".vornwell/config.json"));

  RunResult profile = alice_.Vn({"account", "profile", "acme"});
  EXPECT_THAT(profile.out, StartsWith("acme (organization)\n"));
  // No field to set is an error of its own, not an update that changes nothing.
  EXPECT_EQ(ErrorCode(alice_.Vn({"account", "set-profile", "acme", "--json"})),
            "nothing_to_change");
  ASSERT_TRUE(
      Succeeded(alice_.Vn({"account", "set-profile", "acme", "--name",
                           "Acme Inc", "--website", "https://acme.example"})));
  // Gives only the description. The name and website of the call before must come back unchanged,
  // which shows that fields left out are not blanked.
  json changed = OutputJSON(alice_.Vn({"account", "set-profile", "acme",
                                       "--description", "we make", "--json"}));
  EXPECT_EQ(changed["display_name"], "Acme Inc") << "the other fields stay";
  EXPECT_EQ(changed["website"], "https://acme.example");
  EXPECT_EQ(changed["description"], "we make");
  EXPECT_EQ(ErrorCode(bob_.Vn(
                {"account", "set-profile", "acme", "--name", "x", "--json"})),
            "permission_denied");
  RunResult missing = alice_.Vn({"account", "profile", "nope", "--json"});
  EXPECT_EQ(ErrorCode(missing), "not_found");
  // The whole hint this time: alice is not told of shared slices, as carol was for acme in the
  // test above.
  EXPECT_EQ(ErrorJSON(missing)["hint"],
            "Check the account and username, and that you are a member.");

  RunResult org = carol_.Vn({"account", "create-org", "beta"});
  ASSERT_TRUE(Succeeded(org)) << Describe(org);
  // The creator becomes the owner without asking, and the output lists her as the sole member.
  EXPECT_EQ(org.out, "created organization beta\ncarol\towner\t(person)\n");
  json again =
      OutputJSON(carol_.Vn({"account", "create-org", "gamma", "--json"}));
  EXPECT_EQ(again["kind"], "organization");
  RunResult operators = carol_.Vn(
      {"account", "create-org", "delta", "--owner", "alice,bobby", "--json"});
  EXPECT_EQ(ErrorCode(operators), "permission_denied");
  // The refused request is still on record, so its contents can be checked: the value of --owner
  // arrives as one element, comma included.
  EXPECT_EQ(LastRequest("CreateOrganization")["owner_usernames"],
            json::array({"alice,bobby"}));

  // A person without a user name yet.
  ASSERT_TRUE(server_->Control(
      "seed", {{"users", {{{"username", ""}, {"token", "vnsess_dave"}}}}}));
  Sandbox dave;
  dave.UseServer(*server_);
  dave.WriteFile(
      dave.home() / ".vornwell/config.json",
      json({{"server_addr", server_->grpc_address()}, {"token", "vnsess_dave"}})
          .dump());
  EXPECT_EQ(ErrorCode(dave.Vn({"account", "current", "--json"})), "no_account");
  // Nothing is left of the name once the @ is taken off.
  EXPECT_EQ(ErrorCode(dave.Vn({"account", "choose-username", "@", "--json"})),
            "invalid_args");
  RunResult chosen = dave.Vn({"account", "claim-username", "@dave"});
  ASSERT_TRUE(Succeeded(chosen)) << Describe(chosen);
  EXPECT_EQ(chosen.out,
            "created personal account dave (home slice dave/home)\n");
  // The same command failed with no_account before the name was claimed.
  EXPECT_EQ(dave.Vn({"account", "current"}).out,
            "dave (your personal account, the default)\n");
}

// Follows acme's pool from one runner to two and then to none. The refusals in between must leave
// it as it was, and the later steps rely on that.
TEST_F(AdminCliTest, AccountRunnerPools) {
  EXPECT_EQ(alice_.Vn({"account", "runners", "acme"}).out,
            "account: acme\n  1. build-1 (rn_1)  [offline]\n");
  // --add puts the runner behind those already there, so rn_1 keeps its first place.
  RunResult added =
      alice_.Vn({"account", "set-runner", "acme", "rn_2", "--add"});
  EXPECT_EQ(added.out,
            "account: acme\n  1. build-1 (rn_1)\n  2. spare (rn_2)\n");
  // An empty id asks for the pool to be cleared. bob may not do that; alice makes the same call
  // below and succeeds.
  EXPECT_EQ(ErrorCode(bob_.Vn({"account", "set-runner", "acme", "", "--json"})),
            "permission_denied");
  // Adding and removing exclude each other, even for a runner that is in the pool.
  EXPECT_EQ(ErrorCode(alice_.Vn({"account", "set-runner", "acme", "rn_1",
                                 "--add", "--remove", "--json"})),
            "invalid_args");
  json cleared =
      OutputJSON(alice_.Vn({"account", "set-runner", "acme", "", "--json"}));
  // A cleared pool gives null for both lists, not empty arrays, and the comparison is exact.
  EXPECT_EQ(cleared, json({{"account", "acme"},
                           {"daemon_ids", nullptr},
                           {"daemon_names", nullptr}}));
  // bob may read the pool though he may not change it.
  EXPECT_EQ(bob_.Vn({"account", "runners", "acme"}).out,
            "no runners configured for acme\n");
  EXPECT_EQ(alice_.Vn({"account", "runners", "--quiet"}).out, "");
  RunResult alone = alice_.Vn({"account"});
  // The complaint goes to the error stream, so it is looked for in err and not in out.
  EXPECT_THAT(alone.err, HasSubstr("missing account subcommand"));
}

}  // namespace
}  // namespace vn::e2e
