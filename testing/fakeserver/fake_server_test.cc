// The test server through the real transport on loopback, with the generated
// clients.
#include "testing/fakeserver/fake_server.h"

#include <gtest/gtest.h>

#include <map>

#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/channel.h"
#include "rpc/testing/certs.h"
#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/fake_server_test_util.h"

namespace vn::fakeserver {
namespace {

using rpc::Code;

// Follows one login code through pending, approved and spent, then lets a second code run out. The
// test plays both sides: the client polls through the RPC, and the approval comes from the server
// object directly.
TEST_F(FakeServerTest, CliLoginGoesFromPendingToApprovedOnceOrExpires) {
  SeededUser alice = User("alice");
  auto start = auth_->StartCliLogin(ctx_, {});
  ASSERT_TRUE(start) << start.error().Text();
  // A client may sleep for this long between polls, so zero would make it spin.
  EXPECT_GE((*start)->poll_interval_seconds(), 1);
  EXPECT_FALSE((*start)->expires_at().empty());
  pb::PollCliLoginRequest poll;
  // The same request serves every poll in the test; only its code is replaced for the second
  // login.
  poll.set_code((*start)->code());
  EXPECT_EQ((*auth_->PollCliLogin(ctx_, poll))->status(), "pending");

  auto token = server_->ApproveLogin((*start)->code(), "alice");
  ASSERT_TRUE(token);
  auto approved = auth_->PollCliLogin(ctx_, poll);
  ASSERT_TRUE(approved);
  EXPECT_EQ((*approved)->status(), "approved");
  // The approval and the poll must hand out the same token, not one each.
  EXPECT_EQ((*approved)->token(), *token);
  EXPECT_EQ((*approved)->subject_id(), alice.subject_id);
  EXPECT_TRUE((*approved)->token().starts_with(kSessionTokenPrefix));
  // The poll that delivered the token also used up the code, so asking again finds nothing, even
  // with the right code.
  EXPECT_EQ(CodeOf(auth_->PollCliLogin(ctx_, poll)), Code::kNotFound)
      << "a code is spent once";

  // Shows that the token is a working session and not just a text with the right prefix.
  auto status = auth_->GetAuthStatus(ctx_, {}, As((*approved)->token()));
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ((*status)->subject_id(), alice.subject_id);
  // The only account is the personal one that comes with the user. It has the user's name, and the
  // user owns it.
  ASSERT_EQ((*status)->accounts_size(), 1);
  EXPECT_EQ((*status)->accounts(0), "alice");
  EXPECT_EQ((*status)->memberships(0).role(), "owner");

  auto second = auth_->StartCliLogin(ctx_, {});
  poll.set_code((*second)->code());
  // Moves the model's clock past the lifetime of a login code, so expiry is tested without
  // waiting. An outdated code still answers with a status, "expired", unlike a spent one, which is
  // not found.
  server_->AdvanceClock(std::chrono::minutes(11));
  EXPECT_EQ((*auth_->PollCliLogin(ctx_, poll))->status(), "expired");
}

// Tries no token, an unknown token and a real one on two methods, and then reads the server's
// record of those calls.
TEST_F(FakeServerTest, CredentialsAreCheckedOnEveryCallThatNeedsOne) {
  SeededUser alice = User("alice");
  struct Case {
    std::string token;
    Code want;
  } cases[] = {{"", Code::kUnauthenticated},
               {"vnsess_not-a-token", Code::kUnauthenticated},
               {alice.token, Code::kOk}};
  // No token and a wrong token must look the same to the caller.
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(auth_->GetAuthStatus(ctx_, {}, As(c.token))), c.want)
        << c.token;
    EXPECT_EQ(CodeOf(auth_->ListApiKeys(ctx_, {}, As(c.token))), c.want)
        << c.token;
  }
  // Public methods take no credential.
  EXPECT_EQ(CodeOf(auth_->StartCliLogin(ctx_, {})), Code::kOk);

  auto calls = server_->controls().Calls("GetAuthStatus");
  // The filter leaves out the ListApiKeys and StartCliLogin calls made in between. The three that
  // remain are in the order of the cases, so index 2 is the call with alice's token. Calls refused
  // for their credential are recorded as well.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[2].user_agent.starts_with("fakeserver-test/1.0"))
      << calls[2].user_agent;
  // Must be an ASSERT: the next line dereferences the pointer.
  ASSERT_NE(calls[2].metadata.First("authorization"), nullptr);
  EXPECT_EQ(*calls[2].metadata.First("authorization"), "Bearer " + alice.token);
  EXPECT_EQ(calls[0].code, Code::kUnauthenticated);
  EXPECT_EQ(calls[2].code, Code::kOk);
}

