// The pure helpers of the history commands: compaction of whole-file hunks,
// the path filters, and the change summaries and their printing.
#include "cli/internal/cmd/history/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/diffutil/diff.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::history {
namespace {

// Every line gets a line end, the last one too, so the texts have no unfinished last line.
std::string Lines(std::initializer_list<std::string_view> ls) {
  std::string out;
  for (auto l : ls) {
    out += l;
    out += '\n';
  }
  return out;
}

// Both sides exist under one path, so the diff is a modification with a single hunk that holds the
// whole file.
std::string WholeFile(std::string_view a, std::string_view b) {
  return diffutil::UnifiedFileDiff({"/acct/f.txt", true, std::string(a)},
                                   {"/acct/f.txt", true, std::string(b)});
}

const std::string kAtoJ =
    Lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
const std::string kAtoJWithE =
    Lines({"a", "b", "c", "d", "E", "f", "g", "h", "i", "j"});
// The lines ahead of the hunk, which compaction must hand on unchanged.
constexpr std::string_view kHeader =
    "diff --git a/acct/f.txt b/acct/f.txt\n--- a/acct/f.txt\n+++ "
    "b/acct/f.txt\n";

// Text output keeps one path on one line: control characters are escaped,
// everything else (non-ASCII letters, backslashes) is shown as it is.
TEST(PrintChangeSummary, EscapesControlCharactersOnly) {
  // The accented letter and the control character U+009B both take two bytes in UTF-8, yet only
  // the latter is escaped, so the printer must tell characters apart and not just bytes. The
  // backslash case shows that a backslash already in a path is not doubled.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/acme/web/plain.txt", "/acme/web/plain.txt"},
      {"/acme/web/caf\u00e9 \\x.txt", "/acme/web/caf\u00e9 \\x.txt"},
      {"/a/two\nlines", "/a/two\\nlines"},
      {"/a/tab\there\r", "/a/tab\\there\\r"},
      {"/a/\x1b[31mred", "/a/\\x1b[31mred"},
      {"/a/del\x7f", "/a/del\\x7f"},
      {"/a/c1\u009b31m", "/a/c1\\u009b31m"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // The change has no counts, so the line ends right after the path.
    PrintChangeSummary(out, {{.path = c.in, .kind = "added"}}, "", false);
    EXPECT_EQ(out.str(), "added  " + c.want + "\n") << c.in;
  }
}

TEST(CompactUnifiedDiff, ShowsTheContextAroundOneChangedLine) {
  struct Case {
    int context;
    std::string hunks;
  };
  const Case cases[] = {
      {0, "@@ -5,1 +5,1 @@\n-e\n+E\n"},
      {1, "@@ -4,3 +4,3 @@\n d\n-e\n+E\n f\n"},
      {3, "@@ -2,7 +2,7 @@\n b\n c\n d\n-e\n+E\n f\n g\n h\n"},
      {20, "@@ -1,10 +1,10 @@\n a\n b\n c\n d\n-e\n+E\n f\n g\n h\n i\n j\n"},
  };
  const std::string diff = WholeFile(kAtoJ, kAtoJWithE);
  for (const Case& c : cases) {
    EXPECT_EQ(CompactUnifiedDiff(diff, c.context),
              std::string(kHeader) + c.hunks)
        << "context " << c.context;
  }
}

TEST(CompactUnifiedDiff, NegativeContextAndEmptyTextPassUnchanged) {
  const std::string diff = WholeFile(kAtoJ, kAtoJWithE);
  // A negative context asks for the whole-file form, so even a hunk that could be compacted stays
  // as it is.
  EXPECT_EQ(CompactUnifiedDiff(diff, -1), diff);
  EXPECT_EQ(CompactUnifiedDiff("", 3), "");
}

// A side without lines has the range "0,0": a new file has nothing before its first line, and a
// deleted one has nothing left.
TEST(CompactUnifiedDiff, EmptySideNamesTheLineBeforeTheHunk) {
  const std::string added = diffutil::UnifiedFileDiff(
      {"/acct/n", false, ""}, {"/acct/n", true, Lines({"x", "y", "z"})});
  const std::string deleted = diffutil::UnifiedFileDiff(
      {"/acct/n", true, Lines({"x", "y", "z"})}, {"/acct/n", false, ""});
  // Only the hunk is looked for, so this test does not pin the header lines of added and deleted
  // files.
  EXPECT_NE(CompactUnifiedDiff(added, 3).find("@@ -0,0 +1,3 @@\n+x\n+y\n+z\n"),
            std::string::npos)
      << CompactUnifiedDiff(added, 3);
  EXPECT_NE(
      CompactUnifiedDiff(deleted, 3).find("@@ -1,3 +0,0 @@\n-x\n-y\n-z\n"),
      std::string::npos)
      << CompactUnifiedDiff(deleted, 3);
}

// Two changes share a hunk as long as no unchanged line lies outside both contexts. At context 3
// that allows a gap of up to 3 + 3 = 6 lines; a seventh splits the hunk.
TEST(CompactUnifiedDiff, ChangesShareAHunkWhenTheirContextsMeet) {
  // Changes at the first and the last line with n unchanged lines between.
  auto diff_with_gap = [](int n) {
    std::string a = "x\n", b = "X\n";
    for (int i = 0; i < n; i++) {
      a += "same\n";
      b += "same\n";
    }
    a += "y\n";
    b += "Y\n";
    return WholeFile(a, b);
  };
  auto hunks = [](const std::string& s) {
    size_t n = 0;
    // Content lines begin with a blank, "-" or "+", so a line that starts with "@@ " can only be a
    // hunk header. The search needs the line end before it, which the file header supplies.
    for (size_t p = s.find("\n@@ "); p != std::string::npos;
         p = s.find("\n@@ ", p + 1))
      n++;
    return n;
  };
  EXPECT_EQ(hunks(CompactUnifiedDiff(diff_with_gap(6), 3)), 1u);
  EXPECT_EQ(hunks(CompactUnifiedDiff(diff_with_gap(7), 3)), 2u);
  EXPECT_EQ(CompactUnifiedDiff(diff_with_gap(7), 3),
            std::string(kHeader) +
                "@@ -1,4 +1,4 @@\n-x\n+X\n same\n same\n same\n"
                "@@ -6,4 +6,4 @@\n same\n same\n same\n-y\n+Y\n");
  // A removal followed by an addition is one change at context 0.
  EXPECT_EQ(hunks(CompactUnifiedDiff(WholeFile("a\nb\n", "a\nB\n"), 0)), 1u);
}

// Compaction rewrites a hunk only when it has read all of it as a whole-file hunk with a change.
// In each of these cases one condition fails, and the text must come back byte for byte.
TEST(CompactUnifiedDiff, LeavesHunksItCannotReadAsTheyAre) {
  const std::string cases[] = {
      // already compacted: does not start at line 1
      "--- a/f\n+++ b/f\n@@ -4,3 +4,3 @@\n d\n-e\n+E\n f\n",
      // two hunks in one file
      "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n+A\n b\n@@ -1,1 +1,1 "
      "@@\n-c\n+C\n",
      // a line of another kind
      "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n+A\n\\ No newline\n",
      // counts that disagree with the header
      "--- a/f\n+++ b/f\n@@ -1,5 +1,2 @@\n-a\n+A\n b\n",
      // no change at all
      "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n b\n",
      // an unparsable header
      "--- a/f\n+++ b/f\n@@ -x +1 @@\n-a\n",
  };
  // In the case of disagreeing counts, the body holds two old lines, "a" and "b", where the header
  // announces five.
  for (const auto& c : cases) EXPECT_EQ(CompactUnifiedDiff(c, 1), c);
}

TEST(CompactUnifiedDiff, AddsALineEndOnlyInsideACompactedSpan) {
  // The last line lacks its line end on both sides of the input.
  const std::string inside = "@@ -1,2 +1,2 @@\n a\n-b\n+B";
  // The hunk is written out again line by line, and each line is given its end. The text also
  // shows that a hunk without file headers is compacted.
  EXPECT_EQ(CompactUnifiedDiff(inside, 3), "@@ -1,2 +1,2 @@\n a\n-b\n+B\n");
  // No hunk is found here, so the text is passed on and nothing is added to it.
  const std::string outside = "Binary files a/x and b/x differ";
  EXPECT_EQ(CompactUnifiedDiff(outside, 3), outside);
}

TEST(ParseHunkHeader, ReadsRangesWithAndWithoutCounts) {
  // The old range has no count and reads as 1, while the written 0 of the new range must stay 0.
  // Text after the closing "@@" is ignored.
  auto h = ParseHunkHeader("@@ -3 +4,0 @@ fn\n");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->old_start, 3);
  EXPECT_EQ(h->old_count, 1);
  EXPECT_EQ(h->new_start, 4);
  EXPECT_EQ(h->new_count, 0);
  // Refused in turn for the missing closing "@@", the missing "+" and a count that is not a
  // number.
  EXPECT_FALSE(ParseHunkHeader("@@ -1,2 +1,2"));
  EXPECT_FALSE(ParseHunkHeader("@@ -1,2 1,2 @@"));
  EXPECT_FALSE(ParseHunkHeader("@@ -1,z +1 @@"));
}

