#include "cli/internal/worktree/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/ignore.h"
#include "core/encoding/utf8.h"
#include "platform/dir_handle.h"
#include "testing/testutil/testutil.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;

Config TestConfig() {
  Config cfg;
  cfg.account = "acct";
  cfg.included_paths = {"/acct"};
  return cfg;
}

std::vector<std::string> Walked(const std::string& root, int workers,
                                workspace::Ignore* ignore = nullptr) {
  const Config cfg = TestConfig();
  auto r = WalkCheckout(Context::Background(), ignore, cfg, root, workers);
  EXPECT_TRUE(r) << r.error().Text();
  std::vector<std::string> out;
  if (!r) return out;
  for (const Candidate* c : r->candidates) out.emplace_back(c->rel_path);
  return out;
}

// The walk gives the files in byte order of their paths without sorting
// them all: each folder's files and subfolders are put together. The names
// are chosen where a folder's name and a "/" sort apart from the name alone
// ("x" before "x.c" as names, "x.c" before "x/..." as paths), with bytes
// above 0x7f, and in a folder too large for one read of its listing.
TEST(WalkTest, FilesComeInPathOrder) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  std::vector<std::string> files = {
      "acct/x/a",      "acct/x.c",        "acct/x-1/b",   "acct/x0",
      "acct/x/y/z",    "acct/x/y.z",      "acct/x/y-",    "acct/x!/q",
      "acct/ab/c",     "acct/a",          "acct/abc",     "acct/ab.d/e",
      "acct/\xc3\xa9", "acct/\xc3\xa9/f", "acct/e/f/g/h", "acct/e/f.g",
      "acct/e/f/g.i",  "acct/.x/y",       "acct/_/z",
  };
  // "acct/\xc3\xa9" is a folder above, so the file of that name goes.
  files.erase(std::find(files.begin(), files.end(), "acct/\xc3\xa9"));
  for (int i = 0; i < 1500; ++i) {
    files.push_back("acct/big/" + std::string(60, 'n') + std::to_string(i));
    if (i % 100 == 0)
      files.push_back("acct/big/" + std::string(60, 'n') + std::to_string(i) +
                      "d/f");
  }
  for (const std::string& f : files) testutil::WriteFile(root + "/" + f, "x");
  std::vector<std::string> want = files;
  std::sort(want.begin(), want.end());
  for (int workers : {1, 2, 8}) {
    EXPECT_EQ(Walked(root, workers), want) << workers << " walkers";
  }
}

// Folders holding another workspace are left out wherever a walker that has
// already found files meets them: many of them among folders of files, so
// that some walker lists one after placing files of its own (the folders
// of files come later in name order, and are listed first).
TEST(WalkTest, NestedWorkspacesAmongFilesAreLeftOut) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(100 + i);
    for (const char* f : {"a", "b", "c"}) {
      want.push_back("acct/f" + n + "/" + f);
      testutil::WriteFile(root + "/" + want.back(), "x");
    }
    testutil::WriteFile(root + "/acct/a" + n + "/.vn/slice.json", "{}");
    testutil::WriteFile(root + "/acct/a" + n + "/inner", "x");
  }
  std::sort(want.begin(), want.end());
  const Config cfg = TestConfig();
  for (int workers : {2, 8}) {
    for (int round = 0; round < 5; ++round) {
      auto r = WalkCheckout(Context::Background(), nullptr, cfg, root, workers);
      ASSERT_TRUE(r) << r.error().Text();
      std::vector<std::string> got;
      for (const Candidate* c : r->candidates) got.emplace_back(c->rel_path);
      EXPECT_EQ(got, want) << workers << " walkers";
      EXPECT_EQ(r->nested.size(), 60u);
    }
  }
}

