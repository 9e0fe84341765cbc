/*
 * Runs the layer diffs over small manifests built in memory and compares the result, rendered as
 * text, with the expected entries. The helpers derive hash and size from the same content string,
 * so an expected size is simply the length of that string. Where a size or link target is to be
 * found depends on the setup: content put into the cache, held by a manifest, or landed on a fake
 * server. Passing a null connection shows that a case gets by without the server, or how it fails
 * when it cannot.
 */
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/objectid/objectid.h"
#include "testing/testutil/mount_test_util.h"

namespace vn::cmd::mount {
namespace {

using ::testing::HasSubstr;
using testing::CodeOf;
using testing::Env;

std::string H(std::string_view s) { return objectid::RawContentHash(s); }

lazyfs::BaseEntry File(std::string path, std::string_view content,
                       uint32_t mode = 0100644) {
  return {std::move(path), lazyfs::Kind::kFile, mode,
          static_cast<int64_t>(content.size()), H(content), ""};
}
lazyfs::BaseEntry Dir(std::string path) {
  return {std::move(path), lazyfs::Kind::kDir, 040755, 0, "", ""};
}
// Size and hash are those of the target text, the way the diff code treats a link's content.
lazyfs::BaseEntry Link(std::string path, std::string target) {
  return {std::move(path), lazyfs::Kind::kSymlink, 0120000,
          static_cast<int64_t>(target.size()), H(target), target};
}

ManifestPtr M(std::string commit, std::vector<lazyfs::BaseEntry> entries) {
  auto m = lazyfs::Manifest::New(std::move(commit), entries);
  EXPECT_TRUE(m) << m.error().Text();
  return *m;
}

// "path=<size>" for an entry, "path=-" for a removal.
std::vector<std::string> Show(const LayerDiff& d) {
  // The order of the lines is the diff's own iteration order, so the ElementsAre checks below pin
  // that as well. They list paths sorted, whatever the order of the edits.
  std::vector<std::string> out;
  for (const auto& [p, e] : d) {
    if (!e) {
      out.push_back(p + "=-");
    } else if (e->kind == lazyfs::Kind::kSymlink) {
      out.push_back(p + "=>" + e->target);
    } else {
      // The mode is printed in octal after the size: nine bytes with mode 0100755 give
      // "=9:100755".
      out.push_back(p + "=" + std::to_string(e->size) + ":" +
                    fmt::format("{:o}", e->mode));
    }
  }
  return out;
}

// An Env with a running fake server, one user who owns the account acme, and a slice web covering
// /acme/web. Tests that need no server use the plain Env.
struct DiffEnv : Env {
  std::unique_ptr<fakeserver::FakeServer> server;
  std::shared_ptr<rpc::Channel> conn;
  Config cfg;
  DiffEnv() {
    server = std::move(*fakeserver::FakeServer::Start());
    auto alice = *server->AddUser("alice");
    // EXPECT rather than ASSERT, because the fatal form returns from the function and does not
    // compile in a constructor.
    EXPECT_TRUE(server->Seed({{"organizations",
                               {{{"slug", "acme"},
                                 {"members", {{"alice", "owner"}}}}}},
                              {"slices",
                               {{{"account", "acme"},
                                 {"name", "web"},
                                 {"included_paths", {"/acme/web"}}}}}}));
    // Set before the dial, so that the app already holds the user's token when it connects.
    app->token = alice.token;
    conn = *app->DialServer(Context::Background(), server->address());
    // Account and slice have to match the seeded ones, as DiffBuilder copies them into the slice
    // reference it sends with its requests.
    cfg.account = "acme";
    cfg.slice = "web";
    cfg.included_paths = {"/acme/web"};
  }
  ~DiffEnv() {
    // The client side closes first, while the server is still up.
    conn->Close();
    server->Shutdown();
  }
  // Lands content on the server, so that its blob exists there.
  void Land(std::map<std::string, std::string> files) {
    nlohmann::json f = nlohmann::json::object();
    for (auto& [k, v] : files) f[k] = v;
    ASSERT_TRUE(server->Seed({{"files", f}}));
  }
};

TEST(DiffTest, CheckpointEditsOverTheirOwnBase) {
  DiffEnv env;
  // No edits: nothing is consulted, not even the cache.
  Deps bare;
  auto empty = LazyCheckpointEditsDiff(Context::Background(), nullptr, nullptr,
                                       nullptr, {}, bare, {}, env.cfg);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // These two supply the size of /acme/web/n, 7 bytes, and the target text of the link. The
  // content of /acme/web/a is left out of the cache on purpose, so its size of 9 has to come from
  // the base.
  env.cache->PutBytes("cached!");
  env.cache->PutBytes("b.txt");
  ManifestPtr base = M("c1", {Dir("/acme"), Dir("/acme/web"),
                              File("/acme/web/a", "from base")});
  // One edit for each outcome: a write without a mode, a write that changes only the mode, a
  // removal, and a link whose mode carries permission bits.
  std::vector<CheckpointEdit> edits = {
      {"upsert", "/acme/web/n", H("cached!"), 0},
      {"upsert", "/acme/web/a", H("from base"), 0100755},
      {"delete", "/acme/web/gone", "", 0},
      {"upsert", "/acme/web/l", H("b.txt"), 0120755},
  };
  auto got = LazyCheckpointEditsDiff(Context::Background(), nullptr, nullptr,
                                     base, edits, env.deps, {}, env.cfg);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_THAT(Show(*got),
              ::testing::ElementsAre("/acme/web/a=9:100755", "/acme/web/gone=-",
                                     "/acme/web/l=>b.txt",
                                     "/acme/web/n=7:100644"));
  // The edit said 0120755; the entry has the bare link mode.
  EXPECT_EQ(got->at("/acme/web/l")->mode, 0120000u);

  // A path under .vn is refused; a size nobody knows needs a server.
  edits = {{"upsert", "/acme/.vn/x", H("x"), 0}};
  auto vn = LazyCheckpointEditsDiff(Context::Background(), nullptr, nullptr,
                                    base, edits, env.deps, {}, env.cfg);
  EXPECT_EQ(CodeOf(vn.error()), "reserved_path");
  // Neither the cache nor the base holds this content, which leaves the server, and the connection
  // is null.
  edits = {{"upsert", "/acme/web/u", H("unknown"), 0}};
  auto nosrv = LazyCheckpointEditsDiff(Context::Background(), nullptr, nullptr,
                                       base, edits, env.deps, {}, env.cfg);
  ASSERT_FALSE(nosrv);
  EXPECT_EQ(nosrv.error().Text(), "connection is required to resolve file sizes");
}

TEST(DiffTest, SizesComeFromTheServerAndUnknownContentIsRefused) {
  DiffEnv env;
  env.Land({{"/acme/web/s.txt", "server side"}});
  std::vector<CheckpointEdit> edits = {
      {"upsert", "/acme/web/s.txt", H("server side"), 0}};
  // The base is empty and the cache was not filled, so the 11 bytes of "server side" can only be
  // learned from the server.
  auto got = LazyCheckpointEditsDiff(Context::Background(), env.conn, nullptr,
                                     M("c1", {}), edits, env.deps, {}, env.cfg);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->at("/acme/web/s.txt")->size, 11);
  // The first edit stays in the list: one hash the server knows does not save a diff that also
  // holds one it lacks.
  edits.push_back({"upsert", "/acme/web/x", H("nowhere"), 0});
  auto missing = LazyCheckpointEditsDiff(Context::Background(), env.conn,
                                         nullptr, M("c1", {}), edits, env.deps,
                                         {}, env.cfg);
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "content_unavailable");
  // The message has to name both the hash and the path that wanted it.
  EXPECT_THAT(testing::MessageOf(missing.error()),
              HasSubstr(H("nowhere") + " for /acme/web/x"));
  // A link whose target the cache lacks is read from the server and cached.
  env.Land({{"/acme/web/t", "target/of/link"}});
  edits = {{"upsert", "/acme/web/l", H("target/of/link"), 0120000}};
  auto link = LazyCheckpointEditsDiff(Context::Background(), env.conn, nullptr,
                                      M("c1", {}), edits, env.deps, {}, env.cfg);
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_EQ(link->at("/acme/web/l")->target, "target/of/link");
  // Shows that ReadSnapshotContent kept the bytes, so the next read of this target needs no
  // server.
  EXPECT_TRUE(env.cache->Exists(H("target/of/link")));
}