TEST(FilterDiffPaths, MatchesEqualFolderAndGlobForms) {
  workspace::Config cfg;
  // Filters inside a workspace may be read below this folder, which is why "src" can reach
  // "/acme/web/src/a.go" there.
  cfg.included_paths = {"/acme/web"};
  const std::vector<std::string> paths = {
      "/acme/web/src/a.go", "/acme/web/README.md", "/acme/api/main.go"};
  struct Case {
    bool in_workspace;
    std::vector<std::string> globs;
    std::vector<std::string> want;
  };
  // An empty list of globs keeps all paths, but a list holding one blank glob keeps none. The
  // globs go in as written, without CleanPathFilters, so the "./" and the trailing slash are
  // handled by the matching itself.
  const Case cases[] = {
      {false, {}, paths},
      {false, {"/acme/web/src"}, {"/acme/web/src/a.go"}},
      {false, {"acme/api/main.go"}, {"/acme/api/main.go"}},
      {false, {"**/*.go"}, {"/acme/web/src/a.go", "/acme/api/main.go"}},
      // relative to the included path only inside a workspace
      {false, {"src"}, {}},
      {true, {"src/"}, {"/acme/web/src/a.go"}},
      {true, {"./README.md"}, {"/acme/web/README.md"}},
      {true, {"  "}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilterDiffPaths(c.in_workspace, paths, c.globs, cfg), c.want)
        << (c.globs.empty() ? "" : c.globs[0]);
  }
  // With no paths there is nothing to match, whatever the globs say.
  EXPECT_TRUE(FilterDiffPaths(true, {}, {"src"}, cfg).empty());
}

