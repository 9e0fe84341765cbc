/*
 * Runs the conflict and remote-file functions against an Env, which supplies a fake server, an
 * object cache and a checkout in a temporary directory. The conflict tests start with pure
 * functions (class, fingerprint, marker text, wire form) and go on to conflict files written into
 * the checkout and read back. The remote tests list a commit, write its files and compare them
 * with a scan, then feed the pager from a scripted client. Several assertions compare whole texts,
 * so a changed marker line or error wording fails here.
 */
#include "cli/internal/worktree/conflict.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/internal/worktree/remote.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;
using testenv::Env;
using Op = fakeserver::FileChange::Op;

TEST(ConflictTest, ClassesAndFingerprints) {
  SideInfo s{"/a/f", "sha256:x", 0, ""};
  SideInfo link{"/a/f", "sha256:x", 0120000, ""};
  EXPECT_EQ(FileFingerprint(s, true), "sha256:x:100644");
  EXPECT_EQ(FileFingerprint(link, true), "sha256:x:120000");
  EXPECT_EQ(FileFingerprint(s, false), "missing");
  struct Case {
    bool base, local, remote;
    std::string cls;
  };
  // All eight combinations of the flags. Without a base only two present sides give add/add. With
  // a base, a missing local side alone and a missing remote side alone each have their own class,
  // and both missing falls back to modify/delete.
  const std::vector<Case> cases = {
      {false, true, true, "add/add"},
      {false, true, false, "modify/delete"},
      {false, false, true, "modify/delete"},
      {false, false, false, "modify/delete"},
      {true, false, true, "delete/modify-local"},
      {true, true, false, "modify/delete-remote"},
      {true, true, true, "content"},
      {true, false, false, "modify/delete"},
  };
  for (const auto& c : cases) {
    // The same SideInfo is passed for all three sides, so the class can only come from the flags,
    // not from differing hashes.
    Conflict got =
        NewConflict("o", "n", "/a/f", c.base, c.local, c.remote, s, s, s);
    EXPECT_EQ(got.conflict_class, c.cls) << c.base << c.local << c.remote;
    // The side passed in carries a hash even when its flag is false; the record must drop it and
    // give "missing" as the fingerprint.
    EXPECT_EQ(got.local_content_hash.empty(), !c.local);
    EXPECT_EQ(got.remote_fingerprint == "missing", !c.remote);
  }
}

