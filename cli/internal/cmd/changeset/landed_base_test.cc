/*
 * Lands changesets through LandFullCheckout and LandLazyWorkspace and checks the base that each
 * leaves behind: its commit, its files, and whether a listing had to be fetched for it. The full
 * checkout tests submit a real changeset to the test server and then read the store and the disk.
 * The lazy tests put FakeLazy in place of the mount and build the landed patchset by hand on top
 * of LazyWorld. Local edits placed in the fake are run through the resolver that the landing hands
 * to Rebase, which shows which of them it keeps and which it drops.
 */
#include "cli/internal/cmd/changeset/landed_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/mountd/control.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest_file.h"
#include "testing/testutil/submit_test_util.h"

namespace vn::cmd::changeset {
namespace {

using testenv::Env;

// Submits the changeset (landing it at once) and gives its landed patchset
// and commit.
std::pair<v1::Patchset, std::string> Land(Env& env, const std::string& id) {
  // Read before the submit, so the returned patchset is the one the changeset carried going in.
  v1::Patchset submitted = *CurrentPatchset(env.Get(id));
  v1::SubmitChangesetRequest req;
  req.set_changeset_id(id);
  auto r =
      v1::NewChangesetServiceClient(env.channel)->SubmitChangeset(env.ctx, req);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return {submitted, (*r)->new_ref_commit_id()};
}

std::string Hash(const std::string& s) { return objectid::RawContentHash(s); }

TEST(LandFullCheckout, ACleanLandingPatchesTheBaseWithoutAListing) {
  Env env;
  std::string h0 = env.Head();
  env.Checkout(h0, {{"/acct/a.txt", "a\n"}, {"/acct/b.txt", "b\n"}});
  env.WriteFile("acct/a.txt", "A\n");
  std::string id = env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")});
  auto [ps, landed] = Land(env, id);
  // Drops the calls made by the setup and the submit, so that the ListDirectory check below sees
  // those of the landing alone.
  env.server->controls().ClearCalls();
  workspace::State st;
  // Nothing else has landed since h0, so the old snapshot with the patchset's one edit over it is
  // the whole new base.
  st.base_commit_id = h0;
  st.current_changeset_id = id;
  ASSERT_TRUE(LandFullCheckout(env.app, env.ctx, env.channel, &ps, landed,
                               env.deps, env.user, env.cfg, st));
  auto base = env.store->ReadBaseSnapshot();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->commit_id, landed);
  EXPECT_EQ(base->files.at("/acct/a.txt").content_hash, Hash("A\n"));
  EXPECT_EQ(base->files.at("/acct/b.txt").content_hash, Hash("b\n"));
  // With no listing asked for, the b.txt entry checked above must have come from the old snapshot.
  EXPECT_TRUE(env.server->controls().Calls("ListDirectory").empty());
  // The state and the config each hold a base commit, and the landing has to move both.
  EXPECT_EQ(env.store->ReadWorkspaceState()->base_commit_id, landed);
  EXPECT_EQ(env.store->ReadWorkspaceConfig()->base_commit_id, landed);
}

TEST(LandFullCheckout, OthersChangesThatLandedMeanwhileReachBaseAndFiles) {
  Env env;
  std::string h0 = env.Head();
  env.Checkout(h0, {{"/acct/a.txt", "a\n"}, {"/acct/b.txt", "b\n"}});
  env.WriteFile("acct/a.txt", "A\n");
  std::string id = env.NewChangeset({env.Upsert("/acct/a.txt", "A\n")});
  // What the changeset was submitted with, before the main line moved.
  v1::Patchset submitted = *CurrentPatchset(env.Get(id));
  // These two commits lie between h0 and the landing, so the submitted patchset laid over h0 would
  // miss c.txt and keep the old b.txt.
  env.CommitOther("/acct/c.txt", "c\n");
  env.CommitOther("/acct/b.txt", "theirs\n");
  env.WriteFile("acct/b.txt", "mine\n");  // a local edit not yet recorded
  auto [merged, landed] = Land(env, id);
  (void)merged;
  workspace::State st;
  st.base_commit_id = h0;
  ASSERT_TRUE(LandFullCheckout(env.app, env.ctx, env.channel, &submitted,
                               landed, env.deps, env.user, env.cfg, st))
      << env.app.err.str();
  auto base = env.store->ReadBaseSnapshot();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->commit_id, landed);
  // Reduced to path and hash, so that one comparison also catches a path too many or too few.
  std::map<std::string, std::string> hashes;
  for (const auto& [p, f] : base->files) hashes[p] = f.content_hash;
  EXPECT_EQ(hashes, (std::map<std::string, std::string>{
                        {"/acct/a.txt", Hash("A\n")},
                        {"/acct/b.txt", Hash("theirs\n")},
                        {"/acct/c.txt", Hash("c\n")}}));
  // The checkout had no c.txt, so the landing must write it to disk as well as into the base.
  EXPECT_EQ(env.ReadFile("acct/c.txt"), "c\n");
  // The base has "theirs" for this path and the disk still has "mine", so the unrecorded edit
  // survives and goes on differing from the base.
  EXPECT_EQ(env.ReadFile("acct/b.txt"), "mine\n");
  EXPECT_EQ(env.ReadFile("acct/a.txt"), "A\n");
}

