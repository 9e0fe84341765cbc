/*
 * Runs OverlayEditSource over in-memory views and checks the resulting operations, file paths and
 * error codes. Short helpers build manifest entries and layer edits whose hashes come from their
 * content, so equal content means an equal hash. FakeView takes the manifest path through Run,
 * while FakeLiveView also offers a base and redirects, which Run finds by dynamic_cast. The last
 * test goes through the factory functions with a Host made of lambdas.
 */
#include "cli/internal/worktree/overlay.h"

#include <gtest/gtest.h>

#include <map>

#include "cli/internal/worktree/daemon_view.h"
#include "client/lazyfs/errors.h"
#include "core/objectid/objectid.h"

namespace vn::worktree {
namespace {

using lazyfs::BaseEntry;
using lazyfs::Kind;

std::string H(std::string_view content) {
  return objectid::RawContentHash(content);
}
BaseEntry F(std::string path, std::string_view content,
            uint32_t mode = kModeRegular) {
  return BaseEntry{
      std::move(path), Kind::kFile, mode, static_cast<int64_t>(content.size()),
      H(content),      ""};
}
// The hash of a link is that of its target text, so a regular file containing the same text
// differs from it by mode alone.
BaseEntry L(std::string path, std::string target) {
  return BaseEntry{std::move(path), Kind::kSymlink,
                   kModeSymlink,    static_cast<int64_t>(target.size()),
                   H(target),       target};
}
// Leaving local empty makes the source fall back to the path inside the mount, if there is one.
lazyfs::Edit Up(std::string path, std::string_view content,
                uint32_t mode = kModeRegular, std::string local = "") {
  return lazyfs::Edit{"upsert", std::move(path), H(content), mode,
                      std::move(local)};
}
// A delete carries no hash or mode; Run does not read them for this op.
lazyfs::Edit Del(std::string path) {
  return lazyfs::Edit{"delete", std::move(path), "", 0, ""};
}
std::shared_ptr<lazyfs::Manifest> M(std::string commit,
                                    std::vector<BaseEntry> entries) {
  auto m = lazyfs::Manifest::New(std::move(commit), entries);
  EXPECT_TRUE(m) << m.error().Text();
  return *m;
}

// A view over fixed edits, manifest and file contents that counts how often
// its manifest is asked for.
class FakeView : public LayerView {
 public:
  std::shared_ptr<lazyfs::Manifest> manifest;
  std::vector<lazyfs::Edit> edits;
  std::map<std::string, std::string> contents;
  // Lets a test prove that the manifest was not needed.
  int base_calls = 0;