TEST(ConflictTest, MarkersOnlyAtLineStart) {
  struct Case {
    std::string text;
    bool markers;
  };
  // A marker counts with text after it and without a final newline. A lone ======= does not count,
  // since ordinary text can hold such a line, and neither does a marker with another label, such
  // as HEAD.
  const std::vector<Case> cases = {
      {"<<<<<<< vornwell local\nx\n", true},
      {"a\n||||||| vornwell base\n", true},
      {"a\n>>>>>>> vornwell remote", true},
      {"<<<<<<< vornwell update local (x)\n", true},
      {"x\n<<<<<<< changeset 12\n", true},
      {"x\n>>>>>>> upstream\n", true},
      {"=======\n", false},
      {"Docs quote `<<<<<<< vornwell local` mid-line.\n", false},
      {"  <<<<<<< vornwell local\n", false},
      {"<<<<<<< HEAD\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasConflictMarkers(c.text), c.markers) << c.text;
  }
}

TEST(ConflictTest, SyncConflictTextLayout) {
  Conflict c;
  // An absent side forces the whole-side layout. "mine" lacks a final newline, so one is added to
  // keep the next marker at a line start. The empty base is present and gives an empty line, while
  // nullopt gives the "deleted" line.
  EXPECT_EQ(
      SyncConflictText(c, std::string("mine"), std::string(""), std::nullopt),
      "<<<<<<< vornwell local\nmine\n||||||| vornwell base\n\n"
      "=======\n(remote side deleted this file)\n>>>>>>> vornwell "
      "remote\n");
  // Three text sides: only the region that conflicts is marked, the lines
  // around it stand once.
  EXPECT_EQ(
      SyncConflictText(c, std::string("a\nmine\nc\n"), std::string("a\nb\nc\n"),
                       std::string("a\ntheirs\nc\n")),
      "a\n<<<<<<< vornwell local\nmine\n||||||| vornwell base\nb\n"
      "=======\ntheirs\n>>>>>>> vornwell remote\nc\n");
  // A hunk that names a symbol with the "semantic: " prefix puts that name into the opening
  // marker: "semantic: func Foo" becomes "(semantic conflict: func Foo)".
  c.hunks.push_back({1, 2, "", "", "", "semantic: func Foo"});
  EXPECT_TRUE(
      SyncConflictText(c, std::nullopt, std::nullopt, std::string("r\n"))
          .starts_with("<<<<<<< vornwell local (semantic conflict: "
                       "func Foo)\n(local side deleted this file)\n"));
}

TEST(ConflictTest, ProtoRoundTrip) {
  // Each side has its own hash and the remote side its own mode, so sides swapped on the way to
  // the wire form or back would show.
  Conflict c =
      NewConflict("o", "n", "/a/f", true, true, true, {"/a/f", "h1", 0, ""},
                  {"/a/f", "h2", 0, ""}, {"/a/f", "h3", 0100755, ""});
  c.hunks.push_back({3, 9, "b", "o", "t", "sym"});
  auto protos = ConflictsToProto({c});
  ASSERT_EQ(protos.size(), 1u);
  EXPECT_EQ(protos[0].hunks(0).end_line(), 9);
  // A null pointer in the list is skipped: two entries go in and one record comes out.
  auto back = ConflictsFromProto({nullptr, &protos[0]});
  ASSERT_EQ(back.size(), 1u);
  // Comparing the JSON forms covers every field that ToJson writes, the hunk included, without
  // listing them here.
  EXPECT_EQ(encoding::Json(workspace::ToJson(back[0])).dump(),
            encoding::Json(workspace::ToJson(c)).dump());
  // Paths are returned one per record, in order and with duplicates kept; a caller that needs a
  // set must build it.
  EXPECT_EQ(ConflictPaths({c, c}), (std::vector<std::string>{"/a/f", "/a/f"}));
}

TEST(ConflictTest, MaterializeWritesMarkersAndSkipsBinary) {
  Env e;
  const std::string c1 = e.Commit({{.path = "/acct/f.txt", .content = "base\n"},
                                   {.path = "/acct/bin", .content = "b"}});
  // The explicit length 2 keeps the NUL byte. Built from the literal alone, the string would end
  // before it and be empty, which is not a binary side.
  const std::string c2 =
      e.Commit({{.path = "/acct/f.txt", .content = "remote\n"},
                {.path = "/acct/bin", .content = std::string("\0x", 2)}});
  // The missing final newline and the executable bit are both deliberate inputs: the conflict file
  // must add the newline before its next marker and keep the bit.
  testutil::WriteFile(e.P("acct/f.txt"), "local");
  ::chmod(e.P("acct/f.txt").c_str(), 0755);
  BaseSnapshot base;
  base.commit_id = c1;
  base.files["/acct/f.txt"] = {"/acct/f.txt", "acct/f.txt",
                               objectid::RawContentHash("base\n"), 0100644, 5};
  WorkingFiles working;
  // Hash, mode and size describe the file just written, as a scan of the checkout would report it.
  working.insert_or_assign(
      "/acct/f.txt", WorkingFile{"/acct/f.txt", "acct/f.txt",
                                 objectid::RawContentHash("local"), 0100755, 5,
                                 e.P("acct/f.txt")});
  auto remote = RemoteWorkspaceFiles(e.ctx, *e.repo, c2, e.cfg);
  ASSERT_TRUE(remote) << remote.error().Text();
  Conflict c = NewConflict(c1, c2, "/acct/f.txt", true, true, true,
                           SideOf(base.files["/acct/f.txt"]),
                           SideOf(working.at("/acct/f.txt")),
                           SideOf(remote->at("/acct/f.txt")));
  ASSERT_TRUE(MaterializeConflict(e.ctx, *e.repo, e.cache.get(), e.root, c1,
                                  e.cfg, c2, base, working, *remote, c));
  const std::string text = testutil::ReadAll(e.P("acct/f.txt"));
  EXPECT_EQ(text,
            "<<<<<<< vornwell local\nlocal\n||||||| vornwell base\nbase\n"
            "=======\nremote\n>>>>>>> vornwell remote\n");
  EXPECT_TRUE(HasConflictMarkers(text));
  EXPECT_EQ(fs::status(e.P("acct/f.txt")).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // Only the remote side exists and it is binary. Materializing succeeds all the same, but leaves
  // no file behind.
  Conflict b = NewConflict(c1, c2, "/acct/bin", false, false, true, {}, {},
                           SideOf(remote->at("/acct/bin")));
  ASSERT_TRUE(MaterializeConflict(e.ctx, *e.repo, e.cache.get(), e.root, c1,
                                  e.cfg, c2, base, working, *remote, b));
  EXPECT_FALSE(fs::exists(e.P("acct/bin")));

  ConflictState state;
  state.conflicts = {c, b};
  // The answer comes from the checkout, not from the records alone: both conflicts are in the
  // state, but only f.txt holds markers.
  auto open = UnresolvedConflictPaths(e.host, e.cfg, state);
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, std::vector<std::string>{"/acct/f.txt"});
  // Content without markers is enough to count as resolved; the state still lists both conflicts.
  testutil::WriteFile(e.P("acct/f.txt"), "resolved\n");
  EXPECT_TRUE(UnresolvedConflictPaths(e.host, e.cfg, state)->empty());
}

TEST(ConflictTest, SideReadsCheckHashes) {
  Env e;
  const std::string c1 = e.Commit({{.path = "/acct/f", .content = "abc"}});
  // The commit holds "abc" but the side claims the hash of "xyz", so the fetched bytes must be
  // hashed and compared before they are returned.
  SideInfo wrong{"/acct/f", objectid::RawContentHash("xyz"), 0, ""};
  auto r = RemoteFileBytes(e.ctx, *e.repo, e.cache.get(), c1, true, wrong);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().Text().starts_with("remote content hash mismatch for "
                                   "/acct/f: got sha256:"));
  // A damaged cached object is refused.
  auto put = e.cache->PutBytes("abc");
  ASSERT_TRUE(put);
  auto path = e.cache->Path(put->content_hash);
  // Write permission is added first so that the overwrite below works even where the cache stores
  // its objects read-only.
  fs::permissions(*path, fs::perms::owner_write, fs::perm_options::add);
  // "abd" is as long as "abc", so a size check would pass and only the hash can tell them apart.
  testutil::WriteFile(*path, "abd");
  SideInfo good{"/acct/f", put->content_hash, 0, ""};
  // The commit still holds the right bytes, yet the damaged object is reported as an error rather
  // than replaced from the server.
  auto d = RemoteFileBytes(e.ctx, *e.repo, e.cache.get(), c1, true, good);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Text().starts_with("cached content hash mismatch"));
  // Absent on the server: not found, no error.
  SideInfo gone{"/acct/nothing", "", 0, ""};
  // exists is passed as true, but the server's answer decides: the result is a success holding
  // nullopt.
  auto n = RemoteFileBytes(e.ctx, *e.repo, e.cache.get(), c1, true, gone);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->has_value());
  // A local link's content is its target; a link escaping through a parent
  // link is refused.
  fs::create_directories(e.P("acct/d"));
  // The target does not exist, so the read must take the link's own text (9 bytes) and not follow
  // it.
  fs::create_symlink("../target", e.P("acct/d/l"));
  const std::string lf_abs = e.P("acct/d/l");
  WorkingFile lf{"/acct/d/l", "acct/d/l", "", 0120000, 9, lf_abs};
  auto lb = ConfinedLocalWorkspaceFileBytes(e.root, nullptr, true, lf);
  ASSERT_TRUE(lb);
  EXPECT_EQ(**lb, "../target");
  fs::create_directories(e.tmp / "outside");
  testutil::WriteFile(e.tmp / "outside/secret", "s");
  fs::create_symlink(e.tmp / "outside", e.P("acct/esc"));
  const std::string esc_abs = e.P("acct/esc/secret");
  // The last component is a regular file; it is the parent acct/esc that leads out of the root.
  // Checking only the last component would miss it.
  WorkingFile esc{
      "/acct/esc/secret", "acct/esc/secret", "", 0100644, 1, esc_abs};
  EXPECT_FALSE(ConfinedLocalWorkspaceFileBytes(e.root, nullptr, true, esc));
}