// A lazy workspace over a manifest, recording what the landing asks of it.
class FakeLazy : public LazyWorkspace {
 public:
  // The commit the mount claims to stand on; the "moved base" case sets it apart from the
  // patchset's base commit.
  std::string base_commit;
  std::shared_ptr<lazyfs::Manifest> base;
  std::shared_ptr<lazyfs::Manifest> listing;
  std::string dir;
  std::vector<lazyfs::Edit> local;
  // Commits passed to ListingAt, in call order; empty means that the manifest was patched from the
  // base instead.
  std::vector<std::string> listed_at;
  std::map<std::string, std::string> resolved;  // path -> "keep" / "theirs"
  // The manifest rebased onto: its commit, files and the kind of one folder.
  std::string rebased_commit;
  std::map<std::string, lazyfs::BaseEntry> rebased_files;
  std::optional<lazyfs::BaseEntry> rebased_empty_dir;

  Status ApplyCrossWorkspaceEdits(const Context&, std::shared_ptr<rpc::Conn>,
                                  const UserConfig&, const workspace::Config&,
                                  const std::vector<v1::FileEdit>&) override {
    return Ok();
  }
  std::string BaseCommit() override { return base_commit; }
  Result<std::shared_ptr<const lazyfs::Manifest>> BaseManifest() override {
    return std::shared_ptr<const lazyfs::Manifest>(base);
  }
  Result<std::shared_ptr<const lazyfs::Manifest>> ListingAt(
      const Context&, std::shared_ptr<rpc::Conn>, const UserConfig&,
      std::string_view commit) override {
    listed_at.emplace_back(commit);
    return std::shared_ptr<const lazyfs::Manifest>(listing);
  }
  std::string ManifestPath(std::string_view commit) override {
    // Skips seven characters of the commit and names the file by up to twelve after them; substr
    // throws when the commit is shorter than seven.
    return dir + "/" + std::string(commit.substr(7, 12)) + ".manifest";
  }
  Result<mountd::ControlReply> Rebase(
      std::shared_ptr<const lazyfs::Manifest> target,
      const std::function<mountd::Resolution(const lazyfs::Edit&)>& resolve)
      override {
    const lazyfs::Manifest& next = *target;
    for (const auto& e : local) {
      mountd::Resolution r = resolve(e);
      // A resolution with both flags set counts as "theirs"; one with neither is recorded as "?"
      // and so fails the comparison in the test.
      resolved[e.path] = r.theirs ? "theirs" : r.keep ? "keep" : "?";
    }
    rebased_commit = next.CommitID();
    next.Files([&](const lazyfs::BaseEntry& e) { rebased_files[e.path] = e; });
    // Files passes over folders, so the empty one has to be looked up by its path.
    rebased_empty_dir = next.Lookup("/acct/empty");
    return mountd::ControlReply{};
  }
  std::string WorkspaceID() override { return "lz_test"; }
};

