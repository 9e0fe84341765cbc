/*
 * Tests how a list of edit specs becomes file edit records, how patch replacements are applied,
 * and how a patchset's edits are merged and read back. The BuildFileEdits and mode tests seed an
 * Env with files below /acme/app and go through Build, whose Run gives the whole result and whose
 * Code boils it down to one word to compare. The tests after them call ApplyPatchReplacements,
 * MergeOverlayEdits and ReadFromPriorEdits directly on values made by hand, with no Env.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/testutil/mcp_world.h"

namespace vn::mcpserver {
namespace {

using testenv::Env;
using ::testing::ElementsAre;

// Content is set here even when it is "", which counts as given. A spec whose content was never
// set is refused with content_required, so that case builds its EditSpec by hand.
EditSpec Write(std::string path, std::string content) {
  return {
      .op = "write", .path = std::move(path), .content = std::move(content)};
}
// Carries exactly one replacement. With `all` left false, old_text has to match once and only
// once.
EditSpec Patch(std::string path, std::string old_text, std::string new_text,
               bool all = false) {
  return {.op = "patch",
          .path = std::move(path),
          .replacements = {{std::move(old_text), std::move(new_text), all}}};
}
// The op is passed on unchecked, so a test can also hand in a wrong one such as "Write".
EditSpec Op(std::string op, std::string path, std::string from = "") {
  return {
      .op = std::move(op), .path = std::move(path), .from = std::move(from)};
}

// Keeps a reference to the Env, which must outlive it. Nothing of one Run is handed to the next:
// unless `prior` is given, each list starts again from the seeded files.
struct Build {
  Env& env;
  Slice slice;
  explicit Build(Env& e) : env(e) {
    // Resolved once and used by each Run. Relative spec paths land below this slice's folder:
    // "a.txt" becomes /acme/app/a.txt.
    slice = *env.backend->ResolveSlice(env.ctx, "acme/app");
  }
  Result<BuiltEdits> Run(const std::vector<EditSpec>& specs,
                         bool upload = false,
                         const std::vector<pb::FileEdit>& prior = {}) {
    return env.backend->BuildFileEdits(env.ctx, slice, "", "", prior, upload,
                                       true, specs);
  }
  // An error that is no UserError comes back as its text, so an unexpected failure shows its cause
  // in the failed comparison.
  std::string Code(const std::vector<EditSpec>& specs) {
    auto r = Run(specs);
    if (r) return "ok";
    const UserError* ue = r.error().As<UserError>();
    return ue ? ue->code : r.error().Text();
  }
};

// Keeps the order of the records but leaves out old_path, so the source of a rename has to be
// checked on its own.
std::vector<std::string> OpsOf(const BuiltEdits& b) {
  std::vector<std::string> out;
  for (const auto& e : b.file_edits) out.push_back(e.op() + " " + e.path());
  return out;
}

TEST(BuildFileEditsTest, RecordsOfEachOperation) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "alpha\n"},
                         {"/acme/app/dir/x.txt", "x\n"}});
  Build b(env);
  // The patch reads the "x" that the write just before it left, and the two end as one record that
  // holds the final bytes, "y".
  auto r = b.Run({Write("n.txt", "x"), Patch("n.txt", "x", "y")}, true);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->file_edits.size(), 1u);
  EXPECT_EQ(r->file_edits[0].content_hash(), objectid::RawContentHash("y"));
  // A path that did not exist before gets the mode of a plain, non-executable file.
  EXPECT_EQ(r->file_edits[0].mode(), 0100644u);
  EXPECT_FALSE(r->file_edits[0].blob_id().empty());
  EXPECT_EQ(env.uploads, 1);  // only "y"

  // Here b.txt is written between the two writes of a.txt, and both of those stay as records of
  // their own, in list order. Only written_bytes is reduced to the last content, "3".
  r = b.Run({Write("a.txt", "1"), Write("b.txt", "2"), Write("a.txt", "3")});
  ASSERT_TRUE(r);
  EXPECT_THAT(OpsOf(*r),
              ElementsAre("upsert /acme/app/a.txt", "upsert /acme/app/b.txt",
                          "upsert /acme/app/a.txt"));
  EXPECT_EQ(r->written_bytes.at("/acme/app/a.txt"), "3");

  // The first run already counted an upload. The count starts again to show that these four
  // operations upload nothing, even with upload set.
  env.uploads = 0;
  r = b.Run({Op("delete", "a.txt"), Op("move", "m.txt", "dir/x.txt"),
             Op("copy", "c.txt", "a.txt"), Op("mkdir", "new")},
            true);
  ASSERT_TRUE(r);
  EXPECT_EQ(env.uploads, 0);
  EXPECT_THAT(OpsOf(*r),
              ElementsAre("delete /acme/app/a.txt", "rename /acme/app/m.txt",
                          "copy /acme/app/c.txt", "mkdir /acme/app/new"));
  EXPECT_EQ(r->file_edits[1].old_path(), "/acme/app/dir/x.txt");
  // The paths come sorted, not in list order, and a move touches both its ends. Its source also
  // counts as deleted, next to the path of the plain delete.
  EXPECT_THAT(
      r->touched_paths,
      ElementsAre("/acme/app/a.txt", "/acme/app/c.txt", "/acme/app/dir/x.txt",
                  "/acme/app/m.txt", "/acme/app/new"));
  EXPECT_THAT(r->deleted_paths,
              ElementsAre("/acme/app/a.txt", "/acme/app/dir/x.txt"));
  // An empty content is a given, empty file.
  EXPECT_EQ(b.Code({Write("e.txt", "")}), "ok");
}

// A checkout never writes under .vn, where every workspace keeps its state,
// so no edit may name a path there (by any spelling of it).
TEST(BuildFileEditsTest, PathsUnderDotVnAreRefused) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "alpha\n"}});
  Build b(env);
  // The last list starts with an edit that is fine: one reserved path anywhere refuses the whole
  // list. The copy and the move show that destination and source are both checked.
  for (const std::vector<EditSpec>& specs : std::vector<std::vector<EditSpec>>{
           {Write(".vn/slice.json", "{}")},
           {Write("sub/.vn/x", "x")},
           {Write("/acme/app/.vn/x", "x")},
           {Write("sub/../.vn/x", "x")},
           {Op("mkdir", ".vn")},
           {Op("delete", ".vn/state.json")},
           {Patch(".vn/a", "a", "b")},
           {Op("copy", ".vn/a.txt", "a.txt")},
           {Op("move", "b.txt", ".vn/a.txt")},
           {Write("ok.txt", "fine"), Write(".vn/late", "x")}}) {
    EXPECT_EQ(b.Code(specs), "reserved_path") << specs.back().path;
  }
  auto r = b.Run({Write(".vn/x", "x")});
  ASSERT_FALSE(r);
  // Edits are counted from 1, and the message names the full path, not the relative one that was
  // given.
  EXPECT_EQ(r.error().As<UserError>()->message,
            "edit 1 names /acme/app/.vn/x, under a reserved .vn folder");
  // Only a whole path component equal to .vn is reserved, not a name that merely begins or ends
  // with it.
  for (std::string_view fine : {".vnrc", "a.vn/x", ".vn.d/x", "vn/x"}) {
    EXPECT_EQ(b.Code({Write(std::string(fine), "x")}), "ok") << fine;
  }
}

TEST(BuildFileEditsTest, PatchesReadWhatTheListLeft) {
  Env env(nlohmann::json{{"/acme/app/a.txt", "alpha\n"},
                         {"/acme/app/dir/x.txt", "x\n"}});
  Build b(env);
  // A copy's destination reads the source: written earlier in the list, or
  // from the server.
  auto r = b.Run({Write("s.txt", "one two"), Op("copy", "d.txt", "s.txt"),
                  Patch("d.txt", "two", "2")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->written_bytes.at("/acme/app/d.txt"), "one 2");
  r = b.Run({Op("copy", "d.txt", "a.txt"), Patch("d.txt", "alpha", "beta")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->written_bytes.at("/acme/app/d.txt"), "beta\n");

  struct Case {
    std::string name;
    std::vector<EditSpec> specs;
    std::string code;
  };
  // The first cases hide a file through an earlier edit of the same list. A patch below a copied
  // folder is refused too, though dir/x.txt exists on the server. Op names are case-sensitive, and
  // a `from` of blanks counts as none. "../other/x" is taken from /acme/app, so it means
  // /acme/other/x, outside the slice.
  std::vector<Case> cases = {
      {"deleted earlier",
       {Op("delete", "a.txt"), Patch("a.txt", "a", "b")},
       "file_not_found"},
      {"below a deleted folder",
       {Op("delete", "dir"), Patch("dir/x.txt", "x", "y")},
       "file_not_found"},
      {"source of a move",
       {Op("move", "b.txt", "a.txt"), Patch("a.txt", "a", "b")},
       "file_not_found"},
      {"missing", {Patch("nope.txt", "a", "b")}, "file_not_found"},
      {"below a copied folder",
       {Op("copy", "d2", "dir"), Patch("d2/x.txt", "x", "y")},
       "file_not_found"},
      {"no content",
       {EditSpec{.op = "write", .path = "w.txt"}},
       "content_required"},
      {"no replacements",
       {EditSpec{.op = "patch", .path = "a.txt"}},
       "replacements_required"},
      {"empty old_text", {Patch("a.txt", "", "x")}, "invalid_replacement"},
      {"not found", {Patch("a.txt", "zeta", "x")}, "patch_not_found"},
      {"op case", {Op("Write", "a.txt")}, "invalid_op"},
      {"blank from", {Op("move", "b.txt", "  ")}, "from_required"},
      {"outside the slice", {Write("/other/x", "x")}, "path_outside_slice"},
      {"escaping the folder", {Write("../other/x", "x")}, "path_outside_slice"},
      {"copying from outside",
       {Op("copy", "x", "/other/y")},
       "path_outside_slice"},
  };
  for (const Case& c : cases) EXPECT_EQ(b.Code(c.specs), c.code) << c.name;
  auto op = b.Run({Op("Write", "a.txt")});
  EXPECT_EQ(op.error().As<UserError>()->message, "edit 1 has op \"Write\"");
}

TEST(BuildFileEditsTest, WritesKeepTheFileModeAndLinksAreNotPatched) {
  // A plain string seeds a file's content; the object form also sets a mode or makes a symlink.
  Env env(nlohmann::json{
      {"/acme/app/run.sh", {{"content", "echo hi\n"}, {"mode", 0100755}}},
      {"/acme/app/plain.txt", "p\n"},
      {"/acme/app/link", {{"symlink", "plain.txt"}}}});
  Build b(env);
  auto r = b.Run({Patch("run.sh", "hi", "ho"), Write("plain.txt", "q\n"),
                  Op("copy", "run2.sh", "run.sh"), Write("run2.sh", "x")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->file_edits[0].mode(), 0100755u);
  EXPECT_EQ(r->file_edits[1].mode(), 0100644u);
  // The server has no run2.sh: its executable bit comes from run.sh, through the copy earlier in
  // the list.
  EXPECT_EQ(r->file_edits[3].mode(), 0100755u);
  // Refused even though "plain" does occur in the link's target, plain.txt.
  EXPECT_EQ(b.Code({Patch("link", "plain", "other")}), "symlink_patch");
}

TEST(PatchReplacementsTest, CountsAndReplaces) {
  struct Case {
    std::string text;
    std::vector<PatchReplacement> reps;
    std::string want;  // or the error code
  };
  // Replacements run in turn, each on the text the last one left: "one" becomes "two", then
  // "three". Matches are counted without overlap, so "aa" is found once in "aaa" and the rest
  // stays, giving "ba".
  for (const Case& c : std::vector<Case>{
           {"a b a", {{"a", "x", false}}, "patch_ambiguous"},
           {"a b a", {{"a", "x", true}}, "x b x"},
           {"aaa", {{"aa", "b", false}}, "ba"},  // overlapping count once
           {"one", {{"one", "two", false}, {"two", "three", false}}, "three"},
           {"one", {{"one", "", false}}, ""},
       }) {
    auto got = ApplyPatchReplacements("/p", 1, c.text, c.reps);
    if (got) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().As<UserError>()->code, c.want) << c.text;
    }
  }
  // The edit number is the caller's and is shown as given; the replacement's number is its place
  // in the list, from 1.
  auto amb = ApplyPatchReplacements("/p", 3, "a a", {{"a", "b", false}});
  EXPECT_EQ(amb.error().As<UserError>()->message,
            "edit 3 (/p) replacement 1: old_text matched 2 times (set "
            "replace_all: true or include more surrounding context)");
}

pb::FileEdit Edit(std::string op, std::string path, std::string old_path = "",
                  std::string hash = "") {
  pb::FileEdit e;
  e.set_op(op);
  e.set_path(path);
  e.set_old_path(old_path);
  e.set_content_hash(hash);
  return e;
}

// Content hashes are left out, so the merge cases compare operations, paths and order only.
std::vector<std::string> Names(const std::vector<pb::FileEdit>& edits) {
  std::vector<std::string> out;
  for (const auto& e : edits) {
    out.push_back(e.op() + " " + e.path() +
                  (e.old_path().empty() ? "" : " <- " + e.old_path()));
  }
  return out;
}

TEST(OverlayTest, MergesNewEditsOverThePatchset) {
  // A base tells whether the path existed before the patchset. An upsert followed by a delete
  // leaves nothing if the path was new, but must stay a delete if it was there.
  pb::PathBase created;
  created.set_path("a");
  created.set_exists(false);
  pb::PathBase existed;
  existed.set_path("a");
  existed.set_exists(true);
  struct Case {
    std::string name;
    std::vector<pb::FileEdit> old_edits;
    std::vector<pb::PathBase> bases;
    std::vector<pb::FileEdit> new_edits;
    std::vector<std::string> want;
  };
  // Old edits that survive come first, then the new ones. A new upsert replaces an old upsert of
  // the same path unless something later in the patchset depends on that path. In "rename keeps
  // its source" the upsert of a must stay, since the rename takes its content from there.
  for (const Case& c : std::vector<Case>{
           {"same upsert",
            {Edit("upsert", "a", "", "h1")},
            {},
            {Edit("upsert", "a", "", "h2")},
            {"upsert a"}},
           {"delete of a created file",
            {Edit("upsert", "a")},
            {created},
            {Edit("delete", "a")},
            {}},
           {"delete of an existing file",
            {Edit("upsert", "a")},
            {existed},
            {Edit("delete", "a")},
            {"delete a"}},
           {"rename keeps its source",
            {Edit("upsert", "a")},
            {},
            {Edit("rename", "b", "a")},
            {"upsert a", "rename b <- a"}},
           {"delete of a folder",
            {Edit("upsert", "dir/x")},
            {},
            {Edit("delete", "dir")},
            {"upsert dir/x", "delete dir"}},
           {"delete then upsert",
            {Edit("delete", "a")},
            {},
            {Edit("upsert", "a")},
            {"delete a", "upsert a"}},
           // An earlier edit of the patchset that a later one of it touches
           // (above, below, as a source, slashes aside) stays.
           {"a later delete of a folder above",
            {Edit("upsert", "dir/x"), Edit("delete", "dir")},
            {},
            {Edit("upsert", "dir/x")},
            {"upsert dir/x", "delete dir", "upsert dir/x"}},
           {"a later edit below",
            {Edit("upsert", "d"), Edit("upsert", "d/e")},
            {},
            {Edit("upsert", "d")},
            {"upsert d", "upsert d/e", "upsert d"}},
           {"a later rename from it",
            {Edit("upsert", "a"), Edit("rename", "b", "a/")},
            {},
            {Edit("upsert", "a")},
            {"upsert a", "rename b <- a/", "upsert a"}},
           {"a later edit of a name it begins",
            {Edit("upsert", "a"), Edit("upsert", "ab"), Edit("upsert", "a.c")},
            {},
            {Edit("upsert", "a")},
            {"upsert ab", "upsert a.c", "upsert a"}},
       }) {
    EXPECT_EQ(Names(MergeOverlayEdits(c.old_edits, c.bases, c.new_edits)),
              c.want)
        << c.name;
  }
}

TEST(OverlayTest, PriorEditsDecideReads) {
  // Stands in for a content store looked up by hash: only h1 is known, and another hash gives an
  // empty optional, not an error.
  auto reader = [](std::string_view h) -> Result<std::optional<std::string>> {
    if (h == "h1") return std::optional<std::string>("one");
    return std::optional<std::string>();
  };
  // The later edit wins: the delete hides the content that h1 would have given.
  PriorRead r = ReadFromPriorEdits(
      reader, {Edit("upsert", "/a", "", "h1"), Edit("delete", "/a")}, "/a");
  EXPECT_TRUE(r.decided);
  EXPECT_FALSE(r.found);
  // Deleting a folder also settles reads of the paths below it.
  r = ReadFromPriorEdits(reader, {Edit("delete", "/dir")}, "/dir/x");
  EXPECT_TRUE(r.decided);
  EXPECT_FALSE(r.found);
  r = ReadFromPriorEdits(reader, {Edit("upsert", "/a", "", "h1")}, "/a");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.bytes, "one");
  // The upsert names the path, but its content h9 cannot be read, so the prior edits leave the
  // read undecided instead of calling the file missing.
  r = ReadFromPriorEdits(reader, {Edit("upsert", "/a", "", "h9")}, "/a");
  EXPECT_FALSE(r.decided);
  // The rename moved /a away, so the edits settle a read of the old name as well.
  r = ReadFromPriorEdits(reader, {Edit("rename", "/b", "/a")}, "/a");
  EXPECT_TRUE(r.decided);
}

}  // namespace
}  // namespace vn::mcpserver
