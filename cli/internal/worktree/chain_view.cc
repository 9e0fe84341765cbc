#include "cli/internal/worktree/chain_view.h"

#include <map>
#include <set>
#include <vector>

#include "core/strings/strings.h"

namespace vn::worktree {

namespace {

bool BasedOnPatchset(const v1::Patchset& p) {
  return (p.base_kind().empty() || p.base_kind() == "patchset") &&
         !strings::Blank(p.base_patchset_id());
}

}  // namespace

std::optional<BaseSnapshot> ChainSnapshot(
    const Context& actx, const v1::ChangesetServiceClient& changesets,
    BaseSnapshot base, const v1::ChangesetStack& tree,
    std::string_view patchset_id, const Config& cfg) {
  if (strings::Blank(patchset_id)) return std::nullopt;
  std::map<std::string, v1::Patchset> by_id;
  for (const v1::ChangesetStackEntry& e : tree.entries()) {
    v1::Changeset cs;
    if (e.has_changeset() && e.changeset().patchsets_size() > 0) {
      cs = e.changeset();
    } else {
      v1::GetChangesetRequest req;
      req.set_changeset_id(e.changeset_id());
      auto got = changesets.GetChangeset(actx, req);
      if (!got) return std::nullopt;
      cs = std::move(**got);
    }
    for (const v1::Patchset& p : cs.patchsets()) by_id[p.id()] = p;
  }
  std::vector<const v1::Patchset*> chain;
  std::set<std::string> seen;
  for (std::string id = strings::Trim(patchset_id);;) {
    auto it = by_id.find(id);
    if (it == by_id.end() || !seen.insert(id).second) return std::nullopt;
    chain.push_back(&it->second);
    if (BasedOnPatchset(it->second)) {
      id = strings::Trim(it->second.base_patchset_id());
      continue;
    }
    if (it->second.base_commit_id() != base.commit_id) return std::nullopt;
    break;
  }
  BaseSnapshot out = std::move(base);
  for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
    FileEdits edits((*p)->file_edits().begin(), (*p)->file_edits().end());
    if (!ApplyFileEditsToSnapshot(&out, edits, cfg)) return std::nullopt;
  }
  return out;
}

bool ShowsOlder(const BaseSnapshot& chain, const BaseSnapshot& current,
                const std::function<bool(const std::string&,
                                         const BaseSnapshotFile*)>& holds) {
  auto a = chain.files.begin(), b = current.files.begin();
  while (a != chain.files.end() || b != current.files.end()) {
    if (b == current.files.end() ||
        (a != chain.files.end() && a->first < b->first)) {
      if (holds(a->first, &a->second)) return true;
      ++a;
    } else if (a == chain.files.end() || b->first < a->first) {
      if (holds(b->first, nullptr)) return true;
      ++b;
    } else {
      if (!SameSnapshotFile(a->second, b->second) &&
          holds(a->first, &a->second))
        return true;
      ++a;
      ++b;
    }
  }
  return false;
}

}  // namespace vn::worktree
