#include "cli/internal/workspace/confined.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/workspace_test_util.h"

namespace vn::workspace {
namespace {

using testutil::Get;
using testutil::Put;
using testutil::TempDir;

bool IsLink(const std::string& p) {
  auto i = platform::Lstat(p);
  return i && i->IsSymlink();
}

TEST(Confined, CleanRelPath) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"/a/b", "a/b"},
      // A backslash and a blank are bytes of a name, as the file system
      // takes them: a write goes where the name says, never elsewhere.
      {"\\a\\b", "\\a\\b"},
      {"x\\..\\f", "x\\..\\f"},
      {"  a/b \t", "  a/b \t"},
      {"x/.vnx/y", "x/.vnx/y"},
      {"x/...y", "x/...y"},
      {"", "empty workspace relative path"},
      {"/", "empty workspace relative path"},
      {".", "empty workspace relative path"},
      {"a/../b", "invalid workspace relative path \"a/../b\""},
      {"a//b", "invalid workspace relative path \"a//b\""},
      {"./a", "invalid workspace relative path \"./a\""},
      {"a/.", "invalid workspace relative path \"a/.\""},
      {"a/b/", "invalid workspace relative path \"a/b/\""},
      {"x/.vn/y", "path refers to reserved .vn metadata: x/.vn/y"},
      {std::string_view("sub/x/.vn\0", 10),
       "path holds a NUL byte: \"sub/x/.vn\\x00\""},
      {std::string_view("a\0b", 3), "path holds a NUL byte: \"a\\x00b\""},
  };
  for (const auto& c : cases) {
    auto r = CleanConfinedRelPath(c.in);
    EXPECT_EQ(r ? *r : r.error().Text(), c.want) << c.in;
  }
  EXPECT_TRUE(CleanConfinedRelPath(".vn").error().Is(kErrReservedPath));
}

TEST(Confined, SafeLinkTargets) {
  TempDir t;
  const std::string root = t / "ws";
  ASSERT_TRUE(platform::MkdirAll(root + "/sub", 0755));
  ASSERT_TRUE(platform::MkdirAll(t / "outside", 0755));
  ASSERT_TRUE(platform::Symlink(t / "outside", root + "/escape"));
  struct Case {
    std::string link, target;
    bool safe;
  } cases[] = {
      {"f", "sub/file", true},
      {"sub/f", "../sibling", true},
      {"f", "../outside", false},
      {"f", "/etc/passwd", false},
      {"f", "", false},
      {"f", std::string("a\0b", 3), false},
      {"f", ".", false},       // the root itself
      {"sub/f", "..", false},  // the root itself
      {"f", ".vn/state.json", false},
      {".vn/f", "sub", false},
      {std::string(".vn\0", 4), "sub", false},
      {"f", "escape/x", false},  // through a link that leads out
      {"f", "sub/../escape", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeRelativeSymlink(root, root + "/" + c.link, c.target),
              c.safe)
        << c.link << " -> " << c.target;
  }
}

