/*
 * Tests the local hooks package from path recognition and the trust store up to real `sh` runs.
 * Most of the discovery and run tests build a Fixture: they put files into its base snapshot and
 * object cache, record trust with TrustAll, then call discovery or RunHooks on requests taken from
 * it. Discovery reads the snapshot, cache and store afresh on each call, so a test changes one of
 * them and calls again to see the effect. The order matters: trust covers the bytes that are in
 * the base when TrustAll runs, and a later Base call for the same path with other bytes makes that
 * file untrusted.
 */
#include "cli/internal/cmd/hooks/hooks.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "client/cache/object_cache.h"
#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"

namespace vn::cmd::hooks {
namespace {

using namespace std::chrono_literals;

using workspace::testutil::Get;
using workspace::testutil::Put;
using workspace::testutil::TempDir;
using V = std::vector<std::string>;

// Gives an empty string when AsError finds no coded error, so a comparison with an expected code
// fails instead of reading through an empty result.
std::string CodeOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

// A workspace of slice acme/web with a base snapshot whose hooks files live in
// the object cache, and a trust store of its own.
struct Fixture {
  // Holds the cache and the trust store, apart from the workspace folder, so nothing a hook writes
  // under its root mixes with them.
  TempDir home;
  TempDir ws;
  std::shared_ptr<cache::ObjectCache> cache;
  BaseSnapshot snapshot;
  Config cfg;
  std::string store;
  Deps deps;

