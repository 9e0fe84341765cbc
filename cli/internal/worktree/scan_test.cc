#include "cli/internal/worktree/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_test_util.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/worktree/edits.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::worktree {
namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (rc != nullptr) *rc = WEXITSTATUS(status);
  return out;
}

// A workspace root with a cache, a host bound to both, and helpers to lay
// files out and to record the current tree as the base snapshot.
struct Ws {
  testutil::TempDir tmp;
  std::string root = tmp / "ws";
  std::shared_ptr<cache::ObjectCache> cache =
      *cache::ObjectCache::New(tmp / "cache");
  std::ostringstream err;
  Host host;
  Config cfg;
  int hash_calls = 0;

  Ws() { testenv::SetUpCheckout(root, cache, err, cfg, host); }
  std::string P(std::string_view rel) const {
    return root + "/" + std::string(rel);
  }
  void Put(std::string_view rel, std::string_view data) {
    testutil::WriteFile(P(rel), data);
  }
  // Sets the file's modification time well in the past, so the stat cache
  // trusts it.
  void Age(std::string_view rel, int seconds_ago = 60) {
    auto t =
        fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago);
    fs::last_write_time(P(rel), t);
  }
  Result<WorkingFiles> Scan(ScanStats* stats = nullptr,
                            const BaseSnapshotFiles* base = nullptr) {
    return ScanFilesWithStats(Context::Background(), host, cfg, 0, base, stats);
  }
  // Writes the working files as the base snapshot.
  void Commit(const WorkingFiles& w) {
    BaseSnapshotFiles files;
    for (const auto& [k, f] : w) {
      files[std::string(k)] = BaseFileOf(f);
    }
    ASSERT_TRUE(workspace::WriteBaseSnapshotCached(root, "c1", &files, "", ""));
  }
};

TEST(ScanTest, ModesLinksAndSkipRules) {
  Ws w;
  w.Put("acct/a.txt", "hello");
  w.Put("acct/run.sh", "#!/bin/sh\n");
  ::chmod(w.P("acct/run.sh").c_str(), 0640 | 010);  // group execute only
  w.Put("acct/.git/config", "x");
  w.Put("acct/.vornwell/merge.yaml", "x");
  w.Put("acct/.agent-meta.json", "x");
  w.Put("acct/sub/.vn", "not metadata");
  // What a writer killed part-way leaves under its temporary name.
  w.Put("acct/.vn-write-1f-0", "half");
  w.Put("acct/sub/.vn-write-2a-7", "half");
  fs::create_directories(w.P("acct/d"));
  fs::create_symlink("a.txt", w.P("acct/link"));
  fs::create_symlink("d", w.P("acct/dirlink"));
  for (auto rel : {".agent-meta.json", ".agent-meta-123.tmp", ".git/x",
                   ".vornwell/x", ".vn/x"}) {
    w.Put(rel, "skip");
  }
  ScanStats stats;
  auto r = w.Scan(&stats);
  ASSERT_TRUE(r) << r.error().Text();
  std::set<std::string> keys;
  for (const auto& [k, f] : *r) keys.emplace(k);
  EXPECT_EQ(keys, (std::set<std::string>{
                      "/acct/.agent-meta.json", "/acct/.git/config",
                      "/acct/.vornwell/merge.yaml", "/acct/a.txt",
                      "/acct/dirlink", "/acct/link", "/acct/run.sh"}));
  EXPECT_EQ(r->at("/acct/run.sh").mode, 0100755u);
  EXPECT_EQ(r->at("/acct/a.txt").mode, 0100644u);
  const WorkingFile& link = r->at("/acct/link");
  EXPECT_EQ(link.mode, 0120000u);
  EXPECT_EQ(link.size, 5);
  EXPECT_EQ(link.content_hash, objectid::RawContentHash("a.txt"));
  EXPECT_EQ(r->at("/acct/dirlink").mode, 0120000u);
  EXPECT_EQ(stats.file_count, 7);
}

// A file name of bytes that are not UTF-8 is left out of the scan and named,
// its path hex-escaped; an ignored one is never looked at.
TEST(ScanTest, NonUTF8NameIsLeftOutAndNamed) {
  Ws w;
  w.Put("acct/ok.txt", "x");
  w.Put("acct/d/caf\xe9.txt", "latin-1 name");
  auto r = w.Scan();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->contains("/acct/ok.txt"));
  EXPECT_EQ(r->size(), 1u);
  EXPECT_THAT(
      w.err.str(),
      ::testing::HasSubstr("leaving out \"acct/d/caf\\xe9.txt\": its name is "
                           "not valid UTF-8"));
  w.Put("acct/.gitignore", "*.txt\n!ok.txt\n");
  auto ignored = w.Scan();
  ASSERT_TRUE(ignored) << ignored.error().Text();
  EXPECT_TRUE(ignored->contains("/acct/ok.txt"));
}