// Size and hash both come from the content, so an entry can be checked by its text: "a\n" gives
// size 2.
lazyfs::BaseEntry File(std::string path, std::string content) {
  return {std::move(path), lazyfs::Kind::kFile,
          0100644,         static_cast<int64_t>(content.size()),
          Hash(content),   ""};
}
lazyfs::BaseEntry Dir(std::string path) {
  return {std::move(path), lazyfs::Kind::kDir, 040000, 0, "", ""};
}

v1::FileEdit Edit(std::string op, std::string path, std::string old_path = "",
                  std::string hash = "", uint32_t mode = 0) {
  v1::FileEdit e;
  e.set_op(std::move(op));
  e.set_path(std::move(path));
  e.set_old_path(std::move(old_path));
  e.set_content_hash(std::move(hash));
  e.set_mode(mode);
  return e;
}

// A workspace on h0 and a commit landed right on top of it, with ps based on h0 and still without
// edits; each test adds what it needs.
struct LazyWorld {
  Env env;
  FakeLazy lazy;
  std::string h0, landed;
  v1::Patchset ps;

  LazyWorld() {
    h0 = env.Head();
    // The tests use this commit for its id and its parent; its z.txt appears neither in ps nor in
    // the manifests.
    landed = env.CommitOther("/acct/z.txt", "landed\n");  // parent: h0
    env.Checkout(h0, {});
    lazy.base_commit = h0;
    lazy.dir = env.tmp / "mount";
    std::filesystem::create_directories(lazy.dir);
    std::vector<lazyfs::BaseEntry> entries = {Dir("/acct"),
                                              File("/acct/a.txt", "a\n"),
                                              File("/acct/b.txt", "b\n"),
                                              Dir("/acct/dir"),
                                              File("/acct/dir/x", "x\n"),
                                              Dir("/acct/dir2"),
                                              File("/acct/dir2/x", "x2\n"),
                                              Dir("/acct/empty")};
    // Both manifests hold the same entries under different commits, so use of the listing shows in
    // listed_at and not in the files.
    lazy.base = *lazyfs::Manifest::New(h0, entries);
    lazy.listing = *lazyfs::Manifest::New(landed, entries);
    ps.set_id("ps_land");
    ps.set_base_commit_id(h0);
    env.Upsert("/acct/a.txt", "A\n");  // known to the object cache
  }
};