  Fixture() {
    cache = *cache::ObjectCache::New(home / "cache");
    store = home / ".vornwell/trusted_hooks.json";
    snapshot.commit_id = "c1";
    cfg.account = "acme";
    cfg.slice = "web";
    cfg.included_paths = {"/acme/web"};
    // The lambda holds its own shared pointer to the cache, so RunHooks works with the same
    // objects that Base puts there.
    deps.ObjectCache =
        [c = cache]() -> Result<std::shared_ptr<cache::ObjectCache>> {
      return c;
    };
  }
  // Puts a file into the base (and, unless remote_only, into the cache).
  void Base(const std::string& path, const std::string& bytes,
            bool remote_only = false) {
    // A second call for the same path replaces the snapshot entry, which is how a landed change is
    // played; the older bytes stay in the cache under their own hash.
    BaseSnapshotFile f;
    f.path = path;
    // Drops the leading slash, so the path must start with one: "/acme/web/a.go" becomes
    // "acme/web/a.go".
    f.rel_path = path.substr(1);
    // The hash is recorded even for remote_only files. Discovery then knows what content to
    // expect, does not find it in the cache, and has to turn to the server.
    f.content_hash = objectid::RawContentHash(bytes);
    f.size = static_cast<int64_t>(bytes.size());
    snapshot.files[path] = f;
    if (!remote_only) {
      ASSERT_TRUE(cache->PutBytes(bytes));
    }
  }
  // The request points into the fixture's snapshot and cache, so the fixture must outlive it. The
  // commit id is copied, so it has to be set before this call. repo stays null, which means
  // offline unless a test fills it in.
  DiscoverRequest Discover(bool with_regenerate = false) {
    DiscoverRequest r;
    r.trust_store_path = store;
    r.root = ws.path();
    r.commit_id = snapshot.commit_id;
    r.files = &snapshot.files;
    r.cache = cache.get();
    r.with_regenerate = with_regenerate;
    return r;
  }
  // Reports a discovery failure as a test failure and goes on with an empty list; callers that
  // index the result check its size first or rely on files they have already put in the base.
  std::vector<DiscoveredFile> Found(bool with_regenerate = false) {
    auto r = DiscoverBaseHookFiles(deps, Context::Background(),
                                   Discover(with_regenerate));
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::vector<DiscoveredFile>{};
  }
  void TrustAll() {
    std::string key = *canonicalWorkspaceKey(ws.path());
    ASSERT_TRUE(UpdateTrustedHooks(store, [&](TrustMap& t) {
      // Clearing first leaves only the files of the present base in the entry, not paths trusted
      // earlier.
      t[key].clear();
      // Discovery loads the store from disk itself, so inside this callback it still sees the
      // state before the update. That does no harm, because only path and hash are taken and
      // neither depends on the stored trust.
      for (const DiscoveredFile& d : Found(true)) t[key][d.path] = d.hash;
      return true;
    }));
  }
  // Copies the snapshot, so a request does not see files added by Base afterwards and must be
  // built once the base is complete.
  RunRequest Run(V events, V changed, std::ostream* warnings = nullptr) {
    RunRequest r;
    r.trust_store_path = store;
    r.warnings = warnings;
    // VN_HOOK_NAME is preset to a wrong value, so a test that prints it shows that the hook's own
    // variable wins over an inherited one.
    r.environment = {"PATH=" + platform::Getenv("PATH"), "VN_HOOK_NAME=outer"};
    r.config = cfg;
    r.root = ws.path();
    r.snapshot = snapshot;
    r.events = std::move(events);
    r.changed_paths = std::move(changed);
    return r;
  }
};

// The argument is pasted under "hooks:" as it is, so each entry must bring its own two-space
// indent.
std::string HooksYAML(const std::string& hooks) {
  return "version: 1\nhooks:\n" + hooks;
}

TEST(HooksPathsTest, RecognitionAndFolders) {
  struct Case {
    std::string path;
    bool hooks;
    std::string folder;
  };
  const Case cases[] = {
      {"/acme/web/.vornwell/hooks.yaml", true, "/acme/web"},
      {"/.vornwell/hooks.yaml", true, ""},
      // A path of the tree is taken as it stands: a backslash or a blank is
      // a byte of a name, and a path that names no single file names none.
      {" \\acme\\.vornwell\\hooks.yaml ", false, ""},
      {"/acme/x\\..\\.vornwell\\hooks.yaml", false, ""},
      {"/acme/x/../.vornwell/hooks.yaml", false, ""},
      {"/acme/.vornwell/hooks.yml", false, ""},
      {"/acme/.Vornwell/hooks.yaml", false, ""},
      {"/acme/vornwell/hooks.yaml", false, ""},
      {"/acme/.vornwell/Hooks.yaml", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsHooksConfigPath(c.path), c.hooks) << c.path;
    // The folder is compared only for accepted paths, since FolderForHooksPath just strips two
    // levels and does not check the name. For "/.vornwell/hooks.yaml" these are "/.vornwell" and
    // then "/", which is turned into "".
    if (c.hooks) {
      EXPECT_EQ(FolderForHooksPath(c.path), c.folder) << c.path;
    }
  }
  EXPECT_TRUE(IsMergeRulesPath("/acme/web/.vornwell/merge.yaml"));
  EXPECT_FALSE(IsMergeRulesPath("/acme/web/.vornwell/hooks.yaml"));
  EXPECT_EQ(TrustedHooksPath("/h/.vornwell/config.json"),
            "/h/.vornwell/trusted_hooks.json");
  // The digest comes without the "sha256:" prefix that RawContentHash puts in front.
  EXPECT_EQ(sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TrustStoreTest, FileFormLocksAndDamage) {
  TempDir dir;
  // Nothing here creates the cfg folder, so loading meets a missing store and saving has to make
  // the folder.
  const std::string store = dir / "cfg/trusted_hooks.json";
  auto empty = LoadTrustedHooks(store);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(
      SaveTrustedHooks(store, {{"/w", {{"/a/.vornwell/hooks.yaml", "ab"}}}}));
  // Compares the whole text, so indentation, nesting and the final newline are part of the
  // expected form.
  EXPECT_EQ(Get(store), R"({
  "workspaces": {
    "/w": {
      "/a/.vornwell/hooks.yaml": "ab"
    }
  }
}
)");
  EXPECT_EQ(
      std::filesystem::status(store).permissions() &
          std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Many processes trusting at once: every update survives.
  std::vector<std::jthread> writers;
  for (int i = 0; i < 6; i++) {
    // Each thread writes a key of its own, so an update lost between another thread's load and
    // save would show as a missing key.
    writers.emplace_back([&, i] {
      ASSERT_TRUE(UpdateTrustedHooks(store, [&](TrustMap& t) {
        t["/ws" + std::to_string(i)]["/f"] = "h";
        return true;
      }));
    });
  }
  // Destroying a jthread joins it, so all writers have finished before the store is read.
  writers.clear();
  // Six keys from the threads and the "/w" entry saved earlier make seven.
  EXPECT_EQ(LoadTrustedHooks(store)->size(), 7u);

  // Four kinds of damage: text that is not JSON, a top level that is no object, workspaces that is
  // no object, and a hash that is a number.
  for (std::string bad : {"not json", "[]", R"({"workspaces": []})",
                          R"({"workspaces": {"/w": {"/f": 1}}})"}) {
    Put(store, bad);
    auto l = LoadTrustedHooks(store);
    ASSERT_FALSE(l) << bad;
    EXPECT_EQ(CodeOf(l.error()), "invalid_trust_store");
    EXPECT_NE(l.error().Text().find(store), std::string::npos);
    // The callback asks for a save, yet the update fails at loading, so the damaged file keeps its
    // bytes for the user to repair.
    EXPECT_FALSE(UpdateTrustedHooks(store, [](TrustMap&) { return true; }));
    EXPECT_EQ(Get(store), bad);
  }
  // A null workspaces value counts as an empty store, unlike the array above.
  Put(store, R"({"workspaces": null})");
  EXPECT_TRUE(LoadTrustedHooks(store)->empty());
}

TEST(DiscoveryTest, BaseContentAndTrust) {
  Fixture f;
  const std::string top = HooksYAML("  - name: lint\n    run: make lint\n");
  f.Base("/acme/web/.vornwell/hooks.yaml", top);
  f.Base("/acme/.vornwell/hooks.yaml",
         HooksYAML("  - name: bad name!\n    run: x\n"));
  f.Base("/acme/web/readme.md", "hi");
  // A working-copy edit of a hooks file changes nothing: only the base counts.
  Put(f.ws / "acme/web/.vornwell/hooks.yaml", "edited locally");
  auto found = f.Found();
  ASSERT_EQ(found.size(), 2u);
  // Path order is byte order: '.' sorts before 'w', so the outer folder's file comes first.
  EXPECT_EQ(found[0].path, "/acme/.vornwell/hooks.yaml");
  // The bytes were read but did not parse, so the entry carries an error and no parsed file; its
  // hash is set all the same, which lets it be trusted below.
  EXPECT_NE(found[0].error, "");
  EXPECT_FALSE(found[0].file);
  EXPECT_EQ(found[1].path, "/acme/web/.vornwell/hooks.yaml");
  EXPECT_EQ(found[1].dir, "/acme/web");
  EXPECT_EQ(found[1].hash, sha256Hex(top));
  EXPECT_FALSE(found[1].trusted);
  ASSERT_TRUE(found[1].file);
  EXPECT_EQ(found[1].file->hooks[0].name, "lint");

  f.TrustAll();
  found = f.Found();
  EXPECT_TRUE(found[0].trusted);  // an invalid file can be trusted, never run
  EXPECT_TRUE(found[1].trusted);
  // The same workspace reached through a link shares the trust.
  TempDir links;
  const std::string link = links / "ws";
  ASSERT_TRUE(platform::Symlink(f.ws.path(), link));
  DiscoverRequest via = f.Discover();
  // Only the root differs from the earlier request; the store key is made from the resolved path,
  // so both spellings find the same entry.
  via.root = link;
  auto linked = DiscoverBaseHookFiles(f.deps, Context::Background(), via);
  ASSERT_TRUE(linked);
  EXPECT_TRUE((*linked)[1].trusted);

  // A landed change makes that file untrusted; the other keeps its trust.
  const std::string changed = top + "  - name: more\n    run: make more\n";
  f.Base("/acme/web/.vornwell/hooks.yaml", changed);
  found = f.Found();
  EXPECT_TRUE(found[0].trusted);
  EXPECT_FALSE(found[1].trusted);

  // A cached object whose bytes do not hash right is an error, and no server
  // is asked; a missing object without a server is one too.
  std::string object = *f.cache->Path(objectid::RawContentHash(changed));
  // Gives the owner full access first, so that Put can overwrite the object whatever mode the
  // cache gave it.
  std::filesystem::permissions(object, std::filesystem::perms::owner_all);
  Put(object, "tampered");
  // "/acme/x" sorts after "/acme/web", so this file becomes the third entry and the damaged one
  // stays second.
  f.Base("/acme/x/.vornwell/hooks.yaml", "remote only", true);
  found = f.Found();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(
      found[1].error.starts_with("cached content hash mismatch for "
                                 "/acme/web/.vornwell/hooks.yaml: got "))
      << found[1].error;
  // The snapshot gives a hash the cache lacks and the request has no server client, so reading
  // fails for this entry alone while the others are still listed.
  EXPECT_EQ(found[2].error,
            "cached blob missing for /acme/x/.vornwell/hooks.yaml and "
            "repository server is unavailable");
}

TEST(DiscoveryTest, NoHooksFileLeavesTheStoreUnread) {
  Fixture f;
  f.Base("/acme/web/a.txt", "a");
  Put(f.store, "damaged");
  auto r = DiscoverBaseHookFiles(f.deps, Context::Background(), f.Discover());
  ASSERT_TRUE(r) << r.error().Text();
  // Discovery returns before it loads the store when the base has no candidate, so the damage goes
  // unnoticed.
  EXPECT_TRUE(r->empty());
  f.Base("/acme/web/.vornwell/hooks.yaml",
         HooksYAML("  - name: a\n    run: a\n"));
  r = DiscoverBaseHookFiles(f.deps, Context::Background(), f.Discover());
  // With a candidate present the store must be read, and its damage fails the whole discovery
  // rather than becoming one file's error.
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "invalid_trust_store");
}

TEST(DiscoveryTest, RegenerateCommandsAndTheirTrust) {
  Fixture f;
  const std::string merge =
      "version: 1\nrules:\n  - paths: [\"gen/*.pb.go\"]\n    merge: "
      "regenerate\n    command: make proto\n  - paths: [\"*.md\"]\n    merge: "
      "union\n";
  f.Base("/acme/web/.vornwell/merge.yaml", merge);
  f.Base("/acme/.vornwell/merge.yaml",
         "version: 1\nrules:\n  - paths: [\"x\"]\n    merge: ours\n");
  EXPECT_TRUE(f.Found(false).empty());
  auto found = f.Found(true);
  // The outer merge.yaml has only an "ours" rule and so no command to trust, which keeps it out of
  // the list. In the listed file the "union" rule adds nothing either.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].regenerate, V{"gen/*.pb.go: make proto"});
  auto trusted = IsRegenerateTrusted(
      f.store, f.ws.path(), "/acme/web/.vornwell/merge.yaml", sha256Hex(merge));
  ASSERT_TRUE(trusted);
  // The store does not exist yet, which means untrusted and not an error.
  EXPECT_FALSE(*trusted);
  f.TrustAll();
  EXPECT_TRUE(*IsRegenerateTrusted(f.store, f.ws.path(),
                                   "/acme/web/.vornwell/merge.yaml",
                                   sha256Hex(merge)));
  // One added byte gives another digest, so the trust no longer applies.
  EXPECT_FALSE(*IsRegenerateTrusted(f.store, f.ws.path(),
                                    "/acme/web/.vornwell/merge.yaml",
                                    sha256Hex(merge + "#")));
  Put(f.store, "{");
  // Tests the result itself, not the bool in it: a store that does not decode is an error.
  EXPECT_FALSE(IsRegenerateTrusted(f.store, f.ws.path(),
                                   "/acme/web/.vornwell/merge.yaml",
                                   sha256Hex(merge)));
}

TEST(DiscoveryTest, ReadsMissingContentFromTheServer) {
  auto server = fakeserver::FakeServer::Start();
  ASSERT_TRUE(server) << server.error().Text();
  ASSERT_TRUE((*server)->Seed(nlohmann::json::parse(R"({
    "users": [{"username": "alice", "token": "t-alice"}],
    "organizations": [{"slug": "acme", "members": {"alice": "owner"}}],
    "slices": [{"account": "acme", "name": "web",
                "included_paths": ["/acme/web"]}]})")));
  const std::string hooks = HooksYAML("  - name: fmt\n    run: gofmt\n");
  auto commit =
      (*server)->Commit({{"/acme/web/.vornwell/hooks.yaml",
                          fakeserver::FileChange::Op::kWrite, hooks}});
  ASSERT_TRUE(commit) << commit.error().Text();

  struct Token : rpc::PerCallCredentials {
    std::string token;
    Result<rpc::Metadata> GetRequestMetadata(const Context&,
                                             std::string_view) override {
      rpc::Metadata md;
      md.Add("authorization", "Bearer " + token);
      return md;
    }
    // Allows the token to be sent without transport security, as the dial options below set up
    // none.
    bool RequireTransportSecurity() const override { return false; }
  };
  auto creds = std::make_shared<Token>();
  creds->token = "t-alice";
  rpc::DialOptions o;
  o.target = (*server)->address();
  o.credentials = creds;
  auto ch = rpc::Dial(Context::Background(), o);
  ASSERT_TRUE(ch);
  v1::RepositoryServiceClient repo(*ch);

  Fixture f;
  // ReadFile asks for the file at this commit, so the fixture's "c1" must give way to the id the
  // server returned, before Discover copies it.
  f.snapshot.commit_id = *commit;
  f.Base("/acme/web/.vornwell/hooks.yaml", hooks, true);
  f.Base("/acme/gone/.vornwell/hooks.yaml", "not on the server", true);
  DiscoverRequest r = f.Discover();
  r.repo = &repo;
  auto found = DiscoverBaseHookFiles(f.deps, Context::Background(), r);
  ASSERT_TRUE(found) << found.error().Text();
  // The server's NotFound leaves the file out; the other one is now cached.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].path, "/acme/web/.vornwell/hooks.yaml");
  EXPECT_EQ((*found)[0].error, "");
  // A file read from the server is put into the cache under its hash, so a later discovery finds
  // it there.
  EXPECT_TRUE(f.cache->Exists(objectid::RawContentHash(hooks)));
}

// ---- running hooks with a real sh ----

TEST(RunHooksTest, EnvironmentFoldersAndCount) {
  Fixture f;
  // The hook appends one line of six fields to the log. Its "read x" would add a "stdin" line if
  // standard input delivered any, so the exact comparison below also proves that there is none.
  f.Base("/acme/web/.vornwell/hooks.yaml",
         HooksYAML(
             "  - name: env\n    events: [pre-create, commit-msg]\n"
             "    paths: ['**/*.go']\n    working_dir: tools\n"
             "    run: 'printf \"%s|%s|%s|%s|%s|%s\\n\" \"$VN_HOOK_EVENT\" "
             "\"$VN_HOOK_NAME\" \"$VN_WORKSPACE_ROOT\" \"$VN_CHANGED_FILES\" "
             "\"$VN_MESSAGE\" \"$(pwd)\" >> \"$VN_WORKSPACE_ROOT/log\"; "
             "read x && echo stdin >> \"$VN_WORKSPACE_ROOT/log\"; true'\n"
             "    autofix: true\n"));
  f.TrustAll();
  std::filesystem::create_directories(f.ws / "acme/web/tools");
  RunResult r = RunHooks(
      f.deps, Context::Background(),
      f.Run({"pre-create", "commit-msg"},
            {"/acme/web/app.go", "/acme/web/readme.md", "/acme/web/x/y.go"}));
  ASSERT_FALSE(r.error) << r.error->Text();
  // One hook matching two events runs once for each.
  EXPECT_EQ(r.ran, 2);
  EXPECT_TRUE(r.autofix);
  const std::string root = f.ws.path();
  const std::string files = "acme/web/app.go\nacme/web/x/y.go";
  EXPECT_EQ(Get(f.ws / "log"), "pre-create|env|" + root + "|" + files + "||" +
                                   root + "/acme/web/tools\ncommit-msg|env|" +
                                   root + "|" + files + "||" + root +
                                   "/acme/web/tools\n");

  // A missing working_dir runs in the governed folder; a governed folder
  // missing in the working copy runs in the root.
  std::filesystem::remove_all(f.ws / "acme/web/tools");
  // The hook appends to the log, so it is removed before each run whose output is compared.
  std::filesystem::remove(f.ws / "log");
  RunRequest req = f.Run({"commit-msg"}, {"/acme/web/a.go"});
  req.message = "fix";
  ASSERT_FALSE(RunHooks(f.deps, Context::Background(), req).error);
  EXPECT_EQ(
      Get(f.ws / "log"),
      "commit-msg|env|" + root + "|acme/web/a.go|fix|" + root + "/acme/web\n");
  std::filesystem::remove_all(f.ws / "acme");
  std::filesystem::remove(f.ws / "log");
  ASSERT_FALSE(RunHooks(f.deps, Context::Background(), req).error);
  EXPECT_TRUE(Get(f.ws / "log").ends_with("|" + root + "\n"));

  // --no-verify runs nothing.
  req.no_verify = true;
  EXPECT_EQ(RunHooks(f.deps, Context::Background(), req).ran, 0);
}

TEST(RunHooksTest, FailuresStopTheRun) {
  Fixture f;
  f.Base("/acme/web/.vornwell/hooks.yaml",
         HooksYAML(
             "  - name: one\n    run: echo one >> \"$VN_WORKSPACE_ROOT/log\"\n"
             "  - name: two\n    run: 'head -c 5000 /dev/zero | tr \"\\0\" "
             "x; echo; exit 1'\n"
             "  - name: three\n    run: echo three >> "
             "\"$VN_WORKSPACE_ROOT/log\"\n"));
  f.TrustAll();
  RunResult r = RunHooks(f.deps, Context::Background(),
                         f.Run({"pre-modify"}, {"/acme/web/a"}));
  ASSERT_TRUE(r.error);
  // Counts hooks that succeeded, so the failing second one is not included and the third never
  // starts.
  EXPECT_EQ(r.ran, 1);
  EXPECT_EQ(Get(f.ws / "log"), "one\n");
  auto u = clibase::AsError(*r.error);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->code, "hook_failed");
  // The hook prints 5000 x's; the message keeps the first 1024 bytes and marks the cut with "...".
  EXPECT_EQ(u->message, "hook \"two\" (pre-modify) failed: exit status 1\n" +
                            std::string(1024, 'x') + "...");
  EXPECT_EQ(u->hint,
            "Fix the hook failure or pass --no-verify to bypass local hooks.");

  // Without sh on the search path every hook fails to start.
  RunRequest req = f.Run({"pre-modify"}, {"/acme/web/a"});
  req.environment = {"PATH=/nonexistent"};
  std::string saved = platform::Getenv("PATH");
  // The process's own PATH is changed as well as the run's, so sh is not found whichever of them
  // is searched.
  ASSERT_TRUE(platform::Setenv("PATH", "/nonexistent"));
  r = RunHooks(f.deps, Context::Background(), req);
  // Restored before the result is asserted, because a failing ASSERT leaves the test at once and
  // later tests need the real PATH.
  ASSERT_TRUE(platform::Setenv("PATH", saved));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(CodeOf(*r.error), "hook_failed");
}

// A hook past its time limit ends with its whole process group: the
// grandchild that holds the output pipe does not keep the run waiting.
TEST(RunHooksTest, TimeLimitEndsTheProcessGroup) {
  Fixture f;
  f.Base(
      "/acme/web/.vornwell/hooks.yaml",
      // Long enough for the shell to record its child on a loaded machine.
      HooksYAML("  - name: slow\n    timeout: 3s\n"
                "    run: 'sleep 300 & echo $! > \"$VN_WORKSPACE_ROOT/pid\"; "
                "wait'\n"));
  f.TrustAll();
  RunResult r = RunHooks(f.deps, Context::Background(),
                         f.Run({"pre-create"}, {"/acme/web/a"}));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(CodeOf(*r.error), "hook_failed");
  EXPECT_NE(r.error->Text().find("signal: killed"), std::string::npos)
      << r.error->Text();
  const std::string pid_text = Get(f.ws / "pid");
  // Checked before the conversion, since std::stoi throws on empty text.
  ASSERT_FALSE(pid_text.empty()) << "the hook never started its child";
  pid_t pid = std::stoi(pid_text);
  // The grandchild was sent SIGKILL with its group; a loaded machine may
  // still be running its exit, so wait until it is gone or a zombie waiting
  // to be reaped. A sleep left alive stays in 'S' and fails the wait.
  auto state_of = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // No line can be read once the process has gone from /proc; 'X' then stands for "gone" and
    // ends the wait.
    if (line.empty()) return std::pair<char, std::string>{'X', "gone"};
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search
    // starts from the last one. In "42 (sleep) S 1" the two characters ") " are skipped and the
    // state 'S' is read.
    std::istringstream in(line.substr(line.rfind(')') + 2));
    char state = 0;
    in >> state;
    return std::pair<char, std::string>{state, line};
  };
  // Far shorter than the 300 seconds of the sleep, so a child that was not killed cannot pass by
  // ending on its own.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto [state, line] = state_of();
  while (state != 'Z' && state != 'X' &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    std::tie(state, line) = state_of();
  }
  EXPECT_TRUE(state == 'Z' || state == 'X') << line;
}

TEST(RunHooksTest, UntrustedFilesWarnOnce) {
  Fixture f;
  f.Base(
      "/acme/web/.vornwell/hooks.yaml",
      HooksYAML(
          "  - name: a\n    events: [pre-create, commit-msg]\n"
          "    paths: ['*.go']\n    run: touch \"$VN_WORKSPACE_ROOT/ran\"\n"));
  std::ostringstream warn;
  RunResult r =
      RunHooks(f.deps, Context::Background(),
               f.Run({"pre-create", "commit-msg"}, {"/acme/web/a.go"}, &warn));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.ran, 0);
  // Two events match the untrusted file, yet the text holds a single warning.
  EXPECT_EQ(warn.str(),
            "hooks: /acme/web/.vornwell/hooks.yaml is not trusted (or changed "
            "since trust); run 'vn hooks trust' to enable local hooks\n");
  EXPECT_FALSE(std::filesystem::exists(f.ws / "ran"));
  // Matching nothing, no warning.
  warn.str("");
  RunHooks(f.deps, Context::Background(),
           f.Run({"pre-create"}, {"/acme/web/a.md"}, &warn));
  EXPECT_EQ(warn.str(), "");

