#include "core/strings/text_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::strings {
namespace {

// Pieces short and long (past a quarter block, past a whole block), kept
// across many blocks and through moves, all still read back as they were.
TEST(TextBlocks, KeptTextsStayWhereTheyAreThroughGrowthAndMoves) {
  TextBlocks<1024> text;
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(text.Keep("").empty());
  std::vector<std::string> want;
  std::vector<std::string_view> kept;
  for (int i = 0; i < 2000; ++i) {
    const size_t len = i % 97 == 0 ? 300 : i % 211 == 0 ? 5000 : i % 13 + 1;
    want.push_back(std::string(len, static_cast<char>('a' + i % 26)) +
                   std::to_string(i));
    kept.push_back(text.Keep(want.back()));
  }
  TextBlocks<1024> moved = std::move(text);
  EXPECT_TRUE(text.empty());
  kept.push_back(moved.Keep("after the move"));
  want.push_back("after the move");
  text = std::move(moved);
  kept.push_back(text.Keep("and back"));
  want.push_back("and back");
  ASSERT_EQ(kept.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(kept[i], want[i]) << i;
}

}  // namespace
}  // namespace vn::strings
