/*
 * Checks the payload cutting, the budget, the symbol lookup and the Go end lines, first through
 * the builders and then on the resolver and goDeclEndLines directly. Expected sizes follow from
 * the 4096-byte side cap, the 32768-byte budget and the 15-byte marker. The golden test reads its
 * data by relative path, so it depends on the working directory.
 */
#include "contracts/mergehunks/mergehunks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vn::mergehunks {
namespace {

// A file that cannot be opened gives an empty string, not an error here.
std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Leaves the base lines at 0, so the symbol is looked up by start and end unless a test sets them.
ConflictHunk Hunk(int start, int end, std::string side = "x\n") {
  ConflictHunk h;
  h.start_line = start;
  h.end_line = end;
  h.base = side;
  h.ours = side;
  h.theirs = side;
  return h;
}

TEST(CapPayload, CutsOnCharacterBoundaries) {
  auto [ascii, used] = capUTF8Payload(std::string(10000, 'a'), 4096);
  EXPECT_EQ(used, 4096);
  // 4096 less the 15-byte marker leaves 4081 bytes of text.
  EXPECT_EQ(ascii, std::string(4081, 'a') + "\n...[truncated]");
  // A two-byte character over the cut moves the cut back to its start.
  std::string text = std::string(4080, 'a') + "é" + std::string(100, 'b');
  // The cut first falls on 4081, the second byte of the é, and moves to 4080; with the marker that
  // makes 4095 bytes, one under the limit.
  auto [moved, n] = capUTF8Payload(text, 4096);
  EXPECT_EQ(moved, std::string(4080, 'a') + "\n...[truncated]");
  EXPECT_EQ(n, 4095);
  EXPECT_EQ(capUTF8Payload("aé", 2).first, "a");
  // The text grows from 3 to 5 bytes, still under the limit, so no marker is added.
  EXPECT_EQ(capUTF8Payload("a\xffz", 100).first, "a\uFFFDz");
  EXPECT_EQ(capUTF8Payload("abc", 0), (std::pair<std::string, int>("", 0)));
  EXPECT_EQ(countTextLines(""), 0);
  EXPECT_EQ(countTextLines("a\nb"), 2);
  EXPECT_EQ(countTextLines("a\nb\n"), 2);
}

TEST(EnrichedHunks, BudgetsAndCounts) {
  std::vector<ConflictHunk> forty;
  // Each hunk takes only 6 bytes, so it is the count limit and not the budget that stops at 32.
  for (int i = 0; i < 40; ++i) forty.push_back(Hunk(i + 1, i + 1));
  EXPECT_EQ(BuildEnrichedConflictHunks("a.txt", "", "", "", forty).size(), 32u);
  EXPECT_TRUE(BuildEnrichedConflictHunks("a.txt", "", "", "", {}).empty());

  // Each full hunk costs 3 * 4096 = 12288 bytes. Two leave 8192, which the third spends on base
  // and ours, so its theirs is empty and the fourth hunk gets no record.
  std::vector<ConflictHunk> big(4, Hunk(1, 3, std::string(5000, 'z')));
  auto r = BuildEnrichedConflictHunks("a.txt", "", "", "", big);
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].base.size(), 4096u);
    EXPECT_EQ(r[i].theirs.size(), 4096u);
  }
  EXPECT_EQ(r[2].base.size(), 4096u);
  EXPECT_EQ(r[2].ours.size(), 4096u);
  EXPECT_EQ(r[2].theirs, "");
}

