// The test server's administration calls through the real transport: folder
// and slice secrets, runner pools, Git mirrors, tags and slice deletion, each
// with the roles that may make them.
#include <gtest/gtest.h>

#include "proto/core/v1/secret.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"

namespace vn::fakeserver {
namespace {

using rpc::Code;

// Builds the call options that make a request act as one of the seeded users, whose tokens are
// plain strings such as "t-alice".
rpc::CallOptions As(const std::string& token) {
  rpc::CallOptions o;
  o.metadata.Add("authorization", "Bearer " + token);
  return o;
}

// Reduces any result to its code, with kOk for success, so that a refusal can be checked on one
// line. The inner call is qualified because this helper has the same name.
template <typename R>
Code CodeOf(const R& r) {
  return r ? Code::kOk : rpc::CodeOf(r.error());
}

// Names a slice by account and slice name; the tests use it wherever a request takes a reference
// and not an id.
pb::SliceRef Ref(const std::string& account, const std::string& slice) {
  pb::SliceRef r;
  r.set_account(account);
  r.set_slice(slice);
  return r;
}

// acme: alice owns it, bob is a writer; carol is outside it. Slices web
// (/acme/web) and api (/acme/api); runner rn_1 belongs to acme, rn_x to
// carol's own account.
class AdminServicesTest : public ::testing::Test {
 protected:
  // Each test gets its own server, seed and clients, so nothing carries over. A failed ASSERT here
  // ends the setup, and the test body is then not run.
  void SetUp() override {
    auto s = FakeServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    // The user the tests call bob has the username "bobby" and the token "t-bob", so fields that
    // report a name, such as a tag's created_by, read "bobby". Runner rn_1 is seeded inside the
    // organisation and rn_2 on its own, though both belong to acme.
    nlohmann::json seed = {
        {"users",
         {{{"username", "alice"}, {"token", "t-alice"}},
          {{"username", "bobby"}, {"token", "t-bob"}},
          {{"username", "carol"}, {"token", "t-carol"}}}},
        {"organizations",
         {{{"slug", "acme"},
           {"members", {{"alice", "owner"}, {"bobby", "writer"}}},
           {"ci_daemons", {{{"id", "rn_1"}, {"name", "build-1"}}}}}}},
        {"runners",
         {{{"id", "rn_2"}, {"name", "spare"}, {"account", "acme"}},
          {{"id", "rn_x"}, {"name", "foreign"}, {"account", "carol"}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}},
          {{"account", "acme"},
           {"name", "api"},
           {"included_paths", {"/acme/api"}}}}},
    };
    // The users and tokens have to exist before the first call, since each request made by the
    // tests identifies its caller by a token.
    ASSERT_TRUE(server_->Seed(seed));
    rpc::DialOptions d;
    d.target = server_->address();
    d.use_system_roots = false;
    auto ch = rpc::Dial(Context::Background(), d);
    ASSERT_TRUE(ch) << ch.error().Text();
    channel_ = *ch;
    secrets_ = pb::NewSecretServiceClient(channel_);
    slices_ = pb::NewSliceServiceClient(channel_);
  }

  // Creates a secret in acme as the holder of the token. Paths and slices go into the same scope;
  // the tests give one or the other. The result is returned unchecked, so that refusals can be
  // tested too.
  Result<std::unique_ptr<pb::Secret>> Create(
      const std::string& token, const std::string& name,
      const std::string& value, std::vector<std::string> paths,
      std::vector<pb::SliceRef> sl = {}) {
    pb::CreateSecretRequest req;
    req.set_account("acme");
    req.set_name(name);
    req.set_value(value);
    for (auto& p : paths) req.mutable_scope()->add_paths(p);
    for (auto& r : sl) *req.mutable_scope()->add_slices() = r;
    return secrets_->CreateSecret(ctx_, req, As(token));
  }

