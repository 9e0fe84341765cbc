// The test server through the real transport on loopback, with the generated
// clients.
#include "testing/fakeserver/fake_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/workspace.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/channel.h"
#include "rpc/testing/certs.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {
namespace {

using rpc::Code;

rpc::CallOptions As(const std::string& token) {
  rpc::CallOptions o;
  if (!token.empty()) o.metadata.Add("authorization", "Bearer " + token);
  return o;
}

template <typename R>
Code CodeOf(const R& r) {
  return r ? Code::kOk : rpc::CodeOf(r.error());
}

// An independent blob id: sha256sum over the domain prefix and the content.
std::string ShellBlobId(const std::string& content) {
  std::string cmd = "printf 'vornwell.blob.v1\\000" + content + "' | sha256sum";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128] = {};
  size_t n = fread(buf, 1, 64, p);
  pclose(p);
  return "sha256:" + std::string(buf, n);
}

class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect({}); }

  void Connect(FakeServerOptions opts, const std::string& root_pem = "") {
    auto s = FakeServer::Start(opts);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    rpc::DialOptions d;
    d.target = server_->address();
    d.use_tls = !root_pem.empty();
    d.root_pem = root_pem;
    d.use_system_roots = false;
    d.user_agent = "fakeserver-test/1.0";
    auto ch = rpc::Dial(Context::Background(), d);
    ASSERT_TRUE(ch) << ch.error().Text();
    channel_ = *ch;
    auth_ = pb::NewAuthServiceClient(channel_);
    slices_ = pb::NewSliceServiceClient(channel_);
    repo_ = pb::NewRepositoryServiceClient(channel_);
    blobs_ = pb::NewBlobServiceClient(channel_);
  }

  SeededUser User(const std::string& name, UserOptions o = {}) {
    auto u = server_->AddUser(name, o);
    EXPECT_TRUE(u) << u.error().Text();
    return *u;
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<FakeServer> server_;
  std::shared_ptr<rpc::Channel> channel_;
  std::unique_ptr<pb::AuthServiceClient> auth_;
  std::unique_ptr<pb::SliceServiceClient> slices_;
  std::unique_ptr<pb::RepositoryServiceClient> repo_;
  std::unique_ptr<pb::BlobServiceClient> blobs_;
};

TEST_F(FakeServerTest, CliLoginGoesFromPendingToApprovedOnceOrExpires) {
  SeededUser alice = User("alice");
  auto start = auth_->StartCliLogin(ctx_, {});
  ASSERT_TRUE(start) << start.error().Text();
  EXPECT_GE((*start)->poll_interval_seconds(), 1);
  EXPECT_FALSE((*start)->expires_at().empty());
  pb::PollCliLoginRequest poll;
  poll.set_code((*start)->code());
  EXPECT_EQ((*auth_->PollCliLogin(ctx_, poll))->status(), "pending");

  auto token = server_->ApproveLogin((*start)->code(), "alice");
  ASSERT_TRUE(token);
  auto approved = auth_->PollCliLogin(ctx_, poll);
  ASSERT_TRUE(approved);
  EXPECT_EQ((*approved)->status(), "approved");
  EXPECT_EQ((*approved)->token(), *token);
  EXPECT_EQ((*approved)->subject_id(), alice.subject_id);
  EXPECT_TRUE((*approved)->token().starts_with(kSessionTokenPrefix));
  EXPECT_EQ(CodeOf(auth_->PollCliLogin(ctx_, poll)), Code::kNotFound)
      << "a code is spent once";

  auto status = auth_->GetAuthStatus(ctx_, {}, As((*approved)->token()));
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ((*status)->subject_id(), alice.subject_id);
  ASSERT_EQ((*status)->accounts_size(), 1);
  EXPECT_EQ((*status)->accounts(0), "alice");
  EXPECT_EQ((*status)->memberships(0).role(), "owner");

  auto second = auth_->StartCliLogin(ctx_, {});
  poll.set_code((*second)->code());
  server_->AdvanceClock(std::chrono::minutes(11));
  EXPECT_EQ((*auth_->PollCliLogin(ctx_, poll))->status(), "expired");
}

TEST_F(FakeServerTest, CredentialsAreCheckedOnEveryCallThatNeedsOne) {
  SeededUser alice = User("alice");
  struct Case {
    std::string token;
    Code want;
  } cases[] = {{"", Code::kUnauthenticated},
               {"vnsess_not-a-token", Code::kUnauthenticated},
               {alice.token, Code::kOk}};
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(auth_->GetAuthStatus(ctx_, {}, As(c.token))), c.want)
        << c.token;
    EXPECT_EQ(CodeOf(auth_->ListApiKeys(ctx_, {}, As(c.token))), c.want)
        << c.token;
  }
  // Public methods take no credential.
  EXPECT_EQ(CodeOf(auth_->StartCliLogin(ctx_, {})), Code::kOk);

  auto calls = server_->controls().Calls("GetAuthStatus");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[2].user_agent.starts_with("fakeserver-test/1.0"))
      << calls[2].user_agent;
  ASSERT_NE(calls[2].metadata.First("authorization"), nullptr);
  EXPECT_EQ(*calls[2].metadata.First("authorization"), "Bearer " + alice.token);
  EXPECT_EQ(calls[0].code, Code::kUnauthenticated);
  EXPECT_EQ(calls[2].code, Code::kOk);
}

