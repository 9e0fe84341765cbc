#include "cli/internal/workspace/ignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

using testutil::Put;
using testutil::RunShell;
using testutil::TempDir;

// The paths of asked that git's own reading of the ignore files below root
// ignores (a repository is made there, its scratch files go to t).
std::set<std::string> IgnoredByGit(
    const TempDir& t, const std::string& root,
    const std::vector<std::pair<std::string, bool>>& asked) {
  int rc = -1;
  RunShell("git -C '" + root + "' init -q", &rc);
  EXPECT_EQ(rc, 0);
  std::string list;
  for (const auto& [p, _] : asked) list += p + '\0';
  Put(t / "paths", list);
  std::string out =
      RunShell("git -C '" + root + "' check-ignore --no-index -z --stdin < '" +
               (t / "paths") + "'");
  std::set<std::string> by_git;
  for (size_t i = 0, j; (j = out.find('\0', i)) != std::string::npos; i = j + 1)
    by_git.insert(out.substr(i, j - i));
  return by_git;
}

// Every verdict is checked against git's own reading of the same files.
TEST(Ignore, AgreesWithGitCheckIgnore) {
  TempDir t;
  const std::string root = t / "ws";
  Put(root + "/.gitignore",
      "*.log\n"
      "!keep.log\n"
      "logs/\n"
      "!logs/keep.log\n"
      "build/\n"
      "/dist\n"
      "\\#notes\n"
      "\\!bang\n"
      "foo{bar}\n"
      "[abc\n"
      "trail  \n"
      "sp\\ \n"
      "docs/**/*.tmp\n"
      "**/cache\n"
      "a*b?.txt\n"
      "[0-9]x\n"
      "[!q]z\n"
      "crlf\r\n"
      "# a comment\n"
      "\n"
      "dir-only/\n");
  Put(root + "/sub/.gitignore", "a/b\n!*.log\n/anchored\n");
  Put(root + "/sub/deeper/.gitignore", "*.txt\n!keep.txt\n");

  const std::vector<std::string> files = {
      "a.log",
      "keep.log",
      "logs/keep.log",
      "logs/x",
      "build",
      "src/build/o.o",
      "x/build",
      "dist/f",
      "src/dist/f",
      "#notes",
      "!bang",
      "foo{bar}",
      "foobar",
      "trail",
      "sp ",
      "sp",
      "docs/a/b/c.tmp",
      "docs/c.tmp",
      "other/c.tmp",
      "deep/cache/x",
      "cache",
      "axxbz.txt",
      "ab.txt",
      "1x",
      "ax",
      "az",
      "qz",
      "crlf",
      "dir-only",
      "d/dir-only/f",
      "sub/a/b",
      "sub/x/a/b",
      "a/b",
      "sub/q.log",
      "sub/anchored",
      "sub/z/anchored",
      "sub/deeper/n.txt",
      "sub/deeper/keep.txt",
      "n.txt",
      "plain/file.go",
  };
  const std::vector<std::string> dirs = {
      "logs",   "src/build",  "dist", "src/dist", "deep/cache",
      "docs/a", "d/dir-only", "sub",  "sub/a",    "plain"};
  for (const auto& f : files) Put(root + "/" + f, "x");
  for (const auto& d : dirs)
    std::filesystem::create_directories(root + "/" + d);

  std::vector<std::pair<std::string, bool>> asked;
  for (const auto& f : files) asked.emplace_back(f, false);
  for (const auto& d : dirs) asked.emplace_back(d, true);
  const std::set<std::string> by_git = IgnoredByGit(t, root, asked);
  ASSERT_FALSE(by_git.empty());

  Ignore ig(root, {}, Config{});
  for (const auto& f : files)
    EXPECT_EQ(ig.Skip(f, false), by_git.contains(f)) << "file " << f;
  for (const auto& d : dirs)
    EXPECT_EQ(ig.Skip(d, true), by_git.contains(d)) << "dir " << d;
}

