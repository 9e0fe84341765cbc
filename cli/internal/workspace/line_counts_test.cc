#include "cli/internal/workspace/line_counts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "cli/internal/workspace/workspace_test_util.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

using testutil::TempDir;

const std::string kA = objectid::RawContentHash("a");
const std::string kB = objectid::RawContentHash("b");
const std::string kC = objectid::RawContentHash("c");

LineCountMemo Kept(
    const std::vector<std::tuple<std::string, std::string, LineCount>>& all) {
  LineCountMemo m;
  for (const auto& [o, n, c] : all) m.Keep(o, n, c);
  return m;
}

// What is kept comes back as stored, each pair in its own order, and
// nothing else does.
TEST(LineCountMemoTest, KeptCountsComeBackByTheirPair) {
  const LineCountMemo kept =
      Kept({{kA, kB, {3, 1, false}}, {kB, kA, {1, 3, false}},
            {kA, kC, {0, 0, true}}, {kC, kC, {(int64_t{1} << 40), 0, false}}});
  auto read = LineCountMemo::Decode(kept.Encode());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Recall(kA, kB), (LineCount{3, 1, false}));
  EXPECT_EQ(read->Recall(kB, kA), (LineCount{1, 3, false}));
  EXPECT_EQ(read->Recall(kA, kC), (LineCount{0, 0, true}));
  EXPECT_EQ(read->Recall(kC, kC), (LineCount{int64_t{1} << 40, 0, false}));
  EXPECT_FALSE(read->Recall(kC, kA));
  EXPECT_FALSE(read->Recall("sha256:nothex", kB));
  EXPECT_FALSE(read->Recall("", kB));
  // The same counts are the same bytes, whatever order they were kept in.
  EXPECT_EQ(Kept({{kC, kC, {int64_t{1} << 40, 0, false}},
                  {kA, kC, {0, 0, true}},
                  {kB, kA, {1, 3, false}},
                  {kA, kB, {3, 1, false}}})
                .Encode(),
            kept.Encode());
}

// Any damage (a byte changed anywhere, the file cut short or grown, another
// version) reads as no counts at all, never as other counts.
TEST(LineCountMemoTest, DamagedFormsReadAsNothing) {
  const std::string good =
      Kept({{kA, kB, {3, 1, false}}, {kB, kC, {7, 0, false}}}).Encode();
  ASSERT_TRUE(LineCountMemo::Decode(good));
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(LineCountMemo::Decode(bad)) << "byte " << i;
    EXPECT_FALSE(LineCountMemo::Decode(good.substr(0, i))) << "cut at " << i;
  }
  EXPECT_FALSE(LineCountMemo::Decode(good + "x"));
  EXPECT_FALSE(LineCountMemo::Decode(""));
}

// Save writes only what changed: the counts read and kept again leave the
// file as it was; other counts replace it, readable by the next run; a
// missing or damaged file reads as empty.
TEST(LineCountMemoTest, SaveRewritesOnlyChangedCounts) {
  TempDir dir;
  std::filesystem::create_directories(dir / ".vn");
  const std::string file = dir / ".vn/line_counts.bin";
  EXPECT_FALSE(LineCountMemo::Read(dir.path()).Recall(kA, kB));

  LineCountMemo first = LineCountMemo::Read(dir.path());
  first.Keep(kA, kB, {2, 1, false});
  first.Save(dir.path());
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);

  LineCountMemo again = LineCountMemo::Read(dir.path());
  ASSERT_EQ(again.Recall(kA, kB), (LineCount{2, 1, false}));
  again.Save(dir.path());
  struct stat same{};
  ASSERT_EQ(::stat(file.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);

  // A run that counts other pairs keeps only those.
  LineCountMemo other = LineCountMemo::Read(dir.path());
  other.Keep(kB, kC, {5, 0, false});
  other.Save(dir.path());
  LineCountMemo last = LineCountMemo::Read(dir.path());
  EXPECT_FALSE(last.Recall(kA, kB));
  EXPECT_EQ(last.Recall(kB, kC), (LineCount{5, 0, false}));

  // Recalling only some of the stored counts keeps those, and the next run
  // finds just them; recalling one twice counts it once.
  LineCountMemo both = LineCountMemo::Read(dir.path());
  both.Keep(kA, kC, {1, 1, false});
  ASSERT_EQ(both.Recall(kB, kC), (LineCount{5, 0, false}));
  both.Save(dir.path());
  LineCountMemo some = LineCountMemo::Read(dir.path());
  ASSERT_EQ(some.Recall(kA, kC), (LineCount{1, 1, false}));
  ASSERT_EQ(some.Recall(kA, kC), (LineCount{1, 1, false}));
  some.Save(dir.path());
  LineCountMemo kept = LineCountMemo::Read(dir.path());
  EXPECT_FALSE(kept.Recall(kB, kC));
  EXPECT_EQ(kept.Recall(kA, kC), (LineCount{1, 1, false}));
  struct stat unchanged{};
  ASSERT_EQ(::stat(file.c_str(), &unchanged), 0);
  kept.Save(dir.path());
  struct stat still{};
  ASSERT_EQ(::stat(file.c_str(), &still), 0);
  EXPECT_EQ(still.st_ino, unchanged.st_ino);

  std::ofstream(file, std::ios::binary | std::ios::trunc) << "VNLC\x01garbage";
  EXPECT_FALSE(LineCountMemo::Read(dir.path()).Recall(kB, kC));
}

}  // namespace
}  // namespace vn::workspace