TEST_F(FakeServerTest, ApiKeysShowTheirSecretOnceAndStopWorkingWhenRevoked) {
  SeededUser alice = User("alice");
  pb::CreateApiKeyRequest create;
  create.set_name("ci");
  create.set_max_role("writer");
  auto key = auth_->CreateApiKey(ctx_, create, As(alice.token));
  ASSERT_TRUE(key) << key.error().Text();
  const std::string secret = (*key)->secret();
  EXPECT_TRUE(secret.starts_with(kApiKeyPrefix)) << secret;
  EXPECT_EQ((*key)->key().max_role(), "writer");

  auto via_key = auth_->GetAuthStatus(ctx_, {}, As(secret));
  ASSERT_TRUE(via_key);
  EXPECT_EQ((*via_key)->subject_id(), alice.subject_id);
  auto listed = auth_->ListApiKeys(ctx_, {}, As(alice.token));
  ASSERT_EQ((*listed)->keys_size(), 1);
  EXPECT_FALSE((*listed)->keys(0).last_used_at().empty());
  EXPECT_EQ((*listed)->keys(0).SerializeAsString().find(secret),
            std::string::npos);

  pb::RevokeApiKeyRequest revoke;
  revoke.set_key_id((*key)->key().id());
  auto revoked = auth_->RevokeApiKey(ctx_, revoke, As(alice.token));
  ASSERT_TRUE(revoked);
  EXPECT_FALSE((*revoked)->key().revoked_at().empty());
  EXPECT_EQ(CodeOf(auth_->GetAuthStatus(ctx_, {}, As(secret))),
            Code::kUnauthenticated);

  pb::CreateApiKeyRequest expiring;
  expiring.set_expires_in_seconds(60);
  auto short_key = auth_->CreateApiKey(ctx_, expiring, As(alice.token));
  ASSERT_TRUE(short_key);
  server_->AdvanceClock(std::chrono::seconds(61));
  EXPECT_EQ(CodeOf(auth_->GetAuthStatus(ctx_, {}, As((*short_key)->secret()))),
            Code::kUnauthenticated);

  pb::ListApiKeysRequest other;
  other.set_agent("nobody-here");
  EXPECT_EQ(CodeOf(auth_->ListApiKeys(ctx_, other, As(alice.token))),
            Code::kNotFound);
}

TEST_F(FakeServerTest, AgentInvitesAreSingleUseAndRegistrationIsIdempotent) {
  SeededUser alice = User("alice", {.emails = {"alice@example.com"}});
  pb::CreateAgentInviteRequest create;
  create.set_expires_in_seconds(3600);
  create.mutable_slice()->set_account("alice");
  create.mutable_slice()->set_slice("home");
  auto invite = auth_->CreateAgentInvite(ctx_, create, As(alice.token));
  ASSERT_TRUE(invite) << invite.error().Text();
  EXPECT_TRUE((*invite)->token().starts_with(kJoinTokenPrefix));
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
  join.set_username("second-bot");
  EXPECT_EQ(CodeOf(auth_->JoinAgentInvite(ctx_, join)), Code::kUnauthenticated);

  auto listed = auth_->ListAgentInvites(ctx_, {}, As(alice.token));
  ASSERT_EQ((*listed)->invites_size(), 1);
  EXPECT_FALSE((*listed)->invites(0).consumed_at().empty());
  EXPECT_EQ((*listed)->invites(0).consumed_by_account(), "helper-bot");
  pb::RevokeAgentInviteRequest revoke;
  revoke.set_invite_id((*invite)->invite().id());
  EXPECT_EQ(CodeOf(auth_->RevokeAgentInvite(ctx_, revoke, As(alice.token))),
            Code::kFailedPrecondition);

  pb::RegisterAgentRequest reg;
  reg.set_username("lone-bot");
  reg.set_owner_email("Alice@Example.com");
  reg.set_registration_token("reg-1");
  auto first = auth_->RegisterAgent(ctx_, reg);
  ASSERT_TRUE(first) << first.error().Text();
  auto again = auth_->RegisterAgent(ctx_, reg);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->subject_id(), (*first)->subject_id());
  EXPECT_EQ((*again)->api_key(), (*first)->api_key());
  reg.set_registration_token("reg-2");
  EXPECT_EQ(CodeOf(auth_->RegisterAgent(ctx_, reg)), Code::kFailedPrecondition);

  auto claims = auth_->ListPendingClaims(ctx_, {}, As(alice.token));
  ASSERT_EQ((*claims)->claims_size(), 1);
  pb::AcceptClaimRequest accept;
  accept.set_agent_subject_id((*first)->subject_id());
  ASSERT_TRUE(auth_->AcceptClaim(ctx_, accept, As(alice.token)));
  EXPECT_EQ(
      (*auth_->ListPendingClaims(ctx_, {}, As(alice.token)))->claims_size(), 0);
  EXPECT_EQ(CodeOf(auth_->AcceptClaim(ctx_, accept, As(alice.token))),
            Code::kNotFound);
}

TEST_F(FakeServerTest, OrganisationMembersInvitationsAndGroups) {
  SeededUser alice = User("alice");
  SeededUser bob = User("bobby");
  pb::CreateOrganizationRequest org;
  org.set_slug("acme");
  ASSERT_TRUE(auth_->CreateOrganization(ctx_, org, As(alice.token)));
  EXPECT_EQ(CodeOf(auth_->CreateOrganization(ctx_, org, As(bob.token))),
            Code::kAlreadyExists);

  pb::SetAccountMemberRequest set;
  set.set_account("acme");
  set.set_username("bobby");
  set.set_role("writer");
  auto direct = auth_->SetAccountMember(ctx_, set, As(alice.token));
  EXPECT_EQ(CodeOf(direct), Code::kFailedPrecondition);
  EXPECT_NE(rpc::MessageOf(direct.error()).find("invite them"),
            std::string::npos);

  pb::InviteAccountMemberRequest invite;
  invite.set_account("acme");
  invite.set_username("@bobby");
  EXPECT_EQ(CodeOf(auth_->InviteAccountMember(ctx_, invite, As(bob.token))),
            Code::kNotFound);
  ASSERT_TRUE(auth_->InviteAccountMember(ctx_, invite, As(alice.token)));
  auto mine = auth_->ListMyInvitations(ctx_, {}, As(bob.token));
  ASSERT_EQ((*mine)->invitations_size(), 1);
  EXPECT_EQ((*mine)->invitations(0).role(), "writer");
  pb::RespondToInvitationRequest accept;
  accept.set_account("acme");
  accept.set_accept(true);
  auto joined = auth_->RespondToInvitation(ctx_, accept, As(bob.token));
  ASSERT_TRUE(joined);
  EXPECT_EQ((*joined)->membership().role(), "writer");
  auto status = auth_->GetAuthStatus(ctx_, {}, As(bob.token));
  ASSERT_EQ((*status)->accounts_size(), 2);
  EXPECT_EQ((*status)->accounts(0), "bobby")
      << "the personal account comes first";

  pb::CreateGroupRequest group;
  group.set_account("acme");
  group.set_name("reviewers");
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
  EXPECT_FALSE(
      (*auth_->GetGitHubIdentity(ctx_, {}, As(bob.token)))->connected());
}