TEST(DiffTest, CrossBase) {
  Env env;
  Config cfg{.account = "acme", .slice = "web"};
  // Between them the two manifests hold a path that agrees (same), one whose content differs
  // (moved), a directory against a file (d), and a path found only in the target (only).
  ManifestPtr source =
      M("c1", {Dir("/acme"), File("/acme/same", "s"), File("/acme/moved", "old"),
               Dir("/acme/d"), File("/acme/d/f", "df"), File("/acme/keep", "k")});
  ManifestPtr target =
      M("c2", {Dir("/acme"), File("/acme/same", "s"), File("/acme/moved", "new"),
               File("/acme/d", "now a file"), File("/acme/only", "t"),
               File("/acme/keep", "k"), Dir("/acme/dir")});
  auto none = LazyCrossBaseCheckpointDiff(Context::Background(), nullptr,
                                          source, nullptr, {}, env.deps, {}, cfg);
  EXPECT_EQ(none.error().Text(), "source and target manifests are required");
  // With a null connection, this is what gives /acme/e its size of 4.
  env.cache->PutBytes("edit");
  std::vector<CheckpointEdit> edits = {
      {"upsert", "/acme/keep", H("k"), 0},       // same content, mode 0: kept
      {"delete", "/acme/dir", "", 0},            // a directory in the target
      {"upsert", "/acme/e", H("edit"), 0},
  };
  auto got = LazyCrossBaseCheckpointDiff(Context::Background(), nullptr, source,
                                         target, edits, env.deps, {}, cfg);
  ASSERT_TRUE(got) << got.error().Text();
  // /acme/d is removed because the source has a directory there, and /acme/d/f appears with the 2
  // bytes of "df". /acme/moved goes back to the source's "old", 3 bytes. /acme/keep is listed
  // although nothing differs, since its edit has mode 0 and the target 0100644. /acme/dir is
  // absent: deleting a directory of the target adds no entry.
  EXPECT_THAT(Show(*got),
              ::testing::ElementsAre("/acme/d=-", "/acme/d/f=2:100644",
                                     "/acme/e=4:100644", "/acme/keep=1:100644",
                                     "/acme/moved=3:100644", "/acme/only=-"));

  // The same commit on both sides is the same-base diff over the target.
  auto same = LazyCrossBaseCheckpointDiff(Context::Background(), nullptr,
                                          target, target, edits, env.deps, {},
                                          cfg);
  ASSERT_TRUE(same);
  // Here the delete of /acme/dir does yield a removal, as the same-base route records deletes
  // without looking at the target. The size of /acme/keep comes from the target manifest, for "k"
  // is not cached.
  EXPECT_THAT(Show(*same),
              ::testing::ElementsAre("/acme/dir=-", "/acme/e=4:100644",
                                     "/acme/keep=1:100644"));
}