// Takes one key from creation through use and listing to revocation, then lets a second one
// expire.
TEST_F(FakeServerTest, ApiKeysShowTheirSecretOnceAndStopWorkingWhenRevoked) {
  SeededUser alice = User("alice");
  pb::CreateApiKeyRequest create;
  create.set_name("ci");
  create.set_max_role("writer");
  auto key = auth_->CreateApiKey(ctx_, create, As(alice.token));
  ASSERT_TRUE(key) << key.error().Text();
  // Copied here because the creation reply is where the secret is shown; the rest of the test uses
  // this copy.
  const std::string secret = (*key)->secret();
  EXPECT_TRUE(secret.starts_with(kApiKeyPrefix)) << secret;
  EXPECT_EQ((*key)->key().max_role(), "writer");

  // The key acts for the user who made it. This call also has to come before the listing, which
  // expects the key to have been used.
  auto via_key = auth_->GetAuthStatus(ctx_, {}, As(secret));
  ASSERT_TRUE(via_key);
  EXPECT_EQ((*via_key)->subject_id(), alice.subject_id);
  auto listed = auth_->ListApiKeys(ctx_, {}, As(alice.token));
  ASSERT_EQ((*listed)->keys_size(), 1);
  EXPECT_FALSE((*listed)->keys(0).last_used_at().empty());
  // Searches the whole serialized key, so the secret would be found in whichever field it turned
  // up.
  EXPECT_EQ((*listed)->keys(0).SerializeAsString().find(secret),
            std::string::npos);

  pb::RevokeApiKeyRequest revoke;
  revoke.set_key_id((*key)->key().id());
  auto revoked = auth_->RevokeApiKey(ctx_, revoke, As(alice.token));
  ASSERT_TRUE(revoked);
  EXPECT_FALSE((*revoked)->key().revoked_at().empty());
  // Revoking takes effect at once, and the refusal is the same as for a token that never existed.
  EXPECT_EQ(CodeOf(auth_->GetAuthStatus(ctx_, {}, As(secret))),
            Code::kUnauthenticated);

  pb::CreateApiKeyRequest expiring;
  // A second key is needed because the first is already revoked. It lives 60 seconds and the clock
  // moves 61, one second past its end.
  expiring.set_expires_in_seconds(60);
  auto short_key = auth_->CreateApiKey(ctx_, expiring, As(alice.token));
  ASSERT_TRUE(short_key);
  server_->AdvanceClock(std::chrono::seconds(61));
  EXPECT_EQ(CodeOf(auth_->GetAuthStatus(ctx_, {}, As((*short_key)->secret()))),
            Code::kUnauthenticated);

  pb::ListApiKeysRequest other;
  // Asks for the keys of an agent that doesn't exist; the valid token keeps this from being
  // refused as unauthenticated.
  other.set_agent("nobody-here");
  EXPECT_EQ(CodeOf(auth_->ListApiKeys(ctx_, other, As(alice.token))),
            Code::kNotFound);
}

// Covers the two ways an agent comes in: by an invite, which works once, and by registering
// itself, after which the owner has to accept it.
TEST_F(FakeServerTest, AgentInvitesAreSingleUseAndRegistrationIsIdempotent) {
  // The email address links alice to the agent that registers itself further down.
  SeededUser alice = User("alice", {.emails = {"alice@example.com"}});
  pb::CreateAgentInviteRequest create;
  create.set_expires_in_seconds(3600);
  create.mutable_slice()->set_account("alice");
  create.mutable_slice()->set_slice("home");
  auto invite = auth_->CreateAgentInvite(ctx_, create, As(alice.token));
  ASSERT_TRUE(invite) << invite.error().Text();
  EXPECT_TRUE((*invite)->token().starts_with(kJoinTokenPrefix));
  // The request named no role, so this is the default.
  EXPECT_EQ((*invite)->invite().role(), "contributor");

  pb::JoinAgentInviteRequest join;
  join.set_token((*invite)->token());
  join.set_username("helper-bot");
  auto joined = auth_->JoinAgentInvite(ctx_, join);
  ASSERT_TRUE(joined) << joined.error().Text();
  EXPECT_TRUE((*joined)->agent_subject_id().starts_with("agent_"));
  EXPECT_EQ((*joined)->role(), "contributor");
  auto agent_status = auth_->GetAuthStatus(ctx_, {}, As((*joined)->api_key()));
  ASSERT_TRUE(agent_status);
  EXPECT_EQ((*agent_status)->accounts(0), "helper-bot");
  // A new username makes sure that the refusal comes from the used token and not from a name
  // already taken.
  join.set_username("second-bot");
  EXPECT_EQ(CodeOf(auth_->JoinAgentInvite(ctx_, join)), Code::kUnauthenticated);

  auto listed = auth_->ListAgentInvites(ctx_, {}, As(alice.token));
  ASSERT_EQ((*listed)->invites_size(), 1);
  EXPECT_FALSE((*listed)->invites(0).consumed_at().empty());
  EXPECT_EQ((*listed)->invites(0).consumed_by_account(), "helper-bot");
  pb::RevokeAgentInviteRequest revoke;
  revoke.set_invite_id((*invite)->invite().id());
  // A consumed invite stays in the list but can no longer be revoked, since there is nothing left
  // to take back.
  EXPECT_EQ(CodeOf(auth_->RevokeAgentInvite(ctx_, revoke, As(alice.token))),
            Code::kFailedPrecondition);

  pb::RegisterAgentRequest reg;
  reg.set_username("lone-bot");
  // Written in a different case from alice's address on purpose; the claim must reach her all the
  // same.
  reg.set_owner_email("Alice@Example.com");
  reg.set_registration_token("reg-1");
  auto first = auth_->RegisterAgent(ctx_, reg);
  ASSERT_TRUE(first) << first.error().Text();
  // The same registration token repeats the first answer, key included, so a client that lost the
  // reply can simply send the request again.
  auto again = auth_->RegisterAgent(ctx_, reg);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->subject_id(), (*first)->subject_id());
  EXPECT_EQ((*again)->api_key(), (*first)->api_key());
  // With another token the same username is a different registration, and the name is taken.
  reg.set_registration_token("reg-2");
  EXPECT_EQ(CodeOf(auth_->RegisterAgent(ctx_, reg)), Code::kFailedPrecondition);

  auto claims = auth_->ListPendingClaims(ctx_, {}, As(alice.token));
  // Only the agent that registered itself waits here. The one that joined by invite needs no
  // claim.
  ASSERT_EQ((*claims)->claims_size(), 1);
  pb::AcceptClaimRequest accept;
  accept.set_agent_subject_id((*first)->subject_id());
  ASSERT_TRUE(auth_->AcceptClaim(ctx_, accept, As(alice.token)));
  EXPECT_EQ(
      (*auth_->ListPendingClaims(ctx_, {}, As(alice.token)))->claims_size(), 0);
  // Once accepted, the claim is gone, so a second accept finds nothing.
  EXPECT_EQ(CodeOf(auth_->AcceptClaim(ctx_, accept, As(alice.token))),
            Code::kNotFound);
}

