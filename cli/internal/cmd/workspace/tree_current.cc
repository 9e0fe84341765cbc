// The dependency tree a status reads: the server's answer with each
// changeset's superseded patchsets left out. Every patchset of every
// changeset comes with all its per-path records, and a changeset updated
// a hundred times makes the answer a hundred times the size of what a status
// uses: the current patchset of each changeset, and the patchsets those are
// based on, one on another (a tree whose base moved is read through them).
// The answer's bytes are walked without being parsed, and only what is kept
// is parsed, so that the cost of a status follows what it shows rather than
// the tree's history.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/workspace/internal.h"
#include "core/encoding/wire_fields.h"

namespace vn::cmd::workspacecmd {

namespace {

namespace wire = ::vn::encoding::wire;

// The field numbers the walk looks into.
constexpr uint32_t kTreeEntries = 9;         // ChangesetStack.entries
constexpr uint32_t kEntryChangeset = 9;      // ChangesetStackEntry.changeset
constexpr uint32_t kChangesetPatchsets = 8;  // Changeset.patchsets
constexpr uint32_t kChangesetCurrent = 9;    // Changeset.current_patchset_id
constexpr uint32_t kPatchsetID = 1;          // Patchset.id
constexpr uint32_t kPatchsetBase = 18;       // Patchset.base_patchset_id

struct PatchsetSpan {
  std::string_view bytes;
  std::string id;
  bool keep = false;
};

// The patchsets of every changeset of the tree, in the order of the bytes.
using TreeSpans = std::vector<std::vector<PatchsetSpan>>;

bool IsPatchset(const wire::Field& f) {
  return f.number == kChangesetPatchsets && f.type == wire::kBytes;
}

bool CollectChangeset(std::string_view cs, TreeSpans* spans) {
  std::vector<PatchsetSpan> patchsets;
  std::string current;
  const bool ok = wire::EachField(cs, [&](const wire::Field& f) {
    if (f.number == kChangesetCurrent && f.type == wire::kBytes) {
      current.assign(f.body);
    } else if (IsPatchset(f)) {
      PatchsetSpan p{f.body, {}};
      if (!wire::StringField(f.body, kPatchsetID, true, &p.id)) return false;
      patchsets.push_back(std::move(p));
    }
    return true;
  });
  if (!ok) return false;
  // The current patchset is the one of the current id, else the last one.
  bool found = false;
  for (PatchsetSpan& p : patchsets) {
    if (p.id == current) p.keep = found = true;
  }
  if (!found && !patchsets.empty()) patchsets.back().keep = true;
  spans->push_back(std::move(patchsets));
  return true;
}

bool CollectTree(std::string_view tree, TreeSpans* spans) {
  return wire::EachField(tree, [&](const wire::Field& f) {
    if (f.number != kTreeEntries || f.type != wire::kBytes) return true;
    return wire::EachField(f.body, [&](const wire::Field& e) {
      if (e.number != kEntryChangeset || e.type != wire::kBytes) return true;
      return CollectChangeset(e.body, spans);
    });
  });
}

// Keeps, besides the current patchsets, every patchset a kept one is based
// on, through the whole chain.
bool KeepBases(TreeSpans* spans) {
  std::vector<PatchsetSpan*> todo;
  for (auto& cs : *spans) {
    for (PatchsetSpan& p : cs) {
      if (p.keep) todo.push_back(&p);
    }
  }
  std::set<std::string> followed;
  std::string base;
  while (!todo.empty()) {
    PatchsetSpan* p = todo.back();
    todo.pop_back();
    if (!wire::StringField(p->bytes, kPatchsetBase, false, &base)) return false;
    if (base.empty() || !followed.insert(base).second) continue;
    for (auto& cs : *spans) {
      for (PatchsetSpan& q : cs) {
        if (q.keep || q.id != base) continue;
        q.keep = true;
        todo.push_back(&q);
      }
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> TreeWireOfCurrentPatchsets(std::string_view bytes) {
  TreeSpans spans;
  if (!CollectTree(bytes, &spans) || !KeepBases(&spans)) return std::nullopt;
  size_t changeset = 0;
  return wire::RewriteFields(bytes, kTreeEntries, [&](std::string_view entry) {
    return wire::RewriteFields(
        entry, kEntryChangeset,
        [&](std::string_view cs) -> std::optional<std::string> {
          const std::vector<PatchsetSpan>& patchsets = spans[changeset++];
          std::string out;
          size_t i = 0;
          (void)wire::EachField(cs, [&](const wire::Field& f) {
            if (!IsPatchset(f) || patchsets[i++].keep) out.append(f.whole);
            return true;
          });
          return out;
        });
  });
}

}  // namespace vn::cmd::workspacecmd
