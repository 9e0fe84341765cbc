// The home-slice path rules, the mutation titles and summaries, the upload's
// exclude patterns, plan, hashing and classification, on real folders.
#include "cli/internal/cmd/fs/fs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/clibase/error.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::fs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Exercises the fs helpers without a session or a server: slices and remote entries are built by
// hand, and the local side is a temporary folder. Expected failures are compared through the code
// that CodeOf takes from the error, or through the error's text where the wording matters. The
// plan tests follow the order of an upload, in which BuildLocalUploadPlan lists the files and
// hashLocalUploadFiles then fills in their hashes. The classification test skips both steps and
// hands ComputeUploadDiff files that already carry hashes.
v1::Slice HomeOf(std::string account, std::vector<std::string> included) {
  v1::Slice s;
  s.mutable_ref()->set_account(account);
  s.mutable_ref()->set_slice("home");
  for (auto& p : included) s.mutable_definition()->add_included_paths(p);
  return s;
}

// Gives "" for an error that is not a clibase error, so a plain text failure shows up as a
// mismatch with the expected code and not as a null dereference.
std::string CodeOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

TEST(NormalizeHomePath, CleansAndConfinesPaths) {
  // The included path ends in a slash on purpose: the root has to be cleaned to "/alice" before
  // the cases that compare a path with the root itself can hold.
  const v1::Slice home = HomeOf("alice", {"/alice/"});
  struct Case {
    std::string in;
    bool allow_root;
    std::string want;  // the path, or "!code" / "!message"
  } cases[] = {
      {"/alice//notes/./a.md", false, "/alice/notes/a.md"},
      {"  /alice/x  ", false, "/alice/x"},
      // A backslash is a byte of a name: the path names a file of its own.
      {"/alice/x\\..\\a.md", false, "/alice/x\\..\\a.md"},
      {"/alice\\notes\\a.md", false, "!outside_home"},
      {"/alice", true, "/alice"},
      {"/alice", false, "!invalid_path"},
      {"/alice/notes/../..", false, "!outside_home"},
      {"/alice/notes/..", false, "!invalid_path"},
      {"/alice/notes/../../bob/x", false, "!outside_home"},
      {"notes/a.md", false, "!invalid_path"},
      {"", false, "!invalid_path"},
      {"/alicex/a", false, "!outside_home"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeHomePath(home, c.in, c.allow_root);
    // A successful result starts with "/", so a leading "!" can mark a failure without ambiguity;
    // substr(1) drops it, and "!outside_home" is compared as "outside_home".
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(CodeOf(got.error()), c.want.substr(1)) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
  // The example path in the hint is built from the slice's account, here alice.
  auto rel = NormalizeHomePath(home, "notes/a.md", false);
  EXPECT_EQ(clibase::AsError(rel.error())->hint,
            "Use an absolute path such as /alice/notes/readme.md.");
  auto out = NormalizeHomePath(home, "/bob/x", false);
  EXPECT_EQ(clibase::AsError(out.error())->message,
            "path is outside the home slice: /bob/x");
  EXPECT_EQ(clibase::AsError(out.error())->hint, "Use a path under /alice.");
  // The trailing slash is gone from the message because the path is cleaned before it is compared
  // with the root and reported.
  auto root = NormalizeHomePath(home, "/alice/", false);
  EXPECT_EQ(clibase::AsError(root.error())->message,
            "cannot mutate the home root: /alice");
  // A slice without included paths fails with plain text and no code, so the text is what gets
  // compared.
  auto none = NormalizeHomePath(HomeOf("alice", {}), "/alice/x", false);
  EXPECT_EQ(none.error().Text(), "home slice has no included paths");
}

TEST(MutationText, TitlesSummariesAndTimeouts) {
  EXPECT_EQ(mutationTitle("mkdir", {"/alice/notes"}),
            "file mkdir /alice/notes");
  EXPECT_EQ(mutationTitle("mv", {"/alice/a", "/alice/b"}),
            "file mv /alice/a and 1 more paths");
  // With no paths the title is the bare verb, with no trailing space and no count.
  EXPECT_EQ(mutationTitle("rm", {}), "file rm");
  EXPECT_EQ(changedPathsSummary({}), "0 paths");
  EXPECT_EQ(changedPathsSummary({"/a", "/b"}), "/a, /b");
  // Five paths are the most that are spelled out; the sixth switches the summary to a count.
  EXPECT_EQ(changedPathsSummary({"1", "2", "3", "4", "5"}), "1, 2, 3, 4, 5");
  EXPECT_EQ(changedPathsSummary({"1", "2", "3", "4", "5", "6"}), "6 paths");
  using std::chrono::seconds;
  // The three values fit 120 seconds plus one for each whole hundred of the argument: 1 adds
  // nothing, 250 adds 2 and 78000 adds 780.
  EXPECT_EQ(publishTimeout(1), seconds(120));
  EXPECT_EQ(publishTimeout(250), seconds(122));
  EXPECT_EQ(publishTimeout(78000), seconds(900));
}

// The edits are changed in place while the touched paths come back as a separate list. A rename
// contributes both of its ends, so one edit yields two paths.
TEST(NormalizeMutationEdits, RewritesPathsAndSortsTheSet) {
  const v1::Slice home = HomeOf("alice", {"/alice"});
  std::vector<v1::FileEdit> edits(1);
  edits[0].set_op("rename");
  edits[0].set_old_path("/alice//b");
  edits[0].set_path("/alice/a");
  auto paths = NormalizeMutationEdits(home, edits);
  ASSERT_TRUE(paths);
  EXPECT_THAT(*paths, ElementsAre("/alice/a", "/alice/b"));
  EXPECT_EQ(edits[0].old_path(), "/alice/b");
  std::vector<v1::FileEdit> bad(1);
  // The home root cannot be the target of an edit, so the whole call fails with the code
  // NormalizeHomePath gives for the root.
  bad[0].set_path("/alice");
  EXPECT_EQ(CodeOf(NormalizeMutationEdits(home, bad).error()), "invalid_path");
}

TEST(MatchesUploadExclude, PatternForms) {
  struct Case {
    std::string pattern, path;
    // Whether the path is a folder changes the answer: "build/" matches "build" as a folder but
    // not as a file. What lies below a top-level build matches too, whereas x/build matches only
    // as the folder itself.
    bool dir, want;
  } cases[] = {
      {"*.log", "a.log", false, true},
      {"*.log", "x/y/a.log", false, true},
      {"build/", "build", true, true},
      {"build/", "x/build", true, true},
      {"build/", "build/a.o", false, true},
      {"build/", "x/build/a.o", false, false},
      {"build/", "build", false, false},
      {"docs/*.md", "docs/a.md", false, true},
      {"docs/*.md", "docs/sub/a.md", false, false},
      {"docs/*.md", "x/docs/a.md", false, false},
      {"**/*.md", "a.md", false, true},
      {"**/*.md", "x/y/a.md", false, true},
      {"/a.md", "a.md", false, false},
      {"[ab", "a", false, false},
      {"[a-c].txt", "b.txt", false, true},
      {"[^a-c].txt", "b.txt", false, false},
      {"[^a-c].txt", "d.txt", false, true},
      {"?.txt", "ab.txt", false, false},
      {"./node_modules/", "node_modules", true, true},
      {"a\\b", "a/b", false, true},
      {"  ", "a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesUploadExclude(c.path, c.dir, {c.pattern}), c.want)
        << c.pattern << " vs " << c.path;
  }
}

// The defaults describe an entry for which the remote reports neither hash nor mode; the
// classification treats the two gaps differently, as the cases for "same" and "nohash" show.
v1::TreeEntry Remote(std::string path, v1::EntryKind kind,
                     std::string hash = "", uint32_t mode = 0) {
  v1::TreeEntry e;
  e.set_path(path);
  e.set_kind(kind);
  e.set_content_hash(hash);
  e.set_mode(mode);
  return e;
}

TEST(ComputeUploadDiff, ClassifiesAgainstTheRemoteTree) {
  const std::string h1 = objectid::RawContentHash("1");
  const std::string h2 = objectid::RawContentHash("2");
  // Each row is named after the outcome it provokes. All carry a hash already, since the
  // comparison works on hashes and the local paths here do not exist.
  std::vector<LocalUploadFile> files = {
      {"/l/same", "/alice/d/same", 0100644, 1, h1, ""},
      {"/l/mode", "/alice/d/mode", 0100755, 1, h1, ""},
      {"/l/changed", "/alice/d/changed", 0100644, 1, h2, ""},
      {"/l/new", "/alice/d/new", 0100644, 1, h1, ""},
      {"/l/overdir", "/alice/d/overdir", 0100644, 1, h1, ""},
      {"/l/nohash", "/alice/d/nohash", 0100644, 1, h1, ""},
  };
  std::map<std::string, v1::TreeEntry> remote;
  for (auto e : {Remote("/alice/d", v1::ENTRY_KIND_DIRECTORY),
                 Remote("/alice/d/same", v1::ENTRY_KIND_FILE, h1, 0),
                 Remote("/alice/d/mode", v1::ENTRY_KIND_FILE, h1, 0100644),
                 Remote("/alice/d/changed", v1::ENTRY_KIND_FILE, h1),
                 Remote("/alice/d/overdir", v1::ENTRY_KIND_DIRECTORY),
                 Remote("/alice/d/nohash", v1::ENTRY_KIND_FILE, ""),
                 Remote("/alice/d/gone", v1::ENTRY_KIND_FILE, h1),
                 Remote("/alice/d/link", v1::ENTRY_KIND_SYMLINK),
                 Remote("/alice/d/empty", v1::ENTRY_KIND_DIRECTORY),
                 Remote("/alice/d/logs/x.log", v1::ENTRY_KIND_FILE, h1),
                 Remote("/alice/d/build/out/a.o", v1::ENTRY_KIND_FILE, h1)}) {
    // Keyed by full remote path, the same shape ListRemoteEntriesMap returns.
    remote[e.path()] = e;
  }
  // The first folder exists remotely and needs nothing; the second does not and must be created.
  const std::vector<std::string> dirs = {"/alice/d/empty", "/alice/d/fresh"};
  UploadDiff d = ComputeUploadDiff(true, "/alice/d", files, dirs, remote, false,
                                   true, {"*.log", "build/"});
  // Only "same" counts. Its remote mode is 0 and the local one is 0100644, so an unreported remote
  // mode is not taken as a difference.
  EXPECT_EQ(d.Unchanged, 1);
  // A new folder is listed next to the new files. "overdir" counts as added because the remote
  // entry at that path is a folder, not a file to modify.
  EXPECT_THAT(d.Added, ElementsAre("/alice/d/fresh", "/alice/d/new",
                                   "/alice/d/overdir"));
  // "mode" has equal hashes and differs only in 0755 against 0644. "nohash" has no remote hash to
  // compare with, so it is uploaded again and not assumed equal.
  EXPECT_THAT(d.Modified, ElementsAre("/alice/d/changed", "/alice/d/mode",
                                      "/alice/d/nohash"));
  // Directories, links and what the patterns exclude are never deleted.
  EXPECT_THAT(d.Deleted, ElementsAre("/alice/d/gone"));
  EXPECT_THAT(d.Mkdirs, ElementsAre("/alice/d/fresh"));
  // Six local files less the unchanged one: changed, mode, nohash, new and overdir.
  EXPECT_EQ(d.Uploads.size(), 5u);

  // Here force is on and deletion off. Nothing counts as unchanged, and both folders are made,
  // including the one that already exists remotely.
  UploadDiff forced =
      ComputeUploadDiff(true, "/alice/d", files, dirs, remote, true, false);
  EXPECT_EQ(forced.Unchanged, 0);
  EXPECT_THAT(forced.Deleted, IsEmpty());
  EXPECT_EQ(forced.Mkdirs.size(), 2u);
  // A file source never deletes.
  UploadDiff single = ComputeUploadDiff(false, "/alice/d/new", {files[3]}, {},
                                        remote, false, true);
  // Deletion is switched on for this call and the map still holds /alice/d/gone, so the empty list
  // comes from the source being a file.
  EXPECT_THAT(single.Deleted, IsEmpty());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and the files of one are not seen by another.
class UploadPlanTest : public ::testing::Test {
 protected:
  // The mode is set with chmod after the write because the mode of a newly created file is cut
  // down by the process umask, and the plan tests compare exact mode bits.
  void Write(const std::string& rel, const std::string& data,
             mode_t mode = 0644) {
    testutil::WriteFile(tmp_ / rel, data);
    ::chmod((tmp_ / rel).c_str(), mode);
  }
  testutil::TempDir tmp_;
  v1::Slice home_ = HomeOf("alice", {"/alice"});
};

TEST_F(UploadPlanTest, WalksATreeWithExcludesAndEmptyFolders) {
  Write("site/index.html", "<p>");
  Write("site/run.sh", "#!/bin/sh\n", 0755);
  Write("site/logs/a.log", "x");
  Write("site/build/out.o", "o");
  // Only "inner" is truly empty; "empty" holds a folder, so creating the deeper one remotely is
  // enough and the plan lists just that.
  std::filesystem::create_directories(tmp_ / "site/empty/inner");
  auto plan = BuildLocalUploadPlan(home_, tmp_ / "site", "/alice/www", true,
                                   {"*.log", "build/"});
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_TRUE(plan->IsDir);
  EXPECT_EQ(plan->RemoteRoot, "/alice/www");
  ASSERT_EQ(plan->Files.size(), 2u);
  EXPECT_EQ(plan->Files[0].RemotePath, "/alice/www/index.html");
  // The mode keeps the regular-file type bits: 0100000 plus the 0755 set on run.sh.
  EXPECT_EQ(plan->Files[1].Mode, 0100755u);
  // logs/ lost its only entry to a pattern; empty/inner has none.
  EXPECT_THAT(plan->EmptyDirs,
              ElementsAre("/alice/www/empty/inner", "/alice/www/logs"));

  ASSERT_TRUE(hashLocalUploadFiles(Context::Background(), plan->Files, 8));
  EXPECT_EQ(plan->Files[0].ContentHash, objectid::RawContentHash("<p>"));
  // "#!/bin/sh" is nine bytes and the newline makes ten.
  EXPECT_EQ(plan->Files[1].Size, 10);
}

TEST_F(UploadPlanTest, RefusesWhatItCannotUpload) {
  Write("tree/a", "a");
  // The link points at a file that exists beside it, so it is refused for being a link and not for
  // being broken.
  std::filesystem::create_symlink("a", tmp_ / "tree/link");
  auto plan = BuildLocalUploadPlan(home_, tmp_ / "tree", "/alice/t", true, {});
  ASSERT_FALSE(plan);
  EXPECT_EQ(CodeOf(plan.error()), "unsupported_local_file");
  EXPECT_THAT(plan.error().Text(), HasSubstr("contains a symlink"));
  // Skipped with a pattern, the link is no obstacle.
  EXPECT_TRUE(
      BuildLocalUploadPlan(home_, tmp_ / "tree", "/alice/t", true, {"link"}));
  // The tree still contains the link, yet the missing recursive flag is what gets reported.
  auto dir = BuildLocalUploadPlan(home_, tmp_ / "tree", "/alice/t", false, {});
  EXPECT_EQ(CodeOf(dir.error()), "recursive_required");
  // The source itself may not be a link either, even one that leads to a folder.
  std::filesystem::create_symlink("tree", tmp_ / "top");
  EXPECT_EQ(
      CodeOf(BuildLocalUploadPlan(home_, tmp_ / "top", "/alice/t", true, {})
                 .error()),
      "unsupported_local_file");
}

TEST_F(UploadPlanTest, EmptySourcesAndSingleFiles) {
  std::filesystem::create_directories(tmp_ / "empty");
  auto below =
      BuildLocalUploadPlan(home_, tmp_ / "empty", "/alice/e", true, {});
  ASSERT_TRUE(below);
  // An empty source folder still has an effect: its remote counterpart is to be created.
  EXPECT_THAT(below->EmptyDirs, ElementsAre("/alice/e"));
  auto at_root =
      BuildLocalUploadPlan(home_, tmp_ / "empty", "/alice", true, {});
  ASSERT_TRUE(at_root);
  // At the home root there is no folder to create, so the plan is valid and has nothing to do.
  EXPECT_THAT(at_root->EmptyDirs, IsEmpty());

  Write("one.log", "x");
  // The pattern is tested against the local name one.log, since the remote name "one" would not
  // match. An excluded single file gives an empty plan, not an error.
  auto excluded = BuildLocalUploadPlan(home_, tmp_ / "one.log", "/alice/one",
                                       false, {"*.log"});
  ASSERT_TRUE(excluded);
  EXPECT_THAT(excluded->Files, IsEmpty());
  // A folder may be uploaded onto the home root, as above, but a single file cannot take the
  // root's place.
  auto root =
      BuildLocalUploadPlan(home_, tmp_ / "one.log", "/alice", false, {});
  EXPECT_EQ(CodeOf(root.error()), "invalid_path");
}

TEST_F(UploadPlanTest, HashingStopsOnAMissingFileAndOnCancellation) {
  std::vector<LocalUploadFile> files = {
      {tmp_ / "missing", "/alice/m", 0100644, 0, "", ""}};
  EXPECT_FALSE(hashLocalUploadFiles(Context::Background(), files, 4));
  Write("x", "x");
  files = {{tmp_ / "x", "/alice/x", 0100644, 0, "", ""}};
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the call, with a file that exists, so the failure can only come from the
  // context.
  cancel();
  auto st = hashLocalUploadFiles(ctx, files, 4);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrCanceled));
}

TEST(ListingText, DisplayPathsAndModeLabels) {
  // The entry's name field is left empty, which makes the display code fall back on the last
  // element of the path.
  v1::TreeEntry f = Remote("/alice/notes/a.md", v1::ENTRY_KIND_FILE, "", 0);
  EXPECT_EQ(fsEntryDisplayPath(&f, "/alice/", true), "notes/a.md");
  EXPECT_EQ(fsEntryDisplayPath(&f, "/alice", false), "a.md");
  EXPECT_EQ(fsEntryDisplayPath(nullptr, "/alice", false), "");
  EXPECT_EQ(fsEntryModeLabel(&f), "0644");
  // The file type bits are masked off: 0100755 & 0777 is 0755.
  f.set_mode(0100755);
  EXPECT_EQ(fsEntryModeLabel(&f), "0755");
  v1::TreeEntry d = Remote("/alice/notes", v1::ENTRY_KIND_DIRECTORY);
  EXPECT_EQ(fsEntryModeLabel(&d), "dir");
  v1::TreeEntry l = Remote("/alice/l", v1::ENTRY_KIND_SYMLINK);
  EXPECT_EQ(fsEntryModeLabel(&l), "link");
  EXPECT_EQ(fsEntryModeLabel(nullptr), "-");
}

}  // namespace
}  // namespace vn::cmd::fs
