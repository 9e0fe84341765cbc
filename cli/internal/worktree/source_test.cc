#include "cli/internal/worktree/source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "core/diffutil/diff.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;
using testenv::Env;

std::vector<std::string> Ops(const FileEdits& edits) {
  std::vector<std::string> out;
  for (const auto& e : edits) out.push_back(e.op() + " " + e.path());
  return out;
}

// A workspace whose base snapshot is what the checkout held before the
// edits below.
struct Edited {
  Env e;
  BaseSnapshot base;
  Edited() {
    testutil::WriteFile(e.P("acct/keep"), "keep");
    testutil::WriteFile(e.P("acct/scratch/tmp"), "tmp");
    fs::create_symlink("keep", e.P("acct/link"));
    auto files = ScanFiles(e.host, e.cfg);
    EXPECT_TRUE(files);
    base.commit_id = "c1";
    for (const auto& [k, f] : *files) {
      base.files[std::string(k)] = BaseFileOf(f);
    }
    base.files["/acct/gone"] = {"/acct/gone", "acct/gone",
                                objectid::RawContentHash("gone"), 0100644, 4};
    EXPECT_TRUE(workspace::WriteBaseSnapshotCached(e.root, base.commit_id,
                                                   &base.files, "", ""));
    testutil::WriteFile(e.P("acct/new"), "new");
    testutil::WriteFile(e.P("acct/scratch/tmp"), "tmp2");
    fs::remove(e.P("acct/link"));
    testutil::WriteFile(e.P("acct/link"), "keep");  // a link became a file
  }
};

TEST(SourceTest, WalkEditsAndExcludes) {
  Edited w;
  auto edits = SnapshotEdits(w.e.ctx, nullptr, false, w.e.host, {}, w.e.cfg);
  ASSERT_TRUE(edits) << edits.error().Text();
  EXPECT_EQ(Ops(edits->edits),
            (std::vector<std::string>{"delete /acct/gone", "upsert /acct/link",
                                      "upsert /acct/new",
                                      "upsert /acct/scratch/tmp"}));
  EXPECT_EQ(edits->files.size(), 4u);

  w.e.host.exclude_patterns = {"scratch"};
  std::vector<std::string> reviewed;
  auto r = SnapshotEditsReviewed(
      w.e.ctx, nullptr, w.base,
      [&](const FileEdits& fe) -> Status {
        reviewed = Ops(fe);
        return Fail(vn::Error("not approved"));
      },
      w.e.host, {}, w.e.cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "not approved");
  EXPECT_EQ(reviewed.size(), 3u);
  EXPECT_TRUE(
      w.e.server->controls().Calls("BlobService/GetBlobStatus").empty());

  auto no_conn = SnapshotEditsAgainstBase(w.e.ctx, nullptr, w.base, true,
                                          w.e.host, {}, w.e.cfg);
  ASSERT_FALSE(no_conn);
  EXPECT_EQ(no_conn.error().Text(), "connection is required for blob upload");
}

// Asked only when something changed, the edits are the full diff's; the
// files are the edited ones, each as the full scan gives it, and the base's
// files are those at the edits' paths. A clean checkout gives nothing.
TEST(SourceTest, EditsUnlessSameHoldOnlyTheEditedFiles) {
  Edited w;
  auto full = SnapshotEdits(w.e.ctx, nullptr, false, w.e.host, {}, w.e.cfg);
  ASSERT_TRUE(full) << full.error().Text();
  auto only = SnapshotEditsUnlessSame(w.e.ctx, nullptr, w.e.host, {}, w.e.cfg);
  ASSERT_TRUE(only) << only.error().Text();
  EXPECT_EQ(Ops(only->edits), Ops(full->edits));
  for (size_t i = 0; i < full->edits.size(); ++i) {
    EXPECT_EQ(only->edits[i].content_hash(), full->edits[i].content_hash());
    EXPECT_EQ(only->edits[i].mode(), full->edits[i].mode());
  }
  EXPECT_EQ(only->base_commit, "c1");
  std::vector<std::string> files, base_files;
  for (const auto& [path, f] : only->files) {
    files.emplace_back(path);
    EXPECT_EQ(f.content_hash, full->files.at(path).content_hash);
    EXPECT_EQ(f.abs_path, full->files.at(path).abs_path);
  }
  for (const auto& [path, f] : only->base_files) {
    base_files.push_back(path);
    EXPECT_EQ(f, w.base.files.at(path));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"/acct/link", "/acct/new",
                                             "/acct/scratch/tmp"}));
  EXPECT_EQ(base_files, (std::vector<std::string>{"/acct/gone", "/acct/link",
                                                  "/acct/scratch/tmp"}));

  // The checkout put back as its base: nothing at all.
  fs::remove(w.e.P("acct/new"));
  testutil::WriteFile(w.e.P("acct/scratch/tmp"), "tmp");
  fs::remove(w.e.P("acct/link"));
  fs::create_symlink("keep", w.e.P("acct/link"));
  testutil::WriteFile(w.e.P("acct/gone"), "gone");
  auto clean = SnapshotEditsUnlessSame(w.e.ctx, nullptr, w.e.host, {}, w.e.cfg);
  ASSERT_TRUE(clean) << clean.error().Text();
  EXPECT_TRUE(clean->edits.empty());
  EXPECT_TRUE(clean->files.empty());
  EXPECT_TRUE(clean->base_files.empty());
}