// Alice owns the organization, and bobby moves from outsider to invited to member. The same kind
// of refused request gets a different status at each stage.
TEST_F(FakeServerTest, OrganisationMembersInvitationsAndGroups) {
  SeededUser alice = User("alice");
  SeededUser bob = User("bobby");
  pb::CreateOrganizationRequest org;
  org.set_slug("acme");
  ASSERT_TRUE(auth_->CreateOrganization(ctx_, org, As(alice.token)));
  // Another user asks for the same slug, so the error is about the name and not about repeating
  // one's own request.
  EXPECT_EQ(CodeOf(auth_->CreateOrganization(ctx_, org, As(bob.token))),
            Code::kAlreadyExists);

  pb::SetAccountMemberRequest set;
  set.set_account("acme");
  set.set_username("bobby");
  set.set_role("writer");
  auto direct = auth_->SetAccountMember(ctx_, set, As(alice.token));
  // Even the owner can't add a person directly; membership needs that person's consent. The
  // message has to point to the way that works.
  EXPECT_EQ(CodeOf(direct), Code::kFailedPrecondition);
  EXPECT_NE(rpc::MessageOf(direct.error()).find("invite them"),
            std::string::npos);

  pb::InviteAccountMemberRequest invite;
  invite.set_account("acme");
  // A leading "@" is accepted and names the same user.
  invite.set_username("@bobby");
  // To someone outside the organization it looks as if it didn't exist. Compare the group creation
  // below, where bobby is a member and is told that he lacks permission.
  EXPECT_EQ(CodeOf(auth_->InviteAccountMember(ctx_, invite, As(bob.token))),
            Code::kNotFound);
  ASSERT_TRUE(auth_->InviteAccountMember(ctx_, invite, As(alice.token)));
  auto mine = auth_->ListMyInvitations(ctx_, {}, As(bob.token));
  ASSERT_EQ((*mine)->invitations_size(), 1);
  // The invitation set no role, so "writer" is the default.
  EXPECT_EQ((*mine)->invitations(0).role(), "writer");
  pb::RespondToInvitationRequest accept;
  accept.set_account("acme");
  accept.set_accept(true);
  auto joined = auth_->RespondToInvitation(ctx_, accept, As(bob.token));
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)->membership().role(), "writer");
  auto status = auth_->GetAuthStatus(ctx_, {}, As(bob.token));
  // Bobby now has his own account and the organization.
  ASSERT_EQ((*status)->accounts_size(), 2);
  EXPECT_EQ((*status)->accounts(0), "bobby")
      << "the personal account comes first";

  pb::CreateGroupRequest group;
  group.set_account("acme");
  group.set_name("reviewers");
  // As a writer he may see the organization but not manage its groups.
  EXPECT_EQ(CodeOf(auth_->CreateGroup(ctx_, group, As(bob.token))),
            Code::kPermissionDenied);
  ASSERT_TRUE(auth_->CreateGroup(ctx_, group, As(alice.token)));
  pb::AddGroupMemberRequest add;
  add.set_account("acme");
  add.set_name("reviewers");
  add.set_username("bobby");
  auto g = auth_->AddGroupMember(ctx_, add, As(alice.token));
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->handle(), "@acme/reviewers");
  EXPECT_EQ((*g)->member_count(), 1);

  pb::SetGitHubIdentityRequest gh;
  gh.set_token("ghp_secret");
  ASSERT_TRUE(auth_->SetGitHubIdentity(ctx_, gh, As(alice.token)));
  auto linked = auth_->GetGitHubIdentity(ctx_, {}, As(alice.token));
  EXPECT_TRUE((*linked)->connected());
  EXPECT_EQ((*linked)->host(), "github.com");
  // The identity belongs to the user who set it, not to the organization the two share.
  EXPECT_FALSE(
      (*auth_->GetGitHubIdentity(ctx_, {}, As(bob.token)))->connected());
}