TEST(EnrichedHunks, NamesTheEnclosingGoSymbol) {
  std::string go =
      "package p\n"                   // 1
      "\n"                            // 2
      "type Server struct{}\n"        // 3
      "\n"                            // 4
      "func (s *Server) Start() {\n"  // 5
      "\tx := 1\n"                    // 6
      "\t_ = x\n"                     // 7
      "}\n"                           // 8
      "\n"                            // 9
      "func (s Server) Stop() {\n"    // 10
      "}\n"                           // 11
      "\n"                            // 12
      "\n"                            // 13
      "func Free() {}\n";             // 14
  ConflictHunk in_start = Hunk(20, 30);
  in_start.base_start_line = 6;
  in_start.base_end_line = 7;
  ConflictHunk in_stop = Hunk(11, 11);  // no base lines: merged-view lines
  ConflictHunk after = Hunk(40, 50);
  after.base_start_line = 12;
  after.base_end_line = 14;
  ConflictHunk gap = Hunk(40, 50);
  gap.base_start_line = 12;
  gap.base_end_line = 13;
  auto r = BuildEnrichedConflictHunks("x.go", go, go, go,
                                      {in_start, in_stop, after, gap});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].symbol, "(*Server).Start");
  EXPECT_EQ(r[0].start_line, 20);
  EXPECT_EQ(r[1].symbol, "Server.Stop");
  EXPECT_EQ(r[2].symbol, "Free");
  EXPECT_EQ(r[3].symbol, "");

  // Without symbol support the symbol stays empty.
  auto json =
      BuildEnrichedConflictHunks("a.json", "{}", "{}", "{}", {Hunk(1, 1)});
  EXPECT_EQ(json[0].symbol, "");
  // An empty base takes ours' symbols.
  auto from_ours = BuildEnrichedConflictHunks("a.py", "", "def f():\n  pass\n",
                                              "", {Hunk(2, 2)});
  EXPECT_EQ(from_ours[0].symbol, "f");
}

TEST(EnrichedHunks, SemanticHunk) {
  EnrichedConflictHunk h = BuildSemanticEnrichedHunk("a", "b", "c", "");
  EXPECT_EQ(h.start_line, 1);
  EXPECT_EQ(h.end_line, 1);
  EXPECT_EQ(h.symbol, "semantic");
  EXPECT_EQ(BuildSemanticEnrichedHunk("a\nb\nc\n", "", "x", "go: bad").symbol,
            "semantic: go: bad");
  // The end line is the longest side's line count, here the three lines of base.
  EXPECT_EQ(BuildSemanticEnrichedHunk("a\nb\nc\n", "", "x", "r").end_line, 3);
  EXPECT_EQ(BuildSemanticEnrichedHunk("", "", "", "").end_line, 1);
  EXPECT_EQ(
      BuildSemanticEnrichedHunk(std::string(9000, 'q'), "", "", "").base.size(),
      4096u);
}

TEST(Resolver, InnerSpansAndSpansInsideTheConflict) {
  enclosingSymbolResolver r(
      {{"Outer", 1, 20}, {"Inner", 5, 8}, {"Later", 30, 0}});
  EXPECT_EQ(r.symbolAt(6, 6), "Inner");
  EXPECT_EQ(r.symbolAt(2, 3), "Outer");
  // Past the inner span's end the outer one is not looked at again.
  EXPECT_EQ(r.symbolAt(10, 12), "");
  // Inner ended at 8, but Later starts at 30, within 10 to 31.
  EXPECT_EQ(r.symbolAt(10, 31), "Later");
  EXPECT_EQ(r.symbolAt(35, 35), "Later");
  EXPECT_EQ(r.symbolAt(0, 5), "");
  EXPECT_EQ(enclosingSymbolResolver().symbolAt(1, 1), "");
}

TEST(GoDeclEndLines, MatchesTheGoToolchain) {
  auto golden =
      nlohmann::json::parse(ReadFile("../../core/golang/testdata/golden.json"));
  for (const auto& g : golden) {
    std::string name = g["file"];
    SCOPED_TRACE(name);
    auto ends =
        goDeclEndLines(name, ReadFile("../../core/golang/testdata/" + name));
    // Must hold before the optional is dereferenced below.
    ASSERT_TRUE(ends);
    std::map<int, int> want;
    for (const auto& [k, v] : g["end_lines"].items()) {
      // JSON object keys are strings, so the line numbers are converted back to int.
      want[std::stoi(k)] = v.get<int>();
    }
    EXPECT_EQ(*ends, want);
  }
  // Source that does not parse gives nullopt, which is distinct from an empty map.
  EXPECT_EQ(goDeclEndLines("x.go", "package p\nfunc ("), std::nullopt);
}

}  // namespace
}  // namespace vn::mergehunks
