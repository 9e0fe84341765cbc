// The status's word on a patchset made elsewhere: the checkout shows the
// patchset it holds, and a newer one on the server (or landed) is brought in
// by a sync, which keeps what the checkout has beyond the held one.
#include <fmt/format.h>

#include <ostream>

#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "core/strings/strings.h"

namespace vn::cmd::workspacecmd {

std::optional<NewerPatchset> NewerPatchsetThanHeld(
    const v1::ChangesetStack& tree, std::string_view current_changeset,
    std::string_view held_patchset) {
  const v1::Patchset* newer =
      PatchsetNewerThanHeld(tree, current_changeset, held_patchset);
  if (newer == nullptr) return std::nullopt;
  const v1::Changeset& cs =
      StackEntryByChangesetSelector(&tree, strings::Trim(current_changeset))
          ->changeset();
  NewerPatchset out;
  out.changeset_id = cs.id();
  out.patchset_id = newer->id();
  out.current_number = newer->number();
  out.landed = strings::Trim(cs.status()) == "submitted";
  for (const v1::Patchset& p : cs.patchsets())
    if (p.id() == held_patchset) out.held_number = p.number();
  // A tree kept by an older run left superseded patchsets out, the held one
  // with them: it may be known by its id alone.
  return out;
}

void PrintNewerPatchset(std::ostream& w, const NewerPatchset& newer) {
  auto named = [](int64_t number, std::string_view otherwise) {
    return number > 0 ? fmt::format("patchset {}", number)
                      : std::string(otherwise);
  };
  w << fmt::format(
      "patchset: the checkout holds {} of {}; {}, made elsewhere, {}\n"
      "hint: Run vn sync to bring it in (what you changed beyond the patchset "
      "the checkout holds is merged into it).\n",
      named(newer.held_number, "an older patchset"),
      ShortChangesetLabel(newer.changeset_id),
      named(newer.current_number, "a newer patchset"),
      newer.landed ? "has landed" : "is its current one");
}

}  // namespace vn::cmd::workspacecmd