TEST(FilterUnifiedDiffByPaths, KeepsTheSectionsOfSelectedFiles) {
  const std::string a = diffutil::UnifiedFileDiff({"/acct/a", true, "1\n"},
                                                  {"/acct/a", true, "2\n"});
  const std::string b = diffutil::UnifiedFileDiff({"/acct/b", false, ""},
                                                  {"/acct/b", true, "x\n"});
  const std::string diff = a + b;
  // Compared with the whole text of b, so the kept section must be complete and nothing of the one
  // before it may remain.
  EXPECT_EQ(FilterUnifiedDiffByPaths(diff, {{"/acct/b", true}}), b);
  // The set holds account-rooted paths; header names gain their "/".
  EXPECT_EQ(FilterUnifiedDiffByPaths(diff, {{"/acct/a", true}}), a);
  // A key without its slash is never found: the header name becomes "/acct/a", and the second
  // attempt also looks for the rooted form.
  EXPECT_EQ(FilterUnifiedDiffByPaths(diff, {{"acct/a", true}}), "");
  // Being in the set is not enough; the value must be true.
  EXPECT_EQ(FilterUnifiedDiffByPaths(diff, {{"/acct/a", false}}), "");
  EXPECT_EQ(FilterUnifiedDiffByPaths(diff, {}), "");
  // A blank diff gives an empty text, not its blanks.
  EXPECT_EQ(FilterUnifiedDiffByPaths("  \n", {{"/acct/a", true}}), "");
  // Texts without "diff --git" headers are selected by their "---" line.
  const std::string bare = "--- a/acct/a\n+++ b/acct/a\n@@ -1 +1 @@\n-1\n+2\n";
  // Copying is off until a header selects a file, so the line ahead of the first one is dropped.
  EXPECT_EQ(FilterUnifiedDiffByPaths("junk\n" + bare, {{"/acct/a", true}}),
            bare);
}

