// The placeholder rows of the kinds whose mergers are not written yet. A
// kind's own file under kinds/ replaces its line here.
#include "contracts/merge/kinds/kinds.h"

namespace vn::merge {

std::optional<std::string> NoMergeYet(const MergeInput& /*in*/) {
  return std::nullopt;
}

Verdict NothingToCheckYet(const MergeInput& /*in*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

}  // namespace vn::merge
