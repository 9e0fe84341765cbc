// The world of the submit, wait and landing tests: the in-memory server on
// loopback with a signed-in user and a slice, a connection carrying the
// user's token, a full checkout in a temporary folder with its .vn records,
// an object cache, and a Deps record bound to them.
#ifndef VN_TESTING_TESTUTIL_SUBMIT_TEST_UTIL_H_
#define VN_TESTING_TESTUTIL_SUBMIT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/internal/cmd/changeset/deps.h"
#include "cli/internal/workspace/store.h"
#include "core/objectid/objectid.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/server_world.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::changeset::testenv {

namespace v1 = ::vornwell::core::v1;

// alice's slice acct/s with two files.
inline constexpr std::string_view kSeed = R"({
  "organizations": [{"slug": "acct", "members": {"alice": "owner"}}],
  "slices": [{"account": "acct", "name": "s", "included_paths": ["/acct"],
              "visibility": "private", "description": ""}],
  "files": {"/acct/a.txt": "a\n", "/acct/b.txt": "b\n"}})";

// Builds a workspace and a server that agree on one slice, and hands the code under test a Deps
// whose callbacks lead back to this object. Upsert stores content and returns an edit,
// NewChangeset turns such edits into a changeset, and Get reads it back from the server. Checkout
// fills the workspace folder and its records, so the snapshot callbacks have a base to read.
// CommitOther moves the main line, which puts a checkout or changeset made before it behind Head.
// The callbacks capture this, so the object must stay at its address and outlive every use of
// deps.
struct Env : testutil::ServerWorld {
  // ServerWorld is the base and is built first, so tmp already exists when this initializer runs.
  std::string root = tmp / "ws";
  testutil::FakeApp app;
  workspace::Config cfg;
  UserConfig user;
  Deps deps;
  std::shared_ptr<workspace::Store> store;

  Env() : ServerWorld(kSeed) {
    std::filesystem::create_directories(root);
    app.dir = root;
    // Account, slice and path must match the slice in kSeed, since Slice() names the same one in
    // requests.
    cfg.account = "acct";
    cfg.slice = "s";
    cfg.included_paths = {"/acct"};
    user.server_addr = server->address();
    user.token = token;
    // The store's first folder is a sibling of root, so what is kept there stays out of the
    // checkout's tree.
    store = std::make_shared<workspace::Store>(
        tmp / "home", root, [](std::string_view) { return std::string(); });
    // The context passes through unchanged, because the token already travels with the channel.
    deps.AuthContext = [](const Context& c, const UserConfig&) { return c; };
    deps.ObjectCache = [this] {
      return Result<std::shared_ptr<cache::ObjectCache>>(cache);
    };
    deps.WorkspaceRoot = [this] { return Result<std::string>(root); };
    deps.ReadBaseSnapshot = [this] { return store->ReadBaseSnapshot(); };
    deps.CommitWorkspaceBase = [this](const workspace::Config& c,
                                      const workspace::State& st,
                                      const BaseSnapshot& snap) {
      return store->CommitWorkspaceBase(c, st, snap);
    };
    // Each call builds a new Host, but all of them share this object's root, cache, store and
    // error stream.
    deps.WorktreeHost = [this] {
      worktree::Host h;
      h.dir = root;
      h.workspace_root = [this] { return Result<std::string>(root); };
      h.object_cache = [this] {
        return Result<std::shared_ptr<cache::ObjectCache>>(cache);
      };
      h.read_base_snapshot = [this] { return store->ReadBaseSnapshot(); };
      h.stderr_stream = &app.err;
      return h;
    };
  }
  std::string Head() {
    return server->state().With(
        [](fakeserver::Model& m) { return m.HeadCommitId(); });
  }
  // One commit by someone else; its id.
  std::string CommitOther(const std::string& path, const std::string& text) {
    auto id = server->Commit({{.path = path,
                               .op = fakeserver::FileChange::Op::kWrite,
                               .content = text}},
                             "other change", "bob");
    EXPECT_TRUE(id.has_value());
    return *id;
  }