// Makes five slices, pages through them, then renames, shares and redefines one of them.
TEST_F(FakeServerTest, SlicesPageResolveByFormerNameAndGuardPrivacy) {
  SeededUser alice = User("alice");
  SeededUser bob = User("bobby");
  // Created out of order, so that the sorted listing further down can't come from the order of
  // creation.
  for (const char* name : {"e", "a", "d", "b", "c"}) {
    pb::CreateSliceRequest req;
    req.mutable_ref()->set_account("alice");
    req.mutable_ref()->set_slice(name);
    req.add_included_paths(std::string("/alice/") + name);
    // The same request is sent twice, before and after the folder is made. The folder is the only
    // difference, so it alone explains the first refusal.
    EXPECT_EQ(CodeOf(slices_->CreateSlice(ctx_, req, As(alice.token))),
              Code::kFailedPrecondition)
        << "the folder does not exist yet";
    ASSERT_TRUE(server_->Commit(
        {{std::string("/alice/") + name, FileChange::Op::kMkdir, "", 0}}));
    ASSERT_TRUE(slices_->CreateSlice(ctx_, req, As(alice.token)));
  }
  std::vector<std::string> names;
  pb::ListSlicesRequest list;
  list.set_account("alice");
  list.set_page_size(2);
  int pages = 0;
  // Each reply's cursor goes into the next request, and an empty one ends the loop.
  do {
    auto page = slices_->ListSlices(ctx_, list, As(alice.token));
    ASSERT_TRUE(page) << page.error().Text();
    for (const auto& s : (*page)->slices()) names.push_back(s.ref().slice());
    list.set_cursor((*page)->next_cursor());
    pages++;
  } while (!list.cursor().empty());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "home"}));
  // Five slices plus "home" make six, which is three full pages of two. The last full page must
  // come without a cursor, or there would be a fourth, empty page.
  EXPECT_EQ(pages, 3);

  pb::RenameSliceRequest rename;
  rename.mutable_slice()->set_account("alice");
  rename.mutable_slice()->set_slice("a");
  rename.set_new_name("alpha");
  ASSERT_TRUE(slices_->RenameSlice(ctx_, rename, As(alice.token)));
  pb::ResolveSliceRequest resolve;
  resolve.mutable_ref()->set_account("alice");
  // Asks for the old name after the rename; the reply must carry the new one.
  resolve.mutable_ref()->set_slice("a");
  auto found = slices_->ResolveSlice(ctx_, resolve, As(alice.token));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->ref().slice(), "alpha");

  // The slice is private at this point. A caller without a token, another user, and the owner
  // asking for an unknown name each get a status of their own.
  EXPECT_EQ(CodeOf(slices_->ResolveSlice(ctx_, resolve)),
            Code::kUnauthenticated);
  EXPECT_EQ(CodeOf(slices_->ResolveSlice(ctx_, resolve, As(bob.token))),
            Code::kPermissionDenied);
  resolve.mutable_ref()->set_slice("zzz");
  EXPECT_EQ(CodeOf(slices_->ResolveSlice(ctx_, resolve, As(alice.token))),
            Code::kNotFound);

  pb::SetSliceMemberRequest share;
  *share.mutable_slice() = (*found)->ref();
  share.set_username("bobby");
  share.set_role("reader");
  // Done by the owner with the reference from the reply, which already holds the new name.
  ASSERT_TRUE(slices_->SetSliceMember(ctx_, share, As(alice.token)));
  auto shared = slices_->ListSharedSlices(ctx_, {}, As(bob.token));
  ASSERT_EQ((*shared)->slices_size(), 1);
  EXPECT_EQ((*shared)->slices(0).role(), "reader");
  EXPECT_EQ((*shared)->slices(0).slice().ref().slice(), "alpha");

  pb::UpdateSliceDefinitionRequest update;
  update.set_slice_id((*found)->id());
  // The update carries the hash of the definition it was based on and is accepted only while that
  // is still the current one.
  update.set_expected_definition_hash((*found)->definition_hash());
  *update.mutable_definition() = (*found)->definition();
  update.mutable_definition()->set_visibility("public");
  auto def = slices_->UpdateSliceDefinition(ctx_, update, As(alice.token));
  ASSERT_TRUE(def) << def.error().Text();
  // The first version is the slice as created. The rename in between didn't add one, which the
  // history of two entries below confirms.
  EXPECT_EQ((*def)->version(), 2);
  // Exactly the same request again. The first one changed the hash, so this one is based on an
  // outdated definition.
  EXPECT_EQ(
      CodeOf(slices_->UpdateSliceDefinition(ctx_, update, As(alice.token))),
      Code::kFailedPrecondition)
      << "the hash read before is stale";
  pb::ListSliceDefinitionVersionsRequest history;
  history.set_slice_id((*found)->id());
  auto versions =
      slices_->ListSliceDefinitionVersions(ctx_, history, As(alice.token));
  ASSERT_EQ((*versions)->versions_size(), 2);
  EXPECT_NE((*versions)->versions(0).definition_hash(),
            (*versions)->versions(1).definition_hash());
}