  std::shared_ptr<lazyfs::Manifest> Base() override {
    ++base_calls;
    return manifest;
  }
  Result<std::vector<lazyfs::Edit>> Edits(const Context&) override {
    return edits;
  }
  Result<std::string> ReadFile(const Context&, std::string_view p) override {
    auto it = contents.find(std::string(p));
    // A path missing from contents fails like a file that does not exist, which the ignore rules
    // take as no rules.
    if (it == contents.end()) return Fail(lazyfs::NotExist());
    return it->second;
  }
};

// A live mount's view: edits with the base it holds, and redirects.
class FakeLiveView : public FakeView,
                     public BaseLookupView,
                     public RedirectView {
 public:
  LayerEditsWithBase answer;
  std::vector<mountd::Redirect> redirects;

  // Run calls this in place of Edits when the view offers it. The edits come from the FakeView
  // field, so tests set them the same way for both views, and whatever answer.edits holds is
  // replaced.
  Result<LayerEditsWithBase> EditsWithBase(const Context&) override {
    LayerEditsWithBase a = answer;
    a.edits = edits;
    return a;
  }
  std::vector<mountd::Redirect> Redirects() override { return redirects; }
};

// With /acct as the one included path, tests can use a path such as /other/x to leave the slice.
Config Cfg() {
  Config c;
  c.account = "acct";
  c.slice = "s";
  c.included_paths = {"/acct"};
  return c;
}

// Flattens each edit to its op and path, such as "delete /acct/b.txt", so one comparison checks
// both content and order.
std::vector<std::string> Ops(const FileEdits& edits) {
  std::vector<std::string> out;
  for (const auto& e : edits) out.push_back(e.op() + " " + e.path());
  return out;
}

// Leaves use_layer_base off, so the edits are relative to the base passed in. An empty mount_root
// makes a plain FakeView not live.
Result<Edits> EditsOf(std::shared_ptr<LayerView> view, const BaseSnapshot& base,
                      std::string mount_root = "") {
  OverlayEditSource src;
  src.fs = std::move(view);
  src.ws = Cfg();
  src.mount_root = std::move(mount_root);
  return src.GetEdits(Context::Background(), base, 0);
}

// Gives an empty string when the error is not a clibase one, so a comparison with an expected code
// fails instead of reading through null.
std::string CodeOf(const vn::Error& e) {
  const auto* d = e.As<clibase::Error>();
  return d == nullptr ? "" : d->code;
}

TEST(OverlayTest, LayerEditsAgainstTheLayersOwnBase) {
  auto view = std::make_shared<FakeView>();
  view->manifest =
      M("c1", {F("/acct/a.txt", "a"), F("/acct/b.txt", "b"),
               F("/acct/same.txt", "s"), L("/acct/link", "a.txt")});
  view->edits = {
      Up("/acct/a.txt", "a2", kModeRegular, "/layer/files/1"),
      Up("/acct/a.txt", "a3", kModeRegular, "/layer/files/2"),  // wins
      Del("/acct/b.txt"),
      Del("/acct/never.txt"),  // the base lacks it: nothing
      Up("/acct/same.txt", "s"),
      Up("/acct/new.txt", "n"),
      // A link that became a file with the target as content is a change.
      Up("/acct/link", "a.txt"),
      Up("/acct/newlink", "a.txt", kModeSymlink),
  };
  // The base is the manifest's own snapshot, so commit and files agree and Run adds no states
  // beyond the layer's edits.
  const BaseSnapshot base = ManifestSnapshot(*view->manifest);
  auto got = EditsOf(view, base, "/mnt/ws");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ops(got->edits),
            (std::vector<std::string>{
                "upsert /acct/a.txt", "delete /acct/b.txt", "upsert /acct/link",
                "upsert /acct/new.txt", "upsert /acct/newlink"}));
  EXPECT_EQ(got->edits[0].content_hash(), H("a3"));
  // Hash and content of the link are unchanged here; the regular mode is what makes it an edit.
  EXPECT_EQ(got->edits[2].mode(), kModeRegular);
  // The local content file, else the file inside the mount, and no file for
  // a link.
  EXPECT_EQ(got->files.at("/acct/a.txt").abs_path, "/layer/files/2");
  EXPECT_EQ(got->files.at("/acct/new.txt").abs_path, "/mnt/ws/acct/new.txt");
  EXPECT_EQ(got->files.at("/acct/new.txt").rel_path, "acct/new.txt");
  EXPECT_EQ(got->files.at("/acct/newlink").abs_path, "");
  // The five edits hold four upserts, and a delete adds no working file.
  EXPECT_EQ(got->files.size(), 4u);
  // The commit is reported in layer-base mode only.
  EXPECT_TRUE(got->base_commit.empty());

  // Without a mount root the view is not live: no path inside a mount.
  got = EditsOf(view, base);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->files.at("/acct/new.txt").abs_path, "");
}

// The layer touches just /acct/mine. The other edits come from comparing c1 with c2: a goes from
// a1 to a2, added is new and gone is missing, while keep has the same hash in both and gives
// nothing.
TEST(OverlayTest, CallerBaseOlderThanTheLayersBase) {
  auto view = std::make_shared<FakeView>();
  view->manifest = M(
      "c2", {F("/acct/a", "a2"), F("/acct/keep", "k"), F("/acct/added", "x")});
  view->edits = {Up("/acct/mine", "m")};
  BaseSnapshot base;
  base.commit_id = "c1";
  for (const BaseEntry& e :
       {F("/acct/a", "a1"), F("/acct/keep", "k"), F("/acct/gone", "g")}) {
    base.files[e.path] = {e.path, e.path.substr(1), e.content_hash, e.mode,
                          e.size};
  }
  auto got = EditsOf(view, base);
  ASSERT_TRUE(got) << got.error().Text();
  // What moved between the two bases shows, though the layer did not touch
  // it.
  EXPECT_EQ(Ops(got->edits), (std::vector<std::string>{
                                 "upsert /acct/a", "upsert /acct/added",
                                 "delete /acct/gone", "upsert /acct/mine"}));
  EXPECT_EQ(got->edits[0].content_hash(), H("a2"));
}