// A walker keeps its files in blocks of a few thousand and their paths in
// blocks of text: a tree of more files than a block holds, with paths long
// enough to fill many blocks of text, comes out whole and in path order
// from one walker and from several.
TEST(WalkTest, ManyFilesComeOutWholeAcrossTheWalkersBlocks) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  std::vector<std::string> want;
  for (const char* dir : {"acct/d1", "acct/d1/sub", "acct/d2"}) {
    fs::create_directories(root + "/" + dir);
    for (int i = 0; i < 3500; ++i) {
      want.push_back(std::string(dir) + "/" + std::string(180, 'f') +
                     std::to_string(i));
      testutil::WriteFile(root + "/" + want.back(), "");
    }
  }
  std::sort(want.begin(), want.end());
  for (int workers : {1, 3}) {
    EXPECT_EQ(Walked(root, workers), want) << workers << " walkers";
  }
}

// A listing read into a walker's room names every entry once with its kind,
// whatever the room held before, and a handle's names can be read again.
TEST(WalkTest, ListingsReuseTheirRoom) {
  testutil::TempDir tmp;
  const std::string big = tmp / "big";
  const std::string small = tmp / "small";
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i)
    names.push_back(std::string(40, 'f') + std::to_string(i));
  for (const std::string& n : names) testutil::WriteFile(big + "/" + n, "");
  fs::create_directories(big + "/sub");
  testutil::WriteFile(small + "/one", "");
  platform::DirHandle::Listing listing;
  for (const std::string& dir : {big, small, big}) {
    auto h = platform::DirHandle::Open(dir);
    ASSERT_TRUE(h) << h.error().Text();
    ASSERT_TRUE(h->List(&listing));
    std::vector<std::string> got, dirs;
    for (const auto& e : listing.entries) {
      got.emplace_back(e.name);
      if (e.kind == platform::DirHandle::Kind::kDir) dirs.emplace_back(e.name);
      EXPECT_EQ(e.name.data()[e.name.size()], '\0');
      auto st = h->Lstat(e);
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(st->IsDir(), e.name == "sub");
    }
    std::sort(got.begin(), got.end());
    std::vector<std::string> want =
        dir == small ? std::vector<std::string>{"one"} : names;
    if (dir == big) {
      want.push_back("sub");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(dirs, std::vector<std::string>{"sub"});
    }
    EXPECT_EQ(got, want);
    auto again = h->Names();
    ASSERT_TRUE(again);
    std::sort(again->begin(), again->end());
    EXPECT_EQ(*again, want);
  }
  auto missing = platform::DirHandle::Open(tmp / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find(tmp / "none"), std::string::npos);
  auto file = platform::DirHandle::Open(small + "/one");
  EXPECT_FALSE(file);
}