// The judgement of a link of a tree not on disk agrees with the writer's
// own on the same tree placed on disk, links of the tree included: a chain
// that leaves the root only through another link is unsafe in both.
TEST(Confined, TreeLinksAreJudgedAsTheWriterJudgesThemOnDisk) {
  TempDir t;
  const std::string root = t / "ws";
  ASSERT_TRUE(platform::MkdirAll(root + "/acme/web/sub", 0755));
  const std::map<std::string, std::string> links = {
      {"acme/web/z_link", ".."},
      {"acme/web/up", "sub/.."},
      {"acme/web/loop_a", "loop_b"},
      {"acme/web/loop_b", "loop_a"},
      {"acme/web/sub/deep", "../../../.."},
  };
  for (const auto& [l, target] : links)
    ASSERT_TRUE(platform::Symlink(target, root + "/" + l));
  const TreeLinkTarget in_tree =
      [&](const std::string& rel) -> std::optional<std::string> {
    auto it = links.find(rel);
    if (it == links.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string link, target;
    bool safe;
  } cases[] = {
      {"acme/web/a", "sub/b.txt", true},
      {"acme/web/a", "z_link/web/a.txt", true},
      {"acme/web/a", "up/sub", true},
      {"acme/web/a", "z_link/../..", false},  // in by its text, out by z_link
      {"acme/web/a", "../../../etc", false},
      {"acme/web/a", "z_link/../.vn/state.json", false},
      {"acme/web/a", "sub/deep/x", false},
      {"acme/web/a", "/etc/passwd", false},
      {"acme/web/a", "loop_a", false},
      {".vn/a", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeTreeSymlink(c.link, c.target, in_tree), c.safe)
        << c.link << " -> " << c.target;
    EXPECT_EQ(IsSafeRelativeSymlink(root, root + "/" + c.link, c.target),
              c.safe)
        << "on disk: " << c.link << " -> " << c.target;
  }
}

TEST(Confined, PlaceablePathsRefuseWhatTheWriterRefuses) {
  EXPECT_TRUE(CheckPlaceablePath("acme/web/a.txt"));
  EXPECT_TRUE(CheckPlaceablePath("/acme/web/" + std::string(255, 'n')));
  for (const std::string p :
       {"/acme/web/x/.vn/s", "/acme/.git/config", "/acme/.GiT/x"}) {
    auto st = CheckPlaceablePath(p);
    ASSERT_FALSE(st) << p;
    EXPECT_NE(st.error().As<ReservedPathError>(), nullptr) << p;
  }
  auto nul = CheckPlaceablePath(std::string("/acme/a\0b", 9));
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().As<InvalidPathError>(), nullptr);
  auto long_name = CheckPlaceablePath("/acme/" + std::string(256, 'n'));
  ASSERT_FALSE(long_name);
  EXPECT_EQ(platform::ErrnoOf(long_name.error()), ENAMETOOLONG);
}

TEST(Confined, WritesReadsAndRemovesInsideTheRoot) {
  TempDir t;
  const std::string root = t / "ws";
  auto w = WriteConfinedFile(root, "a/b/run.sh", 0100755, "#!/bin/sh\n");
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_EQ(w->abs_path, root + "/a/b/run.sh");
  EXPECT_EQ(w->written, 10);
  EXPECT_EQ(platform::Stat(root + "/a/b/run.sh")->Perm(), 0755u);
  EXPECT_EQ(*ReadConfinedFile(root, "/a/b/run.sh"), "#!/bin/sh\n");
  // Backslashes are bytes of one name, not the separators of a/b/run.sh.
  EXPECT_FALSE(ReadConfinedFile(root, "a\\b\\run.sh"));

  ASSERT_TRUE(WriteConfinedFile(root, "a/link", 0120000, "b/run.sh"));
  EXPECT_TRUE(IsLink(root + "/a/link"));
  EXPECT_EQ(*ReadConfinedFile(root, "a/link"), "#!/bin/sh\n");
  // An unsafe link target becomes a plain file holding the text.
  ASSERT_TRUE(WriteConfinedFile(root, "a/bad", 0120000, "../../etc/passwd"));
  EXPECT_FALSE(IsLink(root + "/a/bad"));
  EXPECT_EQ(Get(root + "/a/bad"), "../../etc/passwd");
  EXPECT_EQ(platform::Stat(root + "/a/bad")->Perm(), 0644u);

  // A directory is never replaced by a file; a link is replaced, its target
  // kept.
  auto dir = WriteConfinedFile(root, "a/b", 0100644, "x");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "cannot overwrite directory \"a/b\" with file");
  ASSERT_TRUE(WriteConfinedFile(root, "a/link", 0100644, "plain"));
  EXPECT_FALSE(IsLink(root + "/a/link"));
  EXPECT_EQ(Get(root + "/a/b/run.sh"), "#!/bin/sh\n");

  ASSERT_TRUE(RemoveConfinedFile(root, "a/link"));
  ASSERT_TRUE(RemoveConfinedFile(root, "a/link"));
  ASSERT_TRUE(RemoveConfinedFile(root, "missing/dir/file"));
  ASSERT_TRUE(RemoveConfinedFile(t / "no-root", "x"));
  EXPECT_EQ(*EnsureConfinedDir(root, "/c/d/"), root + "/c/d");
  EXPECT_EQ(*EnsureConfinedDir(root, "c/d "), root + "/c/d ");
  EXPECT_EQ(*EnsureConfinedDir(root, "."), root);
}