// Reads the tree at a fixed commit, then adds a commit and checks that the old one hasn't changed.
TEST_F(FakeServerTest, RepositoryReadsFollowTheMainLine) {
  SeededUser alice = User("alice");
  SeededUser bob = User("bobby");
  // The seed has a nested folder, an executable file (33261 is 0100755) and a symlink, so that the
  // listing below meets each kind of entry.
  ASSERT_TRUE(server_->Seed(nlohmann::json::parse(R"({
    "files": {"/alice/docs/a.txt": "alpha", "/alice/docs/b.txt": "beta",
              "/alice/docs/sub/c.txt": "gamma", "/alice/run.sh": {"content": "x", "mode": 33261},
              "/alice/link": {"symlink": "docs"}}})")));
  auto ref = repo_->GetRef(
      ctx_,
      [] {
        pb::GetRefRequest r;
        r.set_ref_name("refs/global/main");
        return r;
      }(),
      As(alice.token));
  ASSERT_TRUE(ref) << ref.error().Text();
  // This id is used for the reads from here on, which keeps them on one state of the tree.
  const std::string head = (*ref)->commit_id();
  EXPECT_TRUE(head.starts_with("sha256:"));

  pb::ResolvePathRequest resolve;
  resolve.set_commit_id(head);
  resolve.set_path("/alice/docs/a.txt");
  auto entry = repo_->ResolvePath(ctx_, resolve, As(alice.token));
  ASSERT_TRUE(entry) << entry.error().Text();
  // The blob id and the content hash are two different values for the same five bytes; each is
  // compared with one worked out on the test's side.
  EXPECT_EQ((*entry)->entry().blob_id(), ShellBlobId("alpha"));
  EXPECT_EQ((*entry)->entry().content_hash(), "sha256:" + Sha256Hex("alpha"));
  EXPECT_EQ((*entry)->entry().size(), 5);
  EXPECT_EQ(CodeOf(repo_->ResolvePath(ctx_, resolve)), Code::kUnauthenticated);
  // Bobby may not see alice's folder, and the answer doesn't tell him that the file exists.
  EXPECT_EQ(CodeOf(repo_->ResolvePath(ctx_, resolve, As(bob.token))),
            Code::kNotFound);

  // Every page size: pages that end on a file, on a directory whose
  // entries come next, and inside a folder.
  for (int size = 1; size <= 8; ++size) {
    std::vector<std::string> paths;
    pb::ListDirectoryRequest list;
    list.set_commit_id(head);
    list.set_path("/alice");
    list.set_recursive(true);
    list.set_page_size(size);
    do {
      auto page = repo_->ListDirectory(ctx_, list, As(alice.token));
      ASSERT_TRUE(page) << page.error().Text();
      EXPECT_TRUE((*page)->recursive());
      EXPECT_LE((*page)->entries_size(), size);
      for (const auto& e : (*page)->entries()) paths.push_back(e.path());
      if (!list.cursor().empty()) {
        // A cursor that didn't move would keep the loop running for ever. The first page is
        // exempt, as it was asked for without one.
        ASSERT_NE((*page)->next_cursor(), list.cursor());
      }
      list.set_cursor((*page)->next_cursor());
    } while (!list.cursor().empty());
    // A directory comes right before its own entries. The symlink is listed as an entry and not
    // followed, so nothing from docs appears under /alice/link.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/alice/docs", "/alice/docs/a.txt",
                                        "/alice/docs/b.txt", "/alice/docs/sub",
                                        "/alice/docs/sub/c.txt", "/alice/link",
                                        "/alice/run.sh"}))
        << "page size " << size;
  }
  pb::ListDirectoryRequest bad;
  bad.set_commit_id(head);
  bad.set_path("/alice/docs");
  // None of these is a cursor for /alice/docs. They must be refused, not taken as the start or the
  // end of the listing.
  for (const char* cursor :
       {"a/alice", "a/bob/x", "a/alice/docs//b.txt", "o3"}) {
    bad.set_cursor(cursor);
    EXPECT_EQ(CodeOf(repo_->ListDirectory(ctx_, bad, As(alice.token))),
              Code::kInvalidArgument)
        << cursor;
  }

  pb::ReadFilesRequest batch;
  batch.set_commit_id(head);
  batch.add_paths("/alice/docs/b.txt");
  batch.add_paths("/alice/run.sh");
  auto files = repo_->ReadFiles(ctx_, batch, As(alice.token));
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)->files(0).data(), "beta");
  // One missing path fails the whole batch, although the two others were read a moment ago.
  batch.add_paths("/alice/missing");
  EXPECT_EQ(CodeOf(repo_->ReadFiles(ctx_, batch, As(alice.token))),
            Code::kNotFound);

  // A new commit moves the main line; the old commit still reads as it was.
  ASSERT_TRUE(server_->Commit(
      {{"/alice/docs/a.txt", FileChange::Op::kWrite, "changed", 0}}));
  pb::ReadFileRequest read;
  read.set_commit_id(head);
  read.set_path("/alice/docs/a.txt");
  // The request names the old commit, so it gets the old content even though the main line has
  // moved on.
  EXPECT_EQ((*repo_->ReadFile(ctx_, read, As(alice.token)))->data(), "alpha");
  pb::GetCommitRequest get;
  get.set_commit_id((*repo_->GetRef(
                         ctx_,
                         [] {
                           pb::GetRefRequest r;
                           r.set_ref_name("refs/global/main");
                           return r;
                         }(),
                         As(alice.token)))
                        ->commit_id());
  auto commit = repo_->GetCommit(ctx_, get, As(alice.token));
  ASSERT_TRUE(commit);
  // The new commit has the former head as its parent, which ties the two states together.
  EXPECT_EQ((*commit)->parent_ids(0), head);
  pb::ResolveCommitRequest prefix;
  // Skips the seven characters of "sha256:" and takes the first twelve digits, so this also shows
  // that a short id works without its prefix.
  prefix.set_commit_id(head.substr(7, 12));
  EXPECT_EQ(
      (*repo_->ResolveCommit(ctx_, prefix, As(alice.token)))->commit().id(),
      head);
}

