// The clean line merge against the hunk merge over generated small texts:
// where both are clean and both diff a side alike they write the same bytes,
// and no clean result of either writes a line more often than base, ours and
// theirs justify (testing/testutil/merge_check.h).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/internal/workspace/line_merge.h"
#include "core/diffutil/merge3.h"
#include "testing/testutil/merge_check.h"

namespace vn::workspace {
namespace {

namespace check = ::vn::testutil;

std::string Shown(std::string_view s) {
  std::string out = "\"";
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "\"";
}

// Whether the two line diffs give a side the same changes; where they align
// repeated lines differently the two mergers may place a change differently,
// and each result is only held to the line counts.
bool DiffsAgree(std::string_view base, std::string_view side) {
  const auto b = diffutil::SplitLines(base), s = diffutil::SplitLines(side);
  const auto x = check::LcsChanges(b, s), y = check::MatchedChanges(b, s);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].start != y[i].start || x[i].end != y[i].end ||
        x[i].lines != y[i].lines) {
      return false;
    }
  }
  return true;
}

// Texts of up to five lines from a tiny alphabet with a blank line; ours and
// theirs are mostly a few edits of the base, sometimes texts of their own, and
// now and then lose their final line feed.
class SmallTexts {
 public:
  explicit SmallTexts(unsigned seed) : rng_(seed) {}

  std::vector<std::string> Lines() {
    std::vector<std::string> v(Pick(6));
    for (auto& l : v) l = Line();
    return v;
  }
  std::vector<std::string> Edited(std::vector<std::string> v) {
    if (Pick(4) == 0) return Lines();
    for (int edits = Pick(4); edits > 0; --edits) {
      const int at = Pick(static_cast<int>(v.size()) + 1);
      const int kind = v.empty() ? 0 : Pick(3);
      if (kind == 0) {
        v.insert(v.begin() + at, Line());
      } else if (at < static_cast<int>(v.size())) {
        if (kind == 1) {
          v.erase(v.begin() + at);
        } else {
          v[static_cast<size_t>(at)] = Line();
        }
      }
    }
    return v;
  }
  std::string Text(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& l : v) s += l;
    if (!s.empty() && Pick(10) == 0) s.pop_back();
    return s;
  }

 private:
  int Pick(int n) {
    return static_cast<int>(rng_() % static_cast<unsigned>(n));
  }
  std::string Line() {
    static const char* const kLines[] = {"a\n", "b\n", "\n", "c\n"};
    return kLines[Pick(4)];
  }
  std::mt19937 rng_;
};

TEST(LineMergeProperty, AgreesWithTheHunkMergeAndNeverDuplicates) {
  SmallTexts gen(20260101);
  int both_clean = 0, compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const auto lines = gen.Lines();
    const std::string base = gen.Text(lines),
                      ours = gen.Text(gen.Edited(lines)),
                      theirs = gen.Text(gen.Edited(lines));
    const std::string name =
        Shown(base) + " " + Shown(ours) + " " + Shown(theirs);
    const auto clean = MergeTextLines(base, ours, theirs);
    const auto hunks =
        diffutil::Merge3WithHunks(base, ours, theirs, "ours", "theirs");
    if (clean) {
      EXPECT_EQ(check::OverCountedLine(base, ours, theirs, *clean),
                std::nullopt)
          << "line merge of " << name << " gave " << Shown(*clean);
      if (HasFailure()) return;
    }
    if (hunks.hunks.empty()) {
      EXPECT_EQ(check::OverCountedLine(base, ours, theirs, hunks.merged),
                std::nullopt)
          << "hunk merge of " << name << " gave " << Shown(hunks.merged);
      if (HasFailure()) return;
    }
    if (!clean || !hunks.hunks.empty()) continue;
    ++both_clean;
    if (!DiffsAgree(base, ours) || !DiffsAgree(base, theirs)) continue;
    ++compared;
    EXPECT_EQ(Shown(*clean), Shown(hunks.merged)) << name;
    if (HasFailure()) return;
  }
  // The generator must keep producing merges both take, or the comparison
  // checks nothing.
  EXPECT_GT(both_clean, 5000);
  EXPECT_GT(compared, 4000);
}

}  // namespace
}  // namespace vn::workspace