TEST_F(FakeServerTest, SlicesPageResolveByFormerNameAndGuardPrivacy) {
  SeededUser alice = User("alice");
  SeededUser bob = User("bobby");
  for (const char* name : {"e", "a", "d", "b", "c"}) {
    pb::CreateSliceRequest req;
    req.mutable_ref()->set_account("alice");
    req.mutable_ref()->set_slice(name);
    req.add_included_paths(std::string("/alice/") + name);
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
  do {
    auto page = slices_->ListSlices(ctx_, list, As(alice.token));
    ASSERT_TRUE(page) << page.error().Text();
    for (const auto& s : (*page)->slices()) names.push_back(s.ref().slice());
    list.set_cursor((*page)->next_cursor());
    pages++;
  } while (!list.cursor().empty());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "home"}));
  EXPECT_EQ(pages, 3);

  pb::RenameSliceRequest rename;
  rename.mutable_slice()->set_account("alice");
  rename.mutable_slice()->set_slice("a");
  rename.set_new_name("alpha");
  ASSERT_TRUE(slices_->RenameSlice(ctx_, rename, As(alice.token)));
  pb::ResolveSliceRequest resolve;
  resolve.mutable_ref()->set_account("alice");
  resolve.mutable_ref()->set_slice("a");
  auto found = slices_->ResolveSlice(ctx_, resolve, As(alice.token));
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)->ref().slice(), "alpha");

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
  ASSERT_TRUE(slices_->SetSliceMember(ctx_, share, As(alice.token)));
  auto shared = slices_->ListSharedSlices(ctx_, {}, As(bob.token));
  ASSERT_EQ((*shared)->slices_size(), 1);
  EXPECT_EQ((*shared)->slices(0).role(), "reader");
  EXPECT_EQ((*shared)->slices(0).slice().ref().slice(), "alpha");

  pb::UpdateSliceDefinitionRequest update;
  update.set_slice_id((*found)->id());
  update.set_expected_definition_hash((*found)->definition_hash());
  *update.mutable_definition() = (*found)->definition();
  update.mutable_definition()->set_visibility("public");
  auto def = slices_->UpdateSliceDefinition(ctx_, update, As(alice.token));
  ASSERT_TRUE(def) << def.error().Text();
  EXPECT_EQ((*def)->version(), 2);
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

TEST_F(FakeServerTest, RepositoryReadsFollowTheMainLine) {
  SeededUser alice = User("alice");
  SeededUser bob = User("bobby");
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
  const std::string head = (*ref)->commit_id();
  EXPECT_TRUE(head.starts_with("sha256:"));

  pb::ResolvePathRequest resolve;
  resolve.set_commit_id(head);
  resolve.set_path("/alice/docs/a.txt");
  auto entry = repo_->ResolvePath(ctx_, resolve, As(alice.token));
  ASSERT_TRUE(entry) << entry.error().Text();
  EXPECT_EQ((*entry)->entry().blob_id(), ShellBlobId("alpha"));
  EXPECT_EQ((*entry)->entry().content_hash(), "sha256:" + Sha256Hex("alpha"));
  EXPECT_EQ((*entry)->entry().size(), 5);
  EXPECT_EQ(CodeOf(repo_->ResolvePath(ctx_, resolve)), Code::kUnauthenticated);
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
        ASSERT_NE((*page)->next_cursor(), list.cursor());
      }
      list.set_cursor((*page)->next_cursor());
    } while (!list.cursor().empty());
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
  batch.add_paths("/alice/missing");
  EXPECT_EQ(CodeOf(repo_->ReadFiles(ctx_, batch, As(alice.token))),
            Code::kNotFound);

  // A new commit moves the main line; the old commit still reads as it was.
  ASSERT_TRUE(server_->Commit(
      {{"/alice/docs/a.txt", FileChange::Op::kWrite, "changed", 0}}));
  pb::ReadFileRequest read;
  read.set_commit_id(head);
  read.set_path("/alice/docs/a.txt");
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
  EXPECT_EQ((*commit)->parent_ids(0), head);
  pb::ResolveCommitRequest prefix;
  prefix.set_commit_id(head.substr(7, 12));
  EXPECT_EQ(
      (*repo_->ResolveCommit(ctx_, prefix, As(alice.token)))->commit().id(),
      head);
}

TEST_F(FakeServerTest, BlobsAreStoredOnceByContent) {
  SeededUser alice = User("alice");
  pb::SliceRef home;
  home.set_account("alice");
  home.set_slice("home");
  pb::UploadBlobsRequest batch;
  *batch.mutable_slice() = home;
  for (const char* c : {"one", "two"}) {
    auto* e = batch.add_blobs();
    e->set_content_hash(ContentHash(c));
    e->set_data(c);
  }
  auto up = blobs_->UploadBlobs(ctx_, batch, As(alice.token));
  ASSERT_TRUE(up) << up.error().Text();
  ASSERT_EQ((*up)->blobs_size(), 2);
  EXPECT_EQ((*up)->blobs(1).blob_id(), ShellBlobId("two"));
  batch.mutable_blobs(0)->set_data("tampered");
  EXPECT_EQ(CodeOf(blobs_->UploadBlobs(ctx_, batch, As(alice.token))),
            Code::kInvalidArgument);

  auto stream = blobs_->UploadBlobStream(ctx_, As(alice.token));
  ASSERT_TRUE(stream);
  pb::UploadBlobChunk init;
  *init.mutable_init()->mutable_slice() = home;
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
    if (*chunk == nullptr) break;
    got += (*chunk)->data();
  }
  EXPECT_EQ(got, "one");
}

TEST_F(FakeServerTest, FaultPlanAnswersStatusesAddsHeadersAndDelays) {
  SeededUser alice = User("alice");
  server_->controls().AddFault(
      "AuthService/GetAuthStatus",
      {.code = Code::kUnavailable, .message = "try later", .times = 2});
  rpc::Metadata deprecation;
  deprecation.Add("x-vn-deprecation-notice", "upgrade soon");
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

  server_->controls().AddFault("*",
                               {.times = 1, .delay = std::chrono::seconds(5)});
  auto [short_ctx, cancel] =
      Context::WithTimeout(ctx_, std::chrono::milliseconds(200));
  EXPECT_EQ(CodeOf(auth_->GetAuthStatus(short_ctx, {}, As(alice.token))),
            Code::kDeadlineExceeded);
  cancel();
}