// The old path matters only to renames; other operations leave it empty.
v1::FileEdit Edit(std::string op, std::string path, std::string old = "") {
  v1::FileEdit e;
  e.set_op(op);
  e.set_path(path);
  e.set_old_path(old);
  return e;
}

TEST(ParseUnifiedDiffStats, CountsAddedAndRemovedLinesPerFile) {
  const std::string diff =
      diffutil::UnifiedFileDiff({"/a/x", true, "1\n2\n3\n"},
                                {"/a/x", true, "1\n++ 2\n3\n4\n"}) +
      diffutil::UnifiedFileDiff({"/a/new", false, ""},
                                {"/a/new", true, "n\n"}) +
      diffutil::UnifiedFileDiff({"/a/bin", true, std::string("\0", 1)},
                                {"/a/bin", true, "t\n"}) +
      diffutil::UnifiedFileDiff({"/a/gone", true, "g\n"},
                                {"/a/gone", false, ""});
  // "a/listed" occurs only in the list and gains its leading slash, while "/a/x" is in both the
  // list and the diff and must give one entry. Four files from the diff and one from the list make
  // five.
  auto s = ParseUnifiedDiffStats({"a/listed", "/a/x"}, diff);
  ASSERT_EQ(s.size(), 5u);
  struct Want {
    std::string path, kind;
    int64_t added, removed;
    bool counted, binary;
  };
  // The rows stand in path order, as the result is sorted, so both can be walked by one index. A
  // file known only from the list, or a binary one, has counted false, which sets it apart from a
  // file with zero changes.
  const Want want[] = {
      {"/a/bin", "modified", 0, 0, false, true},
      {"/a/gone", "deleted", 0, 1, true, false},
      {"/a/listed", "modified", 0, 0, false, false},
      {"/a/new", "added", 1, 0, true, false},
      // the added line "++ 2" reads as "+++ 2", which never counts
      {"/a/x", "modified", 1, 1, true, false},
  };
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(s[i].path, want[i].path);
    EXPECT_EQ(s[i].kind, want[i].kind) << want[i].path;
    EXPECT_EQ(s[i].added, want[i].added) << want[i].path;
    EXPECT_EQ(s[i].removed, want[i].removed) << want[i].path;
    EXPECT_EQ(s[i].counted, want[i].counted) << want[i].path;
    EXPECT_EQ(s[i].binary, want[i].binary) << want[i].path;
  }
  EXPECT_TRUE(ParseUnifiedDiffStats({}, "").empty());
  // The text after the last " b/" names the file.
  auto twice = ParseUnifiedDiffStats({}, "diff --git a/x b/y b/z\n");
  ASSERT_EQ(twice.size(), 1u);
  // The header holds " b/" twice; cutting at the first would give "/y b/z".
  EXPECT_EQ(twice[0].path, "/z");
}

