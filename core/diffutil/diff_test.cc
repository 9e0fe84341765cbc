/*
 * Checks the diff functions against exact expected text, at the limits where they give up, and
 * against the counts git reports. The expected outputs are spelled out for small inputs, while
 * generated texts drive the size and edit bounds. The comparison with git writes each pair of
 * texts to a temporary directory, runs git on them, and holds both LineStats and the +/- lines of
 * UnifiedFileDiff to its numbers, so it needs a git binary to run.
 */
#include "core/diffutil/diff.h"

#include <gtest/gtest.h>

#include <random>

#include "core/encoding/quote.h"
#include "platform/process.h"
#include "testing/testutil/testutil.h"

namespace vn::diffutil {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

// Both ends are included: NumberedLines(1, 2, "a") gives "a1\na2\n", and from above to gives an
// empty text.
std::string NumberedLines(int from, int to, std::string_view tag = "line") {
  std::string out;
  for (int i = from; i <= to; ++i)
    out += std::string(tag) + std::to_string(i) + "\n";
  return out;
}

TEST(UnifiedFileDiff, RendersOneHunkWithHeaders) {
  struct Case {
    std::string name;
    // The rows set only path, exists and data, so mode stays 0 and counts as 100644 on both sides;
    // no row reaches the "old mode" lines.
    File old_file, new_file;
    // The script writer strips a line's newline and adds its own, so "abc\n" against "abc" reads
    // as "-abc" and "+abc" with the same visible text.
    std::string want;
  };
  const Case cases[] = {
      {"equal sides", {"/a/f", true, "x\n"}, {"/a/f", true, "x\n"}, ""},
      {"final newline removed",
       {"a/f", true, "abc\n"},
       {"a/f", true, "abc"},
       "diff --git a/a/f b/a/f\n--- a/a/f\n+++ b/a/f\n@@ -1,1 +1,1 "
       "@@\n-abc\n+abc\n"},
      {"new file",
       {"", false, ""},
       {"/acct/new.txt", true, "one\ntwo\n"},
       "diff --git a/acct/new.txt b/acct/new.txt\nnew file mode 100644\n"
       "--- /dev/null\n+++ b/acct/new.txt\n@@ -1,0 +1,2 @@\n+one\n+two\n"},
      {"deleted file",
       {"/acct/gone", true, "a\nb\nc\n"},
       {"/acct/gone", false, ""},
       "diff --git a/acct/gone b/acct/gone\ndeleted file mode 100644\n"
       "--- a/acct/gone\n+++ /dev/null\n@@ -1,3 +1,0 @@\n-a\n-b\n-c\n"},
      {"context all round, deletion before insertion",
       {"f", true, "a\nb\nc\nd\n"},
       {"f", true, "a\nB\nc\nd\n"},
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n a\n-b\n+B\n "
       "c\n d\n"},
      {"binary at 7999",
       {"f", true, std::string(7999, 'x') + '\0'},
       {"f", true, "text\n"},
       "diff --git a/f b/f\nBinary files a/f and b/f differ\n"},
      {"binary new file",
       {"f", false, ""},
       {"f", true, std::string("\0", 1)},
       "diff --git a/f b/f\nnew file mode 100644\nBinary files /dev/null and "
       "b/f differ\n"},
      // A name's control characters never reach a terminal as codes.
      {"escape codes in the name",
       {"", false, ""},
       {"/acct/e\x1b[31mred", true, "x\n"},
       "diff --git a/acct/e\\x1b[31mred b/acct/e\\x1b[31mred\nnew file mode "
       "100644\n--- /dev/null\n+++ b/acct/e\\x1b[31mred\n@@ -1,0 +1,1 "
       "@@\n+x\n"},
      {"invalid UTF-8 shown replaced",
       {"f", true, "ok\n"},
       {"f", true, "bad \xff\xfe\n"},
       "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,1 +1,1 @@\n-ok\n+bad "
       "\xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnifiedFileDiff(c.old_file, c.new_file), c.want) << c.name;
  }
  // A zero byte at offset 8000 or later does not make a side binary.
  const std::string late = std::string(8000, 'x') + '\0' + "\n";
  EXPECT_EQ(
      UnifiedFileDiff({"f", true, late}, {"f", true, "y\n"}).find("Binary"),
      std::string::npos);
  EXPECT_FALSE(LineStats(late, "y\n").binary);
  // Here the zero byte has index 7999, the last one inside the sniffed range, and one binary side
  // is enough.
  EXPECT_TRUE(LineStats(std::string(7999, 'x') + '\0', "").binary);
}

TEST(UnifiedFileDiff, LargeFilesStayBounded) {
  // One edit deep inside a large file: the whole file is context in one hunk.
  std::string old_text = NumberedLines(1, 5000);
  std::string new_text = old_text;
  // The 9 bytes are "line2500\n" with its newline, so the text still has 5000 lines. The 2499
  // lines above and 2500 below are set aside as common, which leaves a table for one line against
  // one.
  new_text.replace(new_text.find("line2500\n"), 9, "changed\n");
  std::string d = UnifiedFileDiff({"f", true, old_text}, {"f", true, new_text});
  EXPECT_NE(d.find("@@ -1,5000 +1,5000 @@\n line1\n"), std::string::npos);
  EXPECT_NE(d.find(" line2499\n-line2500\n+changed\n line2501\n"),
            std::string::npos);
  EXPECT_TRUE(d.ends_with(" line5000\n"));

  // Middles of 2000 and 3000 lines with nothing in common: too many cells for
  // the table and too many edits for the bound.
  const std::string a = NumberedLines(1, 2000, "a");
  const std::string b = NumberedLines(1, 3000, "b");
  // The table would need 2000 * 3000 = 6000000 cells, over the 1000000 allowed, and the texts are
  // 5000 edits apart, over the bound of 1000.
  EXPECT_EQ(UnifiedFileDiff({"/x/f", true, a}, {"/x/f", true, b}),
            "diff --git a/x/f b/x/f\nDiff too large to render: a/x/f and b/x/f "
            "differ (2000 -> 3000 lines)\n");
  LineStatsResult s = LineStats(a, b);
  EXPECT_EQ(s.added, 3000);
  EXPECT_EQ(s.removed, 2000);
  // The lengths now differ by 1001, more than the bound, so the search returns -1 before its first
  // pass; with 3000 lines the difference was exactly 1000 and the passes ran.
  s = LineStats(a, NumberedLines(1, 3001, "b"));
  EXPECT_EQ(s.added, 3001);
  EXPECT_EQ(s.removed, 2000);
}

TEST(LineDiff, Internals) {
  const Lines one = {"a\n"}, other = {"b\n"};
  EXPECT_EQ(LcsDiff(one, other), (Script{{'-', "a\n"}, {'+', "b\n"}}));
  Script myers;
  ASSERT_TRUE(internal::MyersDiff(one, other, 10, &myers));
  EXPECT_EQ(myers, (Script{{'-', "a\n"}, {'+', "b\n"}}));
  // Replacing a line costs two edits, a deletion and an insertion, so a bound of 1 fails where 10
  // succeeded.
  EXPECT_FALSE(internal::MyersDiff(one, other, 1, &myers));
  EXPECT_EQ(internal::MyersEditDistance({}, {}, 0), 0);
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("a\nb"), (Lines{"a\n", "b"}));
  EXPECT_EQ(SplitLines("a\n\n"), (Lines{"a\n", "\n"}));
}

TEST(MatchLines, MatchesWithinTheBound) {
  const Lines a = {"x\n", "c\n", "y\n"}, b = {"z\n", "c\n", "w\n"};
  // The middle needs 4 edits: bound 1 leaves it unmatched, bound 0 means 4000.
  EXPECT_EQ(MatchLines(a, b, 1), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(MatchLines(a, b, 0), (std::vector<int>{-1, 1, -1}));
  // Prefix and suffix are matched pairwise around the middle.
  const Lines base = {"p\n", "q\n", "r\n", "s\n", "t\n"};
  const Lines side = {"p\n", "new\n", "r\n", "s\n", "extra\n", "t\n"};
  // "p" and "t" are the common ends, which leaves q r s against new r s extra. Pairs found there
  // are relative to the middle, so (1, 1) for "r" is shifted by the one-line prefix to match[2] =
  // 2.
  EXPECT_EQ(MatchLines(base, side, 0), (std::vector<int>{0, -1, 2, 3, -1, 4}));
}

// git's own counts of real files, for edit patterns from single lines to
// scattered runs, and the +/- lines of our diff, which must tell the same.
TEST(LineStats, AgreesWithGit) {
  TempDir t;
  // The fixed seed and plain % on the engine's output repeat the same files on each run; the
  // standard fixes the sequence of mt19937, but not the results of its distributions.
  std::mt19937 rng(20240611);
  auto mutate = [&](const std::vector<std::string>& in, int edits, int run) {
    std::vector<std::string> out = in;
    // An emptied list ends the loop, as rng() % out.size() would then divide by zero.
    for (int e = 0; e < edits && !out.empty(); ++e) {
      size_t at = rng() % out.size();
      switch (rng() % 3) {
        case 0:
          // A run that reaches past the end is cut short: at index 9 of 10 lines, a run of 3
          // erases one.
          out.erase(
              out.begin() + static_cast<std::ptrdiff_t>(at),
              out.begin() + static_cast<std::ptrdiff_t>(std::min(
                                out.size(), at + static_cast<size_t>(run))));
          break;
        case 1:
          for (int r = 0; r < run; ++r) {
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at),
                       "ins" + std::to_string(rng() % 1000) + "\n");
          }
          break;
        default:
          out[at] = "chg" + std::to_string(rng() % 1000) + "\n";
      }
    }
    return out;
  };
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& l : v) s += l;
    return s;
  };
  struct Case {
    // An edit costs at most max(run, 2) line edits, so the heaviest case, 200 edits with run 3,
    // stays within 600. Keep new cases under kMyersDiffBound, or LineStats may count the whole
    // middle as changed and differ from git.
    int lines, edits, run, vocabulary;
  };
  // Small vocabularies repeat lines, so the alignment has choices to make.
  const Case cases[] = {{10, 2, 1, 4},          {60, 5, 2, 6},
                        {200, 20, 3, 1000},     {400, 30, 1, 5},
                        {3000, 40, 2, 100000},  {3000, 200, 3, 50},
                        {20000, 60, 4, 1000000}};
  // The counts come from the bytes between the common leading and trailing
  // lines: pairs whose common bytes run into a line on one side only, or
  // whose last lines end without a newline.
  const std::pair<std::string, std::string> pairs[] = {
      {"ab\ncd\n", "ab\nXcd\n"},    {"x\nl12\ny\n", "x\nl2\ny\n"},
      {"a\nb", "a\nb\n"},           {"a\nb\n", "a\nxb"},
      {"same\nlast", "same\nlast"}, {"", "one\ntwo"},
      {"p\nq\n", "p\nq\nq\n"},      {"q\nq\n", "q\n"},
      {"x\n\n\ny", "x\n\ny"},       {"ab", "b"}};
  auto git_numstat = [&](const std::string& a, const std::string& b) {
    WriteFile(t / "a", a);
    WriteFile(t / "b", b);
    platform::Command cmd;
    cmd.argv = {"git", "diff", "--no-index", "--numstat", t / "a", t / "b"};
    auto r = platform::RunCommand(Context::Background(), cmd);
    // git diff --no-index exits with 1 when the files differ, so only the presence of a result is
    // checked here.
    EXPECT_TRUE(r.has_value());
    // Equal files make git print nothing; sscanf then assigns nothing and both counts must already
    // be 0.
    int64_t added = 0, removed = 0;
    if (r) std::sscanf(r->stdout_data.c_str(), "%ld\t%ld", &added, &removed);
    return std::pair{added, removed};
  };
  // For "l12" against "l2" the common tail is "2\ny\n", which starts inside a line, so it shrinks
  // to "y\n" and one line counts as added and one as removed.
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(encoding::Quote(a) + " -> " + encoding::Quote(b));
    const LineStatsResult s = LineStats(a, b);
    EXPECT_EQ(std::pair(s.added, s.removed), git_numstat(a, b));
  }
  for (const auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> base;
      for (int i = 0; i < c.lines; ++i) {
        base.push_back("l" +
                       std::to_string(static_cast<int>(
                           rng() % static_cast<unsigned>(c.vocabulary))) +
                       "\n");
      }
      std::string a = join(base), b = join(mutate(base, c.edits, c.run));
      // No case can erase all of base (at most 2 of 10 lines, or 600 of 3000), so b has a final
      // newline to drop.
      if (round == 2) b.pop_back();  // also without a final newline
      const auto [git_added, git_removed] = git_numstat(a, b);
      SCOPED_TRACE(std::to_string(c.lines) + " lines, round " +
                   std::to_string(round));
      LineStatsResult s = LineStats(a, b);
      EXPECT_EQ(s.added, git_added);
      EXPECT_EQ(s.removed, git_removed);
      std::string d = UnifiedFileDiff({"f", true, a}, {"f", true, b});
      int64_t plus = 0, minus = 0;
      for (auto line : SplitLines(d)) {
        // Generated lines start with "l", "ins" or "chg", so a changed line such as "+ins5" is not
        // mistaken for a file header.
        if (line.starts_with("+++ ") || line.starts_with("--- ")) continue;
        plus += line.starts_with('+');
        minus += line.starts_with('-');
      }
      EXPECT_EQ(plus, git_added);
      EXPECT_EQ(minus, git_removed);
    }
  }
}

}  // namespace
}  // namespace vn::diffutil
