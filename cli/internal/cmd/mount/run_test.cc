/*
 * Drives the mount, fetch, restore and discard commands in process and checks their errors, their
 * output and what they leave on disk. ServerEnv adds a seeded server to the shared Env fixture for
 * tests that list or fetch; restore and discard use the plain fixture, with a scripted daemon
 * where one has to answer. A command's text collects in the app's out and err streams, so a test
 * that checks several runs in turn clears the stream between them. Steps inside a test build on
 * each other: cached contents, recorded checkpoints and daemon requests carry over to the next
 * step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/objectid/objectid.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "testing/testutil/mount_test_util.h"

namespace vn::cmd::mount {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CodeOf;
using testing::Env;
using testing::HintOf;
using testing::MessageOf;
using testing::Reply;

// A signed-in user of acme/web on the in-memory server, and the runner's
// listing and slice services over it.
struct ServerEnv : Env {
  // The destructor shuts it down in its body, so the server stops before the Env base, with its
  // folders and cache, is torn down.
  std::unique_ptr<fakeserver::FakeServer> server;
  ServerEnv() {
    server = std::move(*fakeserver::FakeServer::Start());
    auto alice = *server->AddUser("alice");
    // b.txt and c.txt hold the same contents on purpose: the fetch counts below rely on two paths
    // sharing one cached object. The app and apple pair tells a match on whole path components
    // from a match on a bare string prefix.
    EXPECT_TRUE(server->Seed(
        {{"organizations",
          {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
         {"slices",
          {{{"account", "acme"},
            {"name", "web"},
            {"included_paths", {"/acme/web"}}}}},
         {"files",
          {{"/acme/web/a.txt", "alpha"},
           {"/acme/web/dir/b.txt", "beta"},
           {"/acme/web/dir/c.txt", "beta"},
           {"/acme/web/app", "x"},
           {"/acme/web/apple", "apple"},
           {"/acme/web/l", {{"symlink", "a.txt"}}}}}}));
    app->server_addr = server->address();
    app->token = alice.token;
    // Resolves a slice name without asking the server and reports no changeset target. Both
    // spellings end up the same: acme/web becomes acme:web, which is cut at the first colon into
    // account acme and slice web.
    deps.ResolveInitChangesetTarget =
        [](const Context&, const UserConfig&, Conn, std::string_view slice,
           std::string_view)
        -> Result<std::pair<std::optional<InitChangesetTarget>, v1::SliceRef>> {
      std::string s(slice);
      std::replace(s.begin(), s.end(), '/', ':');
      v1::SliceRef ref;
      ref.set_account(s.substr(0, s.find(':')));
      ref.set_slice(s.substr(s.find(':') + 1));
      return std::pair{std::optional<InitChangesetTarget>(), ref};
    };
    // Builds a repository client over the connection it is handed for each call, so the listing
    // runs against the in-memory server. The cache is lent as a raw pointer while the shared
    // pointer parameter keeps it alive for the call.
    deps.ReceiveCheckoutListingAt = [](const Context& ctx, Conn conn,
                                       const v1::SliceRef& ref,
                                       std::string_view commit,
                                       ObjectCachePtr cache) {
      v1::RepositoryServiceClient repo(conn);
      return worktree::ReceiveCheckoutListingAt(ctx, repo, ref, commit,
                                                cache.get());
    };
    // Hands the context back unchanged, so nothing from the user configuration is added to the
    // calls.
    deps.AuthContext = [](const Context& c, const UserConfig&) { return c; };
  }
  ~ServerEnv() { server->Shutdown(); }

  // Replaces whatever deps the options carry with the fixture's, so a test sets only the options
  // it is about, and changes made to deps before the call take effect.
  Status Mount(MountOptions o) {
    o.deps = deps;
    return RunMountWithOptions(app, Context::Background(), std::move(o));
  }
};

// Each case is refused for a reason of its own. The checks after the loop then show that the
// refusals came before a folder was made or a connection opened, which is why they stand ahead of
// the steps that write files.
TEST(MountRunTest, RefusalsBeforeAnythingIsTouched) {
  ServerEnv env;
  struct Case {
    MountOptions o;
    std::string code, message;
  };
  std::vector<Case> cases;
  cases.push_back({{.dir = "ws", .foreground = true, .ensure = true},
                   "invalid_args",
                   "--ensure cannot be used with --foreground"});
  // The bracket is never closed, so the pattern cannot be compiled; the message repeats it as it
  // was typed.
  cases.push_back({{.dir = "ws", .prefetch = std::vector<std::string>{"a/[x"}},
                   "invalid_args",
                   "invalid --prefetch pattern a/[x"});
  cases.push_back(
      {{.dir = "ws", .redirects = {"../x"}}, "invalid_redirect_path", ""});
  cases.push_back({{.dir = "ws", .backend = "zfs"},
                   "invalid_args",
                   "unknown mount backend \"zfs\""});
  // Without a slice the command can only re-attach a known workspace, and there is none here. The
  // message shows the relative ws resolved against the fixture's work folder.
  cases.push_back(
      {{.dir = "ws"}, "slice_required", "no lazy workspace at " + env.tmp / "work/ws"});
  for (auto& c : cases) {
    auto st = env.Mount(c.o);
    ASSERT_FALSE(st) << c.code;
    EXPECT_EQ(CodeOf(st.error()), c.code) << st.error().Text();
    // An empty message means that only the error code is checked, as for the redirect case.
    if (!c.message.empty()) {
      EXPECT_EQ(MessageOf(st.error()), c.message);
    }
  }
  // The mounts root itself must be absent, not just empty: a refused command does not create it.
  EXPECT_FALSE(platform::Stat(env.mounts));
  EXPECT_FALSE(platform::Stat(env.tmp / "work/ws"));
  EXPECT_TRUE(env.app->dials.empty());

  // Inside a checkout, or over a non-empty folder.
  testutil::WriteFile(env.tmp / "co/.vn/slice.json", "{}");
  // The folder co/sub does not exist; the marker file in its parent co is enough for the refusal.
  auto inside = env.Mount({.slice = "acme/web", .dir = env.tmp / "co/sub"});
  EXPECT_EQ(CodeOf(inside.error()), "already_in_workspace");
  testutil::WriteFile(env.tmp / "full/x", "x");
  auto full = env.Mount({.slice = "acme/web", .dir = env.tmp / "full"});
  EXPECT_EQ(CodeOf(full.error()), "mount_dir_not_empty");
}

// The failure comes late here, after the listing was received and state was written, so this
// covers the cleanup. Only what belongs to the workspace's state is taken back; the mounts root
// and the user's folder remain.
TEST(MountRunTest, NewWorkspaceIsRemovedWhenTheMountCannotBeServed) {
  ServerEnv env;
  auto st = env.Mount({.slice = "acme/web", .dir = "new/ws"});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "mount_unsupported");
  EXPECT_EQ(HintOf(st.error()), "Use vn init for a full checkout.");
  // Shows that the run got as far as the listing, so the refusal is not one of the early argument
  // checks.
  EXPECT_THAT(env.app->err.str(), HasSubstr("listing acme:web...\n"));
  EXPECT_THAT(env.app->err.str(), Not(HasSubstr("mount")))
      << "nothing is announced before the refusal";
  // Reading the names has to succeed, which proves the root exists, before the empty list can
  // prove that the state folder is gone.
  auto left = platform::ReadDirNames(env.mounts);
  ASSERT_TRUE(left) << "the mounts root stays";
  EXPECT_TRUE(left->empty()) << "no state folder is left";
  EXPECT_TRUE(platform::Stat(env.tmp / "work/new/ws")) << "the folder stays";
}

TEST(MountRunTest, AFailedMountLeavesTheRecordAsItWas) {
  ServerEnv env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  // Kept as raw text, so that a rewrite with the same meaning but other formatting would show up
  // too.
  const std::string before = testutil::ReadAll(disk->StateDir() + "/mount.json");
  // The .vn of the fixture stands in the folder as a served mount shows it;
  // a re-attach finds the folder of an unmounted workspace empty.
  ASSERT_TRUE(platform::Remove(disk->mount_path() + "/.vn"));
  // The directory names another workspace's slice.
  auto other = env.Mount({.slice = "acme/app", .dir = disk->mount_path()});
  ASSERT_FALSE(other);
  EXPECT_EQ(CodeOf(other.error()), "mount_path_in_use");
  EXPECT_EQ(HintOf(other.error()), "Use another directory, or vn mount acme:web " +
                                       disk->mount_path() + " to re-attach it.");
  // Another letter case, the colon form, the bare name and no name are all taken for the recorded
  // slice: each gets past the mount_path_in_use check and fails only at serving. The options
  // differ from a plain mount, so a record saved before the failure would not match the earlier
  // text.
  for (const char* slice : {"ACME/WEB", "acme:web", "web", ""}) {
    auto st = env.Mount({.slice = slice,
                         .dir = disk->mount_path(),
                         .read_only = true,
                         .prefetch = std::vector<std::string>{"**/*.go"},
                         .redirects = {"build"}});
    ASSERT_FALSE(st) << slice;
    EXPECT_EQ(CodeOf(st.error()), "mount_unsupported") << slice;
    EXPECT_EQ(testutil::ReadAll(disk->StateDir() + "/mount.json"), before)
        << slice;
  }
}