// A chain of 300 folders, each with an ignore file of "**" rules, some of
// them negated or for folders only: every verdict on the way down agrees with
// git's, as the rules of each folder are carried to the folders below.
TEST(Ignore, DeepChainsOfRulesAgreeWithGit) {
  TempDir t;
  const std::string root = t / "ws";
  std::vector<std::pair<std::string, bool>> asked;  // path, is a folder
  std::string dir;
  for (int i = 0; i < 300; ++i) {
    dir += (i == 0 ? "" : "/") + std::string(i % 7 == 3 ? "cache" : "d");
    const std::string n = std::to_string(i % 5);
    Put(root + "/" + dir + "/.gitignore",
        "**/*." + n + "\n!**/keep." + n + "\n**/cache/**/x\n**/z" + n + "/\n" +
            (i % 4 == 0 ? "!**/*.1\n" : "") + (i == 150 ? "**/q\n" : ""));
    for (const char* f : {"f.0", "f.1", "keep.3", "x", "q", "plain"}) {
      Put(root + "/" + dir + "/" + f, "x");
      asked.push_back({dir + "/" + f, false});
    }
    std::filesystem::create_directories(root + "/" + dir + "/z" + n);
    asked.push_back({dir + "/z" + n, true});
    asked.push_back({dir, true});
  }
  const std::set<std::string> by_git = IgnoredByGit(t, root, asked);
  ASSERT_GT(by_git.size(), 100u);
  Ignore ig(root, {}, Config{});
  for (const auto& [p, is_dir] : asked)
    EXPECT_EQ(ig.Skip(p, is_dir), by_git.contains(p)) << p;
}

// The rules that match by name alone ("**/<name>": a name in full, "*" and
// a tail, any other pattern of one name), weighed from tables the folders
// share, against the rules that read folders on the way, in the order git
// weighs them: later rules over earlier ones across the tables of many
// folders (a negation, a rule for folders only, one rule again in every
// folder, runs of "**" that read as one), and each verdict as git's.
TEST(Ignore, RulesByNameAgreeWithGitAcrossManyFolders) {
  TempDir t;
  const std::string root = t / "ws";
  std::string top;
  for (int i = 0; i < 40; ++i) top += "z" + std::to_string(i) + "\n";
  Put(root + "/.gitignore",
      top +
          "*.log\n!keep.log\nbuild/\n**/**/deep.tmp\n"
          "f?o\n[ab].gen\n*.o\n/anchored\nd/**/zd*/\nd/**/c.gen\n");
  std::vector<std::pair<std::string, bool>> asked;  // path, is a folder
  std::string dir;
  for (int i = 0; i < 60; ++i) {
    dir += (i == 0 ? "" : "/") + std::string(i % 9 == 4 ? "e" : "d");
    const std::string n = std::to_string(i % 6);
    std::string rules = "*.o\n";  // the root's rule again
    if (i % 3 == 0) rules += "!keep" + n + ".log\n*.tmp" + n + "\n";
    if (i % 5 == 1) rules += "!*.o\nb.gen\n!f?o\n!c.gen\n";
    if (i % 7 == 2)
      rules += "!zd" + n + "/\n!z" + std::to_string(i % 40) + "\n";
    if (i % 7 == 5) rules += "zd" + n + "/\n";
    if (i % 11 == 3) rules += "anchored\n**/**/**/w" + n + "\n";
    Put(root + "/" + dir + "/.gitignore", rules);
    for (const std::string& f : std::vector<std::string>{
             "a.log", "keep.log", "keep" + n + ".log", "x.o", "deep.tmp",
             "q.tmp" + n, "foo", "fxo", "a.gen", "b.gen", "c.gen", "anchored",
             "zd" + std::to_string((i + 3) % 6), "z" + std::to_string(i % 40),
             "w" + n, "plain"}) {
      Put(root + "/" + dir + "/" + f, "x");
      asked.push_back({dir + "/" + f, false});
    }
    for (const std::string& d : std::vector<std::string>{"zd" + n, "build"}) {
      std::filesystem::create_directories(root + "/" + dir + "/" + d);
      asked.push_back({dir + "/" + d, true});
    }
    asked.push_back({dir, true});
  }
  const std::set<std::string> by_git = IgnoredByGit(t, root, asked);
  ASSERT_GT(by_git.size(), 200u);
  ASSERT_LT(by_git.size(), asked.size() - 200);
  Ignore ig(root, {}, Config{});
  for (const auto& [p, is_dir] : asked)
    EXPECT_EQ(ig.Skip(p, is_dir), by_git.contains(p)) << p;
}