// The files a walk should find, asked of Skip path by path: every entry
// listed, no link followed, a skipped folder not entered.
std::vector<std::string> SkipWalk(const std::string& root,
                                  workspace::Ignore& ignore) {
  std::vector<std::string> out;
  std::vector<std::string> dirs = {""};
  while (!dirs.empty()) {
    const std::string dir = dirs.back();
    dirs.pop_back();
    for (const auto& e : fs::directory_iterator(root + "/" + dir)) {
      const std::string name = e.path().filename().string();
      const std::string rel = dir.empty() ? name : dir + "/" + name;
      if (ShouldSkip(rel)) continue;
      const bool is_dir = e.is_directory() && !e.is_symlink();
      if (ignore.Skip(rel, is_dir)) continue;
      if (is_dir) {
        dirs.push_back(rel);
      } else {
        out.push_back(rel);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A folder the rules ignore, with tracked files in it, as a tree whose
// ignore file holds "/*" keeps only its tracked entries: the walk stats
// them by name rather than listing the folder, and finds what the rules
// and the tracked files say path by path. Untracked files and folders in it
// (and below) are left out, a tracked file that is gone or now a folder is
// not a file, a tracked folder that became a link is not followed (nor one
// that became a file taken), and a folder the rules take back ("!/keep/") is
// listed as usual.
TEST(WalkTest, IgnoredFoldersKeepOnlyTheirTrackedFiles) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  const std::vector<std::string> tracked = {
      "acct/.gitignore",        "acct/docs/a.txt",    "acct/docs/sub/b.txt",
      "acct/docs/sub/deep/c",   "acct/docs/sub-x",    "acct/docs/sub.c",
      "acct/docs/gone.txt",     "acct/docs/nowdir",   "acct/docs/linked/c.txt",
      "acct/docs/lnk",          "acct/keep/k.txt",    "acct/gone/x",
      "acct/docs/sub/deep/e/f", "acct/docs/wasdir/x",
  };
  for (const std::string& f : tracked) {
    if (f == "acct/docs/gone.txt" || f == "acct/docs/nowdir" ||
        f == "acct/docs/lnk" || f.starts_with("acct/docs/linked/") ||
        f.starts_with("acct/gone/") || f.starts_with("acct/docs/wasdir/"))
      continue;
    testutil::WriteFile(root + "/" + f,
                        f == "acct/.gitignore" ? "/*\n!/keep/\n" : "x");
  }
  for (const char* f :
       {"acct/docs/untracked.txt", "acct/docs/sub/u.txt",
        "acct/docs/newdir/n.txt", "acct/keep/new.txt", "acct/top.txt",
        "acct/elsewhere/c.txt", "acct/docs/nowdir/inside",
        "acct/docs/sub/deep/e/g", "acct/docs/wasdir"}) {
    testutil::WriteFile(root + "/" + f, "u");
  }
  fs::create_symlink("../elsewhere", root + "/acct/docs/linked");
  fs::create_symlink("a.txt", root + "/acct/docs/lnk");
  BaseSnapshotFiles base;
  for (const std::string& f : tracked) {
    base["/" + f] = {"/" + f, f, "h",
                     f == "acct/docs/lnk" ? 0120000u : 0100644u, 1};
  }
  const Config cfg = TestConfig();
  workspace::Ignore oracle(root, {workspace::BaseFilesRef(&base)}, cfg);
  const std::vector<std::string> want = {
      "acct/.gitignore",      "acct/docs/a.txt",        "acct/docs/lnk",
      "acct/docs/sub-x",      "acct/docs/sub.c",        "acct/docs/sub/b.txt",
      "acct/docs/sub/deep/c", "acct/docs/sub/deep/e/f", "acct/keep/k.txt",
      "acct/keep/new.txt",
  };
  ASSERT_EQ(SkipWalk(root, oracle), want);
  for (int workers : {1, 4}) {
    workspace::Ignore ignore(root, {workspace::BaseFilesRef(&base)}, cfg);
    EXPECT_EQ(Walked(root, workers, &ignore), want) << workers << " walkers";
  }
  // The tracked entries of a folder, as the walk asks for them.
  workspace::Ignore ignore(root, {workspace::BaseFilesRef(&base)}, cfg);
  std::vector<std::string_view> files, dirs;
  ignore.TrackedIn("acct/docs", &files, &dirs);
  EXPECT_EQ(files, (std::vector<std::string_view>{"a.txt", "gone.txt", "lnk",
                                                  "nowdir", "sub-x", "sub.c"}));
  EXPECT_EQ(dirs, (std::vector<std::string_view>{"linked", "sub", "wasdir"}));
  EXPECT_TRUE(ignore.RulesIgnoreDir("acct/docs"));
  EXPECT_FALSE(ignore.RulesIgnoreDir("acct/keep"));
}

// A folder's tracked names, as the walk of a folder the rules ignore asks
// for them, come once each and sorted whichever form the base is read
// into: folders whose names sort apart from their paths ("a-b/" before
// "a/"), a file whose stored relative path is not its key's, and one whose
// name holds a backslash (a byte of the name, never a separator).
TEST(WalkTest, TrackedNamesComeSortedFromEveryFormOfTheBase) {
  testutil::TempDir tmp;
  const std::string root = tmp / "ws";
  BaseSnapshotFiles base;
  auto add = [&](const std::string& key, const std::string& rel) {
    base[key] = {key, rel, std::string(64, 'a'), 0100644u, 1};
  };
  for (const char* f :
       {"acct/d/a-b/x", "acct/d/a/y", "acct/d/a.c", "acct/d/a/z", "acct/d/a0",
        "acct/d/b\\c", "acct/d/e/f/g", "acct/e/h"}) {
    add(std::string("/") + f, f);
  }
  add("/acct/d/odd", "acct/d/moved");
  testutil::WriteFile(root + "/.vn/base_snapshot.bin",
                      workspace::EncodeBaseSnapshot("c", &base));
  workspace::LazyBaseSnapshot lazy;
  ASSERT_TRUE(lazy.Open(root));
  ASSERT_NE(lazy.Index(), nullptr);
  const Config cfg = TestConfig();
  for (const workspace::BaseFilesRef& form :
       {workspace::BaseFilesRef(&base), workspace::BaseFilesRef(&lazy)}) {
    workspace::Ignore ignore(root, {form}, cfg);
    std::vector<std::string_view> files, dirs;
    ignore.TrackedIn("acct/d", &files, &dirs);
    EXPECT_EQ(files,
              (std::vector<std::string_view>{"a.c", "a0", "b\\c", "moved"}));
    EXPECT_EQ(dirs, (std::vector<std::string_view>{"a", "a-b", "e"}));
    ignore.TrackedIn("acct/d/a", &files, &dirs);
    EXPECT_EQ(files, (std::vector<std::string_view>{"y", "z"}));
    EXPECT_TRUE(dirs.empty());
  }

  // Of a base whose files are all plain, read by their paths alone: the
  // index, the index as it fills, and the index with a patch over it that
  // changes nothing in the folder or adds a file to it.
  base.erase("/acct/d/b\\c");
  base.erase("/acct/d/odd");
  testutil::WriteFile(root + "/.vn/base_snapshot.bin",
                      workspace::EncodeBaseSnapshot("c", &base));
  workspace::LazyBaseSnapshot plain, filled;
  ASSERT_TRUE(plain.Open(root));
  const workspace::FillingBaseIndex* fill = filled.FillAsRead();
  ASSERT_TRUE(filled.Open(root));
  workspace::BaseSnapshotPatch elsewhere, here;
  elsewhere.Put({"/acct/e/new", "acct/e/new", std::string(64, 'b'),
                 0100644u, 1});
  here.Put({"/acct/d/a-c", "acct/d/a-c", std::string(64, 'b'), 0100644u, 1});
  const workspace::PatchedBaseFiles over_elsewhere(plain.Files(), &elsewhere),
      over_here(plain.Files(), &here);
  struct Form {
    const char* name;
    workspace::BaseFilesRef files;
    std::vector<std::string_view> want_files;
  };
  const std::vector<std::string_view> own = {"a.c", "a0"};
  for (const Form& form :
       {Form{"index", workspace::BaseFilesRef(&plain), own},
        Form{"patched elsewhere", workspace::BaseFilesRef(&over_elsewhere), own},
        Form{"patched here", workspace::BaseFilesRef(&over_here),
             {"a-c", "a.c", "a0"}}}) {
    SCOPED_TRACE(form.name);
    workspace::Ignore ignore(root, {form.files}, cfg);
    std::vector<std::string_view> files, dirs;
    ignore.TrackedIn("acct/d", &files, &dirs);
    EXPECT_EQ(files, form.want_files);
    EXPECT_EQ(dirs, (std::vector<std::string_view>{"a", "a-b", "e"}));
  }
  workspace::Ignore filling(root, {workspace::BaseFilesRef(&filled)}, cfg);
  filling.filling = fill;
  std::vector<std::string_view> files, dirs;
  filling.TrackedIn("acct/d", &files, &dirs);
  EXPECT_EQ(files, own);
  EXPECT_EQ(dirs, (std::vector<std::string_view>{"a", "a-b", "e"}));
  EXPECT_TRUE(filling.AnswersStand());
}

// The paths a checkout refuses, each with the start of its error, and the
// ones it takes (with the account-rooted path they map to).
struct PathCase {
  std::string rel;
  std::string want;  // "=" and the account-rooted path, or the error's start
};

const std::vector<PathCase>& PathCases() {
  static const std::vector<PathCase> cases = {
      {"acct/a/b.c", "=/acct/a/b.c"},
      {"acct/.vnx/y", "=/acct/.vnx/y"},
      {"acct/x.vn.c", "=/acct/x.vn.c"},
      {"acct/caf\xc3\xa9", "=/acct/caf\xc3\xa9"},
      {"acct/./x", "=/acct/x"},
      {"acct/a//b", "=/acct/a/b"},
      {"acct/.vn/x", "path refers to reserved .vn metadata"},
      {"acct/d/.vn", "path refers to reserved .vn metadata"},
      {".vn/x", "path refers to reserved .vn metadata"},
      {"acct/a\\.vn", "path refers to reserved .vn metadata"},
      {"acct/d/.vn ", "path refers to reserved .vn metadata"},
      {"acct/caf\xe9.txt", "file name is not valid UTF-8"},
      {"acct/d/\xc3", "file name is not valid UTF-8"},
      {"acct/\xff/x", "file name is not valid UTF-8"},
      {"other/x", "path is outside"},
      {"acct/../other/x", "path is outside"},
      {"acct2/x", "path is outside"},
  };
  return cases;
}

// Every rule CheckCheckoutPath enforces, in a table; and the walk's check of
// a folder once and its names alone never lets through a path it refuses,
// nor maps one elsewhere. A name the walk skips is skipped as ShouldSkip
// would.
TEST(WalkTest, CheckoutPathsAreRefusedByEveryRule) {
  const Config cfg = TestConfig();
  for (const PathCase& c : PathCases()) {
    std::string global = "left over";
    Status st = CheckCheckoutPath(c.rel, cfg, &global);
    if (c.want.starts_with("=")) {
      ASSERT_TRUE(st) << c.rel << ": " << st.error().Text();
      EXPECT_EQ(global, c.want.substr(1)) << c.rel;
    } else {
      ASSERT_FALSE(st) << c.rel;
      EXPECT_EQ(st.error().Text().find(c.want), 0u)
          << c.rel << ": " << st.error().Text();
    }
    const size_t slash = c.rel.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string dir = c.rel.substr(0, slash);
    const std::string name = c.rel.substr(slash + 1);
    if (PlainCheckoutFolder(dir, cfg) && PlainCheckoutName(name)) {
      EXPECT_TRUE(st) << c.rel << " taken by its folder and name";
      EXPECT_EQ(global, "/" + c.rel);
    }
    if (!ShouldSkip(dir)) {
      EXPECT_EQ(ShouldSkipInFolder(name), ShouldSkip(c.rel)) << c.rel;
    }
  }
  Config none = cfg;
  none.included_paths.clear();
  std::string global;
  Status st = CheckCheckoutPath("acct/a", none, &global);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "workspace has no included paths");
  EXPECT_FALSE(PlainCheckoutFolder("acct", none));
  // A folder is plain only as a whole: each rule of its own path counts.
  for (const char* dir : {"", "acct/.vn", "acct/a\\.vn", "acct/caf\xe9",
                          "acct/./x", "acct/", "other", "acct/..", ".vn"}) {
    EXPECT_FALSE(PlainCheckoutFolder(dir, cfg)) << dir;
  }
  EXPECT_TRUE(PlainCheckoutFolder("acct", cfg));
  EXPECT_TRUE(PlainCheckoutFolder("acct/caf\xc3\xa9/d", cfg));
  for (const char* name : {"", ".", "..", "a/b", ".vn", "x.vn", "caf\xe9"}) {
    EXPECT_FALSE(PlainCheckoutName(name)) << name;
  }
  EXPECT_FALSE(PlainCheckoutName(std::string_view("a\0b", 3)));
  for (const char* name : {"a", "...", ".v", "vn", ".x.v", "caf\xc3\xa9"}) {
    EXPECT_TRUE(PlainCheckoutName(name)) << name;
  }
  // Names of every length up to three words, with each byte that matters
  // at each place: the answer is the rule's, byte by byte.
  auto rule = [](std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '/' || name[i] == '\0') return false;
      if (name.substr(i).starts_with(".vn")) return false;
    }
    return encoding::ValidUTF8(name);
  };
  const std::string_view bytes[] = {"/", std::string_view("\0", 1), ".vn",
                                    "\xe9", "\xc3\xa9", "\x7f", "\xff",
                                    ".", "v"};
  for (size_t n = 0; n <= 24; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      for (const std::string_view b : bytes) {
        std::string name(n, 'a');
        name.insert(at, b);
        EXPECT_EQ(PlainCheckoutName(name), rule(name))
            << testing::PrintToString(name);
      }
    }
  }
}