TEST(ScanTest, StatCacheSkipsUnchangedFilesAndCatchesRacyEdits) {
  Ws w;
  w.Put("acct/old.txt", "old content");
  w.Age("acct/old.txt");
  w.Put("acct/fresh.txt", "aaaa");
  // A modification time in the future: the file counts as changed during the
  // scan, however far the clock has moved.
  auto future = fs::file_time_type::clock::now() + std::chrono::hours(1);
  fs::last_write_time(w.P("acct/fresh.txt"), future);
  auto first = w.Scan();
  ASSERT_TRUE(first);
  w.Commit(*first);
  ScanStats stats;
  ASSERT_TRUE(w.Scan(&stats));
  EXPECT_EQ(stats.hash_workers, 1) << "only the racy file is hashed again";

  // An edit that keeps the size and the modification time.
  w.Put("acct/fresh.txt", "bbbb");
  fs::last_write_time(w.P("acct/fresh.txt"), future);
  auto again = w.Scan();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("/acct/fresh.txt").content_hash,
            objectid::RawContentHash("bbbb"));

  // A clean tree is not hashed at all and its stat cache is not rewritten.
  fs::remove(w.P("acct/fresh.txt"));
  ASSERT_TRUE(w.Scan());
  auto written = platform::Stat(workspace::StatCachePath(w.root));
  ASSERT_TRUE(written);
  ScanStats clean;
  ASSERT_TRUE(w.Scan(&clean));
  EXPECT_EQ(clean.hash_workers, 0);
  EXPECT_EQ(platform::Stat(workspace::StatCachePath(w.root))->mtime_ns,
            written->mtime_ns);
}

TEST(ScanTest, NestedWorkspacesAreWarnedAboutInOrder) {
  Ws w;
  w.Put("acct/z/.vn/slice.json", "{}");
  w.Put("acct/z/inner.txt", "x");
  w.Put("acct/b/.vn/slice.json", "{}");
  w.Put("acct/tracked/.vn/slice.json", "{}");
  w.Put("acct/tracked/f.txt", "x");
  BaseSnapshotFiles base;
  base["/acct/tracked/f.txt"] = {"/acct/tracked/f.txt", "acct/tracked/f.txt",
                                 "sha256:x", 0100644, 1};
  auto r = w.Scan(nullptr, &base);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->contains("/acct/z/inner.txt"));
  EXPECT_TRUE(r->contains("/acct/tracked/f.txt"));
  EXPECT_EQ(w.err.str(),
            "warning: skipping acct/b: it is another vn workspace (it has its "
            "own .vn); its files are not part of this one\n"
            "warning: skipping acct/z: it is another vn workspace (it has its "
            "own .vn); its files are not part of this one\n");
}

TEST(ScanTest, StrayFilesDoNotMapOntoSliceFiles) {
  Ws w;
  w.cfg.included_paths = {"/acct/app"};
  w.Put("acct/app/x.txt", "real");
  w.Put("x.txt", "stray at the root");
  auto r = w.Scan();
  ASSERT_FALSE(r) << "a root file must not become /acct/app/x.txt";
  EXPECT_EQ(r.error().As<clibase::Error>()->code, "outside_slice");
  EXPECT_NE(r.error().Text().find("/x.txt"), std::string::npos);

  // Ignored strays are fine.
  w.Put(".gitignore", "/x.txt\n/.gitignore\n");
  auto ok = w.Scan();
  ASSERT_TRUE(ok) << ok.error().Text();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ(ok->at("/acct/app/x.txt").size, 4);
}

TEST(ScanTest, FailuresFromTheHost) {
  Ws w;
  w.Put("acct/a", "a");
  w.host.object_cache = [] {
    return Result<std::shared_ptr<cache::ObjectCache>>(
        std::unexpected(vn::Error("cache broken")));
  };
  EXPECT_EQ(w.Scan().error().Text(), "cache broken");

  Ws n;
  n.cfg.included_paths.clear();
  EXPECT_EQ(n.Scan().error().Text(), "workspace has no included paths");

  Ws c;
  c.Put("acct/a", "a");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = ScanFilesWithStats(ctx, c.host, c.cfg, 0, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrCanceled));
}

TEST(ScanTest, HashingReportsFirstErrorAndHashesTheRest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) paths.push_back("/p" + std::to_string(i));
  std::atomic<int> done{0};
  auto r =
      HashWorkspaceFiles(Context::Background(), paths, 4,
                         [&](const std::string& p) -> Result<cache::Object> {
                           ++done;
                           if (p == "/p3" || p == "/p7") {
                             return Fail(vn::Error("boom " + p));
                           }
                           return cache::Object{"h" + p, 1};
                         });
  ASSERT_FALSE(r);
  EXPECT_EQ(done.load(), 20);
  EXPECT_TRUE(r.error().Text().starts_with("hash workspace file /p"));
  auto ok =
      HashWorkspaceFiles(Context::Background(), {"/a", "/b"}, 0,
                         [](const std::string& p) -> Result<cache::Object> {
                           return cache::Object{"h" + p, 1};
                         });
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[1].content_hash, "h/b");
}