  // Reads values as alice, who owns acme, and expects the call itself to succeed even if some
  // names are unknown. Those names land in missing, whose former content is replaced.
  std::map<std::string, std::string> Reveal(const std::string& path,
                                            std::vector<std::string> names,
                                            std::vector<std::string>* missing) {
    pb::RevealSecretsRequest req;
    req.set_path(path);
    for (auto& n : names) req.add_names(n);
    auto r = secrets_->RevealSecrets(ctx_, req, As("t-alice"));
    EXPECT_TRUE(r) << r.error().Text();
    // EXPECT records the failure but carries on, so this return keeps the lines below from reading
    // a result that isn't there.
    if (!r) return {};
    missing->assign((*r)->missing().begin(), (*r)->missing().end());
    return {(*r)->values().begin(), (*r)->values().end()};
  }

  Context ctx_ = Context::Background();
  // Declared before the channel and the clients. Members are destroyed in reverse order, so the
  // clients and the fixture's hold on the channel go first and the server last.
  std::unique_ptr<FakeServer> server_;
  std::shared_ptr<rpc::Channel> channel_;
  std::unique_ptr<pb::SecretServiceClient> secrets_;
  std::unique_ptr<pb::SliceServiceClient> slices_;
};

// Two secrets named TOKEN can live side by side as long as their folders differ; a reader gets the
// one whose folder is nearest above the path asked for.
TEST_F(AdminServicesTest, FolderSecretsApplyAtTheClosestFolderAndOwnersOnly) {
  auto whole = Create("t-alice", "TOKEN", "account-wide", {"/acme"});
  ASSERT_TRUE(whole) << whole.error().Text();
  auto web = Create("t-alice", "TOKEN", "web-only", {"/acme/web/"});
  ASSERT_TRUE(web) << web.error().Text();
  // The trailing slash given above is gone: folders are stored in one form, which is what lets the
  // later "/acme/web" be recognised as the same folder.
  EXPECT_EQ((*web)->scope().paths(0), "/acme/web");
  auto by_slice = Create("t-alice", "API_KEY", "k", {}, {Ref("acme", "api")});
  ASSERT_TRUE(by_slice);
  EXPECT_EQ((*by_slice)->scope().paths(0), "/acme/api")
      << "a slice stands for its folders";

  // Refusals: a writer, an outsider, a twin on the same folder, bad input.
  EXPECT_EQ(CodeOf(Create("t-bob", "X", "v", {"/acme"})),
            Code::kPermissionDenied);
  // An outsider is told that the account doesn't exist, while the writer above is told that he may
  // not do this.
  EXPECT_EQ(CodeOf(Create("t-carol", "X", "v", {"/acme"})), Code::kNotFound);
  EXPECT_EQ(CodeOf(Create("t-alice", "TOKEN", "v", {"/acme/web"})),
            Code::kAlreadyExists);
  EXPECT_EQ(CodeOf(Create("t-alice", "lower", "v", {"/acme"})),
            Code::kInvalidArgument);
  EXPECT_EQ(CodeOf(Create("t-alice", "X", "", {"/acme"})),
            Code::kInvalidArgument);
  EXPECT_EQ(CodeOf(Create("t-alice", "X", "v", {"/other"})),
            Code::kInvalidArgument);
  // 49153 bytes is 48 KiB plus one, and a value of that length is refused as an invalid argument.
  EXPECT_EQ(CodeOf(Create("t-alice", "X", std::string(49153, 'v'), {"/acme"})),
            Code::kInvalidArgument);

  std::vector<std::string> missing;
  // The path lies below both /acme and /acme/web, and the deeper folder wins. NOPE exists nowhere,
  // so it is reported as missing and doesn't fail the call.
  auto at_web = Reveal("/acme/web/src", {"TOKEN", "NOPE"}, &missing);
  EXPECT_EQ(at_web["TOKEN"], "web-only");
  EXPECT_EQ(missing, std::vector<std::string>{"NOPE"});
  // Only the secret on /acme covers this path. The subscript yields an empty string for a name
  // that wasn't returned, so a missing secret would fail the comparison and not crash.
  EXPECT_EQ(Reveal("/acme/api", {"TOKEN"}, &missing)["TOKEN"], "account-wide");

  pb::RevealSecretsRequest bob_reads;
  bob_reads.set_path("/acme");
  bob_reads.add_names("TOKEN");
  EXPECT_EQ(CodeOf(secrets_->RevealSecrets(ctx_, bob_reads, As("t-bob"))),
            Code::kPermissionDenied);

  pb::ListSecretsRequest list;
  list.set_account("acme");
  auto listed = secrets_->ListSecrets(ctx_, list, As("t-alice"));
  ASSERT_TRUE(listed);
  // The two TOKEN secrets and API_KEY; none of the refused creations left anything behind.
  ASSERT_EQ((*listed)->secrets_size(), 3);
  EXPECT_EQ((*listed)->secrets(1).ShortDebugString().find("web-only"),
            std::string::npos)
      << "a listing never carries a value";

  // A new value and folders; a scope that would meet its twin is refused.
  pb::UpdateSecretRequest up;
  up.set_id((*web)->id());
  up.set_value("web-2");
  up.mutable_scope()->add_paths("/acme/web");
  up.mutable_scope()->add_paths("/acme/api");
  ASSERT_TRUE(secrets_->UpdateSecret(ctx_, up, As("t-alice")));
  // Before the update this path got "account-wide" from /acme. The web secret now covers /acme/api
  // as well and is nearer, so it takes over there.
  EXPECT_EQ(Reveal("/acme/api", {"TOKEN"}, &missing)["TOKEN"], "web-2");
  // The request is reused: without a value, but with a scope that now holds /acme/web, /acme/api
  // and /acme. The last of these already belongs to the other TOKEN, hence the refusal.
  up.clear_value();
  up.mutable_scope()->add_paths("/acme");
  EXPECT_EQ(CodeOf(secrets_->UpdateSecret(ctx_, up, As("t-alice"))),
            Code::kAlreadyExists);

  pb::DeleteSecretRequest del;
  del.set_id((*web)->id());
  EXPECT_EQ(CodeOf(secrets_->DeleteSecret(ctx_, del, As("t-bob"))),
            Code::kPermissionDenied);
  ASSERT_TRUE(secrets_->DeleteSecret(ctx_, del, As("t-alice")));
  // With the nearer secret gone, the one on /acme shows through again, which also proves that the
  // refused update and bob's refused deletion didn't harm it.
  EXPECT_EQ(Reveal("/acme/web", {"TOKEN"}, &missing)["TOKEN"], "account-wide");
}

// A secret set on a slice is reached through the same folder lookup as any other: it is set by
// slice name here and read back by path.
TEST_F(AdminServicesTest, SliceSecretsTakeTheSlicesFolders) {
  pb::SetSliceSecretRequest set;
  *set.mutable_slice() = Ref("acme", "web");
  set.set_name("CI_TOKEN");
  set.set_value("one");
  ASSERT_TRUE(slices_->SetSliceSecret(ctx_, set, As("t-alice")));
  set.set_value("two");
  ASSERT_TRUE(slices_->SetSliceSecret(ctx_, set, As("t-alice")))
      << "the second set changes the slice's own secret";
  EXPECT_EQ(CodeOf(slices_->SetSliceSecret(ctx_, set, As("t-bob"))),
            Code::kPermissionDenied);
  ASSERT_TRUE(Create("t-alice", "SHARED", "s", {"/acme"}));

  pb::ListSliceSecretsRequest list;
  *list.mutable_slice() = Ref("acme", "web");
  // Listing is open to a writer although setting is not, and the response gives names only.
  auto names = slices_->ListSliceSecrets(ctx_, list, As("t-bob"));
  ASSERT_TRUE(names) << names.error().Text();
  // CI_TOKEN was set on the slice itself. SHARED sits on /acme, which lies above the slice's
  // folder /acme/web, so it counts for the slice as well.
  ASSERT_EQ((*names)->names_size(), 2);
  EXPECT_EQ((*names)->names(0), "CI_TOKEN");
  EXPECT_EQ((*names)->names(1), "SHARED");
  std::vector<std::string> missing;
  EXPECT_EQ(Reveal("/acme/web", {"CI_TOKEN"}, &missing)["CI_TOKEN"], "two");

  pb::DeleteSliceSecretRequest del;
  *del.mutable_slice() = Ref("acme", "web");
  del.set_name("CI_TOKEN");
  ASSERT_TRUE(slices_->DeleteSliceSecret(ctx_, del, As("t-alice")));
  EXPECT_EQ(CodeOf(slices_->DeleteSliceSecret(ctx_, del, As("t-alice"))),
            Code::kNotFound);
  // The returned values don't matter here; the call is made to fill missing, which the next line
  // checks.
  Reveal("/acme/web", {"CI_TOKEN"}, &missing);
  EXPECT_EQ(missing, std::vector<std::string>{"CI_TOKEN"});
}

// Covers both pools, the slice's and the account's. The same request objects are changed and sent
// again, so flags from an earlier step stay set until they are cleared.
TEST_F(AdminServicesTest, RunnerPoolsNameOnlyRunnersTheCallerManages) {
  pb::SetSliceCIDaemonRequest req;
  *req.mutable_slice() = Ref("acme", "web");
  // With neither add nor remove set, the call names the slice's runner outright; the later steps
  // extend and shrink the pool from there.
  req.set_daemon_id("rn_1");
  auto set = slices_->SetSliceCIDaemon(ctx_, req, As("t-alice"));
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ((*set)->ci_daemon_id(), "rn_1");
  EXPECT_EQ((*set)->ci_daemon_name(), "build-1");
  req.set_daemon_id("rn_2");
  req.set_add(true);
  auto added = slices_->SetSliceCIDaemon(ctx_, req, As("t-alice"));
  ASSERT_EQ((*added)->ci_daemon_ids_size(), 2);
  EXPECT_EQ(CodeOf(slices_->SetSliceCIDaemon(ctx_, req, As("t-bob"))),
            Code::kPermissionDenied);
  req.set_daemon_id("rn_x");
  // rn_x exists but belongs to carol's account, so alice is told that it isn't found. The message
  // text is checked as well as the code.
  auto foreign = slices_->SetSliceCIDaemon(ctx_, req, As("t-alice"));
  EXPECT_EQ(CodeOf(foreign), Code::kNotFound);
  EXPECT_NE(rpc::MessageOf(foreign.error()).find("daemon not found"),
            std::string::npos);
  // The add flag is still set from the step with rn_2 and has to be cleared, so that the request
  // asks for a removal only.
  req.set_add(false);
  req.set_remove(true);
  req.set_daemon_id("rn_1");
  auto removed = slices_->SetSliceCIDaemon(ctx_, req, As("t-alice"));
  ASSERT_EQ((*removed)->ci_daemon_ids_size(), 1);
  // The pool was rn_1 and rn_2. Removing the first leaves rn_2, which then also becomes the single
  // ci_daemon_id.
  EXPECT_EQ((*removed)->ci_daemon_id(), "rn_2");

  pb::SetAccountCIDaemonRequest acct;
  acct.set_account("acme");
  acct.set_daemon_id("rn_2");
  acct.set_add(true);
  auto pool = slices_->SetAccountCIDaemon(ctx_, acct, As("t-alice"));
  ASSERT_TRUE(pool);
  // The account's pool starts with rn_1 from the seed, so adding rn_2 makes two, with "spare" in
  // second place. The slice's pool, which holds only rn_2 by now, is kept apart from it.
  ASSERT_EQ((*pool)->daemon_ids_size(), 2);
  EXPECT_EQ((*pool)->daemon_names(1), "spare");
  acct.set_daemon_id("");
  acct.set_add(false);
  // Bob's refusal is tested before alice sends the same request, while the pool still has
  // something to clear.
  EXPECT_EQ(CodeOf(slices_->SetAccountCIDaemon(ctx_, acct, As("t-bob"))),
            Code::kPermissionDenied);
  ASSERT_TRUE(slices_->SetAccountCIDaemon(ctx_, acct, As("t-alice")));
  pb::GetAccountCIDaemonsRequest get;
  get.set_account("acme");
  // A writer may read the account's pool although he can't change it.
  auto read = slices_->GetAccountCIDaemons(ctx_, get, As("t-bob"));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)->daemon_ids_size(), 0) << "an empty id clears the pool";
}

