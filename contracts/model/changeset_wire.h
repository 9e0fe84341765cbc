// A Changeset message walked as bytes: which of its patchsets is current,
// and the message with only the patchsets a reader keeps. Every patchset
// comes with all its per-path records, so a changeset updated a hundred
// times is a hundred times the size of what most readers use; they leave the
// rest unparsed.
#ifndef VN_CONTRACTS_MODEL_CHANGESET_WIRE_H_
#define VN_CONTRACTS_MODEL_CHANGESET_WIRE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::model {

// One patchset of a changeset's bytes: its bytes, its id, and whether the
// reader keeps it.
struct PatchsetSpan {
  std::string_view bytes;
  std::string id;
  bool keep = false;
};

// The patchsets of the Changeset bytes cs in their order, the current one
// (the patchset of the changeset's current id, else the last) marked kept.
// False when the bytes are no message.
bool ChangesetPatchsets(std::string_view cs, std::vector<PatchsetSpan>* out);

// The bytes of cs with only the patchsets kept in patchsets, which
// ChangesetPatchsets gave for the same bytes; every other field as it stands.
std::string ChangesetWireKeeping(std::string_view cs,
                                 const std::vector<PatchsetSpan>& patchsets);

// The bytes of a Changeset with its current patchset alone; nothing when the
// bytes are no message.
std::optional<std::string> ChangesetWireOfCurrentPatchset(std::string_view cs);

// The bytes of a Patchset without its per-path records (file edits,
// coverage, path bases, read and write sets), for a reader of its id, number
// and changed paths; nothing when the bytes are no message.
std::optional<std::string> PatchsetWireWithoutPathRecords(std::string_view ps);

}  // namespace vn::model

#endif  // VN_CONTRACTS_MODEL_CHANGESET_WIRE_H_