TEST(ParseUnifiedDiffStats, ReadsADiffOfManyFilesInOnePass) {
  // Tens of thousands of files, each header found again among entries that
  // keep growing, and every file named a second time further down: the
  // second section's lines add to the first one's.
  constexpr int kFiles = 60000;
  // Padding to six digits makes the order of the strings that of the numbers, so the sorted entry
  // i belongs to file i.
  auto name = [](int i) { return fmt::format("d/{:06}", i); };
  auto section = [&](int i, int added, int removed) {
    std::string t =
        fmt::format("diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n", name(i));
    // Each side holds the one unchanged line besides its own, hence the added 1 in both counts.
    t += fmt::format("@@ -1,{} +1,{} @@\n same\n", removed + 1, added + 1);
    for (int k = 0; k < removed; k++) t += "-old\n";
    for (int k = 0; k < added; k++) t += "+new\n";
    return t;
  };
  std::string diff;
  for (int i = 0; i < kFiles; i++) diff += section(i, i % 4, i % 3);
  // Names every thousandth file again, 60 in all, with five added lines and no removed ones.
  for (int i = 0; i < kFiles; i += 1000) diff += section(i, 5, 0);
  // name(7) has no leading slash and is also in the diff, so it must merge with that entry. Only
  // "/listed/only" is new, which gives kFiles + 1 entries.
  auto s = ParseUnifiedDiffStats({name(7), "/listed/only"}, diff);
  ASSERT_EQ(s.size(), static_cast<size_t>(kFiles) + 1);
  int64_t added = 0, removed = 0;
  for (int i = 0; i < kFiles; i++) {
    const PathChange& e = s[i];
    ASSERT_EQ(e.path, "/" + name(i));
    ASSERT_TRUE(e.counted) << e.path;
    // File 1000 has 1000 % 4 = 0 added lines in its first section and 5 in its second, so 5 in
    // all; its one removed line comes from the first section alone.
    ASSERT_EQ(e.added, i % 4 + (i % 1000 == 0 ? 5 : 0)) << e.path;
    ASSERT_EQ(e.removed, i % 3) << e.path;
    added += e.added;
    removed += e.removed;
  }
  // "/listed" sorts after all the "/d/" names, so the uncounted entry comes last.
  EXPECT_EQ(s.back().path, "/listed/only");
  EXPECT_FALSE(s.back().counted);
  // The number of paths includes the uncounted one, while the line totals come from counted files.
  EXPECT_EQ(ChangeHeadline(s), fmt::format("{} changed path(s), +{} -{}",
                                           kFiles + 1, added, removed));
}

TEST(PrintChangeSummary, AlignsKindsPathsAndCounts) {
  // One change of each form the printer tells apart: additions only, a rename with both counts,
  // counted without changes, binary and uncounted.
  std::vector<PathChange> s = {
      {.path = "/a/long/name.txt",
       .kind = "added",
       .added = 3,
       .counted = true},
      {.path = "/a/new",
       .kind = "renamed",
       .old_path = "/a/old",
       .added = 1,
       .removed = 2,
       .counted = true},
      {.path = "/a/same", .kind = "modified", .counted = true},
      {.path = "/a/pic", .kind = "modified", .binary = true},
      {.path = "/a/unread", .kind = "deleted"},
  };
  std::ostringstream out;
  PrintChangeSummary(out, s, "  ", false);
  // The widest kind, "modified", has 8 characters and the widest path text 16, the rename's arrow
  // form included. Two blanks follow each column, and a line without counts gets no padding at its
  // end.
  EXPECT_EQ(out.str(),
            "  added     /a/long/name.txt  +3\n"
            "  renamed   /a/old -> /a/new  +1 -2\n"
            "  modified  /a/same\n"
            "  modified  /a/pic            binary\n"
            "  deleted   /a/unread\n");
  // 3 + 1 lines added and 2 removed; the binary and the unread file add to the number of paths
  // only.
  EXPECT_EQ(ChangeHeadline(s), "5 changed path(s), +4 -2");
  EXPECT_EQ(ChangeHeadline({}), "0 changed path(s)");
  // A counted file with no changed lines must not bring out "+0 -0".
  EXPECT_EQ(
      ChangeHeadline({{.path = "/x", .kind = "modified", .counted = true}}),
      "1 changed path(s)");

  std::ostringstream colored;
  PrintChangeSummary(colored, {s[1]}, "", true);
  // The kind column is now as wide as "renamed", so widths come from the list printed and are not
  // fixed. The padding stays outside the colour codes.
  EXPECT_EQ(colored.str(),
            "renamed  \x1b[34m/a/old -> /a/new\x1b[0m  \x1b[32m+1\x1b[0m "
            "\x1b[31m-2\x1b[0m\n");
}