TEST(ConflictTest, StackRestackConflictFiles) {
  Env e;
  auto local = e.cache->PutBytes("mine");
  Conflict c;
  c.path = "/acct/a.txt";
  c.local_content_hash = local->content_hash;
  // An empty hash and a hash that the cache does not hold give different placeholder lines; the
  // second one names the hash.
  c.base_content_hash = "";
  c.remote_content_hash = objectid::RawContentHash("never stored");
  Conflict already;
  already.path = "/acct/b.txt";
  testutil::WriteFile(e.P("acct/b.txt"), "x\n<<<<<<< vornwell local\n");
  ASSERT_TRUE(MaterializeStackRestackConflicts(e.ctx, e.channel, {c, already},
                                               e.host, {}, e.cfg));
  EXPECT_EQ(testutil::ReadAll(e.P("acct/a.txt")),
            "<<<<<<< vornwell update local\nmine\n"
            "||||||| vornwell update base\n(base side content was not "
            "returned)\n=======\n(remote side content is unavailable: " +
                c.remote_content_hash + ")\n>>>>>>> vornwell update remote\n");
  EXPECT_EQ(testutil::ReadAll(e.P("acct/b.txt")),
            "x\n<<<<<<< vornwell local\n");

  // Three text sides: only the region both changed carries markers, and a
  // file holding the service's markers is written over.
  std::string base, mine, theirs;
  for (int i = 1; i <= 40; ++i) {
    const std::string line = std::to_string(i) + "\n";
    base += line;
    mine += i == 5 ? "mine 5\n" : i == 30 ? "mine 30\n" : line;
    theirs += i == 5 ? "theirs 5\n" : i == 20 ? "theirs 20\n" : line;
  }
  Conflict text;
  text.path = "/acct/c.txt";
  text.base_content_hash = e.cache->PutBytes(base)->content_hash;
  text.local_content_hash = e.cache->PutBytes(mine)->content_hash;
  text.remote_content_hash = e.cache->PutBytes(theirs)->content_hash;
  testutil::WriteFile(e.P("acct/c.txt"),
                      "<<<<<<< changeset\nx\n=======\ny\n>>>>>>> upstream\n");
  ASSERT_TRUE(MaterializeStackRestackConflicts(e.ctx, e.channel, {text}, e.host,
                                               {}, e.cfg));
  std::string want;
  for (int i = 1; i <= 40; ++i) {
    if (i == 5) {
      want +=
          "<<<<<<< vornwell update local\nmine 5\n||||||| vornwell update "
          "base\n5\n=======\ntheirs 5\n>>>>>>> vornwell update remote\n";
    } else if (i == 20) {
      want += "theirs 20\n";
    } else if (i == 30) {
      want += "mine 30\n";
    } else {
      want += std::to_string(i) + "\n";
    }
  }
  EXPECT_EQ(testutil::ReadAll(e.P("acct/c.txt")), want);
}