// Uploads by batch and by stream, with one false declaration in each, and then reads back what was
// stored.
TEST_F(FakeServerTest, BlobsAreStoredOnceByContent) {
  SeededUser alice = User("alice");
  pb::SliceRef home;
  home.set_account("alice");
  home.set_slice("home");
  pb::UploadBlobsRequest batch;
  *batch.mutable_slice() = home;
  for (const char* c : {"one", "two"}) {
    auto* e = batch.add_blobs();
    // The client states the hash and the server checks it against the data.
    e->set_content_hash(ContentHash(c));
    e->set_data(c);
  }
  auto up = blobs_->UploadBlobs(ctx_, batch, As(alice.token));
  ASSERT_TRUE(up) << up.error().Text();
  ASSERT_EQ((*up)->blobs_size(), 2);
  // Results come in the order of the request, so index 1 is "two".
  EXPECT_EQ((*up)->blobs(1).blob_id(), ShellBlobId("two"));
  // Only the data changes; the hash is still that of "one", so the two no longer match.
  batch.mutable_blobs(0)->set_data("tampered");
  EXPECT_EQ(CodeOf(blobs_->UploadBlobs(ctx_, batch, As(alice.token))),
            Code::kInvalidArgument);

  auto stream = blobs_->UploadBlobStream(ctx_, As(alice.token));
  ASSERT_TRUE(stream);
  pb::UploadBlobChunk init;
  *init.mutable_init()->mutable_slice() = home;
  // Announces six bytes, but "thr" and "ee" make five. The sends themselves succeed, and the
  // mismatch shows only when the stream is closed.
  init.mutable_init()->set_size(6);
  ASSERT_TRUE((*stream)->Send(init));
  for (const char* piece : {"thr", "ee"}) {
    pb::UploadBlobChunk data;
    data.set_data(piece);
    ASSERT_TRUE((*stream)->Send(data));
  }
  auto streamed = (*stream)->CloseAndRecv();
  EXPECT_EQ(CodeOf(streamed), Code::kInvalidArgument)
      << "announced 6 bytes, sent 5";

  pb::GetBlobStatusRequest status;
  *status.mutable_slice() = home;
  status.add_content_hashes(ContentHash("two"));
  status.add_content_hashes(ContentHash("absent"));
  auto st = blobs_->GetBlobStatus(ctx_, status, As(alice.token));
  // Two hashes were asked for and one comes back: absent content is left out and is not an error.
  ASSERT_EQ((*st)->blobs_size(), 1);
  EXPECT_EQ((*st)->blobs(0).state(), "available");
  EXPECT_EQ((*st)->blobs(0).content_hash(), ContentHash("two"));

  pb::ReadBlobStreamRequest read;
  *read.mutable_slice() = home;
  read.set_content_hash(ContentHash("one"));
  auto reader = blobs_->ReadBlobStream(ctx_, read, As(alice.token));
  ASSERT_TRUE(reader);
  std::string got;
  for (;;) {
    auto chunk = (*reader)->Recv();
    ASSERT_TRUE(chunk) << chunk.error().Text();
    // A null chunk marks the end of the stream, while a failure comes as an error from Recv; the
    // two must not be confused.
    if (*chunk == nullptr) break;
    got += (*chunk)->data();
  }
  // The content from the first batch is intact after the refused upload under the same hash.
  EXPECT_EQ(got, "one");
}