TEST(PathListings, EmptyListsDifferBetweenPlainAndStatForms) {
  std::ostringstream list, stat, unified;
  PrintPathListColor(list, {}, false);
  PrintPathStatColor(stat, {}, false);
  PrintUnifiedDiffStatColor(unified, {}, "", false);
  // The plain list prints nothing when empty, so output read line by line holds no line that could
  // pass for a path.
  EXPECT_EQ(list.str(), "");
  EXPECT_EQ(stat.str(), "0 changed path(s)\n  none\n");
  // An empty diff yields no counts, so the printer falls back to the plain path stat and prints
  // the same text.
  EXPECT_EQ(unified.str(), "0 changed path(s)\n  none\n");
  std::ostringstream colored;
  PrintPathListColor(colored, {"/a/b"}, true);
  EXPECT_EQ(colored.str(), "\x1b[34m/a/b\x1b[0m\n");
}

TEST(SummarizeChanges, CountsLinesOfReadableContents) {
  testutil::TempDir dir;
  auto cache = ::vn::cache::ObjectCache::New(dir / "cache");
  ASSERT_TRUE(cache) << cache.error().Text();
  // Stores the bytes and returns their hash, which ties a snapshot or working entry to its
  // content. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  auto put = [&](const std::string& data) {
    auto o = (*cache)->PutBytes(data);
    EXPECT_TRUE(o) << o.error().Text();
    return o->content_hash;
  };
  workspace::BaseSnapshotFiles base;
  base["/a/kept"] = {.path = "/a/kept", .content_hash = put("1\n2\n")};
  base["/a/old"] = {.path = "/a/old", .content_hash = put("r\ns\n")};
  base["/a/gone"] = {.path = "/a/gone", .content_hash = put("g\nh\ni\n")};
  // This hash is never put into the cache, so the file is in the base but its old content cannot
  // be read.
  base["/a/uncached"] = {.path = "/a/uncached",
                         .content_hash = "sha256:" + std::string(64, '0')};
  worktree::WorkingFiles current;
  current.insert_or_assign(
      "/a/kept", worktree::WorkingFile{.path = "/a/kept",
                                       .content_hash = put("1\n3\n4\n")});
  current.insert_or_assign(
      "/a/new",
      worktree::WorkingFile{.path = "/a/new", .content_hash = put("r\nS\n")});
  current.insert_or_assign(
      "/a/added",
      worktree::WorkingFile{.path = "/a/added", .content_hash = put("z\n")});
  current.insert_or_assign(
      "/a/uncached",
      worktree::WorkingFile{.path = "/a/uncached", .content_hash = put("u\n")});

  // The reader is null, so the working contents too have to come from the cache by their hashes.
  // The edits are given out of path order to show the sorting.
  auto s = SummarizeChanges(
      {Edit("upsert", "/a/kept"), Edit("rename", "/a/new", "/a/old"),
       Edit("delete", "/a/gone"), Edit("upsert", "/a/added"),
       Edit("mkdir", "/a/dir"), Edit("upsert", "/a/uncached")},
      base, current, cache->get(), nullptr);
  std::ostringstream out;
  PrintChangeSummary(out, s, "", false);
  // Six edits give five lines, as the mkdir has no entry. The rename is counted against the
  // content at its old path: "s" became "S", so +1 -1. The uncached file is still listed, only
  // without counts.
  EXPECT_EQ(out.str(),
            "added     /a/added          +1\n"
            "deleted   /a/gone           -3\n"
            "modified  /a/kept           +2 -1\n"
            "renamed   /a/old -> /a/new  +1 -1\n"
            "modified  /a/uncached\n");
}