TEST(DiffTest, SnapshotOverTheBase) {
  Env env;
  Config cfg{.account = "acme", .slice = "web"};
  // The file /acme/a and the link /acme/l share a hash, since the file's content and the link's
  // target are both "a". Kind and mode are what tell them apart.
  ManifestPtr base = M("c1", {Dir("/acme"), File("/acme/a", "a"),
                              File("/acme/b", "b"), Link("/acme/l", "a")});
  env.cache->PutBytes("c!");
  BaseSnapshotFiles snap = {
      {"/acme/a", {"/acme/a", "acme/a", H("a"), 0100644, 1}},
      {"/acme/l", {"/acme/l", "acme/l", H("a"), 0120000, 1}},
      {"/acme/c", {"/acme/c", "acme/c", H("c!"), 0100755, 0}},
  };
  auto got = LazySnapshotDiff(Context::Background(), nullptr, *base, snap,
                              env.deps, {}, cfg);
  ASSERT_TRUE(got) << got.error().Text();
  // /acme/a and /acme/l match the base and drop out, /acme/b is missing from the snapshot and
  // becomes a removal, and /acme/c takes its 2 bytes from the cache.
  EXPECT_THAT(Show(*got),
              ::testing::ElementsAre("/acme/b=-", "/acme/c=2:100755"));
}