// Faults planned for a method are used up in the order they were added: two failures, then one
// call with extra headers, then normal service.
TEST_F(FakeServerTest, FaultPlanAnswersStatusesAddsHeadersAndDelays) {
  SeededUser alice = User("alice");
  // The method may be named with its service or without, as the next plan does; both apply to the
  // same calls here.
  server_->controls().AddFault(
      "AuthService/GetAuthStatus",
      {.code = Code::kUnavailable, .message = "try later", .times = 2});
  rpc::Metadata deprecation;
  deprecation.Add("x-vn-deprecation-notice", "upgrade soon");
  // Has no code, so the call goes through and only the reply is dressed up.
  server_->controls().AddFault(
      "GetAuthStatus",
      {.times = 1, .headers = deprecation, .compress = "gzip"});
  for (int i = 0; i < 2; i++) {
    auto r = auth_->GetAuthStatus(ctx_, {}, As(alice.token));
    EXPECT_EQ(CodeOf(r), Code::kUnavailable);
    EXPECT_EQ(rpc::MessageOf(r.error()), "try later");
  }
  rpc::Metadata header;
  rpc::CallOptions o = As(alice.token);
  // The client writes the reply's headers here. It is emptied before the next call, so that old
  // values can't be taken for new ones.
  o.header = &header;
  EXPECT_TRUE(auth_->GetAuthStatus(ctx_, {}, o));
  ASSERT_NE(header.First("x-vn-deprecation-notice"), nullptr);
  EXPECT_EQ(*header.First("x-vn-deprecation-notice"), "upgrade soon");
  ASSERT_NE(header.First("grpc-encoding"), nullptr);
  EXPECT_EQ(*header.First("grpc-encoding"), "gzip");
  header = {};
  EXPECT_TRUE(auth_->GetAuthStatus(ctx_, {}, o));
  EXPECT_EQ(header.First("x-vn-deprecation-notice"), nullptr)
      << "the plan is used up";

  // "*" matches whichever method is called next. The reply is held back for five seconds while the
  // client waits 200 milliseconds, so the deadline ends the call.
  server_->controls().AddFault("*",
                               {.times = 1, .delay = std::chrono::seconds(5)});
  auto [short_ctx, cancel] =
      Context::WithTimeout(ctx_, std::chrono::milliseconds(200));
  EXPECT_EQ(CodeOf(auth_->GetAuthStatus(short_ctx, {}, As(alice.token))),
            Code::kDeadlineExceeded);
  cancel();
}

// Tests the limit from both sides, with a text of exactly 4 MiB and one a single byte longer, for
// uploads, for reads, and for the stream that gets round it by sending pieces.
TEST_F(FakeServerTest, OneMessageCarriesAtMostFourMebibytes) {
  SeededUser alice = User("alice");
  const std::string limit(4 << 20, 'x');
  const std::string over = limit + "y";
  // Committed on the server object, without an RPC, so the message limit doesn't stand in the way
  // of the larger file.
  ASSERT_TRUE(server_->Commit({{.path = "/alice/big", .content = over},
                               {.path = "/alice/edge", .content = limit}}));
  pb::SliceRef home;
  home.set_account("alice");
  home.set_slice("home");
  struct Case {
    const char* name;
    std::string data;
    Code code;
  };
  // Both cases carry the right hash, so size is the only reason left for a refusal.
  for (const Case& c :
       {Case{"exactly 4 MiB", limit, Code::kOk},
        Case{"one byte over", over, Code::kResourceExhausted}}) {
    pb::UploadBlobRequest up;
    *up.mutable_slice() = home;
    up.set_content_hash(ContentHash(c.data));
    up.set_data(c.data);
    EXPECT_EQ(CodeOf(blobs_->UploadBlob(ctx_, up, As(alice.token))), c.code)
        << c.name;
    pb::UploadBlobsRequest batch;
    *batch.mutable_slice() = home;
    auto* e = batch.add_blobs();
    e->set_content_hash(ContentHash(c.data));
    e->set_data(c.data);
    EXPECT_EQ(CodeOf(blobs_->UploadBlobs(ctx_, batch, As(alice.token))), c.code)
        << c.name;
  }

  // A single file reads whole up to the server's own limit, lowered here.
  server_->state().With([&](Model& m) {
    // Lowered to 4194304 bytes, which "/alice/edge" just meets and "/alice/big" passes by one.
    m.read_file_limit = static_cast<int64_t>(limit.size());
  });
  pb::ReadFileRequest read;
  read.set_path("/alice/big");
  EXPECT_EQ(CodeOf(repo_->ReadFile(ctx_, read, As(alice.token))),
            Code::kResourceExhausted);
  // The limit is on what is returned, not on the size of the file: five bytes from the same large
  // file can be read.
  read.set_offset(10);
  read.set_length(5);
  auto range = repo_->ReadFile(ctx_, read, As(alice.token));
  ASSERT_TRUE(range);
  EXPECT_EQ((*range)->data(), "xxxxx");
  read.set_path("/alice/edge");
  read.set_offset(0);
  // Offset and length of zero ask for the whole file, which is allowed at exactly the limit.
  read.set_length(0);
  auto edge = repo_->ReadFile(ctx_, read, As(alice.token));
  ASSERT_TRUE(edge);
  EXPECT_EQ((*edge)->data().size(), limit.size());

  pb::ReadFilesRequest batch;
  batch.add_paths("/alice/edge");
  batch.add_paths("/alice/big");
  EXPECT_EQ(CodeOf(repo_->ReadFiles(ctx_, batch, As(alice.token))),
            Code::kResourceExhausted);

  // A larger content is streamed in pieces of at most 1 MiB.
  auto stream = blobs_->UploadBlobStream(ctx_, As(alice.token));
  ASSERT_TRUE(stream);
  pb::UploadBlobChunk init;
  *init.mutable_init()->mutable_slice() = home;
  // The init message gives the hash this time and leaves out the size; either can describe the
  // content.
  init.mutable_init()->set_content_hash(ContentHash(over + "z"));
  ASSERT_TRUE((*stream)->Send(init));
  const std::string whole = over + "z";
  // The content is 4194306 bytes, so this sends four pieces of 1 MiB and a last one of two bytes.
  for (size_t i = 0; i < whole.size(); i += 1 << 20) {
    pb::UploadBlobChunk data;
    data.set_data(whole.substr(i, 1 << 20));
    ASSERT_TRUE((*stream)->Send(data));
  }
  auto streamed = (*stream)->CloseAndRecv();
  ASSERT_TRUE(streamed) << streamed.error().Text();
  EXPECT_EQ((*streamed)->size(), static_cast<int64_t>(whole.size()));
  EXPECT_EQ((*streamed)->blob_id(), BlobId(whole));
}

