#include "core/diffutil/merge3.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/testutil/testutil.h"

namespace vn::diffutil {
namespace {

// "1\n2\n...\n" with the given lines replaced.
std::string Text(
    int n, std::initializer_list<std::pair<int, std::string>> edits = {}) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back(std::to_string(i) + "\n");
  for (const auto& [at, text] : edits)
    lines[static_cast<size_t>(at - 1)] = text;
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

Merge3Result Merge(std::string_view base, std::string_view ours,
                   std::string_view theirs) {
  return Merge3WithHunks(base, ours, theirs, "ours", "theirs");
}

TEST(Merge3WithHunks, CleanMerges) {
  struct Case {
    std::string name, base, ours, theirs, want;
  };
  const Case cases[] = {
      {"same change only", Text(3), Text(3, {{2, "x\n"}}),
       Text(3, {{2, "x\n"}}), Text(3, {{2, "x\n"}})},
      {"theirs unchanged", Text(3), Text(3, {{1, "o\n"}}), Text(3),
       Text(3, {{1, "o\n"}})},
      {"ours unchanged", Text(3), Text(3), Text(3, {{3, "t\n"}}),
       Text(3, {{3, "t\n"}})},
      {"two lines apart", Text(9), Text(9, {{5, "o\n"}}), Text(9, {{8, "t\n"}}),
       Text(9, {{5, "o\n"}, {8, "t\n"}})},
      {"insert and delete apart", "a\nb\nc\nd\ne\nf\n",
       "a\nnew\nb\nc\nd\ne\nf\n", "a\nb\nc\nd\nf\n", "a\nnew\nb\nc\nd\nf\n"},
      // The two sides' first changes read alike once the neighbouring
      // insertion is taken in; theirs' later lines stay theirs.
      {"a conflict that resolves beside a change of one side", "a\n\nc\n",
       "\n\nc\n", "\n\nc\n\nz\n", "\n\nc\n\nz\n"},
      // Both append one blank line; ours' other change makes its diff find
      // the blank before the base's last line, theirs' after it.
      {"one line both sides add, found at two places", "b\nz\n\n",
       "c\nb\nz\n\n\n", "b\nz\n\n\n", "c\nb\nz\n\n\n"},
  };
  for (const auto& c : cases) {
    Merge3Result r = Merge(c.base, c.ours, c.theirs);
    EXPECT_EQ(r.merged, c.want) << c.name;
    EXPECT_TRUE(r.hunks.empty()) << c.name;
  }
}

TEST(Merge3WithHunks, ConflictBlocksAndHunks) {
  // Changes that touch form one block; each side shows both lines as it has
  // them.
  Merge3Result r =
      Merge(Text(9), Text(9, {{5, "o5\n"}}), Text(9, {{6, "t6\n"}}));
  EXPECT_EQ(r.merged,
            "1\n2\n3\n4\n<<<<<<< ours\no5\n6\n=======\n5\nt6\n>>>>>>> "
            "theirs\n7\n8\n9\n");
  ASSERT_EQ(r.hunks.size(), 1u);
  EXPECT_EQ(r.hunks[0],
            (ConflictHunk{5, 11, 5, 6, "5\n6\n", "o5\n6\n", "5\nt6\n"}));

  // A conflict takes in a change two unchanged lines away.
  r = Merge(Text(9), Text(9, {{5, "o5\n"}}),
            Text(9, {{5, "t5\n"}, {8, "t8\n"}}));
  EXPECT_EQ(r.merged,
            "1\n2\n3\n4\n<<<<<<< "
            "ours\no5\n6\n7\n8\n=======\nt5\n6\n7\nt8\n>>>>>>> theirs\n9\n");
  ASSERT_EQ(r.hunks.size(), 1u);
  EXPECT_EQ(r.hunks[0].base_start_line, 5);
  EXPECT_EQ(r.hunks[0].base_end_line, 8);

  // The same change made far from a conflict is written once, outside it.
  r = Merge(Text(12), Text(12, {{2, "same\n"}, {10, "o\n"}}),
            Text(12, {{2, "same\n"}, {10, "t\n"}}));
  EXPECT_EQ(r.merged.find("same\n"), r.merged.rfind("same\n"));
  EXPECT_LT(r.merged.find("same\n"), r.merged.find("<<<<<<<"));
  ASSERT_EQ(r.hunks.size(), 1u);

  // Both insert different lines at one place: an empty base.
  r = Merge("a\nb\n", "a\nx\nb\n", "a\ny\nb\n");
  EXPECT_EQ(r.merged, "a\n<<<<<<< ours\nx\n=======\ny\n>>>>>>> theirs\nb\n");
  EXPECT_EQ(r.hunks[0], (ConflictHunk{2, 6, 2, 2, "", "x\n", "y\n"}));

  // One side deletes what the other edits: the deleting side is empty.
  r = Merge("a\nb\nc\n", "a\nc\n", "a\nB\nc\n");
  EXPECT_EQ(r.merged, "a\n<<<<<<< ours\n=======\nB\n>>>>>>> theirs\nc\n");
  EXPECT_EQ(r.hunks[0].ours, "");

  // The last line without a newline gets one inside the block only.
  r = Merge3WithHunks("a\nz", "a\nours", "a\ntheirs", "vornwell local",
                      "vornwell remote");
  EXPECT_EQ(r.merged,
            "a\n<<<<<<< vornwell local\nours\n=======\ntheirs\n>>>>>>> "
            "vornwell remote\n");
  EXPECT_EQ(r.hunks[0].ours, "ours");
  EXPECT_EQ(r.hunks[0].theirs, "theirs");
  EXPECT_EQ(r.hunks[0].base, "z");

  // A conflict on the first line starts at line 1; carriage returns stay in
  // their lines and markers end in a bare newline.
  r = Merge("x\r\ny\r\n", "o\r\ny\r\n", "t\r\ny\r\n");
  EXPECT_EQ(r.merged, "<<<<<<< ours\no\r\n=======\nt\r\n>>>>>>> theirs\ny\r\n");
  EXPECT_EQ(r.hunks[0].start_line, 1);
  EXPECT_EQ(r.hunks[0].end_line, 5);

  // Two separate blocks count their lines in the merged text.
  r = Merge(Text(12), Text(12, {{2, "o2\n"}, {10, "o10\n"}}),
            Text(12, {{2, "t2\n"}, {10, "t10\n"}}));
  ASSERT_EQ(r.hunks.size(), 2u);
  EXPECT_EQ(r.hunks[0].start_line, 2);
  EXPECT_EQ(r.hunks[0].end_line, 6);
  EXPECT_EQ(r.hunks[1].start_line, 14);
  EXPECT_EQ(r.hunks[1].base_start_line, 10);
}

// With a base label each block shows its base lines too, and the hunks still
// count the lines of the merged text.
TEST(Merge3WithHunks, BaseSectionAsGitDiff3) {
  Merge3Result r =
      Merge3WithHunks(Text(12), Text(12, {{2, "o2\n"}, {10, "o\n"}}),
                      Text(12, {{2, "t2\n"}, {11, "t\n"}}), "l", "r", "b");
  EXPECT_EQ(
      r.merged,
      "1\n<<<<<<< l\no2\n||||||| b\n2\n=======\nt2\n>>>>>>> r\n3\n4\n5\n6\n"
      "7\n8\n9\n<<<<<<< l\no\n11\n||||||| b\n10\n11\n=======\n10\nt\n>>>>>>> "
      "r\n12\n");
  ASSERT_EQ(r.hunks.size(), 2u);
  EXPECT_EQ(r.hunks[0], (ConflictHunk{2, 8, 2, 2, "2\n", "o2\n", "t2\n"}));
  EXPECT_EQ(r.hunks[1].start_line, 16);
  EXPECT_EQ(r.hunks[1].end_line, 25);
}

// Clean or conflicting, as git merge-file decides for the same three files.
TEST(Merge3WithHunks, DecisionsAgreeWithGit) {
  struct Case {
    std::string name, base, ours, theirs;
  };
  const Case cases[] = {
      {"same change", Text(5), Text(5, {{3, "x\n"}}), Text(5, {{3, "x\n"}})},
      {"same line differently", Text(5), Text(5, {{3, "o\n"}}),
       Text(5, {{3, "t\n"}})},
      {"far apart", Text(20), Text(20, {{3, "o\n"}}), Text(20, {{15, "t\n"}})},
      {"two lines apart", Text(9), Text(9, {{5, "o\n"}}),
       Text(9, {{8, "t\n"}})},
      {"touching", Text(9), Text(9, {{5, "o\n"}}), Text(9, {{6, "t\n"}})},
      {"one line apart", Text(9), Text(9, {{4, "o\n"}}), Text(9, {{6, "t\n"}})},
      {"different inserts at one place", "a\nb\n", "a\nx\nb\n", "a\ny\nb\n"},
      {"same insert", "a\nb\n", "a\nx\nb\n", "a\nx\nb\n"},
      {"delete against edit", "a\nb\nc\n", "a\nc\n", "a\nB\nc\n"},
      {"both delete", "a\nb\nc\n", "a\nc\n", "a\nc\n"},
      {"append and prepend", Text(6), Text(6) + "end\n", "start\n" + Text(6)},
      {"both append differently", Text(3), Text(3) + "o\n", Text(3) + "t\n"},
      {"empty base", "", "a\n", "b\n"},
      {"edit inside a replaced range", Text(8),
       Text(8, {{3, "o3\n"}, {4, "o4\n"}}), Text(8, {{4, "t4\n"}})},
      {"final newline only", "a\nb\n", "a\nb", "a\nB\n"},
      {"scattered", Text(30), Text(30, {{2, "o\n"}, {12, "o\n"}, {25, "o\n"}}),
       Text(30, {{7, "t\n"}, {18, "t\n"}, {29, "t\n"}})},
  };
  testutil::TempDir t;
  for (const auto& c : cases) {
    testutil::WriteFile(t / "base", c.base);
    testutil::WriteFile(t / "ours", c.ours);
    testutil::WriteFile(t / "theirs", c.theirs);
    platform::Command cmd;
    cmd.argv = {"git",      "merge-file", "-p",
                t / "ours", t / "base",   t / "theirs"};
    auto r = platform::RunCommand(Context::Background(), cmd);
    ASSERT_TRUE(r.has_value());
    ASSERT_GE(r->exit_code, 0) << c.name;
    const bool git_clean = r->exit_code == 0;
    Merge3Result ours = Merge(c.base, c.ours, c.theirs);
    EXPECT_EQ(ours.hunks.empty(), git_clean) << c.name;
    if (git_clean && ours.hunks.empty()) {
      EXPECT_EQ(ours.merged, r->stdout_data) << c.name;
    }
  }
}

}  // namespace
}  // namespace vn::diffutil
