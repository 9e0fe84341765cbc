// Tests of what a merge must refuse, through both roads a clean merge takes:
// the line merge's clean answer judged by ValidateMerged, and TryAutoMerge.
#ifndef VN_CONTRACTS_MERGE_REFUSAL_TESTING_H_
#define VN_CONTRACTS_MERGE_REFUSAL_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/merge.h"
#include "core/diffutil/merge3.h"

namespace vn::merge::testing_refusals {

// text with line inserted right after the first place that reads after.
inline std::string InsertAfter(std::string text, std::string_view after,
                               std::string_view line) {
  text.insert(text.find(after) + after.size(), line);
  return text;
}

struct RefusalCase {
  std::string name;
  std::string base, ours, theirs;
  // The reason ValidateMerged gives the line merge's clean answer; empty
  // where both roads may take the merge (the answer is then valid).
  std::string reason;
};

// Each case under path: the line merge's clean answer fails validation with
// the case's reason (or passes where it names none), and TryAutoMerge
// refuses where the case names a reason.
inline void ExpectRefusals(std::string_view path,
                           const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const diffutil::Merge3Result line =
        diffutil::Merge3WithHunks(c.base, c.ours, c.theirs, "ours", "theirs");
    if (line.hunks.empty()) {
      const Verdict v =
          ValidateMerged(path, c.base, c.ours, c.theirs, line.merged);
      EXPECT_EQ(v.reason, c.reason) << line.merged;
      EXPECT_EQ(v.ok, c.reason.empty()) << line.merged;
    }
    if (!c.reason.empty()) {
      EXPECT_EQ(TryAutoMerge(path, c.base, c.ours, c.theirs), std::nullopt);
    }
  }
}

}  // namespace vn::merge::testing_refusals

#endif  // VN_CONTRACTS_MERGE_REFUSAL_TESTING_H_