// Commit and digest both match the caller's base, so view_files_ serves as the base and the
// manifest is left alone.
TEST(OverlayTest, LiveBaseStandsInForTheManifest) {
  BaseSnapshot base;
  base.commit_id = "c1";
  base.files["/acct/a"] = {"/acct/a", "acct/a", H("a"), kModeRegular, 1};
  auto view = std::make_shared<FakeLiveView>();
  view->edits = {Up("/acct/a", "a2")};
  view->answer.base_commit = "c1";
  view->answer.base_files = base.files;
  view->answer.base_digest = SnapshotDigest(base);
  view->answer.live = true;
  auto got = EditsOf(view, base, "/mnt/ws");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ops(got->edits), std::vector<std::string>{"upsert /acct/a"});
  // The view has no manifest at all, so asking for it would also have failed the call above.
  EXPECT_EQ(view->base_calls, 0);

  // Another digest: the manifest is needed, and this view has none.
  view->answer.base_digest = "1:0:0:0";
  got = EditsOf(view, base, "/mnt/ws");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "lazy workspace base manifest is unavailable");
}

TEST(OverlayTest, IgnoredNewFilesRedirectsAndReservedPaths) {
  auto view = std::make_shared<FakeLiveView>();
  view->manifest =
      M("c1", {F("/acct/.gitignore", "*.log\n"), F("/acct/build.log", "old"),
               F("/acct/out/kept.o", "o")});
  view->contents["/acct/.gitignore"] = "*.log\n";
  // The view is live but sends no commit or digest, so Run still compares against the manifest.
  view->answer.live = true;
  // The redirect names its folder without a leading slash, while the edits use global paths. It
  // hides the delete of a tracked file as well as the new one.
  view->redirects = {mountd::Redirect{"acct/out", "symlink", ""}};
  view->edits = {Up("/acct/new.log", "n"), Up("/acct/build.log", "new"),
                 Up("/acct/out/x.o", "x"), Del("/acct/out/kept.o"),
                 Up("/acct/src.c", "c")};
  const BaseSnapshot base = ManifestSnapshot(*view->manifest);
  auto got = EditsOf(view, base);
  ASSERT_TRUE(got) << got.error().Text();
  // The untracked log is ignored, the tracked one is not; nothing below the
  // redirected folder shows.
  EXPECT_EQ(Ops(got->edits), (std::vector<std::string>{"upsert /acct/build.log",
                                                       "upsert /acct/src.c"}));

  // The reserved folder is caught at any depth, here below dir, and fails the whole call.
  view->edits = {Up("/acct/dir/.vn/state.json", "x")};
  got = EditsOf(view, base);
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "reserved_path");

  // A path outside the slice is an error too, not an edit silently left out.
  view->edits = {Up("/other/x", "x")};
  got = EditsOf(view, base);
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "outside_slice");
}

// The hash stays empty unless given, which suits deletes, mkdirs and plain renames but makes an
// upsert fail.
v1::FileEdit Anc(std::string op, std::string path, std::string old = "",
                 std::string hash = "") {
  v1::FileEdit e;
  e.set_op(std::move(op));
  e.set_path(std::move(path));
  e.set_old_path(std::move(old));
  e.set_content_hash(std::move(hash));
  return e;
}