// The scan against the base agrees with git status --porcelain on the same
// tree after edits, deletes, mode changes and links.
TEST(ScanTest, AgreesWithGitStatus) {
  ASSERT_EQ(Shell("git --version >/dev/null 2>&1; echo $?"), "0\n")
      << "git is missing (scripts/setup installs it)";
  Ws w;
  for (int i = 0; i < 300; ++i) {
    w.Put("acct/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
          "content " + std::to_string(i) + "\n");
  }
  w.Put("acct/empty", "");
  w.Put("acct/tool", "#!/bin/sh\n");
  ::chmod(w.P("acct/tool").c_str(), 0755);
  fs::create_symlink("d0/f0.txt", w.P("acct/ln"));
  std::string git = "cd '" + w.root + "' && git -c core.fileMode=true ";
  int rc = 0;
  Shell(git + "init -q . && printf '.vn/\\n' > .git/info/exclude && " + git +
            "add -A && " + git +
            "-c user.email=t@t -c user.name=t commit -qm base",
        &rc);
  ASSERT_EQ(rc, 0);
  auto base = w.Scan();
  ASSERT_TRUE(base);
  w.Commit(*base);

  w.Put("acct/d1/f1.txt", "changed\n");
  fs::remove(w.P("acct/d2/f2.txt"));
  ::chmod(w.P("acct/d3/f3.txt").c_str(), 0755);
  ::chmod(w.P("acct/tool").c_str(), 0644);
  fs::remove(w.P("acct/ln"));
  fs::create_symlink("d4/f4.txt", w.P("acct/ln"));
  w.Put("acct/new/file", "new\n");
  fs::remove(w.P("acct/d5/f5.txt"));
  fs::create_symlink("f12.txt", w.P("acct/d5/f5.txt"));

  auto now = w.Scan();
  ASSERT_TRUE(now) << now.error().Text();
  auto snap = workspace::ReadBaseSnapshot(w.root);
  ASSERT_TRUE(snap);
  std::set<std::string> ours;
  for (const auto& p : ChangedPathsFromSnapshot(snap->files, *now)) {
    ours.insert(p.substr(1));
  }
  std::set<std::string> theirs;
  std::istringstream lines(Shell(git + "status --porcelain -uall"));
  for (std::string line; std::getline(lines, line);) {
    theirs.insert(line.substr(3));
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), 7u);
}

// The scan reads the workspace's own base snapshot: its files stay in where an
// ignore rule matches them, and a damaged file fails the scan as a read of the
// snapshot fails, also where no entry of it is needed.
TEST(ScanTest, OwnBaseSnapshotKeepsTrackedFilesAndIsChecked) {
  Ws w;
  w.Put("acct/src/keep.log", "tracked");
  w.Put("acct/src/a.txt", "a");
  auto first = w.Scan();
  ASSERT_TRUE(first);
  w.Commit(*first);
  w.Put("acct/.gitignore", "*.log\n");
  w.Put("acct/src/new.log", "untracked");
  auto r = w.Scan();
  ASSERT_TRUE(r) << r.error().Text();
  std::set<std::string> keys;
  for (const auto& [k, f] : *r) keys.emplace(k);
  EXPECT_EQ(keys, (std::set<std::string>{"/acct/.gitignore", "/acct/src/a.txt",
                                         "/acct/src/keep.log"}));

  const std::string file = workspace::BaseSnapshotPath(w.root);
  const std::string good = *platform::ReadFile(file);
  // A frame whose payload promises two entries and holds none.
  testutil::WriteFile(w.tmp / "payload", std::string("\x01"
                                                     "c\x02",
                                                     3));
  const std::string short_entries =
      "VNBS\x01" + Shell("zstd -q -c '" + (w.tmp / "payload") + "'");
  for (const std::string& bad :
       {good.substr(0, good.size() - 1), short_entries}) {
    testutil::WriteFile(file, bad);
    auto want = workspace::ReadBaseSnapshot(w.root);
    ASSERT_FALSE(want);
    auto got = w.Scan();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), want.error().Text());
  }
}