TEST(SourceTest, UploadAttachesBlobIDs) {
  Edited w;
  auto edits = SnapshotEditsAgainstBase(w.e.ctx, w.e.channel, w.base, true,
                                        w.e.host, {}, w.e.cfg);
  ASSERT_TRUE(edits) << edits.error().Text();
  for (const auto& e : edits->edits) {
    if (e.op() == "upsert") {
      EXPECT_EQ(e.blob_id(),
                objectid::BlobID(testutil::ReadAll(w.e.P(e.path().substr(1)))))
          << e.path();
    }
  }
}

TEST(SourceTest, LazyWorkspaceWithoutMountCallbacks) {
  Env e;
  e.host.lazy_workspace_id = [](const std::string&) {
    return std::string("0123456789abcdef");
  };
  auto r = EditSourceFor(e.host, e.cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "lazy workspace mount host callbacks are not configured");
}

TEST(SourceTest, ReadWorkingFile) {
  Env e;
  testutil::WriteFile(e.P("acct/d/f"), "data");
  fs::create_symlink("f", e.P("acct/d/l"));
  fs::create_directories(e.P("acct/dir"));
  auto cached = e.cache->PutBytes("cached");
  struct Case {
    WorkingFile f;
    std::string want;  // or "!" and the start of the error
  };
  // The records' texts are kept by a set of their own, as a scan's are.
  WorkingFiles held;
  auto file = [&](WorkingFile f) {
    held.insert_or_assign(f.path, f);
    return held.at(f.path);
  };
  const std::vector<Case> cases = {
      {file({"/acct/d/f", "acct/d/f", "", 0100644, 4, e.P("acct/d/f")}), "data"},
      {file({"/acct/d/l", "acct/d/l", "", 0120000, 1, e.P("acct/d/l")}), "f"},
      {file({"/acct/x", "acct/x", cached->content_hash, 0100644, 6, ""}), "cached"},
      {file({"/acct/gone", "acct/gone", cached->content_hash, 0100644, 6,
        e.P("acct/gone")}),
       "cached"},
      {file({"/acct/dir", "acct/dir", "", 0100644, 0, e.P("acct/dir")}),
       "!working file " + e.P("acct/dir") + " is not a regular file"},
      {file({"/acct/none", "acct/none", objectid::RawContentHash("x"), 0100644, 1,
        e.P("acct/none")}),
       "!open"},
  };
  // Each file read on its own, then all of them beneath one root kept open
  // across the reads, as a caller reading many files does.
  WorkingRoot kept;
  for (WorkingRoot* root : {static_cast<WorkingRoot*>(nullptr), &kept}) {
    for (const auto& c : cases) {
      auto r = ReadWorkingFile(e.cache.get(), c.f, root);
      if (c.want.starts_with("!")) {
        ASSERT_FALSE(r) << c.f.path;
        EXPECT_TRUE(r.error().Text().starts_with(c.want.substr(1)))
            << r.error().Text();
      } else {
        ASSERT_TRUE(r) << c.f.path << ": " << r.error().Text();
        EXPECT_EQ(*r, c.want);
      }
    }
  }
}

// Counting a new file's lines as it is read gives what the whole-file line
// statistics give, across read pieces (a file larger than one piece), for a
// last line without its newline, and for a NUL byte that marks it binary.
TEST(SourceTest, CountWorkingFileLinesAgreesWithLineStats) {
  Env e;
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> contents = {
      "", "one", "one\n", "a\nb\n\nc", big, big + "tail",
      std::string("bin\0ary\n", 8), std::string(9000, 'x') + '\0'};
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string rel = "acct/n" + std::to_string(i);
    testutil::WriteFile(e.P(rel), contents[i]);
    const std::string path = "/" + rel, abs = e.P(rel);
    WorkingFile f{path, rel, "", 0100644,
                  static_cast<int64_t>(contents[i].size()), abs};
    auto n = CountWorkingFileLines(e.cache.get(), f);
    ASSERT_TRUE(n) << n.error().Text();
    const diffutil::LineStatsResult want = diffutil::LineStats("", contents[i]);
    EXPECT_EQ(n->lines, want.added);
    EXPECT_EQ(n->binary, want.binary);
  }
}

// A base large enough to be compared in two halves: the edits of both halves
// and the files outside the base come back once each, in order.
TEST(SourceTest, LargeBaseEditsFromBothHalves) {
  Env e;
  BaseSnapshot base;
  base.commit_id = "c1";
  for (int i = 0; i < 9000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "acct/f%05d", i);
    const std::string data = "data " + std::to_string(i);
    if (i != 8000) testutil::WriteFile(e.P(name), data);
    const std::string key = std::string("/") + name;
    base.files[key] = {key, name, objectid::RawContentHash(data), 0100644,
                       static_cast<int64_t>(data.size())};
  }
  testutil::WriteFile(e.P("acct/f00010"), "changed");
  testutil::WriteFile(e.P("acct/f05000"), "changed too");
  testutil::WriteFile(e.P("acct/zz-new"), "new");
  auto edits =
      SnapshotEditsAgainstBase(e.ctx, nullptr, base, false, e.host, {}, e.cfg);
  ASSERT_TRUE(edits) << edits.error().Text();
  EXPECT_EQ(
      Ops(edits->edits),
      (std::vector<std::string>{"upsert /acct/f00010", "upsert /acct/f05000",
                                "delete /acct/f08000", "upsert /acct/zz-new"}));
  EXPECT_EQ(edits->files.size(), 9000u);
}

}  // namespace
}  // namespace vn::worktree