TEST(Confined, RefusesEscapes) {
  TempDir t;
  const std::string root = t / "ws";
  Put(t / "outside/secret", "s");
  ASSERT_TRUE(platform::MkdirAll(root, 0755));
  ASSERT_TRUE(platform::Symlink(t / "outside", root + "/d"));
  ASSERT_TRUE(platform::Symlink("../outside/secret", root + "/leak"));
  Put(root + "/file", "f");

  struct Case {
    std::string rel, want;
  } cases[] = {
      {"d/secret", "refusing to traverse symlink directory \"d\""},
      {"d/new/x", "refusing to traverse symlink directory \"d\""},
      {"../outside/secret",
       "invalid workspace relative path \"../outside/secret\""},
      {"file/x", "ancestor path \"file\" is not a directory"},
      {".vn/slice.json",
       "path refers to reserved .vn metadata: .vn/slice.json"},
      {std::string("file\0x", 6), "path holds a NUL byte: \"file\\x00x\""},
  };
  for (const auto& c : cases) {
    auto w = WriteConfinedFile(root, c.rel, 0100644, "pwned");
    ASSERT_FALSE(w) << c.rel;
    EXPECT_EQ(w.error().Text(), c.want);
    auto r = ReadConfinedFile(root, c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // A .git folder is never placed, in any letter case and at any depth; a
  // name that only starts with .git is an ordinary one.
  auto w = ConfinedWriter::New(root, false);
  ASSERT_TRUE(w);
  for (const std::string rel :
       {".git/config", "sub/.GIT/hooks/post-checkout", "sub/.Git"}) {
    SCOPED_TRACE(rel);
    auto one = WriteConfinedFile(root, rel, 0100644, "[core]\n");
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().Is(kErrReservedPath));
    EXPECT_EQ(one.error().Text(),
              "path holds a .git folder, which is never written into a "
              "checkout: " +
                  rel);
    EXPECT_FALSE((*w)->WriteFromReader(rel, 0100644, ReaderOf("x")));
    EXPECT_FALSE((*w)->EnsureDir(rel));
    EXPECT_FALSE(EnsureConfinedDir(root, rel));
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/.git"));
  EXPECT_FALSE(std::filesystem::exists(root + "/sub"));
  EXPECT_TRUE(WriteConfinedFile(root, "a/.gitignore", 0100644, "x\n"));
  EXPECT_TRUE((*w)->WriteFromReader("a/.github/w.yml", 0100644, ReaderOf("")));
  ASSERT_TRUE((*w)->Close());

  // A NUL byte never reaches the kernel, which would name "file".
  EXPECT_TRUE(RemoveConfinedFile(root, std::string("file\0x", 6))
                  .error()
                  .Is(kErrInvalidPath));
  EXPECT_EQ(Get(root + "/file"), "f");
  EXPECT_EQ(RemoveConfinedFile(root, "d/secret").error().Text(),
            "refusing to traverse symlink directory \"d\"");
  EXPECT_EQ(ReadConfinedFile(root, "leak").error().Text(),
            "refusing to read unsafe symlink \"leak\"");
  // Writing over the escaping link replaces the link, never the file it points
  // at.
  ASSERT_TRUE(WriteConfinedFile(root, "leak", 0100644, "mine"));
  EXPECT_EQ(Get(t / "outside/secret"), "s");
  EXPECT_FALSE(platform::Stat(t / "outside/new"));
}

TEST(Confined, WriterPlacesFromCacheFiles) {
  TempDir t;
  Put(t / "cache/obj", "cached content");
  Put(t / "cache/link", "target/inside");
  for (bool copies : {false, true}) {
    const std::string root = t / ("ws" + std::to_string(copies));
    auto w = ConfinedWriter::New(root, !copies);
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)->CowUnsupported(), copies);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto p = (*w)->CloneFromFile("deep/dir/f" + std::to_string(i), 0100644,
                                     t / "cache/obj");
        EXPECT_TRUE(p) << p.error().Text();
        if (p) {
          EXPECT_EQ(p->info.size, 14);
          if (copies) {
            EXPECT_FALSE(p->cloned);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(Get(root + "/deep/dir/f7"), "cached content");
    ASSERT_TRUE((*w)->CloneFromFile("deep/l", 0120000, t / "cache/link"));
    EXPECT_TRUE(IsLink(root + "/deep/l"));
    auto r = (*w)->WriteFromReader("x/y", 0100644, ReaderOf("streamed"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->written, 8);
    EXPECT_FALSE((*w)->CloneFromFile("z/.vn/q", 0100644, t / "cache/missing"));
    ASSERT_TRUE((*w)->Close());
  }

  auto missing =
      CloneConfinedFile(t / "ws3", "f", 0100644, t / "cache/missing", true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::IsNotExist(missing.error()));
  EXPECT_FALSE(platform::Lstat(t / "ws3/f"));
  auto reserved =
      CloneConfinedFile(t / "ws3", ".vn/f", 0100644, t / "cache/missing", true);
  ASSERT_FALSE(reserved);
  EXPECT_TRUE(reserved.error().Is(kErrReservedPath));
}

// Every placement replaces the file whole: a reader that had the old file
// open keeps the old bytes, a write that fails part-way (a full disk, a
// source that breaks off) leaves the old file as it was, and no temporary
// file stays behind either way.
TEST(Confined, ReplacementIsAtomic) {
  TempDir t;
  const std::string root = t / "ws";
  Put(t / "cache/obj", "new from the cache");
  Put(root + "/d/f", "old contents");
  Put(root + "/d/link-target", "x");
  auto names_in = [&](const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = names_in(root + "/d");

  auto w = ConfinedWriter::New(root, true);
  ASSERT_TRUE(w);
  int held = ::open((root + "/d/f").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  int calls = 0;
  ContentReader breaks = [&](char* buf, size_t n) -> Result<size_t> {
    if (calls++ > 0) return Fail("no space left on device");
    std::memset(buf, 'z', std::min<size_t>(n, 5));
    return std::min<size_t>(n, 5);
  };
  auto failed = (*w)->WriteFromReader("d/f", 0100644, breaks);
  ASSERT_FALSE(failed);
  EXPECT_EQ(Get(root + "/d/f"), "old contents");
  EXPECT_EQ(names_in(root + "/d"), before);
  auto failed_one = WriteConfinedFile(root, "d/f/under", 0100644, "x");
  EXPECT_FALSE(failed_one);
  EXPECT_EQ(names_in(root + "/d"), before);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Result<PlacedFile> placed =
        round == 0   ? (*w)->WriteFromReader("d/f", 0100755, ReaderOf("new"))
        : round == 1 ? (*w)->CloneFromFile("d/f", 0100644, t / "cache/obj")
                     : WriteConfinedFile(root, "d/f", 0120000, "link-target");
    ASSERT_TRUE(placed) << placed.error().Text();
    EXPECT_EQ(names_in(root + "/d"), before);
  }
  EXPECT_TRUE(IsLink(root + "/d/f"));
  char buf[32] = {};
  ASSERT_EQ(::pread(held, buf, sizeof buf, 0), 12);
  EXPECT_EQ(std::string(buf), "old contents");
  ::close(held);
  ASSERT_TRUE((*w)->Close());
  EXPECT_TRUE(IsCheckoutTempName(".vn-write-1f-2"));
  EXPECT_FALSE(IsCheckoutTempName("vn-write-1f-2"));

  // A temporary name of a writer that has ended may go; one of a running
  // writer (this process) may not.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(IsStaleCheckoutTemp(fmt::format(".vn-write-{:x}-0", child)));
  EXPECT_FALSE(
      IsStaleCheckoutTemp(fmt::format(".vn-write-{:x}-0", ::getpid())));
  EXPECT_FALSE(IsStaleCheckoutTemp(".vn-write-zz-0"));
  EXPECT_FALSE(IsStaleCheckoutTemp("plain-file"));
}

// Old backups go by age first and then, oldest first, by the total size of
// all of them; the newest is always kept, and folders this program did not
// name are left alone. The large backups are sparse files.
TEST(Confined, SyncBackupsArePrunedByAgeAndTotalSize) {
  TempDir t;
  const std::string root = t / "ws";
  const std::string dir = root + "/.vn/sync-backup";
  auto backup = [&](const std::string& stamp, int64_t bytes) {
    const std::string f = dir + "/" + stamp + "/acct/f.txt";
    Put(f, "x");
    ASSERT_EQ(::truncate(f.c_str(), bytes), 0);
  };
  const int64_t mb = int64_t{1} << 20;
  backup("20261001T000000Z", 100);       // older than 30 days
  backup("20261210T000000Z", 300 * mb);  // young, but over the total
  backup("20261215T000000Z", 300 * mb);
  backup("20261218T000000Z", 100 * mb);
  backup("20261219T000000Z", 100 * mb);
  Put(dir + "/notes/keep.txt", "mine");
  const int64_t now = 1797681600;  // 2026-12-19T12:00:00Z
  ASSERT_TRUE(PruneSyncBackups(root, now));
  auto names = platform::ReadDirNames(dir);
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names,
            (std::vector<std::string>{"20261215T000000Z", "20261218T000000Z",
                                      "20261219T000000Z", "notes"}));

  // The only backup stays, however old and large.
  const std::string lone = t / "lone";
  Put(lone + "/.vn/sync-backup/20200101T000000Z/f", "x");
  ASSERT_EQ(::truncate((lone + "/.vn/sync-backup/20200101T000000Z/f").c_str(),
                       600 * mb),
            0);
  ASSERT_TRUE(PruneSyncBackups(lone, now));
  EXPECT_TRUE(platform::Lstat(lone + "/.vn/sync-backup/20200101T000000Z/f"));
  EXPECT_TRUE(PruneSyncBackups(t / "none", now));
}

TEST(CopyOnWrite, ProbeAndMetadataCopy) {
  TempDir t;
  ASSERT_TRUE(platform::MkdirAll(t / "cache", 0755));
  ASSERT_TRUE(platform::MkdirAll(t / "ws", 0755));
  // The switch: exactly "1" once trimmed, carried by the run's context.
  struct Case {
    const char* value;
    bool disabled;
  } cases[] = {
      {"1", true}, {" 1 ", true}, {"true", false}, {"01", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(CowDisabledValue(c.value), c.disabled) << '"' << c.value << '"';
  }
  EXPECT_FALSE(CowDisabled(Context::Background()));
  EXPECT_TRUE(CowDisabled(WithCowDisabled(Context::Background())));

  CowProbe off = ProbeCoW(t / "cache", t / "ws", CowDisabledValue(" 1 "));
  EXPECT_TRUE(off.disabled);
  EXPECT_FALSE(off.active);
  EXPECT_EQ(off.method, "none");
  EXPECT_EQ(off.reason, "VN_DISABLE_COW=1 is set");
  CowProbe on = ProbeCoW(t / "cache", t / "ws", CowDisabledValue("true"));
  EXPECT_FALSE(on.disabled);
  EXPECT_EQ(on.method, on.active ? "ficlone" : "none");
  EXPECT_EQ(platform::ReadDirNames(t / "ws")->size(), 0u);

  Put(t / "src", "new");
  Put(t / "ws/target", "old and longer");
  ASSERT_TRUE(CloneMetadataFile(t / "src", t / "ws/target", 0644, true));
  EXPECT_EQ(Get(t / "ws/target"), "new");
  EXPECT_FALSE(CloneMetadataFile(t / "nothing", t / "ws/target", 0644, true));
  EXPECT_EQ(Get(t / "ws/target"), "new");
  EXPECT_EQ(platform::ReadDirNames(t / "ws")->size(), 1u);
}

// A backup in the same second as an earlier one that holds a folder where a
// file must go (the user replaced a backed-up folder by a file of its name)
// goes to a folder of its own beside it; the earlier copies stay, and the
// pruning counts the new folder as the newest backup.
TEST(Confined, ABackupNeverReplacesAnEarlierFolderOfTheSameSecond) {
  TempDir t;
  const std::string root = t / "ws";
  Put(root + "/d", "my own d\n");
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> stamps;
  for (std::time_t s = now; s <= now + 3; ++s) {
    std::tm tm;
    ::gmtime_r(&s, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    stamps.push_back(stamp);
    Put(root + "/.vn/sync-backup/" + stamp + "/d/mine.txt", "my notes\n");
  }
  auto dir = BackupUncommittedEdits(root, {"/d"});
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_TRUE(dir->ends_with("Z-2")) << *dir;
  EXPECT_EQ(Get(root + "/" + *dir + "/d"), "my own d\n");
  for (const auto& stamp : stamps) {
    EXPECT_EQ(Get(root + "/.vn/sync-backup/" + stamp + "/d/mine.txt"),
              "my notes\n");
  }
  // A copy under a file of an earlier backup of the same second moves too.
  Put(root + "/e/f", "f\n");
  for (const auto& stamp : stamps) {
    Put(root + "/.vn/sync-backup/" + stamp + "/e", "e was a file\n");
  }
  auto second = BackupUncommittedEdits(root, {"e/f"});
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_TRUE(second->ends_with("Z-2")) << *second;
  EXPECT_EQ(Get(root + "/" + *second + "/e/f"), "f\n");

  // Long after, only the newest backup is left: the last one written.
  for (const auto& stamp : stamps) {
    std::filesystem::remove_all(root + "/.vn/sync-backup/" + stamp);
  }
  ASSERT_TRUE(PruneSyncBackups(root, static_cast<int64_t>(now) + 90 * 86400));
  auto names = platform::ReadDirNames(root + "/.vn/sync-backup");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{second->substr(
                        std::string(".vn/sync-backup/").size())});

  // The same file backed up twice in one second keeps both copies: the
  // first (an edit a sync saved before its writes) is never written over.
  Put(root + "/g", "first\n");
  auto g1 = BackupUncommittedEdits(root, {"g"});
  Put(root + "/g", "second\n");
  auto g2 = BackupUncommittedEdits(root, {"g"});
  ASSERT_TRUE(g1 && g2);
  EXPECT_NE(*g1, *g2);
  EXPECT_EQ(Get(root + "/" + *g1 + "/g"), "first\n");
  EXPECT_EQ(Get(root + "/" + *g2 + "/g"), "second\n");
}

TEST(Confined, BackupAndCaseChecks) {
  TempDir t;
  const std::string root = t / "ws";
  Put(root + "/acct/a.txt", "local edit");
  auto dir = BackupUncommittedEdits(
      root, {"/acct/a.txt", "acct/gone.txt", "/missing/dir/x"});
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_TRUE(dir->starts_with(".vn/sync-backup/"));
  EXPECT_EQ(dir->size(),
            std::string(".vn/sync-backup/20261214T190209Z").size());
  EXPECT_EQ(Get(root + "/" + *dir + "/acct/a.txt"), "local edit");
  EXPECT_EQ(platform::Stat(root + "/" + *dir + "/acct/a.txt")->Perm(), 0600u);

  EXPECT_FALSE(IsCaseInsensitiveDir(root));  // ext4 and tmpfs keep letter case
  EXPECT_EQ(platform::ReadDirNames(root)->size(), 2u);

  using Groups = std::vector<std::vector<std::string>>;
  EXPECT_EQ(FindCaseCollisions({"A.txt", "a.txt", "a.txt", "b"}),
            (Groups{{"A.txt", "a.txt"}}));
  EXPECT_EQ(FindCaseCollisions({"x/Ä", "x/ä", "y"}), (Groups{{"x/Ä", "x/ä"}}));
  EXPECT_EQ(FindCaseCollisions({"a", "a"}), Groups{});
}

}  // namespace
}  // namespace vn::workspace