// The mirror is tried once before its secret exists and again afterwards with the same request, so
// the secret is the only difference between refusal and success.
TEST_F(AdminServicesTest, MirrorsNeedTheirSecretsAndTagsAreImmutable) {
  pb::SetSliceGitMirrorRequest set;
  *set.mutable_slice() = Ref("acme", "web");
  set.set_url("https://github.com/acme/web.git");
  set.set_token_secret("GITHUB_TOKEN");
  set.set_open_pull_requests(true);
  EXPECT_EQ(CodeOf(slices_->SetSliceGitMirror(ctx_, set, As("t-alice"))),
            Code::kFailedPrecondition);
  ASSERT_TRUE(Create("t-alice", "GITHUB_TOKEN", "ghp", {"/acme/web"}));
  EXPECT_EQ(CodeOf(slices_->SetSliceGitMirror(ctx_, set, As("t-bob"))),
            Code::kPermissionDenied);
  auto mirror = slices_->SetSliceGitMirror(ctx_, set, As("t-alice"));
  ASSERT_TRUE(mirror) << mirror.error().Text();
  // The request sets no mode, branch or root. The server fills them in, taking the root from the
  // slice's only folder, /acme/web.
  EXPECT_EQ((*mirror)->mode(), "push");
  EXPECT_EQ((*mirror)->branch(), "main");
  EXPECT_EQ((*mirror)->root(), "/acme/web");
  EXPECT_TRUE((*mirror)->pending());
  EXPECT_TRUE((*mirror)->mirror_changesets()) << "pull requests imply drafts";

  pb::GetSliceGitMirrorRequest get;
  *get.mutable_slice() = Ref("acme", "web");
  // Reading the mirror is open to a writer, whereas setting it was refused to him above.
  EXPECT_TRUE(slices_->GetSliceGitMirror(ctx_, get, As("t-bob")));
  pb::DeleteSliceGitMirrorRequest del;
  *del.mutable_slice() = Ref("acme", "web");
  ASSERT_TRUE(slices_->DeleteSliceGitMirror(ctx_, del, As("t-alice")));
  EXPECT_EQ(CodeOf(slices_->GetSliceGitMirror(ctx_, get, As("t-alice"))),
            Code::kNotFound);
  pb::PushSliceGitMirrorRequest push;
  *push.mutable_slice() = Ref("acme", "web");
  // Pushing needs a mirror, and the one set earlier has just been deleted.
  EXPECT_EQ(CodeOf(slices_->PushSliceGitMirror(ctx_, push, As("t-alice"))),
            Code::kNotFound);

  pb::CreateTagRequest tag;
  *tag.mutable_slice() = Ref("acme", "web");
  tag.set_name("v1.0.0");
  // No commit is named, so the server picks one itself; the answer has to carry its full id with
  // the "sha256:" prefix. A writer may create tags.
  auto made = slices_->CreateTag(ctx_, tag, As("t-bob"));
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ((*made)->commit_id().rfind("sha256:", 0), 0u);
  EXPECT_EQ((*made)->created_by(), "bobby");
  // Even the account's owner can't set the name again: an existing tag is neither moved nor
  // replaced.
  EXPECT_EQ(CodeOf(slices_->CreateTag(ctx_, tag, As("t-alice"))),
            Code::kAlreadyExists);
  EXPECT_EQ(CodeOf(slices_->CreateTag(ctx_, tag, As("t-carol"))),
            Code::kPermissionDenied);
  tag.set_name("v1.1.0");
  // Drops the seven characters of "sha256:", which shows that a commit can be given by its bare
  // digest too. Both tags then point at the same commit.
  tag.set_commit_id((*made)->commit_id().substr(7));
  ASSERT_TRUE(slices_->CreateTag(ctx_, tag, As("t-bob")));
  tag.set_name("v2");
  tag.set_commit_id("sha256:0000");
  EXPECT_EQ(CodeOf(slices_->CreateTag(ctx_, tag, As("t-bob"))),
            Code::kNotFound);
  pb::ListTagsRequest list;
  *list.mutable_slice() = Ref("acme", "web");
  auto tags = slices_->ListTags(ctx_, list, As("t-bob"));
  // v1.0.0 and v1.1.0; the refused attempts, v2 among them, left no tag.
  ASSERT_EQ((*tags)->tags_size(), 2);
  EXPECT_EQ((*tags)->tags(0).name(), "v1.1.0") << "newest first";
}