TEST(RemoteTest, ListingAndWrites) {
  Env e;
  const std::string c1 = e.Commit({
      {.path = "/acct/a.txt", .content = "a"},
      {.path = "/acct/d/run", .content = "#!", .mode = 0100755},
      {.path = "/acct/d/l", .op = Op::kSymlink, .content = "../a.txt"},
  });
  // The commit has nothing at /acct/missing; such an included path adds no files and does not fail
  // the listing.
  e.cfg.included_paths = {"/acct", "/acct/missing"};
  auto files = RemoteWorkspaceFiles(e.ctx, *e.repo, c1, e.cfg);
  ASSERT_TRUE(files) << files.error().Text();
  EXPECT_EQ(files->size(), 3u);
  EXPECT_EQ(files->at("/acct/d/run").mode, 0100755u);

  // The slow walk gives the same files when the server cannot list
  // recursively.
  e.server->controls().AddFault(
      "RepositoryService/ListDirectory",
      {.code = rpc::Code::kUnimplemented, .times = 1});
  // The fault fires once, so the first listing of /acct is refused and the later calls of the walk
  // go through.
  e.cfg.included_paths = {"/acct"};
  auto slow = RemoteWorkspaceFiles(e.ctx, *e.repo, c1, e.cfg);
  ASSERT_TRUE(slow) << slow.error().Text();
  EXPECT_EQ(slow->size(), files->size());

  // An empty map says that nothing was read at these paths, which fits the first writes. Used
  // again below, once a.txt exists, it makes the merged write fail.
  WorkingFiles none;
  for (const auto& [k, f] : *files) {
    ASSERT_TRUE(WriteWorkspaceRemoteFile(e.ctx, *e.repo, e.cache.get(), e.root,
                                         none, e.cfg, c1, f))
        << k;
  }
  EXPECT_EQ(testutil::ReadAll(e.P("acct/a.txt")), "a");
  EXPECT_EQ(fs::read_symlink(e.P("acct/d/l")).string(), "../a.txt");
  EXPECT_TRUE((fs::status(e.P("acct/d/run")).permissions() &
               fs::perms::owner_exec) != fs::perms::none);
  // What the listing says of each file is what a scan reads back from the
  // checkout; a link's size and hash are those of its target text.
  auto scanned = ScanFiles(e.host, e.cfg);
  ASSERT_TRUE(scanned) << scanned.error().Text();
  for (const auto& [k, f] : *files) {
    auto it = scanned->find(k);
    ASSERT_NE(it, scanned->end()) << k;
    EXPECT_EQ(it->second.size, f.size) << k;
    EXPECT_EQ(it->second.content_hash, f.content_hash) << k;
    EXPECT_EQ(it->second.mode, f.mode) << k;
  }
  // The length of "../a.txt", not the size of the file it points to.
  EXPECT_EQ(files->at("/acct/d/l").size, 8);

  // A merged file whose base was a link becomes a regular file (written
  // over the link the scan read there).
  ASSERT_TRUE(WriteWorkspaceMergedFile(e.root, *scanned, "/acct/d/l", "merged",
                                       0120000, e.cfg));
  // Over a file that is not what was read there, nothing is written.
  EXPECT_TRUE(WriteWorkspaceMergedFile(e.root, none, "/acct/a.txt", "merged",
                                       0100644, e.cfg)
                  .error()
                  .Is(workspace::kErrChangedSinceRead));
  // This also shows that the merge above replaced the link itself: written through it, "merged"
  // would have landed in a.txt.
  EXPECT_EQ(testutil::ReadAll(e.P("acct/a.txt")), "a");
  // symlink_status does not follow links. With status, a link left in place would pass as the
  // regular file it points to.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.P("acct/d/l"))));
  // Removing a path that is already gone counts as success.
  ASSERT_TRUE(RemoveWorkspaceFile(e.root, none, "/acct/not-there", e.cfg));

  // A file the server does not have is an error naming it.
  RemoteFile ghost{"/acct/ghost",
                   "acct/ghost",
                   objectid::RawContentHash("ghost"),
                   0100644,
                   5,
                   {}};
  auto st = WriteWorkspaceRemoteFile(e.ctx, *e.repo, e.cache.get(), e.root,
                                     none, e.cfg, c1, ghost);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("/acct/ghost"), std::string::npos);
  EXPECT_FALSE(fs::exists(e.P("acct/ghost")));
}