TEST(FetchTest, FillsTheCacheOnceAndOnlyFromItsServer) {
  ServerEnv env;
  // The record and manifest below need a commit that the server really has, since contents are
  // requested at that commit.
  auto head = env.server->Control("head", nlohmann::json::object());
  ASSERT_TRUE(head);
  auto disk = env.Workspace({{"/acme/web/a.txt", "alpha"},
                             {"/acme/web/dir/b.txt", "beta"},
                             {"/acme/web/dir/c.txt", "beta"},
                             {"/acme/web/app", "x"},
                             {"/acme/web/apple", "apple"}});
  // The contents are on the server only.
  for (const char* c : {"alpha", "beta", "x", "apple"}) {
    ASSERT_TRUE(env.cache->Remove(objectid::RawContentHash(c)));
  }
  auto rec = disk->record();
  // Points the fixture's record at the running server. The address must equal the one the user is
  // signed in to, or the fetch is refused as in the last step of this test.
  rec.base_commit = (*head)["commit_id"];
  rec.server_addr = env.server->address();
  ASSERT_TRUE(mountd::WriteRecord(env.mounts, rec));
  ASSERT_TRUE(disk->AddManifest(rec.base_commit,
                                {{"/acme/web/a.txt", "alpha"},
                                 {"/acme/web/dir/b.txt", "beta"},
                                 {"/acme/web/dir/c.txt", "beta"},
                                 {"/acme/web/app", "x"},
                                 {"/acme/web/apple", "apple"}}));
  // Cleared a second time because AddManifest is handed the contents as well; the counts below
  // hold only when the cache starts without them.
  for (const char* c : {"alpha", "beta", "x", "apple"}) {
    ASSERT_TRUE(env.cache->Remove(objectid::RawContentHash(c)));
  }
  // Standing in the workspace lets the fetches below pass an empty target and still find the
  // record.
  env.app->dir = disk->mount_path();
  clibase::Options json;
  json.format = "json";
  auto outside = RunMountFetch(env.app, Context::Background(), "", {"../x"},
                               env.deps, json);
  ASSERT_FALSE(outside);
  EXPECT_EQ(CodeOf(outside.error()), "outside_workspace");
  EXPECT_EQ(MessageOf(outside.error()),
            "../x is outside the lazy workspace at " + disk->mount_path());

  // Two files match but share the contents beta: one is fetched, with 4 bytes, and the other
  // counts as already cached, so 1 + 1 gives the 2 files.
  ASSERT_TRUE(RunMountFetch(env.app, Context::Background(), "",
                            {"acme/web/dir"}, env.deps, json));
  EXPECT_EQ(nlohmann::json::parse(env.app->out.str()),
            nlohmann::json::parse(R"({"already_cached": 1, "fetched": 1,
                                      "fetched_bytes": 4, "files": 2})"));
  env.app->out.str("");
  // Exactly one file of 1 byte: apple starts with the same letters but is not under the path app.
  ASSERT_TRUE(RunMountFetch(env.app, Context::Background(), "",
                            {"acme/web/app"}, env.deps, {}));
  EXPECT_EQ(env.app->out.str(), "fetched 1 files (1 B); 0 were already here\n");
  env.app->out.str("");
  // No paths means the whole workspace. Left to fetch are alpha and apple, 5 + 5 = 10 bytes; app
  // and the two beta files are the 3 already here.
  ASSERT_TRUE(RunMountFetch(env.app, Context::Background(), "", {}, env.deps,
                            {}));
  EXPECT_EQ(env.app->out.str(), "fetched 2 files (10 B); 3 were already here\n");
  env.app->out.str("");
  // With everything cached, the same command turns into a plain count of the 5 files.
  ASSERT_TRUE(RunMountFetch(env.app, Context::Background(), "", {}, env.deps,
                            {}));
  EXPECT_EQ(env.app->out.str(), "fetched 0 files (0 B); 5 were already here\n");

  // A record of another server is never dialed with this user's token.
  ASSERT_TRUE(env.cache->Remove(objectid::RawContentHash("x")));
  env.app->dials.clear();
  rec.server_addr = "elsewhere.example:443";
  ASSERT_TRUE(mountd::WriteRecord(env.mounts, rec));
  auto refused =
      RunMountFetch(env.app, Context::Background(), "", {}, env.deps, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeOf(refused.error()), "server_mismatch");
  EXPECT_THAT(MessageOf(refused.error()),
              HasSubstr("elsewhere.example:443, but vn is signed in to " +
                        env.server->address()));
  EXPECT_TRUE(env.app->dials.empty());
}