TEST(Ignore, TrackedFilesAreNeverSkipped) {
  TempDir t;
  Put(t / ".gitignore", "*.gen\nout/\n");
  BaseSnapshotFiles base = {
      {"/acct/out/kept.gen",
       {.path = "/acct/out/kept.gen", .rel_path = "acct/out/kept.gen"}},
      {"/acct/x.gen",
       {.path = "/acct/x.gen"}},  // relative path from the binding
  };
  Config cfg{.included_paths = {"/acct"}};
  Ignore ig(t.path(), {&base}, cfg);
  EXPECT_FALSE(ig.Skip("acct/out/kept.gen", false));
  EXPECT_FALSE(ig.Skip("acct/x.gen", false));
  EXPECT_FALSE(ig.Skip("acct/out", true));
  EXPECT_TRUE(ig.IsTrackedDir("acct"));
  EXPECT_TRUE(ig.Skip("acct/out/new.txt",
                      false));  // untracked below an ignored directory
  EXPECT_TRUE(ig.Skip("acct/y.gen", false));
  EXPECT_FALSE(Skip(nullptr, "anything", false));
  EXPECT_FALSE(IsTrackedDir(nullptr, "acct"));

  // A file whose stored relative path is not its key without the leading
  // "/" is tracked under that relative path only, and so are the folders
  // above it; a tracked file the rules ignore is still kept, an untracked
  // one beside it is not.
  BaseSnapshotFiles odd = {
      {"/acct/odd.gen",
       {.path = "/acct/odd.gen", .rel_path = "elsewhere/deep/odd.gen"}},
      {"/acct/out/plain.gen",
       {.path = "/acct/out/plain.gen", .rel_path = "acct/out/plain.gen"}},
  };
  Ignore mixed(t.path(), {&odd, nullptr}, cfg);
  EXPECT_FALSE(mixed.Skip("elsewhere/deep/odd.gen", false));
  EXPECT_TRUE(mixed.Skip("acct/odd.gen", false));
  EXPECT_TRUE(mixed.IsTrackedDir("elsewhere/deep"));
  EXPECT_TRUE(mixed.IsTrackedDir("elsewhere"));
  EXPECT_FALSE(mixed.IsTrackedDir("acct/odd.gen"));
  EXPECT_FALSE(mixed.Skip("acct/out/plain.gen", false));
  EXPECT_TRUE(mixed.Skip("acct/out/other.gen", false));
  EXPECT_FALSE(mixed.Skip("acct/out", true));
  EXPECT_FALSE(mixed.IsTrackedDir("acct/ou"));
  EXPECT_FALSE(mixed.IsTrackedDir(""));

  Ignore hooked(t.path(), {}, cfg);
  hooked.read = [](std::string_view dir) {
    return dir.empty() ? std::string("*.md\n") : std::string();
  };
  EXPECT_TRUE(hooked.Skip("a/readme.md", false));
  EXPECT_FALSE(hooked.Skip("x.gen", false));
}