// Reads a whole checkout stream.
struct CheckoutRead {
  pb::CheckoutHeader header;
  std::map<std::string, pb::TreeEntry> entries;
  std::vector<std::string> removed;
  std::map<std::string, std::string> contents;  // by content hash
  int parts = 0;
};

Result<CheckoutRead> ReadCheckout(pb::RepositoryServiceClient& repo,
                                  const pb::CheckoutRequest& req,
                                  const std::string& token) {
  Context ctx = Context::Background();
  VN_TRY(stream, repo.Checkout(ctx, req, As(token)));
  CheckoutRead out;
  for (;;) {
    VN_TRY(msg, stream->Recv());
    if (msg == nullptr) break;
    if (out.parts++ == 0 && !msg->has_header())
      return Fail("the stream does not start with its header");
    if (msg->has_header()) out.header = msg->header();
    for (const auto& e : msg->entries().entries()) out.entries[e.path()] = e;
    for (const auto& p : msg->removed().paths()) out.removed.push_back(p);
    for (const auto& c : msg->contents().contents())
      out.contents[c.content_hash()] = c.data();
  }
  return out;
}

std::vector<std::string> Keys(const std::map<std::string, pb::TreeEntry>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

class RepositoryTest : public FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    alice_ = User("alice");
    bob_ = User("bobby");
    ASSERT_TRUE(server_->Seed(nlohmann::json::parse(R"({
      "organizations": [{"slug": "acme", "members": {"alice": "owner"}}],
      "files": {"/acme/web/index.html": "<p>", "/acme/web/css/site.css": "body",
                "/acme/web/css/old.css": "old", "/acme/api/main.go": "package main",
                "/acme/secret/key": "k"},
      "slices": [{"account": "acme", "name": "web", "included_paths": ["/acme/web"]}],
      "commits": [
        {"author": "alice", "message": "Add api docs", "files": {"/acme/api/README": "api"}},
        {"author": "bob", "message": "Restyle", "files": {"/acme/web/css/site.css": "body{}"}},
        {"author": "alice", "message": "Drop old", "files": {"/acme/web/css/old.css": null}}
      ]})")));
  }

  std::string Head() {
    auto h = server_->Control("head", {});
    EXPECT_TRUE(h);
    return (*h)["commit_id"].get<std::string>();
  }

  std::vector<std::string> Messages(pb::ListCommitsRequest req,
                                    const std::string& token,
                                    int* pages = nullptr) {
    std::vector<std::string> out;
    int n = 0;
    do {
      auto page = repo_->ListCommits(ctx_, req, As(token));
      EXPECT_TRUE(page) << page.error().Text();
      if (!page) break;
      n++;
      for (const auto& c : (*page)->commits()) out.push_back(c.message());
      req.set_page_token((*page)->next_page_token());
    } while (!req.page_token().empty());
    if (pages != nullptr) *pages = n;
    return out;
  }

  pb::SliceRef Web() {
    pb::SliceRef r;
    r.set_account("acme");
    r.set_slice("web");
    return r;
  }

  SeededUser alice_, bob_;
};

TEST_F(RepositoryTest, HistoryListsCommitsNewestFirstByPathAndSlice) {
  pb::ListCommitsRequest all;
  all.set_ref_name("refs/global/main");
  all.set_limit(2);
  int pages = 0;
  auto messages = Messages(all, alice_.token, &pages);
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{"Drop old", "Restyle", "Add api docs",
                                      "Seed files"}));
  EXPECT_EQ(pages, static_cast<int>((messages.size() + 1) / 2));

  pb::ListCommitsRequest by_path = all;
  by_path.set_limit(0);
  by_path.set_path("/acme/web/css/site.css");
  EXPECT_EQ(Messages(by_path, alice_.token),
            (std::vector<std::string>{"Restyle", "Seed files"}));
  pb::ListCommitsRequest by_slice = all;
  *by_slice.mutable_slice() = Web();
  EXPECT_EQ(Messages(by_slice, alice_.token),
            (std::vector<std::string>{"Drop old", "Restyle", "Seed files"}));

  // A commit landed by another user through the control endpoint.
  auto landed = server_->Control(
      "commit", nlohmann::json::parse(R"({"author": "bob", "message": "Bob's",
                 "files": {"/acme/web/new.txt": "n"}})"));
  ASSERT_TRUE(landed) << landed.error().Text();
  EXPECT_EQ((*landed)["commit_id"], Head());
  auto top = repo_->ListCommits(ctx_, by_slice, As(alice_.token));
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)->commits(0).author(), "bob");
  EXPECT_EQ((*top)->commits(0).id(), Head());
  // The listings asked before the commit are answered from the new head: the
  // walk kept of the old one is not read at the shifted places.
  EXPECT_EQ(Messages(by_slice, alice_.token),
            (std::vector<std::string>{"Bob's", "Drop old", "Restyle",
                                      "Seed files"}));
  EXPECT_EQ(Messages(by_path, alice_.token),
            (std::vector<std::string>{"Restyle", "Seed files"}));

  // A test's edit of the answer sees its commits as records.
  server_->controls().SetAnswerEdit(
      "RepositoryService/ListCommits", [](google::protobuf::Message& m) {
        auto& page = static_cast<pb::ListCommitsResponse&>(m);
        ASSERT_GE(page.commits_size(), 2);
        page.mutable_commits(1)->set_message("Edited");
      });
  EXPECT_EQ(Messages(by_path, alice_.token),
            (std::vector<std::string>{"Restyle", "Edited"}));
  server_->controls().SetAnswerEdit("RepositoryService/ListCommits", nullptr);

  // Bob is no member of acme: the slice and its paths are closed to him.
  EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, by_slice, As(bob_.token))),
            Code::kPermissionDenied);
  EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, by_path, As(bob_.token))),
            Code::kNotFound);
  pb::ListCommitsRequest bad = all;
  bad.set_page_token("nonsense");
  EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, bad, As(alice_.token))),
            Code::kInvalidArgument);

  // A slice given by half, or one that does not exist, is refused.
  const struct {
    const char* account;
    const char* name;
    Code code;
  } slices[] = {{"acme", "", Code::kInvalidArgument},
                {"", "web", Code::kInvalidArgument},
                {"acme", "gone", Code::kNotFound}};
  for (const auto& c : slices) {
    pb::ListCommitsRequest r = all;
    r.mutable_slice()->set_account(c.account);
    r.mutable_slice()->set_slice(c.name);
    EXPECT_EQ(CodeOf(repo_->ListCommits(ctx_, r, As(alice_.token))), c.code)
        << c.account << "/" << c.name;
  }
}

