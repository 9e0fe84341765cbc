#include "cli/internal/workspace/line_merge.h"

#include <gtest/gtest.h>

namespace vn::workspace {
namespace {

constexpr char kBase[] = "one\ntwo\nthree\nfour\nfive\n";

TEST(LineMerge, Cases) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    std::optional<std::string> want;
  } cases[] = {
      {"both equal", kBase, "x\n", "x\n", "x\n"},
      {"only theirs changed", kBase, kBase, "one\n", "one\n"},
      {"only ours changed", kBase, "one\n", kBase, "one\n"},
      {"different insertions into an empty base", "", "a\n", "b\n",
       std::nullopt},
      {"change line 1, append at the end", kBase,
       "ONE\ntwo\nthree\nfour\nfive\n", "one\ntwo\nthree\nfour\nfive\nsix\n",
       "ONE\ntwo\nthree\nfour\nfive\nsix\n"},
      {"touching changes of lines 2 and 3", kBase,
       "one\nTWO\nthree\nfour\nfive\n", "one\ntwo\nTHREE\nfour\nfive\n",
       "one\nTWO\nTHREE\nfour\nfive\n"},
      {"same line, different texts", kBase, "one\nTWO\nthree\nfour\nfive\n",
       "one\nZWEI\nthree\nfour\nfive\n", std::nullopt},
      {"common change applied once", kBase, "one\nTWO\nthree\nfour\nFIVE\n",
       "one\nTWO\nthree\nFOUR\nfive\n", "one\nTWO\nthree\nFOUR\nFIVE\n"},
      {"adjacent lines form one change", kBase, "one\nTWO\nthree\nfour\nfive\n",
       "ONE\nTWO\nthree\nfour\nfive\n", std::nullopt},
      {"both delete the same line", kBase, "one\nthree\nfour\nfive\n",
       "one\nthree\nfour\nfive\nsix\n", "one\nthree\nfour\nfive\nsix\n"},
      {"insertion inside the other side's range", kBase, "one\nX\nfour\nfive\n",
       "one\ntwo\nnew\nthree\nfour\nfive\n", std::nullopt},
      {"removing the final line feed changes the last line", kBase,
       "one\ntwo\nthree\nfour\nfive", "ONE\ntwo\nthree\nfour\nfive\n",
       "ONE\ntwo\nthree\nfour\nfive"},
      {"final line feed against a change of that line", kBase,
       "one\ntwo\nthree\nfour\nfive", "one\ntwo\nthree\nfour\nFIVE\n",
       std::nullopt},
      {"function added on each side apart",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n",
       "// header\nint a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n\nint c() {\n  "
       "return 3;\n}\n",
       "// header\nint a() {\n  return 1;\n}\n\nint b() {\n  return "
       "2;\n}\n\nint c() {\n  return 3;\n}\n"},
      {"CRLF lines differ from LF lines", "a\r\nb\r\n", "a\nb\r\n",
       "a\r\nB\r\n", "a\nB\r\n"},
  };
  for (const auto& c : cases) {
    auto got = MergeTextLines(c.base, c.ours, c.theirs);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(LineMerge, TieRuleOrdersRemovalsBeforeInsertions) {
  auto ops = internal::LcsLineDiff({"a\n", "b\n"}, {"b\n", "a\n"});
  ASSERT_TRUE(ops);
  std::string kinds;
  for (const auto& op : *ops) kinds += op.kind;
  EXPECT_EQ(kinds, "-=+");
  auto changes = internal::DiffLineChanges({"x\n", "y\n", "x\n"}, {"x\n"});
  ASSERT_TRUE(changes);
  EXPECT_EQ(*changes, (std::vector<internal::LineChange>{{1, 3, {}}}));
}

TEST(LineMerge, HugeFilesAreReportedAsConflicts) {
  std::string base, ours, theirs;
  for (int i = 0; i < 5000; ++i) {
    base += "line " + std::to_string(i) + "\n";
    ours += "ours " + std::to_string(i) + "\n";
    theirs += "theirs " + std::to_string(i) + "\n";
  }
  EXPECT_FALSE(internal::LcsLineDiff(internal::SplitMergeLines(base),
                                     internal::SplitMergeLines(ours)));
  EXPECT_FALSE(MergeTextLines(base, ours, theirs).has_value());
  // A large file whose changes sit at the end keeps working: the common lines
  // at the top take no table.
  const std::string big = base + base;
  const std::string last = "line 4999\n";
  const std::string head = big.substr(0, big.size() - last.size());
  auto merged = MergeTextLines(big, big + "o\n", head + "LINE 4999\n");
  ASSERT_TRUE(merged);
  EXPECT_TRUE(*merged == head + "LINE 4999\no\n");
}

}  // namespace
}  // namespace vn::workspace
