/*
 * Judges a merged text in two separate passes, ValidOf and KeptOf, each stopping at its first
 * fault, whose text becomes the reason. ValidOf ends in the kind's own validator, KeptOf in
 * RulesOf. RulesOf swaps versions for their rendered forms, then runs the conservation rule with
 * whatever further rule it is given; ConservedOf gives none.
 */
#include "contracts/merge/result_rules.h"

#include <array>
#include <optional>
#include <string>

#include "contracts/merge/common/enclosing.h"
#include "contracts/merge/common/gaps.h"
#include "contracts/merge/common/placement.h"
#include "contracts/merge/common/text_form.h"

namespace vn::merge::internal {

Verdict ValidOf(const KindHandlers& h, const MergeInput& in,
                std::string_view merged) {
  if (merged.empty()) return Verdict::Valid();
  // Only two sides that both changed, and differently, are judged: base "a", ours "a", theirs "b"
  // is valid whatever merged reads.
  if (in.base == in.ours || in.base == in.theirs || in.ours == in.theirs) {
    return Verdict::Valid();
  }
  if (std::optional<std::string> fault =
          EnclosingFault(in.base, in.ours, in.theirs, merged, h.comment_line)) {
    return Verdict::Invalid(*fault +
                            " (a line a side added now stands "
                            "in another block)");
  }
  return h.validate(in, merged);
}

Verdict RulesOf(const KindHandlers& h, const MergeInput& in,
                std::string_view merged, const ReadingRule& further) {
  std::string_view version[4] = {in.base, in.ours, in.theirs, merged};
  std::optional<std::string> rendered[4];
  if (h.render != nullptr) {
    for (int i = 0; i < 4; ++i) {
      rendered[i] = h.render(in, version[i]);
      // The view now points into rendered[i], which must outlive the ConservationFault call. A
      // version without a rendered form stays as written.
      if (rendered[i]) version[i] = *rendered[i];
    }
  }
  // A rendered form may pair a side's changed line with none of base's (a
  // sorted block moves it): the rule also reads the sides as written then.
  const std::array<std::string_view, 3> written = {in.base, in.ours, in.theirs};
  // rendered[3] is left out: with merged alone rendered, the sides in version are still as
  // written.
  const bool any_rendered = rendered[0] || rendered[1] || rendered[2];
  if (std::optional<std::string> fault = ConservationFault(
          version[0], version[1], version[2], version[3], h.renders,
          any_rendered ? &written : nullptr, further)) {
    return Verdict::Invalid(std::move(*fault));
  }
  return Verdict::Valid();
}

Verdict ConservedOf(const KindHandlers& h, const MergeInput& in,
                    std::string_view merged) {
  return RulesOf(h, in, merged, nullptr);
}

Verdict KeptOf(const KindHandlers& h, const MergeInput& in,
               std::string_view merged) {
  if (!merged.empty() && KeepTextForm(in.base, in.ours, in.theirs,
                                      std::string(merged)) != merged) {
    return Verdict::Invalid(
        "merged text has line ends, a byte order mark or a final line end "
        "of neither side");
  }
  if (!merged.empty()) {
    if (std::optional<std::string> fault =
            BlankLineFault(in.base, in.ours, in.theirs, merged)) {
      return Verdict::Invalid(std::move(*fault));
    }
  }
  // A side whose whole change is layout is judged as written: the kind's
  // rendered form hides a merge that undid it.
  KindHandlers as_written = h;
  // One such side is enough. The change goes into a copy, and render and renders are reset
  // together so that RulesOf reads raw text.
  if (LayoutOnlyChange(in.base, in.ours) ||
      LayoutOnlyChange(in.base, in.theirs)) {
    as_written.render = nullptr;
    as_written.renders = kRendersNothing;
  }
  return RulesOf(
      as_written, in, merged,
      [&h](const internal::Numbered& n, const internal::SideDiff& ours,
           const internal::SideDiff& theirs, unsigned renders) {
        if (std::optional<std::string> fault = PlacementFault(
                n, ours, theirs, renders, h.placed_by_rule, h.items_by_rule)) {
          return fault;
        }
        // Asked only when placement finds no fault, so a placement reason wins over an orphaned
        // comment.
        return OrphanedCommentFault(n, ours, theirs, h.comment_line);
      });
}

}  // namespace vn::merge::internal