TEST_F(RepositoryTest, HistoryAndBlameFollowAFileMovedWithAnEdit) {
  auto commit = [&](const char* body) {
    auto r = server_->Control("commit", nlohmann::json::parse(body));
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  };
  std::string made = commit(R"({"message": "Add", "author": "alice",
      "files": {"/acme/web/a.txt": "one\ntwo\nthree\nfour\n"}})");
  // Moved and edited at once: the most similar removed file is its source.
  std::string moved = commit(R"({"message": "Move", "author": "bob",
      "files": {"/acme/web/b/a.txt": {"from": "/acme/web/a.txt",
                "content": "one\nTWO\nthree\nfour\n"},
                "/acme/web/index.html": null}})");

  pb::ListCommitsRequest req;
  req.set_path("/acme/web/b/a.txt");
  EXPECT_EQ(Messages(req, alice_.token),
            (std::vector<std::string>{"Move", "Add"}));
  req.set_follow_moves(false);
  EXPECT_EQ(Messages(req, alice_.token), (std::vector<std::string>{"Move"}));

  pb::BlameFileRequest blame;
  blame.set_path("/acme/web/b/a.txt");
  *blame.mutable_slice() = Web();
  auto b = repo_->BlameFile(ctx_, blame, As(alice_.token));
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ((*b)->line_count(), 4);
  std::vector<std::pair<int, std::string>> ranges;
  for (const auto& r : (*b)->ranges())
    ranges.emplace_back(r.line_count(), r.commit_id());
  EXPECT_EQ(ranges, (std::vector<std::pair<int, std::string>>{
                        {1, made}, {1, moved}, {2, made}}));
  ASSERT_EQ((*b)->commits_size(), 2);
  EXPECT_EQ((*b)->commits(0).message(), "Add");

  blame.set_path("/acme/web/b");
  EXPECT_EQ(CodeOf(repo_->BlameFile(ctx_, blame, As(alice_.token))),
            Code::kFailedPrecondition);
  blame.set_path("/acme/web/nothing");
  EXPECT_EQ(CodeOf(repo_->BlameFile(ctx_, blame, As(alice_.token))),
            Code::kNotFound);
  blame.set_path("/acme/web/b/a.txt");
  EXPECT_EQ(CodeOf(repo_->BlameFile(ctx_, blame, As(bob_.token))),
            Code::kPermissionDenied);
}

// The move search compares the trees of a commit and its parent: a renamed
// folder, a file moved and edited beside an unrelated removal, a file moved
// out of a folder that the same commit emptied; log follows each and blame
// credits the lines that moved unchanged to the commits that wrote them.
// Blame answers are kept per head, so a commit on top is seen at once.
TEST_F(RepositoryTest, HistoryFollowsRenamedFoldersAndFilesMovedBesideRemovals) {
  auto commit = [&](const char* body) {
    auto r = server_->Control("commit", nlohmann::json::parse(body));
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["commit_id"].get<std::string>() : "";
  };
  std::string docs = commit(R"({"message": "Docs", "author": "alice",
      "files": {"/acme/web/docs/faq.txt": "q\nr\n",
                "/acme/web/notes.txt": "a\nb\nc\nd\n"}})");
  commit(R"({"message": "Rename docs", "author": "alice",
      "files": {"/acme/web/manual": {"from": "/acme/web/docs"}}})");
  std::string split = commit(R"({"message": "Split", "author": "bob",
      "files": {"/acme/web/manual/notes.txt": {"from": "/acme/web/notes.txt",
                "content": "a\nB\nc\nd\n"},
                "/acme/web/index.html": null}})");
  // The file leaves the folder it empties, beside another removal.
  commit(R"({"message": "Flatten", "author": "bob",
      "files": {"/acme/web/style.css": {"from": "/acme/web/css/site.css"},
                "/acme/web/manual/faq.txt": null}})");

  const struct {
    const char* path;
    std::vector<std::string> messages;
  } logs[] = {
      {"/acme/web/manual", {"Flatten", "Split", "Rename docs", "Docs"}},
      {"/acme/web/manual/notes.txt", {"Split", "Docs"}},
      {"/acme/web/style.css", {"Flatten", "Restyle", "Seed files"}},
  };
  for (const auto& c : logs) {
    pb::ListCommitsRequest req;
    req.set_path(c.path);
    EXPECT_EQ(Messages(req, alice_.token), c.messages) << c.path;
    // Pages of one commit each follow the same moves.
    req.set_limit(1);
    EXPECT_EQ(Messages(req, alice_.token), c.messages) << c.path;
  }

  auto blame = [&](const char* path) {
    pb::BlameFileRequest req;
    req.set_path(path);
    *req.mutable_slice() = Web();
    std::vector<std::pair<int, std::string>> ranges;
    auto b = repo_->BlameFile(ctx_, req, As(alice_.token));
    EXPECT_TRUE(b) << b.error().Text();
    if (!b) return ranges;
    for (const auto& r : (*b)->ranges())
      ranges.emplace_back(r.line_count(), r.commit_id());
    return ranges;
  };
  using Ranges = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(blame("/acme/web/manual/notes.txt"),
            (Ranges{{1, docs}, {1, split}, {2, docs}}));

  // A commit on top: the same question gets the new head's answer.
  std::string edit = commit(R"({"message": "Edit", "author": "alice",
      "files": {"/acme/web/manual/notes.txt": "a\nB\nc\nD\n"}})");
  EXPECT_EQ(blame("/acme/web/manual/notes.txt"),
            (Ranges{{1, docs}, {1, split}, {1, docs}, {1, edit}}));
}