// The caller that asks for the snapshot the scan read gets the workspace's
// own base; the stat cache the scan wrote holds every hash itself, so a later
// scan against any base reads it without the snapshot.
TEST(ScanTest, OwnBaseIsHandedOutAndTheStatCacheStandsAlone) {
  Ws w;
  w.Put("acct/a.txt", "a");
  w.Put("acct/sub/b.txt", "b");
  w.Age("acct/a.txt");
  w.Age("acct/sub/b.txt");
  auto first = w.Scan();
  ASSERT_TRUE(first);
  w.Commit(*first);
  ASSERT_TRUE(w.Scan());  // records the stat cache

  workspace::LazyBaseSnapshot lazy;
  auto r = ScanFilesWithStats(Context::Background(), w.host, w.cfg, 0, nullptr,
                              nullptr, &lazy);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(lazy.commit_id(), "c1");
  BaseSnapshot own = lazy.Take();
  EXPECT_EQ(own.commit_id, "c1");
  ASSERT_EQ(own.files.size(), 2u);
  for (const auto& [k, f] : *r)
    EXPECT_EQ(own.files[std::string(k)].content_hash, f.content_hash) << k;

  const workspace::StatCacheList list = workspace::ReadStatCacheListWithBase(
      w.root, std::function<const BaseSnapshotFiles*()>(
                  []() -> const BaseSnapshotFiles* {
                    ADD_FAILURE() << "the stat cache asked for the base";
                    return nullptr;
                  }));
  ASSERT_EQ(list.entries.size(), 2u);
  for (const auto& [rel, e] : list.entries) {
    EXPECT_EQ(e.content_hash, r->at("/" + rel).content_hash) << rel;
  }
}

