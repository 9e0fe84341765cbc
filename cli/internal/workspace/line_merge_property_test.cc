// The clean line merge against the hunk merge over generated small texts:
// where both are clean and both diff a side alike they write the same bytes,
// and no clean result of either loses a line or writes one more often than
// base, ours and theirs justify (testing/testutil/merge_check.h); and both
// against git merge-file.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/internal/workspace/line_merge.h"
#include "core/diffutil/merge3.h"
#include "testing/testutil/git_merge.h"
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

TEST(LineMergeProperty, AgreesWithTheHunkMergeAndKeepsBothSides) {
  check::SmallTexts gen(20260101);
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
      EXPECT_EQ(check::BothSidesFault(base, ours, theirs, *clean), std::nullopt)
          << "line merge of " << name << " gave " << Shown(*clean);
      if (HasFailure()) return;
    }
    if (hunks.hunks.empty()) {
      EXPECT_EQ(check::BothSidesFault(base, ours, theirs, hunks.merged),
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

// Both line merges against git merge-file, over small generated texts and
// real files of this machine edited on both sides. A clean result that loses
// a line a side added or both kept, or writes one twice, fails; a clean
// result where git conflicts, or a clean result other than git's clean one,
// is listed with the first triple of each kind, since the two mergers keep
// rules of their own where git's differ (the line merge applies changes that
// only touch; repeated lines can be aligned otherwise than git aligns them).
TEST(LineMergesAgainstGit, KeepBothSidesAndListWhereTheyDiffer) {
  std::vector<check::MergeTriple> triples;
  check::SmallTexts gen(20260417);
  for (int i = 0; i < 1500; ++i) triples.push_back(gen.Triple());
  const auto real = check::RealFileTriples(150, 20260417);
  ASSERT_GE(real.size(), 200u) << "too few real files on this machine";
  triples.insert(triples.end(), real.begin(), real.end());

  testutil::TempDir dir;
  struct Listed {
    int count = 0;
    std::string first;
  };
  std::map<std::string, Listed> listed;
  auto list = [&](const std::string& what, const check::MergeTriple& t) {
    Listed& l = listed[what];
    if (l.count++ == 0) {
      l.first = t.name + ": " + Shown(t.base).substr(0, 200) + " " +
                Shown(t.ours).substr(0, 200) + " " +
                Shown(t.theirs).substr(0, 200);
    }
  };
  for (const check::MergeTriple& t : triples) {
    const auto git = check::GitMergeFile(dir.path(), t.base, t.ours, t.theirs);
    ASSERT_TRUE(git.has_value()) << "git merge-file cannot be run";
    const auto lines = MergeTextLines(t.base, t.ours, t.theirs);
    const auto hunks =
        diffutil::Merge3WithHunks(t.base, t.ours, t.theirs, "ours", "theirs");
    const std::pair<std::string, std::optional<std::string>> answers[] = {
        {"MergeTextLines", lines},
        {"Merge3WithHunks",
         hunks.hunks.empty() ? std::optional(hunks.merged) : std::nullopt},
    };
    for (const auto& [merger, merged] : answers) {
      if (!merged) {
        if (git->clean) list(merger + " conflicts where git is clean", t);
        continue;
      }
      EXPECT_EQ(check::BothSidesFault(t.base, t.ours, t.theirs, *merged),
                std::nullopt)
          << merger << " of " << t.name << " " << Shown(t.base) << " "
          << Shown(t.ours) << " " << Shown(t.theirs) << " gave "
          << Shown(*merged) << (git->clean ? ", git " + Shown(git->text) : "");
      if (!git->clean) {
        list(merger + " is clean where git conflicts", t);
      } else if (*merged != git->text) {
        list(merger + " is clean, unlike git's clean answer", t);
      }
    }
    if (HasFailure()) return;
  }
  for (const auto& [what, l] : listed) {
    std::cout << "listed: " << what << ": " << l.count << " of "
              << triples.size() << " triples, first " << l.first << "\n";
  }
}

}  // namespace
}  // namespace vn::workspace