// After the ancestor edits the base holds moved/x, moved/sub/y, h and f, and no longer has
// anything below dir or olddir. The layer's moved/x equals the moved record, so it gives no edit
// in either case.
TEST(OverlayTest, AncestorEditsInLayerBaseMode) {
  auto view = std::make_shared<FakeView>();
  view->manifest = M("c1", {F("/acct/dir/x", "x"), F("/acct/dir/sub/y", "y"),
                            F("/acct/olddir/p", "p"), F("/acct/f", "f")});
  // The layer changed f and wrote x where the ancestors moved it, with the
  // content they gave it.
  view->edits = {Up("/acct/f", "f2"), Up("/acct/moved/x", "x")};
  const FileEdits ancestors = {
      Anc("rename", "/acct/moved", "/acct/dir/"),
      Anc("delete", "/acct/olddir"),  // a folder only the manifest knows
      Anc("upsert", "/acct/h", "", H("h")),
      Anc("mkdir", "/acct/empty"),
  };
  struct Case {
    bool ignore_untouched;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {true, {"upsert /acct/f"}},
      // Paths only the ancestors changed go back to the layer's base.
      {false,
       {"upsert /acct/dir/sub/y", "upsert /acct/dir/x", "upsert /acct/f",
        "delete /acct/h", "delete /acct/moved/sub/y", "upsert /acct/olddir/p"}},
  };
  for (const Case& c : cases) {
    OverlayEditSource src;
    src.fs = view;
    src.ws = Cfg();
    src.use_layer_base = true;
    src.ancestor_edits = ancestors;
    src.ignore_untouched_ancestors = c.ignore_untouched;
    // The empty base has no effect, since in layer-base mode records come from the delta and the
    // layer's base.
    auto got = src.GetEdits(Context::Background(), {}, 0);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(Ops(got->edits), c.want) << c.ignore_untouched;
    EXPECT_EQ(got->base_commit, "c1");
    EXPECT_EQ(got->base_files.at("/acct/f").content_hash, H("f"));
    if (!c.ignore_untouched) {
      EXPECT_EQ(got->base_files.at("/acct/h").content_hash, H("h"));
      EXPECT_EQ(got->base_files.at("/acct/moved/sub/y").content_hash, H("y"));
      // The rename left a deletion mark for this path, so its upsert is reported without a base
      // record.
      EXPECT_FALSE(got->base_files.contains("/acct/dir/x"));
    }
  }

  OverlayEditSource src;
  src.fs = view;
  src.ws = Cfg();
  src.use_layer_base = true;
  // The layer edits are valid here; the ancestor upsert without a hash alone makes the call fail.
  src.ancestor_edits = {Anc("upsert", "/acct/nohash")};
  auto got = src.GetEdits(Context::Background(), {}, 0);
  ASSERT_FALSE(got);
  const auto* d = got.error().As<clibase::Error>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, "invalid_patchset");
  EXPECT_EQ(d->message, "patchset file edit has no content hash");
}

TEST(OverlayTest, SourcesForALazyWorkspace) {
  auto view = std::make_shared<FakeView>();
  view->manifest = M("c1", {F("/acct/a", "a")});
  view->edits = {Up("/acct/a", "a2")};
  Host h;
  h.workspace_root = [] { return Result<std::string>("/w"); };
  h.lazy_workspace_id = [](const std::string&) {
    return std::string("00000000000000aa");
  };
  std::string asked;
  h.read_mount_record = [&](const std::string& id) {
    asked = id;
    return Result<mountd::Record>(mountd::Record{.id = id});
  };
  h.new_daemon_layer_view =
      [&](const mountd::Record&, const std::string& root,
          std::shared_ptr<lazyfs::Manifest>) -> std::unique_ptr<LayerView> {
    EXPECT_EQ(root, "/w");
    // Each source gets its own copy, so the shared view stays usable for both factory calls.
    return std::make_unique<FakeView>(*view);
  };
  auto src = EditSourceFor(h, Cfg());
  ASSERT_TRUE(src) << src.error().Text();
  auto got = (*src)->GetEdits(Context::Background(),
                              ManifestSnapshot(*view->manifest), 0);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Ops(got->edits), std::vector<std::string>{"upsert /acct/a"});
  // The root the host reports becomes the mount root, which places the file inside it because the
  // edit names no local file.
  EXPECT_EQ(got->files.at("/acct/a").abs_path, "/w/acct/a");
  EXPECT_EQ(asked, "00000000000000aa");

  // Only the construction is checked: the ancestor edits are stored and not yet applied.
  auto lazy = LazyLayerEditSourceFor(h, Cfg(), {Anc("delete", "/acct/a")});
  ASSERT_TRUE(lazy);
  EXPECT_TRUE(lazy->lazy);
  EXPECT_EQ(lazy->source->ancestor_edits.size(), 1u);

  // An unset callback is reported as an error before anything calls it, and asked is not written
  // again.
  h.read_mount_record = nullptr;
  lazy = LazyLayerEditSourceFor(h, Cfg(), {});
  ASSERT_FALSE(lazy);
  EXPECT_EQ(lazy.error().Text(),
            "lazy workspace mount host callbacks are not configured");

  // The callback is still unset, yet an empty id succeeds, because the full-workspace answer is
  // given before the callbacks are checked.
  h.lazy_workspace_id = [](const std::string&) { return std::string(); };
  lazy = LazyLayerEditSourceFor(h, Cfg(), {});
  ASSERT_TRUE(lazy);
  EXPECT_FALSE(lazy->lazy);
  EXPECT_EQ(lazy->source, nullptr);
}

}  // namespace
}  // namespace vn::worktree