// A walk asks folder by folder (Enter, then SkipIn for each entry in path
// order); its verdicts are Skip's, for tracked and untracked files, with the
// base read into the index or held as the map.
TEST(Ignore, FolderVerdictsAreSkips) {
  TempDir t;
  Put(t / ".gitignore", "*.gen\nout/\n!keep.gen\n");
  Put(t / "acct/sub/.gitignore", "*.txt\n");
  BaseSnapshotFiles files;
  for (const char* p :
       {"acct/a.gen", "acct/b.txt", "acct/out/kept.gen", "acct/sub/c.txt",
        "acct/sub/deep/d.gen", "acct/sub/e.txt", "acct/z.gen"}) {
    files["/" + std::string(p)] = {.path = "/" + std::string(p),
                                   .rel_path = p,
                                   .content_hash = objectid::RawContentHash(p)};
  }
  Put(t / ".vn/base_snapshot.bin", EncodeBaseSnapshot("c", &files));
  LazyBaseSnapshot indexed;
  ASSERT_TRUE(indexed.Open(t.path()));
  const std::map<std::string, std::vector<std::pair<std::string, bool>>>
      folders = {
          {"", {{"acct", true}, {"keep.gen", false}, {"x.gen", false}}},
          {"acct",
           {{"acct/a.gen", false},
            {"acct/b.txt", false},
            {"acct/c.gen", false},
            {"acct/keep.gen", false},
            {"acct/out", true},
            {"acct/sub", true},
            {"acct/y.gen", false},
            {"acct/z.gen", false}}},
          {"acct/out", {{"acct/out/kept.gen", false}, {"acct/out/new", false}}},
          {"acct/sub",
           {{"acct/sub/c.txt", false},
            {"acct/sub/d.txt", false},
            {"acct/sub/deep", true},
            {"acct/sub/e.txt", false},
            {"acct/sub/f.md", false}}},
          {"acct/sub/deep",
           {{"acct/sub/deep/d.gen", false}, {"acct/sub/deep/e.gen", false}}},
      };
  Config cfg{.included_paths = {"/acct"}};
  for (const BaseFilesRef base :
       {BaseFilesRef(&indexed), BaseFilesRef(&files)}) {
    Ignore walk(t.path(), {base}, cfg), each(t.path(), {base}, cfg);
    int skipped = 0;
    for (const auto& [dir, entries] : folders) {
      Ignore::Folder f = walk.Enter(dir);
      EXPECT_TRUE(f.may_skip()) << dir;
      for (const auto& [rel, is_dir] : entries) {
        const bool want = each.Skip(rel, is_dir);
        EXPECT_EQ(walk.SkipIn(f, rel, is_dir), want) << rel;
        skipped += want;
      }
    }
    EXPECT_EQ(skipped, 6);  // x.gen, c.gen, y.gen, new, d.txt, e.gen
  }

  // A base still being made: the rules are weighed first, and the base is
  // waited for only at the first entry they ignore (the root's x.gen, the
  // third asked), not at the folder before it or at the file a negated rule
  // keeps; the verdicts are the same, before and after the base stands.
  Ignore each(t.path(), {BaseFilesRef(&indexed)}, cfg);
  Ignore pending(t.path(), {BaseFilesRef(&indexed)}, cfg);
  bool stands = false;
  int asked = 0, waited_at = 0;
  pending.tracked_standing = [&] { return stands; };
  pending.before_tracked = [&] {
    waited_at = asked;
    stands = true;
  };
  for (const auto& [dir, entries] : folders) {
    Ignore::Folder f = pending.Enter(dir);
    for (const auto& [rel, is_dir] : entries) {
      ++asked;
      EXPECT_EQ(pending.SkipIn(f, rel, is_dir), each.Skip(rel, is_dir)) << rel;
    }
  }
  EXPECT_EQ(waited_at, 3);
}

TEST(Ignore, ParseKeepsPatternsAndDropsBadLines) {
  // Unlike git, trailing tabs are trimmed as well as spaces.
  auto rules = ParseGitignore("/build/\n!*.o\n[abc\n\\#x\t\nlong\n" +
                              std::string(70000, 'a') + "\nafter\n");
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].pattern, "build");
  EXPECT_TRUE(rules[0].dir_only);
  EXPECT_EQ(rules[1].pattern, "**/*.o");
  EXPECT_TRUE(rules[1].negate);
  EXPECT_EQ(rules[2].pattern, "**/#x");
  EXPECT_EQ(rules[3].pattern, "**/long");  // the oversized line ends the file
}

}  // namespace
}  // namespace vn::workspace
