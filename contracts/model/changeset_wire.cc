/*
 * Cuts serialized Changeset and Patchset messages down by copying whole wire fields, without
 * parsing them into message objects. ChangesetPatchsets walks the bytes once to mark what to keep,
 * and ChangesetWireKeeping walks the same bytes again and pairs patchsets with those marks by
 * position.
 */
#include "contracts/model/changeset_wire.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/encoding/wire_fields.h"

namespace vn::model {

namespace {

namespace wire = ::vn::encoding::wire;

constexpr uint32_t kChangesetPatchsets = 8;  // Changeset.patchsets
constexpr uint32_t kChangesetCurrent = 9;    // Changeset.current_patchset_id
constexpr uint32_t kPatchsetID = 1;          // Patchset.id

bool IsPatchset(const wire::Field& f) {
  return f.number == kChangesetPatchsets && f.type == wire::kBytes;
}

}  // namespace

bool ChangesetPatchsets(std::string_view cs, std::vector<PatchsetSpan>* out) {
  out->clear();
  std::string current;
  const bool ok = wire::EachField(cs, [&](const wire::Field& f) {
    if (f.number == kChangesetCurrent && f.type == wire::kBytes) {
      current.assign(f.body);
    } else if (IsPatchset(f)) {
      // The span is a view into cs, so the caller must keep those bytes alive as long as the
      // spans.
      PatchsetSpan p{f.body, {}};
      if (!wire::StringField(f.body, kPatchsetID, true, &p.id)) return false;
      out->push_back(std::move(p));
    }
    return true;
  });
  if (!ok) return false;
  bool found = false;
  // Marking waits until the walk is over because the current id may come after the patchsets it
  // names.
  for (PatchsetSpan& p : *out) {
    if (p.id == current) p.keep = found = true;
  }
  if (!found && !out->empty()) out->back().keep = true;
  return true;
}

std::string ChangesetWireKeeping(std::string_view cs,
                                 const std::vector<PatchsetSpan>& patchsets) {
  std::string out;
  size_t i = 0;
  (void)wire::EachField(cs, [&](const wire::Field& f) {
    // Fields other than patchsets are copied as they stand, and a patchset beyond the end of the
    // list is left out.
    if (!IsPatchset(f) || (i < patchsets.size() && patchsets[i].keep))
      out.append(f.whole);
    if (IsPatchset(f)) ++i;
    return true;
  });
  return out;
}

std::optional<std::string> ChangesetWireOfCurrentPatchset(std::string_view cs) {
  std::vector<PatchsetSpan> patchsets;
  if (!ChangesetPatchsets(cs, &patchsets)) return std::nullopt;
  return ChangesetWireKeeping(cs, patchsets);
}

std::optional<std::string> PatchsetWireWithoutPathRecords(std::string_view ps) {
  // Patchset.file_edits, coverage, path_bases, read_set and write_set.
  constexpr uint32_t kPathRecords[] = {8, 9, 11, 12, 13};
  std::string out;
  const bool ok = wire::EachField(ps, [&](const wire::Field& f) {
    // A field with a listed number but another wire type is not a path record and is copied.
    if (f.type != wire::kBytes ||
        std::find(std::begin(kPathRecords), std::end(kPathRecords), f.number) ==
            std::end(kPathRecords)) {
      out.append(f.whole);
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace vn::model