TEST_F(RepositoryTest, CheckoutSendsTheSliceAndDeltasSinceAListing) {
  pb::CheckoutRequest req;
  *req.mutable_slice() = Web();
  req.set_include_content(true);
  auto full = ReadCheckout(*repo_, req, alice_.token);
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_FALSE(full->header.delta());
  EXPECT_EQ(full->header.commit_id(), Head());
  EXPECT_EQ(full->header.slice().ref().slice(), "web");
  EXPECT_EQ(Keys(full->entries),
            (std::vector<std::string>{"/acme/web/css", "/acme/web/css/site.css",
                                      "/acme/web/index.html"}));
  EXPECT_EQ(full->contents,
            (std::map<std::string, std::string>{
                {ContentHash("body{}"), "body{}"}, {ContentHash("<p>"), "<p>"}}));
  const std::string since_commit = full->header.commit_id();
  const std::string since_def = full->header.slice().definition_hash();

  // Main moves and the slice takes in a second folder.
  ASSERT_TRUE(server_->Commit({{.path = "/acme/web/css", .op = FileChange::Op::kDelete},
                               {.path = "/acme/web/index.html", .content = "<h1>"},
                               {.path = "/acme/web/app.js", .content = "js"}},
                              "Rework", "bob"));
  auto slice = slices_->ResolveSlice(
      ctx_, [&] {
        pb::ResolveSliceRequest r;
        *r.mutable_ref() = Web();
        return r;
      }(),
      As(alice_.token));
  ASSERT_TRUE(slice);
  pb::UpdateSliceDefinitionRequest update;
  update.set_slice_id((*slice)->id());
  *update.mutable_definition() = (*slice)->definition();
  update.mutable_definition()->add_included_paths("/acme/api");
  ASSERT_TRUE(slices_->UpdateSliceDefinition(ctx_, update, As(alice_.token)));

  req.set_since_commit_id(since_commit);
  req.set_since_definition_hash(since_def);
  auto delta = ReadCheckout(*repo_, req, alice_.token);
  ASSERT_TRUE(delta) << delta.error().Text();
  EXPECT_TRUE(delta->header.delta());
  EXPECT_NE(delta->header.slice().definition_hash(), since_def);
  EXPECT_EQ(Keys(delta->entries),
            (std::vector<std::string>{"/acme/api/README", "/acme/api/main.go",
                                      "/acme/web/app.js",
                                      "/acme/web/index.html"}));
  EXPECT_EQ(delta->removed, (std::vector<std::string>{"/acme/web/css"}))
      << "a removed folder stands for what was below it";
  EXPECT_EQ(delta->contents.size(), 4u);
  EXPECT_EQ(delta->contents[ContentHash("<h1>")], "<h1>");

  // A listing the server does not know gets the whole listing; without
  // contents asked for none are sent.
  req.set_since_definition_hash("sha256:unknown");
  req.set_include_content(false);
  auto whole = ReadCheckout(*repo_, req, alice_.token);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->header.delta());
  EXPECT_TRUE(whole->removed.empty());
  EXPECT_TRUE(whole->contents.empty());
  EXPECT_EQ(whole->entries.size(), 4u);

  EXPECT_EQ(CodeOf(ReadCheckout(*repo_, req, bob_.token)),
            Code::kPermissionDenied);

  // A root tree checkout of chosen paths, as the runner asks for one.
  pb::CheckoutRequest tree;
  tree.set_root_tree_id(
      (*repo_->GetCommit(ctx_,
                         [&] {
                           pb::GetCommitRequest r;
                           r.set_commit_id(since_commit);
                           return r;
                         }(),
                         As(alice_.token)))
          ->root_tree_id());
  tree.add_paths("/acme/web/css");
  tree.add_paths("/acme/api/main.go");
  tree.set_include_content(true);
  auto part = ReadCheckout(*repo_, tree, alice_.token);
  ASSERT_TRUE(part) << part.error().Text();
  EXPECT_EQ(Keys(part->entries),
            (std::vector<std::string>{"/acme/api/main.go",
                                      "/acme/web/css/site.css"}));
  EXPECT_EQ(part->contents[ContentHash("body{}")], "body{}");
}