TEST(SplitDiffArgs, TellsReferencesFromPathFilters) {
  struct Case {
    std::vector<std::string> args;
    int before_dash;
    std::vector<std::string> refs, paths;
  };
  // Without "--", references are taken from the front, two at most, and the first argument that
  // does not look like one ends them. So "abcdef1" after "src" is a path, and so is a third id.
  // The blanks around " cs_x " show that arguments are handed on as typed.
  const Case cases[] = {
      {{}, -1, {}, {}},
      {{"abcdef1"}, -1, {"abcdef1"}, {}},  // seven digits are a reference
      {{"abcdef"}, -1, {}, {"abcdef"}},    // six are a path
      {{"sha256:abc"}, -1, {}, {"sha256:abc"}},
      {{"sha256:ABCDEF1234"}, -1, {"sha256:ABCDEF1234"}, {}},
      {{" cs_x "}, -1, {" cs_x "}, {}},
      {{"https://h/cs/ab"}, -1, {"https://h/cs/ab"}, {}},
      {{"abcdef1", "src"}, -1, {"abcdef1"}, {"src"}},
      {{"src", "abcdef1"}, -1, {}, {"src", "abcdef1"}},
      {{"abcdef1", "abcdef2", "abcdef3"},
       -1,
       {"abcdef1", "abcdef2"},
       {"abcdef3"}},
      // Before "--" every argument is a reference, untested.
      {{"x", "y", "p"}, 2, {"x", "y"}, {"p"}},
      {{"abcdef1"}, 0, {}, {"abcdef1"}},
  };
  for (const Case& c : cases) {
    auto got = SplitDiffArgs(c.args, c.before_dash);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->refs, c.refs);
    EXPECT_EQ(got->paths, c.paths);
  }
  // Three arguments before "--" are refused, since there they cannot be taken as paths.
  EXPECT_FALSE(SplitDiffArgs({"a", "b", "c"}, 3));
}

TEST(LooksLikeChangesetID, PrefixOrWebAddress) {
  EXPECT_TRUE(LooksLikeChangesetID("  cs_abc"));
  EXPECT_TRUE(LooksLikeChangesetID("https://app/cs/abc"));
  // "cs_" counts only at the beginning, after blanks; further inside the text it means nothing.
  EXPECT_FALSE(LooksLikeChangesetID("abc_cs_"));
  // A plain hex id must not pass, or commits would be taken for changesets.
  EXPECT_FALSE(LooksLikeChangesetID("abcdef12"));
}

TEST(ChangesetHandle, DropsThePrefixAndKeepsTenCharacters) {
  // The prefix goes before the cut to ten characters; the other way round only seven would remain.
  EXPECT_EQ(ChangesetHandle("cs_0123456789abcdef"), "0123456789");
  EXPECT_EQ(ChangesetHandle("abcdefghijklmnop"), "abcdefghij");
  // A handle shorter than ten characters is returned whole, without padding.
  EXPECT_EQ(ChangesetHandle("cs_short"), "short");
  EXPECT_EQ(ChangesetHandle(""), "");
}

}  // namespace
}  // namespace vn::cmd::history