// Asked to leave out a checkout that shows its base exactly, the scan returns
// no files only when paths, hashes and modes all agree, whether a file's hash
// comes from the stat cache or is taken again; any other checkout comes back
// whole.
TEST(ScanTest, CheckoutEqualToItsBaseComesBackEmptyOnlyWhenItIs) {
  struct Case {
    const char* name;
    std::function<void(Ws&, BaseSnapshotFiles&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Ws&, BaseSnapshotFiles&) {}, true},
      {"edited", [](Ws& w, BaseSnapshotFiles&) { w.Put("acct/a.txt", "A"); },
       false},
      {"made executable",
       [](Ws& w, BaseSnapshotFiles&) {
         ::chmod(w.P("acct/sub/b.txt").c_str(), 0755);
       },
       false},
      {"added", [](Ws& w, BaseSnapshotFiles&) { w.Put("acct/c.txt", "c"); },
       false},
      {"removed",
       [](Ws& w, BaseSnapshotFiles&) { fs::remove(w.P("acct/a.txt")); }, false},
      {"another hash in the base",
       [](Ws&, BaseSnapshotFiles& base) {
         base["/acct/a.txt"].content_hash = objectid::RawContentHash("x");
       },
       false},
      {"another path in the base",
       [](Ws&, BaseSnapshotFiles& base) {
         auto node = base.extract("/acct/a.txt");
         node.key() = "/acct/a2.txt";
         base.insert(std::move(node));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ws w;
    w.Put("acct/a.txt", "a");
    w.Put("acct/sub/b.txt", "b");
    w.Age("acct/a.txt");
    w.Age("acct/sub/b.txt");
    auto first = w.Scan();  // and the stat cache, which the next scan trusts
    ASSERT_TRUE(first);
    BaseSnapshotFiles base;
    for (const auto& [k, f] : *first) base[std::string(k)] = BaseFileOf(f);
    c.change(w, base);
    int ready_calls = 0;
    ScanStats stats;
    auto r = ScanFilesWithStats(
        Context::Background(), w.host, w.cfg, 0, &base, &stats, nullptr,
        [&] { ++ready_calls; }, /*omit_if_same=*/true);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_GE(ready_calls, 1) << "the base was read without waiting for it";
    EXPECT_EQ(stats.same_as_base, c.same);
    EXPECT_EQ(r->empty(), c.same);
    if (!c.same) {
      auto whole = w.Scan();
      ASSERT_TRUE(whole);
      EXPECT_EQ(r->size(), whole->size());
    }
  }
}

// The same question against the workspace's own base snapshot, which the
// scan reads itself into the caller's lazy snapshot: an unchanged checkout
// comes back as no files with the snapshot still handed out; a changed one
// comes back whole.
TEST(ScanTest, CheckoutEqualToItsOwnBaseComesBackEmpty) {
  struct Case {
    const char* name;
    std::function<void(Ws&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Ws&) {}, true},
      {"edited", [](Ws& w) { w.Put("acct/a.txt", "A"); }, false},
      {"added", [](Ws& w) { w.Put("acct/c.txt", "c"); }, false},
      {"removed", [](Ws& w) { fs::remove(w.P("acct/a.txt")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ws w;
    w.Put("acct/a.txt", "a");
    w.Put("acct/sub/b.txt", "b");
    w.Put("acct/.gitignore", "*.o\n");  // the ignore check reads the base
    w.Age("acct/a.txt");
    w.Age("acct/sub/b.txt");
    w.Age("acct/.gitignore");
    auto first = w.Scan();
    ASSERT_TRUE(first);
    w.Commit(*first);
    ASSERT_TRUE(w.Scan());  // records the stat cache
    c.change(w);
    workspace::LazyBaseSnapshot own;
    ScanStats stats;
    auto r = ScanFilesWithStats(Context::Background(), w.host, w.cfg, 0,
                                nullptr, &stats, &own, {},
                                /*omit_if_same=*/true);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(stats.same_as_base, c.same);
    EXPECT_EQ(r->empty(), c.same);
    EXPECT_EQ(own.commit_id(), "c1");
    EXPECT_EQ(own.Files().size(), 3u);
    EXPECT_EQ(own.Load().files.size(), 3u);
    if (!c.same) {
      auto whole = w.Scan();
      ASSERT_TRUE(whole);
      EXPECT_EQ(r->size(), whole->size());
    }
  }
}

// A scan asked for the edits only gives the files the whole scan's diff
// against the base upserts, each as the whole scan gives it, and the base's
// paths the whole scan lacks: edited, added, removed, a mode changed, a link
// that became a file, a link the checkout placed as text (the same), and a
// refused path (the base's file unchanged, whatever stands there).
TEST(ScanTest, EditsOnlyAreTheWholeScansDiff) {
  struct Case {
    const char* name;
    std::function<void(Ws&)> change;
  };
  const std::vector<Case> cases = {
      {"unchanged but for one", [](Ws& w) { w.Put("acct/a.txt", "A"); }},
      {"added", [](Ws& w) { w.Put("acct/sub/c.txt", "c"); }},
      {"removed",
       [](Ws& w) {
         fs::remove(w.P("acct/a.txt"));
         fs::remove(w.P("acct/z.txt"));
       }},
      {"mode", [](Ws& w) { ::chmod(w.P("acct/sub/b.txt").c_str(), 0755); }},
      {"link became a file",
       [](Ws& w) {
         fs::remove(w.P("acct/link"));
         w.Put("acct/link", "sub/b.txt");
       }},
      {"link as text",
       [](Ws& w) {
         fs::remove(w.P("acct/out"));
         w.Put("acct/out", "../../elsewhere");
         w.Put("acct/a.txt", "A");
       }},
      {"refused path",
       [](Ws& w) {
         fs::remove(w.P("acct/z.txt"));
         workspace::RefusedPath r;
         r.path = "/acct/z.txt";
         r.code = "test";
         ASSERT_TRUE(workspace::WriteRefusedPaths(w.root, {r}));
         w.Put("acct/a.txt", "A");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ws w;
    w.Put("acct/a.txt", "a");
    w.Put("acct/sub/b.txt", "b");
    w.Put("acct/z.txt", "z");
    ASSERT_EQ(::symlink("sub/b.txt", w.P("acct/link").c_str()), 0);
    ASSERT_EQ(::symlink("../../elsewhere", w.P("acct/out").c_str()), 0);
    for (const char* f : {"acct/a.txt", "acct/sub/b.txt", "acct/z.txt"})
      w.Age(f);
    auto first = w.Scan();
    ASSERT_TRUE(first);
    w.Commit(*first);
    ASSERT_TRUE(w.Scan());  // records the stat cache
    c.change(w);
    auto base = workspace::ReadBaseSnapshot(w.root);
    ASSERT_TRUE(base);
    auto whole = w.Scan();
    ASSERT_TRUE(whole);
    WorkingFiles want;
    std::vector<std::string> want_removed;
    for (const auto& [path, f] : *whole) {
      auto b = base->files.find(std::string(path));
      if (b == base->files.end() || !SameAsBaseFile(b->second, f))
        want.emplace(path, f);
    }
    for (const auto& [path, f] : base->files)
      if (!whole->contains(path)) want_removed.push_back(path);
    ASSERT_FALSE(want.empty() && want_removed.empty());

    ScanStats stats;
    std::vector<std::string> removed;
    auto r = ScanFilesWithStats(Context::Background(), w.host, w.cfg, 0,
                                nullptr, &stats, nullptr, {},
                                /*omit_if_same=*/true, &removed);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(stats.same_as_base);
    EXPECT_TRUE(stats.edits_only);
    EXPECT_EQ(removed, want_removed);
    ASSERT_EQ(r->size(), want.size());
    for (const auto& [path, f] : want) {
      auto it = r->find(path);
      ASSERT_NE(it, r->end()) << path;
      EXPECT_EQ(it->second.path, f.path);
      EXPECT_EQ(it->second.rel_path, f.rel_path);
      EXPECT_EQ(it->second.content_hash, f.content_hash) << path;
      EXPECT_EQ(it->second.mode, f.mode) << path;
      EXPECT_EQ(it->second.size, f.size) << path;
      EXPECT_EQ(it->second.abs_path, f.abs_path) << path;
    }
  }
}

// A file hashed again because of its entry gets the cache brought up to
// date, so that the next scan hashes nothing: a few such files go to the
// cache's patch, more get the cache written anew (and the patch removed). So
// do a file that only got a new modification time, an entry of a removed
// file, and a racy entry (written in the same clock tick as its file) whose
// file kept its content. A scan that hashed nothing writes nothing.
TEST(ScanTest, StatCacheIsBroughtUpToDateOnceAFileWasHashedAgain) {
  Ws w;
  constexpr int kFiles = 1300;  // a patch holds up to 40 entries
  auto rel = [](int i) {
    return "acct/d" + std::to_string(i % 13) + "/f" + std::to_string(i);
  };
  for (int i = 0; i < kFiles; ++i) w.Put(rel(i), "file " + std::to_string(i));
  Shell("touch -d '2 minutes ago' $(find " + w.root + "/acct -type f)");
  ASSERT_TRUE(w.Scan());  // writes the cache
  const std::string cache = workspace::StatCachePath(w.root);
  const std::string patch = workspace::StatCachePatchPath(w.root);
  auto mtime = [](const std::string& file) -> int64_t {
    auto st = platform::Stat(file);
    return st ? st->mtime_ns : -1;
  };
  auto stamp = [&] { return std::pair(mtime(cache), mtime(patch)); };
  // Each change is followed by a scan that hashes and writes, and one that
  // hashes nothing and writes nothing; both give the same files.
  auto settles = [&](const std::string& what, int hashed_at_least,
                     bool patched) {
    SCOPED_TRACE(what);
    const auto before = stamp();
    ScanStats stats;
    auto r = w.Scan(&stats);
    ASSERT_TRUE(r);
    EXPECT_GE(stats.hash_workers, hashed_at_least);
    const auto written = stamp();
    EXPECT_NE(written, before);
    EXPECT_EQ(written.first == before.first, patched);
    EXPECT_EQ(written.second >= 0, patched);
    ScanStats after;
    auto again = w.Scan(&after);
    ASSERT_TRUE(again);
    EXPECT_EQ(after.hash_workers, 0);
    EXPECT_EQ(stamp(), written);
    ASSERT_EQ(again->size(), r->size());
    for (const auto& [path, f] : *again)
      EXPECT_EQ(f.content_hash, r->at(path).content_hash) << path;
  };
  w.Put(rel(0), "edited 0");
  w.Age(rel(0), 30);
  settles("one file edited", 1, true);
  w.Age(rel(1), 20);
  settles("one file touched", 1, true);
  fs::remove(w.P(rel(2)));
  settles("one file removed", 0, true);

  // A patch written in the same tick as a file's last change does not
  // vouch for it: its time is set to the file's, and the file is hashed
  // again.
  w.Age(rel(3), 10);
  settles("a file touched", 1, true);
  const auto file_time = fs::last_write_time(w.P(rel(3)));
  fs::last_write_time(cache, file_time);
  fs::last_write_time(patch, file_time);
  settles("a racy entry", 1, true);

  // More than the patch holds: the cache is written anew.
  for (int i = 10; i < 60; ++i) w.Age(rel(i), 5);
  settles("many files touched", 1, false);
  EXPECT_EQ(w.Scan()->at("/" + rel(0)).content_hash,
            objectid::RawContentHash("edited 0"));
  EXPECT_FALSE(w.Scan()->contains("/" + rel(2)));
}

// A patch left beside a newer cache (a kill between the cache's write and
// the patch's removal) or a cache read without its patch (a damaged patch)
// never makes an edited file look unchanged.
TEST(ScanTest, LeftoverOrDamagedPatchHidesNoEdit) {
  Ws w;
  constexpr int kFiles = 200;
  auto rel = [](int i) { return "acct/f" + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) w.Put(rel(i), "file " + std::to_string(i));
  Shell("touch -d '2 minutes ago' $(find " + w.root + "/acct -type f)");
  ASSERT_TRUE(w.Scan());
  const std::string patch = workspace::StatCachePatchPath(w.root);
  w.Put(rel(1), "edited once");
  w.Age(rel(1), 40);
  fs::remove(w.P(rel(2)));
  ASSERT_TRUE(w.Scan());  // patched
  ASSERT_TRUE(fs::exists(patch));
  const std::string old_patch = *platform::ReadFile(patch);
  const auto old_patch_time = fs::last_write_time(patch);
  // Everything touched: the cache is written anew.
  Shell("touch -d '1 minute ago' $(find " + w.root + "/acct -type f)");
  ASSERT_TRUE(w.Scan());
  ASSERT_FALSE(fs::exists(patch));
  // The old patch comes back, as a kill would have left it; the file it
  // names is edited again, and the removed one comes back.
  testutil::WriteFile(patch, old_patch);
  fs::last_write_time(patch, old_patch_time);
  w.Put(rel(1), "edited twice");
  w.Age(rel(1), 40);
  w.Put(rel(2), "back");
  w.Age(rel(2), 50);
  auto r = w.Scan();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("/" + rel(1)).content_hash,
            objectid::RawContentHash("edited twice"));
  EXPECT_EQ(r->at("/" + rel(2)).content_hash, objectid::RawContentHash("back"));
  // A damaged patch is not read; the cache alone is.
  w.Put(rel(3), "edited");
  w.Age(rel(3), 30);
  ASSERT_TRUE(w.Scan());
  ASSERT_TRUE(fs::exists(patch));
  const std::string data = *platform::ReadFile(patch);
  testutil::WriteFile(patch, data.substr(0, data.size() - 2));
  auto damaged = w.Scan();
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->at("/" + rel(3)).content_hash,
            objectid::RawContentHash("edited"));
  EXPECT_EQ(damaged->at("/" + rel(1)).content_hash,
            objectid::RawContentHash("edited twice"));
}

// A checkout matched with its stat cache in parts gives what one pass gives:
// the same files and hashes, the same files hashed again and the same cache
// or patch written, with the parts cut inside folders, and whatever the
// cache holds: entries the walk no longer finds (at and next to the cuts),
// a patch with entries at the cuts, or no cache at all. Both the plain scan
// and the one asked for its edits only (which marks the cache's places in
// its agreement with the base) are compared.
TEST(ScanTest, StatCacheMatchedInPartsIsMatchedAsInOnePass) {
  Ws w;
  constexpr int kFiles = 1300;
  constexpr int kParts = 7;
  auto rel = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "acct/d%02d/f%04d", i / 100, i);
    return std::string(buf);
  };
  for (int i = 0; i < kFiles; ++i) w.Put(rel(i), "file " + std::to_string(i));
  ASSERT_EQ(::symlink("d00/f0007", w.P("acct/zz").c_str()), 0);
  Shell("touch -d '2 minutes ago' $(find " + w.root + "/acct -type f)");
  // The files the walk will no longer find: the first and the last, and
  // the two before the file each part but the first starts at, which lie
  // between two parts (the parts are cut at candidates n * k / kParts).
  std::set<int> gone = {0};
  std::vector<int> starts;
  {
    const int n = kFiles + 1 - 2 * (kParts - 1) - 2;  // with the link
    int before = 1;
    for (int k = 1; k < kParts; ++k) {
      const int f = n * k / kParts + before + 2;
      gone.insert({f - 1, f - 2});
      starts.push_back(f);
      before += 2;
    }
    gone.insert(kFiles - 1);
  }
  auto first = w.Scan();
  ASSERT_TRUE(first);
  w.Commit(*first);
  const std::string vn = w.root + "/.vn", saved = w.tmp / "saved";
  const std::string cache = workspace::StatCachePath(w.root);
  const std::string patch = workspace::StatCachePatchPath(w.root);
  struct Outcome {
    std::map<std::string, std::pair<std::string, uint32_t>> files;
    std::vector<std::string> removed;
    int hash_workers = 0;
    bool same = false, edits_only = false;
    std::string cache, patch;
  };
  auto scan = [&](bool in_parts, bool edits) {
    internal::SetMatchPartsForTest(in_parts ? 50 : 0, in_parts ? kParts : 0);
    Outcome o;
    ScanStats stats;
    auto r = ScanFilesWithStats(Context::Background(), w.host, w.cfg, 0,
                                nullptr, &stats, nullptr, {}, edits,
                                edits ? &o.removed : nullptr);
    internal::SetMatchPartsForTest(0, 0);
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return o;
    for (const auto& [path, f] : *r)
      o.files[std::string(path)] = {std::string(f.content_hash), f.mode};
    o.hash_workers = stats.hash_workers;
    o.same = stats.same_as_base;
    o.edits_only = stats.edits_only;
    o.cache = platform::ReadFile(cache).value_or("");
    o.patch = platform::ReadFile(patch).value_or("");
    return o;
  };
  auto restore = [&] {
    Shell("rm -rf '" + vn + "' && cp -a '" + saved + "' '" + vn + "'");
  };
  auto alike = [&](const std::string& what, bool same) {
    SCOPED_TRACE(what);
    Shell("rm -rf '" + saved + "' && cp -a '" + vn + "' '" + saved + "'");
    for (bool edits : {false, true}) {
      SCOPED_TRACE(edits ? "edits only" : "every file");
      const Outcome parts = scan(true, edits);
      restore();
      const Outcome one = scan(false, edits);
      EXPECT_TRUE(parts.files == one.files);
      EXPECT_EQ(parts.removed, one.removed);
      EXPECT_EQ(parts.hash_workers, one.hash_workers);
      EXPECT_EQ(parts.same, one.same);
      EXPECT_EQ(parts.edits_only, one.edits_only);
      EXPECT_TRUE(parts.cache == one.cache) << "the cache written";
      EXPECT_TRUE(parts.patch == one.patch) << "the patch written";
      EXPECT_GT(parts.hash_workers, 0);  // the link is hashed every time
      if (edits) {
        EXPECT_EQ(parts.same, same);
      } else {
        restore();
      }
    }
  };
  alike("clean", true);
  for (int i : gone) fs::remove(w.P(rel(i)));
  alike("removed files", false);
  // A patch of a few entries, at the files the parts start at and after
  // them, read by the next scan.
  for (int f : starts) {
    for (int i : {f, f + 1}) {
      w.Put(rel(i), "edited " + std::to_string(i));
      w.Age(rel(i), 30);
    }
  }
  alike("edited files", false);
  ASSERT_TRUE(platform::Stat(patch)) << "the edits went to the patch";
  alike("read with its patch", false);
  fs::remove(cache);
  fs::remove(patch);
  alike("no cache", false);
}

// The walk looks the base's files up while the base is still being read. A
// base that can only be taken once read whole (here a file kept at a
// relative path of its own, far into the base: the walk needs it to find
// the file in a folder the rules ignore) is walked again once it is read,
// so the scan finds what it finds given the base read first.
TEST(ScanTest, BaseReadAsTheWalkGoesFindsWhatTheWholeBaseGives) {
  Ws w;
  for (int i = 0; i < 3000; ++i) {
    w.Put("acct/d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".c",
          "x");
  }
  w.Put("acct/other/odd.txt", "odd");
  w.Put("acct/zz/gone.txt", "gone");
  auto first = w.Scan();
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(first->size(), 3002u);
  w.Put("acct/.gitignore", "/*\n!/.gitignore\n");
  BaseSnapshotFiles plain, odd;
  for (const auto& [k, f] : *first) {
    if (k == "/acct/other/odd.txt" || k == "/acct/zz/gone.txt") continue;
    plain[std::string(k)] = BaseFileOf(f);
  }
  odd = plain;
  const WorkingFile& o = first->at("/acct/other/odd.txt");
  odd["/acct/zz/odd"] = {"/acct/zz/odd", "acct/other/odd.txt",
                         std::string(o.content_hash), o.mode, o.size};
  for (const bool older : {false, true}) {
    for (const BaseSnapshotFiles* base : {&plain, &odd}) {
      SCOPED_TRACE(std::string(base == &odd ? "odd" : "plain") +
                   (older ? ", older form" : ""));
      ASSERT_TRUE(
          workspace::WriteBaseSnapshotCached(w.root, "c1", base, "", ""));
      // The older form is read as it comes: an odd file far into it
      // unsettles what the walk found before it.
      if (older) {
        testutil::WriteFile(w.root + "/.vn/base_snapshot.bin",
                            workspace::testutil::OlderSnapshotForm("c1", base));
      }
      auto given = w.Scan(nullptr, base);
      ASSERT_TRUE(given) << given.error().Text();
      auto read = w.Scan();
      ASSERT_TRUE(read) << read.error().Text();
      std::set<std::string> given_keys, read_keys;
      for (const auto& [k, f] : *given) given_keys.emplace(k);
      for (const auto& [k, f] : *read) read_keys.emplace(k);
      EXPECT_EQ(read_keys, given_keys);
      EXPECT_EQ(read_keys.size(), base == &odd ? 3002u : 3001u);
      EXPECT_EQ(read_keys.contains("/acct/other/odd.txt"), base == &odd);
      EXPECT_FALSE(read_keys.contains("/acct/zz/gone.txt"));
    }
  }
}

// A tree large enough for the result to be built in parts: every file is in
// it once, under its own path, with its hash; links keep their targets; and
// the stat cache written beside it serves the next scan whole.
TEST(ScanTest, LargeTreeIsWholeAndItsStatCacheServesTheNextScan) {
  Ws w;
  constexpr int kFiles = 9000;
  for (int i = 0; i < kFiles; ++i) {
    w.Put("acct/d" + std::to_string(i % 30) + "/f" + std::to_string(i),
          "file " + std::to_string(i) + "\n");
  }
  ASSERT_EQ(::symlink("f7", w.P("acct/d7/link").c_str()), 0);
  Shell("touch -d '2 minutes ago' $(find " + w.root + "/acct -type f)");
  auto first = w.Scan();
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(first->size(), static_cast<size_t>(kFiles + 1));
  for (int i : {0, 1, kFiles / 2, kFiles - 1}) {
    const std::string rel =
        "acct/d" + std::to_string(i % 30) + "/f" + std::to_string(i);
    auto it = first->find("/" + rel);
    ASSERT_NE(it, first->end()) << rel;
    EXPECT_EQ(it->second.path, "/" + rel);
    EXPECT_EQ(it->second.rel_path, rel);
    EXPECT_EQ(it->second.abs_path, w.P(rel));
    EXPECT_EQ(it->second.content_hash,
              objectid::RawContentHash("file " + std::to_string(i) + "\n"));
  }
  const WorkingFile& link = first->at("/acct/d7/link");
  EXPECT_EQ(link.mode, kModeSymlink);
  EXPECT_EQ(link.content_hash, objectid::RawContentHash("f7"));

  ScanStats stats;
  auto second = w.Scan(&stats);
  ASSERT_TRUE(second);
  // Only the link is hashed again: links are never cached.
  EXPECT_EQ(stats.hash_workers, 1);
  ASSERT_EQ(second->size(), first->size());
  for (const auto& [path, f] : *first) {
    auto it = second->find(path);
    ASSERT_NE(it, second->end()) << path;
    EXPECT_EQ(it->second.content_hash, f.content_hash) << path;
  }
}

}  // namespace
}  // namespace vn::worktree