// Deleting a slice without history frees its name, an open changeset blocks the deletion, and a
// landed one lets it through but reserves the name.
TEST_F(AdminServicesTest, ADeletedSliceWithHistoryKeepsItsName) {
  pb::ResolveSliceRequest resolve;
  *resolve.mutable_ref() = Ref("acme", "api");
  auto api = slices_->ResolveSlice(ctx_, resolve, As("t-alice"));
  ASSERT_TRUE(api);
  pb::DeleteSliceRequest del;
  // Deletion takes the slice's id and not its reference, which is why the slice is resolved first.
  del.set_slice_id((*api)->id());
  EXPECT_EQ(CodeOf(slices_->DeleteSlice(ctx_, del, As("t-bob"))),
            Code::kPermissionDenied);
  auto gone = slices_->DeleteSlice(ctx_, del, As("t-alice"));
  ASSERT_TRUE(gone);
  EXPECT_FALSE((*gone)->history_kept());
  pb::CreateSliceRequest again;
  *again.mutable_ref() = Ref("acme", "api");
  again.add_included_paths("/acme/api");
  EXPECT_TRUE(slices_->CreateSlice(ctx_, again, As("t-alice")))
      << "a slice without history leaves its name free";

  // A landed changeset keeps web's history: deleting it reserves the name; an
  // open one refuses the deletion.
  auto add_changeset = [&](const std::string& id, const std::string& status) {
    server_->state().With([&](Model& m) {
      ChangesetRec rec;
      rec.cs.set_id(id);
      rec.cs.set_status(status);
      *rec.cs.mutable_authoring_slice() = Ref("acme", "web");
      m.changes.changesets[id] = rec;
    });
  };
  *resolve.mutable_ref() = Ref("acme", "web");
  auto web = slices_->ResolveSlice(ctx_, resolve, As("t-alice"));
  del.set_slice_id((*web)->id());
  add_changeset("cs_open", "draft");
  EXPECT_EQ(CodeOf(slices_->DeleteSlice(ctx_, del, As("t-alice"))),
            Code::kFailedPrecondition);
  // The draft has to go, or it would block the next deletion as well. What remains then is only
  // the landed changeset added below.
  server_->state().With([](Model& m) { m.changes.changesets.clear(); });
  add_changeset("cs_landed", "submitted");
  auto kept = slices_->DeleteSlice(ctx_, del, As("t-alice"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE((*kept)->history_kept());
  *again.mutable_ref() = Ref("acme", "web");
  // Overwrites the /acme/api entry left in the reused request, so that the refusal that follows is
  // about the reserved name and not about folders.
  again.set_included_paths(0, "/acme/web");
  EXPECT_EQ(CodeOf(slices_->CreateSlice(ctx_, again, As("t-alice"))),
            Code::kAlreadyExists);
}

}  // namespace
}  // namespace vn::fakeserver
