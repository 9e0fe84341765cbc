/*
 * Checks exclude patterns, edits applied to snapshots, net edits, diffs and edit order on small
 * snapshots built in memory. The builders at the top make configs, edits and snapshot files, and
 * the dump helpers turn a result into text, so one comparison covers a whole map. Tests that apply
 * several edits start from copies of one base, which keeps a case from seeing another's changes.
 * The patch functions are held to the whole-map functions: both routes run on the same input and
 * must agree.
 */
#include "cli/internal/worktree/edits.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/objectid/objectid.h"

namespace vn::worktree {
namespace {

// The included folders matter twice in these tests: they give the relative forms an exclude
// pattern can match, and they bound where a rename or copy may put files.
Config Cfg(std::vector<std::string> inc) {
  Config c;
  c.account = "acct";
  c.slice = "s";
  c.included_paths = std::move(inc);
  return c;
}

// The defaults leave fields unset on purpose: an upsert with an empty hash is the refused edit of
// several tests, and mode 0 lets the code under test choose the mode.
v1::FileEdit Edit(std::string op, std::string path, std::string hash = "",
                  uint32_t mode = 0, std::string old_path = "") {
  v1::FileEdit e;
  e.set_op(op);
  e.set_path(path);
  e.set_content_hash(hash);
  e.set_mode(mode);
  e.set_old_path(old_path);
  return e;
}

// The relative path is the global one without its leading slash, "/a/b" giving "a/b", so path must
// not be empty. The nonzero default size lets a test see that a rename carries the size along.
BaseSnapshotFile F(std::string path, std::string hash, uint32_t mode = 0100644,
                   int64_t size = 3) {
  return {path, path.substr(1), hash, mode, size};
}

// The expected strings list paths in byte order with a space after the last entry, so the files
// have to iterate in that order.
std::string Keys(const BaseSnapshotFiles& files) {
  std::string out;
  for (const auto& [k, f] : files) out += k + "=" + f.content_hash + " ";
  return out;
}

TEST(ExcludeTest, Matching) {
  const Config cfg = Cfg({"/acct/app"});
  const std::string path = "/acct/app/scratch/a.txt";
  struct Case {
    std::string pattern;
    bool excluded;
  };
  // The path has three forms here: "/acct/app/scratch/a.txt", the same without its first slash,
  // and "scratch/a.txt" below the included folder. "app/scratch/a.txt" starts at none of them and
  // so fails. A plain folder name covers what lies below it, while "scr*" does not reach past the
  // slash. The blank pattern and "./" normalize to nothing and match nothing.
  const std::vector<Case> cases = {
      {"scratch/**", true},
      {"scratch", true},
      {"acct/app/scratch/a.txt", true},
      {"/acct/app/scratch/a.txt", true},
      {"**/a.txt", true},
      {"app/scratch/a.txt", false},
      {".\\scratch\\", true},
      {"./scratch/", true},
      {"   ", false},
      {"./", false},
      {"scr*", false},
      {"scratch/*.txt", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesAnyWorkspaceGlob(path, {c.pattern}, cfg), c.excluded)
        << c.pattern;
  }
  // The included folder itself only matches through its global forms.
  EXPECT_EQ(WorkspacePathCandidates("/acct/app", cfg),
            (std::vector<std::string>{"/acct/app", "acct/app"}));
  // An untidy path is cleaned before its forms are made: the blanks go, the double slash collapses
  // and the missing leading slash is added.
  EXPECT_EQ(WorkspacePathCandidates(" acct//app/x ", cfg),
            (std::vector<std::string>{"/acct/app/x", "acct/app/x", "x"}));
  EXPECT_TRUE(MatchesAnyWorkspaceGlob("/acct/app", {"acct/app"}, cfg));
}

TEST(ExcludeTest, Validation) {
  // Patterns that normalize to nothing are dropped without an error, but duplicates stay: " a/ "
  // and "a/" both come back as "a".
  auto ok = ValidateExcludePatterns({" a/ ", "", "  ", "./b", "a/"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b", "a"}));
  // The error must carry the pattern untrimmed, which the blanks around " x[ab " show, and a valid
  // pattern ahead of it does not hide it.
  for (std::string bad : {" x[ab ", "a}", "{a", "[]"}) {
    auto r = ValidateExcludePatterns({"fine", bad});
    ASSERT_FALSE(r) << bad;
    auto* d = r.error().As<InvalidExcludeError>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pattern, bad);
    EXPECT_EQ(r.error().Text(), "invalid --exclude pattern: " + bad);
  }
}

TEST(ExcludeTest, RenameFromExcludedFolderIsDropped) {
  const Config cfg = Cfg({"/acct/app"});
  FileEdits edits = {
      Edit("rename", "/acct/app/keep/a", "", 0, "/acct/app/scratch/a"),
      Edit("upsert", "/acct/app/keep/b", "sha256:b"),
      Edit("upsert", "/acct/app/scratch/c", "sha256:c")};
  // The rename goes because its old path matches, although its new path is kept; the last upsert
  // goes by its own path.
  auto out = FilterExcludedEdits(edits, {"scratch"}, cfg);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path(), "/acct/app/keep/b");
}

TEST(SnapshotTest, ApplyEdits) {
  const Config cfg = Cfg({"/a", "/x", "/b"});
  BaseSnapshot s;
  // "/a/b" is both a file and the parent of "/a/b/c", while "/a/bc" only shares its first letters.
  // Code that compared plain string prefixes would take "/a/bc" along with "/a/b".
  s.files["/a/b"] = F("/a/b", "h1");
  s.files["/a/b/c"] = F("/a/b/c", "h2");
  s.files["/a/bc"] = F("/a/bc", "h3");
  BaseSnapshot d = s;
  ASSERT_TRUE(ApplyFileEditsToSnapshot(&d, {Edit("delete", "/a/b")}, cfg));
  EXPECT_EQ(Keys(d.files), "/a/bc=h3 ");

  BaseSnapshot r = s;
  // The part after the old path is kept, so "/a/b/c" becomes "/x/b/c". The mkdir adds no entry,
  // since a snapshot holds files only.
  ASSERT_TRUE(ApplyFileEditsToSnapshot(
      &r, {Edit("rename", "/x", "", 0, "/a"), Edit("mkdir", "/x/new")}, cfg));
  EXPECT_EQ(Keys(r.files), "/x/b=h1 /x/b/c=h2 /x/bc=h3 ");
  EXPECT_EQ(r.files["/x/b/c"].rel_path, "x/b/c");
  EXPECT_EQ(r.files["/x/b/c"].size, 3);

  BaseSnapshot rh = s;
  // A rename that carries a hash and a mode replaces both on the moved file.
  ASSERT_TRUE(ApplyFileEditsToSnapshot(
      &rh, {Edit("rename", "/a/z", "hz", 0100755, "/a/bc")}, cfg));
  EXPECT_EQ(rh.files["/a/z"].content_hash, "hz");
  EXPECT_EQ(rh.files["/a/z"].mode, 0100755u);

  BaseSnapshot c = s;
  // A copy keeps its source and takes the source's hashes; the hash on the edit has no effect.
  ASSERT_TRUE(ApplyFileEditsToSnapshot(
      &c, {Edit("copy", "/b", "ignored", 0, "/a/b")}, cfg));
  EXPECT_EQ(Keys(c.files), "/a/b=h1 /a/b/c=h2 /a/bc=h3 /b=h1 /b/c=h2 ");

  BaseSnapshot u;
  // An operation with an unknown name is applied as an upsert. Mode 0 becomes 0100644, and the
  // size is 0 because the edit gives none.
  ASSERT_TRUE(ApplyFileEditsToSnapshot(&u, {Edit("weird", "/a/n", "hn")}, cfg));
  EXPECT_EQ(u.files["/a/n"].mode, 0100644u);
  EXPECT_EQ(u.files["/a/n"].size, 0);
  auto bad = ApplyFileEditsToSnapshot(&u, {Edit("upsert", "/a/m")}, cfg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().As<clibase::Error>()->code, "invalid_patchset");
}

TEST(SnapshotTest, RefusedTargetsLeaveSnapshotAsItWas) {
  const Config cfg = Cfg({"/a"});
  BaseSnapshot s;
  // Two files stand below the folder, so a move that was refused only after the first file would
  // show in the comparison.
  s.files["/a/d/1"] = F("/a/d/1", "h1");
  s.files["/a/d/2"] = F("/a/d/2", "h2");
  for (std::string op : {"rename", "copy"}) {
    BaseSnapshot t = s;
    auto st =
        ApplyFileEditsToSnapshot(&t, {Edit(op, "/out/d", "", 0, "/a/d")}, cfg);
    ASSERT_FALSE(st) << op;
    EXPECT_EQ(st.error().As<clibase::Error>()->code, "outside_slice");
    EXPECT_EQ(Keys(t.files), Keys(s.files)) << op;
  }
}

// A patch made from the files the edits touch, laid over the base, gives the
// map that applying the edits to the whole base gives: each sequence of
// edits is applied both ways, and the files compared in full.
TEST(SnapshotTest, PatchOfEditsMatchesEditedMap) {
  const Config cfg = Cfg({"/a", "/x"});
  auto h = [](std::string_view s) { return objectid::RawContentHash(s); };
  BaseSnapshot s;
  for (const char* p :
       {"/a/b", "/a/b/c", "/a/b/d/e", "/a/bc", "/a/k", "/x/old/1", "/x/z"}) {
    s.files[p] = F(p, h(p), 0100644, 7);
  }
  // Prints the other fields too, because Keys would miss a difference in mode, size or relative
  // path.
  auto dump = [](const BaseSnapshotFiles& files) {
    std::string out;
    for (const auto& [k, f] : files) {
      out += fmt::format("{} {} {} {:o} {}\n", k, f.rel_path, f.content_hash,
                         f.mode, f.size);
    }
    return out;
  };
  // The cases aim at spots where reading only the touched paths could differ from editing the
  // whole map: a file and folder of one name, a trailing slash, a target folder that already holds
  // files, and edits that depend on the result of an earlier one.
  const std::vector<std::pair<std::string, FileEdits>> cases = {
      {"none", {}},
      {"upsert over a base file and a new one",
       {Edit("upsert", "/a/k", h("k2"), 0100755),
        Edit("upsert", "/a/n", h("n"))}},
      {"delete of a folder and the file of its name", {Edit("delete", "/a/b")}},
      {"delete written with a slash", {Edit("delete", "/a/b/")}},
      {"rename of a folder over one that exists",
       {Edit("rename", "/x/old", "", 0, "/a/b")}},
      {"rename with new content", {Edit("rename", "/a/q", h("q"), 0, "/a/k")}},
      {"copy of a folder", {Edit("copy", "/x/c", "", 0, "/a/b/d")}},
      {"later edits under a renamed folder",
       {Edit("rename", "/x/m", "", 0, "/a/b"), Edit("delete", "/x/m/c"),
        Edit("upsert", "/x/m/d/f", h("f")), Edit("mkdir", "/x/m/g")}},
      {"a file put back after its folder went",
       {Edit("delete", "/x"), Edit("upsert", "/x/z", h("z2"))}},
  };
  for (const auto& [name, edits] : cases) {
    BaseSnapshot full = s;
    ASSERT_TRUE(ApplyFileEditsToSnapshot(&full, edits, cfg)) << name;
    auto patch = PatchOfFileEdits(&s.files, edits, cfg);
    ASSERT_TRUE(patch) << name;
    // The patch is laid over a copy, since s must stay the unedited base for the net edits below
    // and for the next case.
    BaseSnapshotFiles patched = s.files;
    patch->ApplyTo(&patched);
    EXPECT_EQ(dump(patched), dump(full.files)) << name;
    // The case's edits as a changeset's ancestors, with the changeset's own
    // edits over them: the net edits taken at the touched paths are those
    // of the whole maps.
    const FileEdits own = {Edit("upsert", "/a/b/c", h("c2")),
                           Edit("delete", "/x/z"),
                           Edit("upsert", "/a/new", h("new"))};
    // Starts from the map that already has the case's edits, so the changeset's own edits stand on
    // its ancestors.
    BaseSnapshot whole = full;
    ASSERT_TRUE(ApplyFileEditsToSnapshot(&whole, own, cfg)) << name;
    auto net = EffectiveEditsOverBase(&s.files, edits, own, cfg);
    ASSERT_TRUE(net) << name;
    auto text = [](const FileEdits& list) {
      std::string out;
      for (const auto& e : list) {
        out += fmt::format("{} {} {} {:o}\n", e.op(), e.path(),
                           e.content_hash(), e.mode());
      }
      return out;
    };
    // Both lists are compared in order as well as in content, so the net edits must come out
    // sorted as DiffSnapshots sorts them.
    EXPECT_EQ(text(*net), text(DiffSnapshots(s, whole))) << name;
  }
  // A refused edit is refused both ways.
  auto bad = PatchOfFileEdits(&s.files, {Edit("upsert", "/a/m")}, cfg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().As<clibase::Error>()->code, "invalid_patchset");
  EXPECT_FALSE(
      PatchOfFileEdits(&s.files, {Edit("rename", "/out", "", 0, "/a/b")}, cfg));
}

TEST(SnapshotTest, DiffAndChangedPaths) {
  BaseSnapshot base, target;
  // The files named link, zero and file2link keep their hashes and differ in mode alone, which
  // separates the two comparisons below.
  base.files["/a/link"] = F("/a/link", "hl", 0120000);
  target.files["/a/link"] = F("/a/link", "hl", 0100644);
  base.files["/a/zero"] = F("/a/zero", "hz", 0);
  target.files["/a/zero"] = F("/a/zero", "hz", 0100644);
  base.files["/a/gone"] = F("/a/gone", "hg");
  target.files["/a/new"] = F("/a/new", "hn", 0100755);
  target.files["/a/file2link"] = F("/a/file2link", "hf", 0120000);
  base.files["/a/file2link"] = F("/a/file2link", "hf", 0100644);
  auto edits = DiffSnapshots(base, target);
  std::vector<std::string> got;
  for (const auto& e : edits) got.push_back(e.op() + " " + e.path());
  // A link that became a regular file with the same hash gives no edit here, while the opposite
  // change does, and so does mode 0 against 0100644.
  EXPECT_EQ(got,
            (std::vector<std::string>{"upsert /a/file2link", "delete /a/gone",
                                      "upsert /a/new", "upsert /a/zero"}));

  WorkingFiles working;
  for (const auto& [k, f] : target.files) {
    working.insert_or_assign(
        k, WorkingFile{k, f.rel_path, f.content_hash, f.mode, 0, ""});
  }
  // Against working files the outcome is reversed for two paths: "/a/link" counts as changed, and
  // "/a/zero" does not, as mode 0 and 0100644 are taken as equal.
  EXPECT_EQ(ChangedPathsFromSnapshot(base.files, working),
            (std::vector<std::string>{"/a/file2link", "/a/gone", "/a/link",
                                      "/a/new"}));
}

TEST(SnapshotTest, EffectiveEditsAndCurrentPatchset) {
  const Config cfg = Cfg({"/a"});
  BaseSnapshot base;
  base.files["/a/1"] = F("/a/1", "h1");
  auto eff =
      EffectiveEditsOverBase(&base.files, {Edit("upsert", "/a/1", "h1x")},
                             {Edit("upsert", "/a/2", "h2")}, cfg);
  ASSERT_TRUE(eff);
  // The ancestor's change to "/a/1" is part of the net edits along with the changeset's own new
  // file, because both are measured from the base.
  ASSERT_EQ(eff->size(), 2u);
  EXPECT_EQ((*eff)[0].content_hash(), "h1x");
  EXPECT_EQ(base.files.size(), 1u);

  v1::Changeset cs;
  // No patchset has this id, so the last one added, p2, is applied; once the id names p1, that one
  // is chosen.
  cs.set_current_patchset_id("missing");
  auto* p1 = cs.add_patchsets();
  p1->set_id("p1");
  *p1->add_file_edits() = Edit("upsert", "/a/p1", "h");
  auto* p2 = cs.add_patchsets();
  p2->set_id("p2");
  *p2->add_file_edits() = Edit("upsert", "/a/p2", "h");
  BaseSnapshot s;
  ASSERT_TRUE(ApplyCurrentPatchsetToSnapshot(&s, &cs, cfg));
  EXPECT_EQ(Keys(s.files), "/a/p2=h ");
  cs.set_current_patchset_id("p1");
  EXPECT_EQ(CurrentPatchset(&cs)->id(), "p1");
}

TEST(SnapshotTest, SortPutsDeleteFirst) {
  // The input has "/b" first and the delete last, so sorting by path alone or by operation alone
  // would not be enough.
  FileEdits e = {Edit("upsert", "/b", "h"), Edit("upsert", "/a", "h"),
                 Edit("delete", "/a")};
  SortFileEdits(&e);
  EXPECT_EQ(e[0].op() + e[0].path(), "delete/a");
  EXPECT_EQ(e[1].op() + e[1].path(), "upsert/a");
  EXPECT_EQ(e[2].path(), "/b");
}

}  // namespace
}  // namespace vn::worktree