// A dependency tree built, edited, restacked and landed through the
// services, with the controls a command test drives.
TEST_F(RepositoryTest, ChangesetsAndTreesOverTheTransport) {
  auto changesets = pb::NewChangesetServiceClient(channel_);
  auto stacks = pb::NewChangesetStackServiceClient(channel_);
  auto checks = pb::NewCheckServiceClient(channel_);
  auto upload = [&](const std::string& content) {
    pb::UploadBlobRequest up;
    *up.mutable_slice() = Web();
    up.set_content_hash(ContentHash(content));
    up.set_data(content);
    EXPECT_TRUE(blobs_->UploadBlob(ctx_, up, As(alice_.token)));
    pb::FileEdit e;
    e.set_op("upsert");
    e.set_content_hash(ContentHash(content));
    return e;
  };

  pb::CreateStackRequest create;
  *create.mutable_authoring_slice() = Web();
  create.set_target_ref("refs/global/main");
  create.set_title("Feature");
  auto tree = stacks->CreateStack(ctx_, create, As(alice_.token));
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_TRUE((*tree)->id().starts_with("stk_"));
  EXPECT_EQ((*tree)->base_commit_id(), Head());
  EXPECT_EQ(CodeOf(stacks->CreateStack(ctx_, create, As(bob_.token))),
            Code::kPermissionDenied);

  pb::AddStackEntryRequest add;
  add.set_stack_id((*tree)->id());
  add.set_title("Root");
  auto root = stacks->AddStackEntry(ctx_, add, As(alice_.token));
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_TRUE((*root)->id().starts_with("cs_"));
  EXPECT_EQ((*root)->status(), "draft");

  pb::UpdateChangesetRequest up;
  up.set_changeset_id((*root)->id());
  up.set_base_commit_id(Head());
  *up.add_file_edits() = upload("<h2>");
  up.mutable_file_edits(0)->set_path("/acme/web/index.html");
  auto root_ps = changesets->UpdateChangeset(ctx_, up, As(alice_.token));
  ASSERT_TRUE(root_ps) << root_ps.error().Text();
  EXPECT_EQ(root_ps->get()->file_edits(0).blob_id(), BlobId("<h2>"));

  add.set_title("Child");
  add.set_parent_changeset_id((*root)->id());
  auto child = stacks->AddStackEntry(ctx_, add, As(alice_.token));
  ASSERT_TRUE(child);
  pb::UpdateChangesetRequest child_up;
  child_up.set_changeset_id((*child)->id());
  child_up.set_base_kind("patchset");
  child_up.set_base_patchset_id((*root_ps)->id());
  child_up.set_expected_parent_patchset_id((*root_ps)->id());
  *child_up.add_file_edits() = upload("js");
  child_up.mutable_file_edits(0)->set_path("/acme/web/app.js");
  ASSERT_TRUE(changesets->UpdateChangeset(ctx_, child_up, As(alice_.token)));
  child_up.set_expected_parent_patchset_id("ps_stale");
  EXPECT_EQ(CodeOf(changesets->UpdateChangeset(ctx_, child_up,
                                               As(alice_.token))),
            Code::kFailedPrecondition);

  pb::GetStackRequest get;
  get.set_stack_id((*tree)->id());
  auto read = stacks->GetStack(ctx_, get, As(alice_.token));
  ASSERT_TRUE(read);
  ASSERT_EQ((*read)->entries_size(), 2);
  EXPECT_EQ((*read)->root_entry_id(), (*root)->id());
  EXPECT_EQ((*read)->entries(1).parent_changeset_id(), (*root)->id());
  EXPECT_EQ((*read)->entries(1).depth(), 1);
  EXPECT_EQ((*read)->entries(1).changeset().current_patchset_number(), 1);

  // A prefix of the id finds the changeset; the diff comes from the stored
  // contents.
  pb::GetChangesetRequest by_prefix;
  by_prefix.set_changeset_id((*child)->id().substr(0, 9));
  auto found = changesets->GetChangeset(ctx_, by_prefix, As(alice_.token));
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ((*found)->id(), (*child)->id());
  EXPECT_EQ(CodeOf(changesets->GetChangeset(ctx_, by_prefix, As(bob_.token))),
            Code::kPermissionDenied);
  pb::DiffChangesetRequest diff;
  diff.set_changeset_id((*root)->id());
  auto d = changesets->DiffChangeset(ctx_, diff, As(alice_.token));
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(std::vector<std::string>((*d)->changed_paths().begin(),
                                     (*d)->changed_paths().end()),
            (std::vector<std::string>{"/acme/web/index.html"}));
  EXPECT_NE((*d)->diff().find("-<p>"), std::string::npos) << (*d)->diff();
  EXPECT_NE((*d)->diff().find("+<h2>"), std::string::npos) << (*d)->diff();

  // A required check holds the tree submit until a result is reported.
  ASSERT_TRUE(server_->Control(
      "submit-policy",
      {{"slice", "acme/web"}, {"required_checks", {"lint"}}}));
  pb::SubmitStackRequest submit;
  submit.set_stack_id((*tree)->id());
  auto held = stacks->SubmitStack(ctx_, submit, As(alice_.token));
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ((*held)->status(), "partial");
  EXPECT_EQ((*held)->results(0).blocked_reason(),
            "required check \"lint\" has no result");
  EXPECT_EQ((*held)->results(1).blocked_reason(), "BlockedOnStackParent");
  for (const auto& id : {(*root)->id(), (*child)->id()}) {
    ASSERT_TRUE(server_->Control(
        "check-result", {{"changeset", id}, {"check", "lint"},
                         {"status", "passed"}}));
  }
  pb::ListCheckRunsRequest runs;
  runs.set_changeset_id((*root)->id());
  auto listed = checks->ListCheckRuns(ctx_, runs, As(alice_.token));
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)->runs_size(), 1);
  EXPECT_EQ((*listed)->runs(0).check_name(), "lint");

  auto landed = stacks->SubmitStack(ctx_, submit, As(alice_.token));
  ASSERT_TRUE(landed) << landed.error().Text();
  EXPECT_EQ((*landed)->status(), "submitted");
  auto closed = stacks->GetStack(ctx_, get, As(alice_.token));
  EXPECT_EQ((*closed)->status(), "closed");
  auto record = server_->Control("changeset", {{"id", (*child)->id()}});
  ASSERT_TRUE(record) << record.error().Text();
  EXPECT_EQ((*record)["status"], "submitted");
  EXPECT_EQ((*record)["commit_id"], Head());
  pb::ReadFileRequest read_file;
  read_file.set_path("/acme/web/app.js");
  EXPECT_EQ((*repo_->ReadFile(ctx_, read_file, As(alice_.token)))->data(),
            "js");
}

TEST_F(RepositoryTest, PathIntentsLapseAndOnlyTheirOwnerWithdrawsThem) {
  auto changesets = pb::NewChangesetServiceClient(channel_);
  ASSERT_TRUE(server_->Seed(nlohmann::json::parse(
      R"({"users": [{"username": "carol", "token": "t-carol"}]})")));
  // Carol writes in the slice too.
  server_->state().With([&](Model& m) {
    m.FindSlice("acme", "web")->members.push_back(
        {.subject_id = m.FindByUsername("carol")->id, .role = "writer"});
  });
  pb::CreatePathIntentRequest create;
  *create.mutable_slice() = Web();
  create.set_pattern("/acme/web/css/**");
  create.set_message("restyling");
  create.set_ttl_seconds(60);
  auto intent = changesets->CreatePathIntent(ctx_, create, As(alice_.token));
  ASSERT_TRUE(intent) << intent.error().Text();
  EXPECT_EQ((*intent)->username(), "alice");
  create.set_ttl_seconds(604801);
  EXPECT_EQ(CodeOf(changesets->CreatePathIntent(ctx_, create,
                                                As(alice_.token))),
            Code::kInvalidArgument);

  pb::ListPathIntentsRequest list;
  *list.mutable_slice() = Web();
  EXPECT_EQ((*changesets->ListPathIntents(ctx_, list, As("t-carol")))
                ->intents_size(),
            1);
  pb::DeletePathIntentRequest del;
  del.set_intent_id((*intent)->id());
  EXPECT_EQ(CodeOf(changesets->DeletePathIntent(ctx_, del, As("t-carol"))),
            Code::kPermissionDenied);
  server_->AdvanceClock(std::chrono::seconds(61));
  EXPECT_EQ((*changesets->ListPathIntents(ctx_, list, As("t-carol")))
                ->intents_size(),
            0);
  EXPECT_EQ(CodeOf(changesets->DeletePathIntent(ctx_, del, As(alice_.token))),
            Code::kNotFound);
}