// The walk refuses a file whose path the checkout refuses, with the same
// error, whether its folder is listed or walked for its tracked files
// only; names it skips are skipped in both.
TEST(WalkTest, RefusedNamesFailTheWalkInEveryFolder) {
  const Config cfg = TestConfig();
  for (const char* name : {"caf\xe9.txt", "a\\.vn", ".vn ", "\xc3"}) {
    for (bool tracked_only : {false, true}) {
      // A backslash in a tracked path parts it like a "/": the name is never
      // looked at in a folder walked for its tracked files.
      if (tracked_only &&
          std::string_view(name).find('\\') != std::string_view::npos)
        continue;
      testutil::TempDir tmp;
      const std::string root = tmp / "ws";
      const std::string bad = std::string("acct/d/") + name;
      testutil::WriteFile(root + "/acct/d/ok.txt", "x");
      testutil::WriteFile(root + "/" + bad, "x");
      testutil::WriteFile(root + "/acct/d/.vn", "skipped");
      testutil::WriteFile(root + "/acct/d/.vn-write-1f-0", "skipped");
      BaseSnapshotFiles base;
      std::vector<std::string> tracked = {"acct/d/ok.txt", bad, "acct/d/.vn",
                                          "acct/d/.vn-write-1f-0"};
      if (tracked_only) {
        tracked.push_back("acct/.gitignore");
        testutil::WriteFile(root + "/acct/.gitignore", "/*\n");
      }
      for (const std::string& f : tracked)
        base["/" + f] = {"/" + f, f, "h", 0100644u, 1};
      workspace::Ignore ignore(root, {workspace::BaseFilesRef(&base)}, cfg);
      if (tracked_only) {
        ASSERT_TRUE(ignore.RulesIgnoreDir("acct/d"));
      }
      std::string global;
      Status want = CheckCheckoutPath(bad, cfg, &global);
      ASSERT_FALSE(want) << bad;
      for (int workers : {1, 3}) {
        auto r =
            WalkCheckout(Context::Background(), &ignore, cfg, root, workers);
        // A name that is not UTF-8 is left out and named; a reserved one
        // stops the walk.
        if (!encoding::ValidUTF8(name)) {
          ASSERT_TRUE(r) << r.error().Text();
          EXPECT_EQ(r->bad_names, std::vector<std::string>{bad});
          for (const Candidate* c : r->candidates) EXPECT_NE(c->rel_path, bad);
          continue;
        }
        ASSERT_FALSE(r) << bad << (tracked_only ? " (tracked only)" : "");
        EXPECT_EQ(r.error().Text(), want.error().Text());
      }
    }
  }
  // Without the refused name, the skipped ones are left out alike.
  for (bool tracked_only : {false, true}) {
    testutil::TempDir tmp;
    const std::string root = tmp / "ws";
    BaseSnapshotFiles base;
    std::vector<std::string> tracked = {"acct/d/ok.txt", "acct/d/.vn",
                                        "acct/d/.vn-write-1f-0", "acct/d/e/.vn",
                                        "acct/d/e/f"};
    if (tracked_only) tracked.push_back("acct/.gitignore");
    for (const std::string& f : tracked) {
      testutil::WriteFile(root + "/" + f,
                          f == "acct/.gitignore" ? "/*\n" : "x");
      base["/" + f] = {"/" + f, f, "h", 0100644u, 1};
    }
    workspace::Ignore ignore(root, {workspace::BaseFilesRef(&base)}, cfg);
    std::vector<std::string> want = {"acct/d/e/f", "acct/d/ok.txt"};
    if (tracked_only) want.insert(want.begin(), "acct/.gitignore");
    EXPECT_EQ(Walked(root, 2, &ignore), want);
  }
}

}  // namespace
}  // namespace vn::worktree