// A cached object that does not fit the listed size is damaged: the remote
// write drops it and fetches the file again instead of cloning it into the
// checkout.
TEST(RemoteTest, CachedObjectOfTheWrongSizeIsFetchedAgain) {
  Env e;
  const std::string c1 = e.Commit({{.path = "/acct/f", .content = "12345"}});
  auto files = RemoteWorkspaceFiles(e.ctx, *e.repo, c1, e.cfg);
  ASSERT_TRUE(files) << files.error().Text();
  const RemoteFile& f = files->at("/acct/f");
  ASSERT_EQ(f.size, 5);
  auto put = e.cache->PutBytes("12345");
  ASSERT_TRUE(put);
  const std::string object = *e.cache->Path(put->content_hash);
  fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
  // The object keeps its place under the hash of "12345" but now has 3 bytes against the listed 5.
  testutil::WriteFile(object, "123");

  ASSERT_TRUE(WriteWorkspaceRemoteFile(e.ctx, *e.repo, e.cache.get(), e.root,
                                       {}, e.cfg, c1, f));
  EXPECT_EQ(testutil::ReadAll(e.P("acct/f")), "12345");
  // One read from the server proves that the content did not come from the cache.
  EXPECT_EQ(e.server->controls().Calls("RepositoryService/ReadFile").size(),
            1u);
  // The fetch also repairs the cache: the same hash now yields the full content again.
  auto cached = e.cache->Read(f.content_hash);
  ASSERT_TRUE(cached) << cached.error().Text();
  EXPECT_EQ(*cached, "12345");
}