TEST_F(RepositoryTest, WorkspaceEditsAreValidatedAndRunsListed) {
  auto workspaces = pb::NewWorkspaceServiceClient(channel_);
  auto automations = pb::NewAutomationServiceClient(channel_);
  const Blob blob = server_->state().With(
      [](Model& m) { return m.PutBlob("new"); });
  pb::ValidateWorkspaceDiffRequest req;
  req.mutable_workspace()->set_id("acme:web");
  req.set_base_commit_id(Head());
  pb::FileEdit* add = req.add_file_edits();
  add->set_op("upsert");
  add->set_path("/acme/web/new.txt");
  add->set_content_hash(blob.content_hash);
  pb::FileEdit* mv = req.add_file_edits();
  mv->set_op("rename");
  mv->set_old_path("/acme/web/index.html");
  mv->set_path("/acme/web/home.html");
  auto v = workspaces->ValidateWorkspaceDiff(ctx_, req, As(alice_.token));
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(std::vector<std::string>((*v)->affected_paths().begin(),
                                     (*v)->affected_paths().end()),
            (std::vector<std::string>{"/acme/web/home.html",
                                      "/acme/web/index.html",
                                      "/acme/web/new.txt"}));
  EXPECT_TRUE((*v)->path_bases(1).exists());
  EXPECT_FALSE((*v)->path_bases(2).exists());

  struct Case {
    const char* name;
    std::string workspace, path, token;
    Code code;
  };
  for (const Case& c :
       {Case{"outside the slice", "acme:web", "/acme/api/x", alice_.token,
             Code::kPermissionDenied},
        Case{"not a member", "acme:web", "/acme/web/x", bob_.token,
             Code::kPermissionDenied},
        Case{"no slice", "acme", "/acme/web/x", alice_.token,
             Code::kInvalidArgument}}) {
    pb::ValidateWorkspaceDiffRequest bad = req;
    bad.mutable_workspace()->set_id(c.workspace);
    bad.mutable_file_edits(0)->set_path(c.path);
    EXPECT_EQ(CodeOf(workspaces->ValidateWorkspaceDiff(ctx_, bad,
                                                       As(c.token))),
              c.code)
        << c.name;
  }

  // Runs that a test creates are listed newest first for their changeset.
  auto cs = server_->state().With([&](Model& m) {
    return NewChangeset(m, *m.FindSlice("acme", "web"),
                        Principal{alice_.subject_id, ""}, "", "Runs", "")
        .cs.id();
  });
  for (const char* status : {"failed", "succeeded"}) {
    ASSERT_TRUE(server_->Control(
        "automation-run", {{"changeset", cs}, {"status", status}}));
  }
  pb::ListAutomationRunsRequest list;
  list.set_changeset_id(cs);
  auto runs = automations->ListAutomationRuns(ctx_, list, As(alice_.token));
  ASSERT_TRUE(runs) << runs.error().Text();
  ASSERT_EQ((*runs)->runs_size(), 2);
  EXPECT_EQ((*runs)->runs(0).status(), "succeeded");
  EXPECT_EQ((*runs)->runs(1).changeset_id(), cs);
  EXPECT_EQ(CodeOf(automations->ListAutomationRuns(ctx_, list,
                                                   As(bob_.token))),
            Code::kPermissionDenied);
}

TEST_F(FakeServerTest, OneMessageCarriesAtMostFourMebibytes) {
  SeededUser alice = User("alice");
  const std::string limit(4 << 20, 'x');
  const std::string over = limit + "y";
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
  for (const Case& c : {Case{"exactly 4 MiB", limit, Code::kOk},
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
    EXPECT_EQ(CodeOf(blobs_->UploadBlobs(ctx_, batch, As(alice.token))),
              c.code)
        << c.name;
  }

  // A single file reads whole up to the server's own limit, lowered here.
  server_->state().With([&](Model& m) {
    m.read_file_limit = static_cast<int64_t>(limit.size());
  });
  pb::ReadFileRequest read;
  read.set_path("/alice/big");
  EXPECT_EQ(CodeOf(repo_->ReadFile(ctx_, read, As(alice.token))),
            Code::kResourceExhausted);
  read.set_offset(10);
  read.set_length(5);
  auto range = repo_->ReadFile(ctx_, read, As(alice.token));
  ASSERT_TRUE(range);
  EXPECT_EQ((*range)->data(), "xxxxx");
  read.set_path("/alice/edge");
  read.set_offset(0);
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
  init.mutable_init()->set_content_hash(ContentHash(over + "z"));
  ASSERT_TRUE((*stream)->Send(init));
  const std::string whole = over + "z";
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

TEST_F(FakeServerTest, FaultsCanSkipCallsAndMethodsCanBeSwitchedOff) {
  SeededUser alice = User("alice");
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "GetAuthStatus"}, {"code", "Unavailable"},
                {"skip", 2}}));
  std::vector<Code> got;
  for (int i = 0; i < 4; i++)
    got.push_back(CodeOf(auth_->GetAuthStatus(ctx_, {}, As(alice.token))));
  EXPECT_EQ(got, (std::vector<Code>{Code::kOk, Code::kOk, Code::kUnavailable,
                                    Code::kOk}));
  ASSERT_TRUE(server_->Control(
      "unimplemented", {{"method", "RepositoryService/ReadTrees"}}));
  EXPECT_EQ(CodeOf(repo_->ReadTrees(ctx_, {}, As(alice.token))),
            Code::kUnimplemented);
  EXPECT_EQ(CodeOf(repo_->ReadTrees(ctx_, {}, As(alice.token))),
            Code::kUnimplemented);
  ASSERT_TRUE(server_->Control("unimplemented",
                               {{"method", "ReadTrees"}, {"on", false}}));
  pb::ReadTreesRequest trees;
  trees.set_path("/alice");
  EXPECT_EQ(CodeOf(repo_->ReadTrees(ctx_, trees, As(alice.token))), Code::kOk);
  EXPECT_EQ(server_->controls().Calls("ReadTrees").size(), 3u)
      << "switched-off calls are recorded too";
}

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
  d.use_system_roots = false;
  d.root_pem = certs->ca_pem;
  auto ch = rpc::Dial(Context::Background(), d);
  ASSERT_TRUE(ch);
  auto health = rpc::CheckHealth(Context::Background(), **ch, "");
  ASSERT_TRUE(health) << health.error().Text();
  EXPECT_EQ(*health, rpc::ServingStatus::kServing);
}

}  // namespace
}  // namespace vn::fakeserver