  // A base without hooks files needs no object cache at all.
  Fixture none;
  none.Base("/acme/web/a.go", "x");
  // An absent ObjectCache is accepted as long as the base names no hooks file.
  none.deps.ObjectCache = nullptr;
  EXPECT_FALSE(RunHooks(none.deps, Context::Background(),
                        none.Run({"pre-create"}, {"/acme/web/a.go"}))
                   .error);
  // Even an empty hook list makes this a hooks file that has to be read, so the missing cache now
  // becomes an error.
  none.Base("/acme/web/.vornwell/hooks.yaml", "version: 1\nhooks: []\n");
  auto missing = RunHooks(none.deps, Context::Background(),
                          none.Run({"pre-create"}, {"/acme/web/a.go"}));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(CodeOf(*missing.error), "cache_unavailable");
}

TEST(RunHooksTest, EditPathsAndFolders) {
  std::vector<v1::FileEdit> edits(4);
  edits[0].set_path("/b");
  edits[1].set_path("/a");
  edits[3].set_path("/b");
  // The third edit has no path and is dropped, and the repeated "/b" is listed once.
  EXPECT_EQ(EditSlicePaths(edits), (V{"/a", "/b"}));
  EXPECT_TRUE(isInsideRoot("/w", "/w"));
  EXPECT_TRUE(isInsideRoot("/w", "/w/x/../y"));
  // Cleans to "/wx", which shares the prefix "/w" but is a sibling and not inside it; "/w/x/../y"
  // above cleans to "/w/y" and stays inside.
  EXPECT_FALSE(isInsideRoot("/w", "/w/../wx"));
  EXPECT_FALSE(isInsideRoot("/w", "/wx"));
  TempDir ws;
  Config cfg;
  cfg.included_paths = {"/acme/web"};
  std::filesystem::create_directories(ws / "acme/web/sub");
  EXPECT_EQ(resolveHookWorkDir(ws.path(), "/acme/web", "sub", cfg),
            ws / "acme/web/sub");
  // Three steps up from acme/web lead to the parent of the workspace root, so the governed folder
  // is used instead.
  EXPECT_EQ(resolveHookWorkDir(ws.path(), "/acme/web", "../../..", cfg),
            ws / "acme/web");
  // "/other" does not exist in the working copy and is not an included path, so the root is used.
  EXPECT_EQ(resolveHookWorkDir(ws.path(), "/other", "", cfg), ws.path());
  EXPECT_EQ(resolveHookWorkDir(ws.path(), "", "acme", cfg), ws / "acme");
}

}  // namespace
}  // namespace vn::cmd::hooks