// Walks restore through its order of work: check the arguments, take a checkpoint, call the
// daemon, then drop the conflicts file. Each part stops the run at a later step than the one
// before and checks that the following steps did not happen.
TEST(RestoreTest, GuardsAndTheDaemon) {
  Env env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  env.app->dir = disk->mount_path();
  std::vector<std::string> checkpoints;
  bool fail = false;
  // Records the reason of each checkpoint and fails on demand. It refers to the locals by
  // reference, so setting fail later in the test changes what it returns.
  env.deps.AutoCheckpoint = [&](const Context&, LazyWorkspace&,
                                std::string_view reason,
                                LazyEditsSnapshot*) -> Status {
    checkpoints.emplace_back(reason);
    if (fail) return Fail("disk full");
    return Ok();
  };
  // Naming paths and asking for the whole workspace at once is contradictory and is refused.
  auto both = RunRestore(env.app, Context::Background(), {"a"}, true, env.deps,
                         {});
  EXPECT_EQ(CodeOf(both.error()), "invalid_args");
  // The .vn folder is off limits below the root as well as at it, and a path may not climb out of
  // the workspace.
  for (const char* bad : {".vn/state.json", "../other", "acme/.vn"}) {
    auto st = RunRestore(env.app, Context::Background(), {bad}, false,
                         env.deps, {});
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(CodeOf(st.error()), "outside_workspace") << bad;
    EXPECT_EQ(MessageOf(st.error()),
              std::string(bad) + " is not a path of this workspace");
  }
  // A refused path must not cost a checkpoint.
  EXPECT_TRUE(checkpoints.empty());
  testutil::WriteFile(disk->mount_path() + "/.vn/conflicts.json", "{}");
  auto down = RunRestore(env.app, Context::Background(), {}, true, env.deps, {});
  ASSERT_FALSE(down);
  EXPECT_EQ(CodeOf(down.error()), "restore_failed");
  EXPECT_THAT(MessageOf(down.error()), ::testing::StartsWith(
                                           "no mount daemon answers"));
  // The checkpoint was taken although the daemon did not answer, which shows that it comes before
  // the call. The conflicts file is still there, since its removal waits for the daemon's success.
  EXPECT_EQ(checkpoints, std::vector<std::string>{"before vn restore"});
  EXPECT_TRUE(platform::Stat(disk->mount_path() + "/.vn/conflicts.json"));

  std::vector<mountd::ControlRequest> seen;
  // Reports one undone edit for the first request and none afterwards, which yields both wordings
  // of the result below.
  auto daemon = env.Daemon(disk->id(), [&](const mountd::ControlRequest& r) {
    seen.push_back(r);
    mountd::ControlReply reply;
    reply.changed = seen.size() == 1 ? 1 : 0;
    return Reply(reply);
  });
  ASSERT_TRUE(RunRestore(env.app, Context::Background(), {"."}, false,
                         env.deps, {}));
  EXPECT_EQ(env.app->out.str(),
            "undid 1 local edit under .; it matches the base again\n");
  // The dot is resolved against the current folder, here the mount's root, and reaches the daemon
  // as a slash, while the message keeps what the user typed.
  EXPECT_EQ(seen[0].paths, std::vector<std::string>{"/"});
  EXPECT_FALSE(platform::Stat(disk->mount_path() + "/.vn/conflicts.json"));
  env.app->out.str("");
  ASSERT_TRUE(RunRestore(env.app, Context::Background(), {"acme/web", "acme"},
                         false, env.deps, {}));
  EXPECT_EQ(env.app->out.str(),
            "nothing to restore: no local edits under acme/web, acme\n");
  EXPECT_EQ(seen[1].paths, (std::vector<std::string>{"/acme/web", "/acme"}));
  // A path that names nothing, in the base or on disk, never reaches the
  // daemon.
  auto typo = RunRestore(env.app, Context::Background(), {"acme/web", "x"},
                         false, env.deps, {});
  ASSERT_FALSE(typo);
  EXPECT_EQ(CodeOf(typo.error()), "path_not_found");
  EXPECT_EQ(MessageOf(typo.error()), "path not found in the lazy workspace: x");

  // Without its checkpoint nothing is dropped.
  fail = true;
  // The count checked below is still 2: neither the mistyped path nor the failed checkpoint led to
  // a request.
  auto stopped = RunRestore(env.app, Context::Background(), {}, true, env.deps,
                            {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(CodeOf(stopped.error()), "checkpoint_failed");
  EXPECT_EQ(seen.size(), 2u);
}

TEST(DiscardTest, NeedsConfirmation) {
  Env env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  // Addressed by id here and by folder further down; both forms find the same record.
  auto st = RunMountDiscard(env.app, Context::Background(), disk->id(), false,
                            env.deps, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "confirmation_required");
  EXPECT_EQ(HintOf(st.error()),
            "Run vn mount discard " + disk->id() + " --yes to confirm.");
  EXPECT_TRUE(platform::Stat(disk->StateDir()));
  clibase::Options json;
  json.format = "json";
  ASSERT_TRUE(RunMountDiscard(env.app, Context::Background(),
                              disk->mount_path(), true, env.deps, json));
  // Compared as text rather than parsed, so indentation, key order and the final newline are held
  // fixed too.
  EXPECT_EQ(env.app->out.str(),
            "{\n  \"discarded\": true,\n  \"id\": \"00000000000000aa\"\n}\n");
  // Discarding deletes the state under the mounts root but leaves the user's folder in place.
  EXPECT_FALSE(platform::Stat(disk->StateDir()));
  EXPECT_TRUE(platform::Stat(disk->mount_path()));
}

}  // namespace
}  // namespace vn::cmd::mount