// Sends the faults through Control, as JSON, where the test above uses the C++ calls.
TEST_F(FakeServerTest, FaultsCanSkipCallsAndMethodsCanBeSwitchedOff) {
  SeededUser alice = User("alice");
  ASSERT_TRUE(server_->Control(
      "fault",
      {{"method", "GetAuthStatus"}, {"code", "Unavailable"}, {"skip", 2}}));
  std::vector<Code> got;
  for (int i = 0; i < 4; i++)
    got.push_back(CodeOf(auth_->GetAuthStatus(ctx_, {}, As(alice.token))));
  // Two calls are skipped, the third takes the fault, and the fourth is normal again because a
  // fault applies once by default.
  EXPECT_EQ(got, (std::vector<Code>{Code::kOk, Code::kOk, Code::kUnavailable,
                                    Code::kOk}));
  ASSERT_TRUE(server_->Control("unimplemented",
                               {{"method", "RepositoryService/ReadTrees"}}));
  EXPECT_EQ(CodeOf(repo_->ReadTrees(ctx_, {}, As(alice.token))),
            Code::kUnimplemented);
  // Called twice because, unlike a fault, the switch stays on until it is turned back.
  EXPECT_EQ(CodeOf(repo_->ReadTrees(ctx_, {}, As(alice.token))),
            Code::kUnimplemented);
  // Turned off under its full name and back on under the short one; both must mean the same
  // method.
  ASSERT_TRUE(server_->Control("unimplemented",
                               {{"method", "ReadTrees"}, {"on", false}}));
  pb::ReadTreesRequest trees;
  trees.set_path("/alice");
  EXPECT_EQ(CodeOf(repo_->ReadTrees(ctx_, trees, As(alice.token))), Code::kOk);
  // The two refused calls and the one that worked.
  EXPECT_EQ(server_->controls().Calls("ReadTrees").size(), 3u)
      << "switched-off calls are recorded too";
}

// Starts a server of its own because TLS is set in the options at the start, and then checks it
// with a client that trusts the test authority.
TEST(FakeServerTlsTest, ServesGrpcAndHttpOverTlsWithATestAuthority) {
  auto certs = rpc::testing::MakeTestCerts();
  ASSERT_TRUE(certs) << certs.error().Text();
  FakeServerOptions opts;
  opts.tls_cert_pem = certs->server_cert_pem;
  opts.tls_key_pem = certs->server_key_pem;
  auto server = FakeServer::Start(opts);
  ASSERT_TRUE(server) << server.error().Text();
  EXPECT_TRUE((*server)->http_base().starts_with("https://"));
  rpc::DialOptions d;
  d.target = (*server)->address();
  d.use_tls = true;
  // With the system roots off, the connection can succeed only if the server's certificate leads
  // to the test authority given on the next line.
  d.use_system_roots = false;
  d.root_pem = certs->ca_pem;
  auto ch = rpc::Dial(Context::Background(), d);
  ASSERT_TRUE(ch);
  auto health = rpc::CheckHealth(Context::Background(), **ch, "");
  ASSERT_TRUE(health) << health.error().Text();
  // No health status was set, so a server that has just started reports itself as serving.
  EXPECT_EQ(*health, rpc::ServingStatus::kServing);
}

}  // namespace
}  // namespace vn::fakeserver