  v1::SliceRef Slice() const {
    v1::SliceRef r;
    r.set_account("acct");
    r.set_slice("s");
    return r;
  }
  // An upsert of the content, stored on the server first.
  v1::FileEdit Upsert(const std::string& path, const std::string& content) {
    v1::UploadBlobRequest up;
    *up.mutable_slice() = Slice();
    // The same raw content hash goes into the upload and the edit below; it is what ties the edit
    // to the stored blob.
    up.set_content_hash(objectid::RawContentHash(content));
    up.set_data(content);
    EXPECT_TRUE(v1::NewBlobServiceClient(channel)->UploadBlob(ctx, up));
    // The local cache gets the bytes too, so they can be found there as well as on the server.
    EXPECT_TRUE(cache->PutBytes(content).has_value());
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path(path);
    e.set_content_hash(objectid::RawContentHash(content));
    // Octal mode of a regular file with rw-r--r-- permissions, the same as Checkout records.
    e.set_mode(0100644);
    return e;
  }
  // A changeset on the main line's head with the edits; its id.
  std::string NewChangeset(const std::vector<v1::FileEdit>& edits,
                           std::string base = "") {
    auto changesets = v1::NewChangesetServiceClient(channel);
    v1::CreateChangesetRequest create;
    *create.mutable_authoring_slice() = Slice();
    create.set_target_ref("refs/global/main");
    // An empty base means the head at the time of this call. To get a changeset behind the main
    // line, call CommitOther afterwards or pass an older commit id.
    create.set_base_commit_id(base.empty() ? Head() : base);
    create.set_title("Change");
    auto cs = changesets->CreateChangeset(ctx, create);
    EXPECT_TRUE(cs.has_value()) << cs.error().Text();
    v1::UpdateChangesetRequest up;
    up.set_changeset_id((*cs)->id());
    // Reuses the base sent at creation instead of asking for Head() again, so both requests name
    // the same commit.
    up.set_base_commit_id(create.base_commit_id());
    for (const auto& e : edits) *up.add_file_edits() = e;
    auto ps = changesets->UpdateChangeset(ctx, up);
    EXPECT_TRUE(ps.has_value()) << ps.error().Text();
    return (*cs)->id();
  }
  v1::Changeset Get(const std::string& id) {
    v1::GetChangesetRequest req;
    req.set_changeset_id(id);
    auto cs = v1::NewChangesetServiceClient(channel)->GetChangeset(ctx, req);
    EXPECT_TRUE(cs.has_value());
    return **cs;
  }
  nlohmann::json Control(std::string_view op, const nlohmann::json& body) {
    auto r = server->Control(op, body);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    // A failed call marks the test as failed and yields a null JSON value, so the test runs on.
    return r ? *r : nlohmann::json();
  }

  // The workspace as a checkout of commit with its files written.
  void Checkout(const std::string& commit,
                const std::map<std::string, std::string>& files) {
    BaseSnapshot snap;
    snap.commit_id = commit;
    for (const auto& [path, text] : files) {
      // Drops the leading slash: "/acct/a.txt" becomes "acct/a.txt", which lands at
      // root/acct/a.txt. The snapshot stays keyed by the full path.
      std::string rel = path.substr(1);
      snap.files[path] = {path, rel, objectid::RawContentHash(text), 0100644,
                          static_cast<int64_t>(text.size())};
      // Writes the very text that was hashed and measured above, so the tree starts out equal to
      // its snapshot. Files left from an earlier call are not removed by this loop.
      WriteFile(rel, text);
    }
    workspace::Config c = cfg;
    workspace::State st;
    st.base_commit_id = commit;
    // ASSERT leaves only this function, not the calling test, and needs it to return void.
    ASSERT_TRUE(store->WriteWorkspaceConfig(c));
    auto done = store->CommitWorkspaceBase(c, st, snap);
    ASSERT_TRUE(done) << done.error().Text();
  }
  void WriteFile(const std::string& rel, const std::string& text) {
    // rel must not start with a slash: joining an absolute path would replace root and write
    // outside the workspace.
    std::filesystem::path p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::string ReadFile(const std::string& rel) {
    std::ifstream in(std::filesystem::path(root) / rel);
    // A missing file reads as an empty string, so a test that must tell the two apart has to check
    // existence itself.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace vn::cmd::changeset::testenv

#endif  // VN_TESTING_TESTUTIL_SUBMIT_TEST_UTIL_H_