TEST(DiffTest, FileEditsFoldIntoOneDelta) {
  DiffEnv env;
  // Each content is one byte and cached, so the entries in the cases below show size 1.
  for (const char* c : {"A", "B", "C", "N"}) env.cache->PutBytes(c);
  ManifestPtr base =
      M("c1", {Dir("/acme"), Dir("/acme/web"), Dir("/acme/web/d"),
               File("/acme/web/d/x", "A"), File("/acme/web/d/y", "B"),
               Dir("/acme/web/d/sub"), File("/acme/web/d/sub/z", "C"),
               File("/acme/web/top", "A")});
  // The unset arguments stay empty strings, so a case spells out only what its op uses.
  auto edit = [](std::string op, std::string path, std::string hash = "",
                 std::string old = "") {
    v1::FileEdit e;
    e.set_op(op);
    e.set_path(path);
    e.set_content_hash(hash);
    e.set_old_path(old);
    return e;
  };
  // A case with a code expects a refusal, and its want is then not looked at.
  struct Case {
    std::string name;
    std::vector<v1::FileEdit> edits;
    std::vector<std::string> want;
    std::string code;  // a refusal
  };
  // In the folder rename, x arrives under e with its edited content and y does not arrive at all,
  // having been deleted first; the old paths, y among them, are removals. Deleting the folder also
  // lists /acme/web/d itself, which the rename does not.
  const std::vector<Case> cases = {
      {"mkdir changes nothing", {edit("mkdir", "/acme/web/new")}, {}, ""},
      {"deleting a folder nulls it and all below",
       {edit("delete", "/acme/web/d")},
       {"/acme/web/d=-", "/acme/web/d/sub/z=-", "/acme/web/d/x=-",
        "/acme/web/d/y=-"},
       ""},
      {"renaming a folder moves what earlier edits left",
       {edit("upsert", "/acme/web/d/x", H("N")), edit("delete", "/acme/web/d/y"),
        edit("rename", "/acme/web/e", "", "/acme/web/d")},
       {"/acme/web/d/sub/z=-", "/acme/web/d/x=-", "/acme/web/d/y=-",
        "/acme/web/e/sub/z=1:100644", "/acme/web/e/x=1:100644"},
       ""},
      {"a rename with content gives the new path the edit's content",
       {edit("rename", "/acme/web/moved", H("N"), "/acme/web/top")},
       {"/acme/web/moved=1:100644", "/acme/web/top=-"},
       ""},
      {"a copy leaves its source",
       {edit("copy", "/acme/web/copy", "", "/acme/web/top")},
       {"/acme/web/copy=1:100644"},
       ""},
      {"a write without content is refused",
       {edit("upsert", "/acme/web/ok", H("A")), edit("upsert", "/acme/web/no")},
       {},
       "invalid_patchset"},
      {"a rename out of the slice is refused",
       {edit("rename", "/other/x", "", "/acme/web/top")},
       {},
       "outside_slice"},
  };
  for (const Case& c : cases) {
    auto got = LazyFileEditsDiff(Context::Background(), env.conn, nullptr, base,
                                 c.edits, env.deps, {}, env.cfg);
    if (!c.code.empty()) {
      // A fatal failure ends the whole test, not just this case, so the name is printed to tell
      // which one it was.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(CodeOf(got.error()), c.code) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Show(*got), c.want) << c.name;
  }
  // With neither workspace nor manifest there is nothing to fold the delete into, and the call has
  // to say so.
  auto nobase = LazyFileEditsDiff(Context::Background(), nullptr, nullptr,
                                  nullptr, {edit("delete", "/acme/web/top")},
                                  env.deps, {}, env.cfg);
  ASSERT_FALSE(nobase);
  EXPECT_EQ(nobase.error().Text(), "lazy workspace base manifest is unavailable");
}

}  // namespace
}  // namespace vn::cmd::mount