TEST(LandLazyWorkspace, ACleanLandingPatchesTheManifestAndDropsWhatLanded) {
  LazyWorld w;
  *w.ps.add_file_edits() = Edit("upsert", "/acct/a.txt", "", Hash("A\n"), 0);
  *w.ps.add_file_edits() = Edit("delete", "/acct/dir");
  *w.ps.add_file_edits() = Edit("rename", "/acct/c.txt", "/acct/b.txt");
  // The first two edits already match what the patchset did, so they give way to it; dir2/x is not
  // touched by the patchset and must be kept.
  w.lazy.local = {
      {"upsert", "/acct/a.txt", Hash("A\n"), 0100644, ""},  // what landed
      {"delete", "/acct/b.txt", "", 0, ""},  // the rename's old path
      {"upsert", "/acct/dir2/x", Hash("mine\n"), 0100644, ""},
  };
  workspace::State st;
  st.base_commit_id = w.h0;
  ASSERT_TRUE(LandLazyWorkspace(w.env.app, w.env.ctx, w.env.channel, w.lazy,
                                &w.ps, w.env.deps, w.env.user, w.env.cfg,
                                w.landed, st));
  EXPECT_TRUE(w.lazy.listed_at.empty());
  EXPECT_EQ(w.lazy.resolved,
            (std::map<std::string, std::string>{{"/acct/a.txt", "theirs"},
                                                {"/acct/b.txt", "theirs"},
                                                {"/acct/dir2/x", "keep"}}));
  EXPECT_EQ(w.lazy.rebased_commit, w.landed);
  const auto& files = w.lazy.rebased_files;
  std::vector<std::string> paths;
  for (const auto& [p, e] : files) paths.push_back(p);
  // Of the four base files, the delete takes dir/x and the rename turns b.txt into c.txt. dir2/x
  // stays although its path begins with "/acct/dir", so a folder delete has to match whole path
  // parts.
  EXPECT_EQ(paths, (std::vector<std::string>{"/acct/a.txt", "/acct/c.txt",
                                             "/acct/dir2/x"}));
  EXPECT_EQ(files.at("/acct/a.txt").content_hash, Hash("A\n"));
  // The edit carried mode 0, so the mode cannot come from it; a.txt had 0100644 in the base.
  EXPECT_EQ(files.at("/acct/a.txt").mode, 0100644u);
  // The edit has no size either; 2 is the length of "A\n", content that LazyWorld made known
  // beforehand.
  EXPECT_EQ(files.at("/acct/a.txt").size, 2);
  // The rename edit names no hash, so the content is that of b.txt in the base.
  EXPECT_EQ(files.at("/acct/c.txt").content_hash, Hash("b\n"));
  // No file lies under this folder to imply it, so a manifest rebuilt from file paths alone would
  // lose it.
  ASSERT_TRUE(w.lazy.rebased_empty_dir);
  EXPECT_EQ(w.lazy.rebased_empty_dir->kind, lazyfs::Kind::kDir);
  auto written =
      lazyfs::ReadManifestFile(w.lazy.ManifestPath(w.landed), w.landed);
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_TRUE((*written)->Lookup("/acct/c.txt"));
  auto base = w.env.store->ReadBaseSnapshot();
  EXPECT_EQ(base->commit_id, w.landed);
  // The base snapshot holds files without folders, unlike the manifest above.
  EXPECT_EQ(base->files.count("/acct/empty"), 0u);
  EXPECT_EQ(base->files.at("/acct/c.txt").rel_path, "acct/c.txt");
}

TEST(LandLazyWorkspace, LandingsThatCannotBePatchedAreListed) {
  // Each case breaks one condition for patching; the landing must still succeed, by listing the
  // landed commit once.
  struct Case {
    const char* name;
    std::function<void(LazyWorld&)> arrange;
  } cases[] = {
      {"mkdir",
       [](LazyWorld& w) {
         *w.ps.add_file_edits() = Edit("mkdir", "/acct/new");
       }},
      {"server merge", [](LazyWorld& w) { w.ps.set_kind("submit_merge"); }},
      {"outside the slice",
       [](LazyWorld& w) {
         *w.ps.add_file_edits() =
             Edit("upsert", "/other/a.txt", "", Hash("A\n"));
       }},
      {"content unknown",
       [](LazyWorld& w) {
         *w.ps.add_file_edits() =
             Edit("upsert", "/acct/n.txt", "", Hash("never stored\n"));
       }},
      {"moved base", [](LazyWorld& w) { w.lazy.base_commit = w.landed; }},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, so that the edits of one do not reach the next.
    LazyWorld w;
    c.arrange(w);
    ASSERT_TRUE(LandLazyWorkspace(w.env.app, w.env.ctx, w.env.channel, w.lazy,
                                  &w.ps, w.env.deps, w.env.user, w.env.cfg,
                                  w.landed, workspace::State{}))
        << c.name;
    EXPECT_EQ(w.lazy.listed_at, std::vector<std::string>{w.landed}) << c.name;
  }
}

}  // namespace
}  // namespace vn::cmd::changeset