// A repository client whose ListDirectory answers from a script.
class ScriptedRepo : public v1::RepositoryServiceClient {
 public:
  // The null connection is enough because the overridden ListDirectory never uses it.
  ScriptedRepo() : v1::RepositoryServiceClient(nullptr) {}
  // Needs at least one page before the first call, as the index below is taken from size() - 1.
  std::vector<v1::ListDirectoryResponse> pages;
  // Counts the calls; mutable because ListDirectory is const.
  mutable size_t next = 0;
  Result<std::unique_ptr<v1::ListDirectoryResponse>> ListDirectory(
      const Context&, const v1::ListDirectoryRequest&,
      const rpc::CallOptions&) const override {
    // Once the script runs out, the last page is repeated: with one page, every call returns page
    // 0.
    return std::make_unique<v1::ListDirectoryResponse>(
        pages[std::min(next++, pages.size() - 1)]);
  }
};

TEST(RemoteTest, PaginationThatDoesNotAdvanceStops) {
  ScriptedRepo repo;
  v1::ListDirectoryResponse p1;
  // The single page is served again and again with the same cursor. The pager must notice that the
  // cursor stands still and fail, or it would loop forever.
  p1.set_next_cursor("c1");
  p1.set_recursive(true);
  repo.pages = {p1};
  v1::ListDirectoryRequest req;
  req.set_path("/acct/x");
  bool rec = false;
  auto r = ListDirectoryPages(Context::Background(), repo, &req, &rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "directory pagination did not advance for /acct/x");

  ScriptedRepo mixed;
  v1::ListDirectoryResponse a, b;
  // The first page claims to be recursive and the second does not. Entries of both pages are kept,
  // but the listing as a whole is reported as not recursive, and a null request is accepted.
  a.set_next_cursor("c1");
  a.set_recursive(true);
  a.add_entries()->set_path("/acct/1");
  b.set_recursive(false);
  b.add_entries()->set_path("/acct/2");
  mixed.pages = {a, b};
  auto m = ListDirectoryPages(Context::Background(), mixed, nullptr, &rec);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_FALSE(rec);
}

}  // namespace
}  // namespace vn::worktree
