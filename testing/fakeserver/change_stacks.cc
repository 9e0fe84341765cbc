// Dependency trees of changesets: the tree as served, its restack onto a new
// base (replaying each changeset with a merge of its changes), the amend of a
// patchset and the submit of a whole tree.
#include <fmt/format.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <functional>
#include <set>

#include "contracts/merge/merge.h"
#include "core/diffutil/merge3.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/changes_internal.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// Gives a pointer to the stored text, not a copy, or null when the store has no blob of that hash.
const std::string* ContentOf(Model& m, const TreeItem& item) {
  const Blob* b = m.FindBlob(item.content_hash);
  return b == nullptr ? nullptr : b->data.get();
}

// The flags say on which sides the path exists; local is the changeset and remote the new base. A
// path the changeset deleted and the new base still has is (true, false, true),
// "delete/modify-local". The last line takes what remains, where at most one side has the path.
std::string ConflictClass(bool base, bool local, bool remote) {
  if (base && local && remote) return "content";
  if (!base && local && remote) return "add/add";
  if (base && !local && remote) return "delete/modify-local";
  if (base && local && !remote) return "modify/delete-remote";
  return "modify/delete";
}

// The entries in display order: roots first by sibling order (ties by id),
// each followed by its subtree.
std::vector<const pb::ChangesetStackEntry*> DisplayOrder(
    const pb::ChangesetStack& st) {
  std::map<std::string, std::vector<const pb::ChangesetStackEntry*>> children;
  std::set<std::string> ids;
  for (const auto& e : st.entries()) ids.insert(e.changeset_id());
  for (const auto& e : st.entries()) {
    // An entry whose parent is not in this tree is filed under the empty id, so it is walked as a
    // root and its subtree stays with it.
    std::string parent =
        ids.contains(e.parent_changeset_id()) ? e.parent_changeset_id() : "";
    children[parent].push_back(&e);
  }
  for (auto& [p, list] : children) {
    std::sort(list.begin(), list.end(), [](auto* x, auto* y) {
      if (x->sibling_order() != y->sibling_order())
        return x->sibling_order() < y->sibling_order();
      return x->changeset_id() < y->changeset_id();
    });
  }
  std::vector<const pb::ChangesetStackEntry*> out;
  std::function<void(const std::string&)> walk = [&](const std::string& id) {
    // Indexing adds an empty list for a leaf. That is harmless in the middle of the outer loops,
    // because a std::map insertion leaves references to other lists valid.
    for (auto* e : children[id]) {
      out.push_back(e);
      walk(e->changeset_id());
    }
  };
  // Entries whose parents form a loop hang below each other and never below the empty id, so the
  // recursion does not enter the loop.
  walk("");
  // Entries no root leads to (their parent links loop) are still served, in
  // stored order, so that a client sees the records as they are.
  std::set<const pb::ChangesetStackEntry*> reached(out.begin(), out.end());
  for (const auto& e : st.entries()) {
    if (!reached.contains(&e)) out.push_back(&e);
  }
  return out;
}

// Tells whether a changeset's current patchset sits on something other than what the tree now
// prescribes. A closed changeset, or one without a patchset, is never stale.
bool NeedsRestack(Model& m, const pb::ChangesetStack& st,
                  const pb::ChangesetStackEntry& e, const ChangesetRec& rec) {
  const pb::Patchset* ps = CurrentPatchset(rec.cs);
  if (ps == nullptr || !IsOpen(rec.cs)) return false;
  // A root must sit directly on the tree's base commit. A tree without a base commit makes a root
  // stale only if the root still builds on a patchset.
  if (e.parent_changeset_id().empty()) {
    return ps->base_kind() == "patchset" ||
           (!st.base_commit_id().empty() &&
            ps->base_commit_id() != st.base_commit_id());
  }
  auto parent = m.changes.changesets.find(e.parent_changeset_id());
  if (parent == m.changes.changesets.end()) return true;
  // Once the parent is closed, the child has to move to the tree's base.
  if (!IsOpen(parent->second.cs)) return true;
  const pb::Patchset* pps = CurrentPatchset(parent->second.cs);
  // A child made on its parent's patchset p1 becomes stale as soon as the parent's current one is
  // p2.
  return pps != nullptr && ps->base_patchset_id() != pps->id();
}

}  // namespace

// Recomputes the positions in one pass over the display order and leaves the stored tree
// untouched. For root A with children B and C, and D below B, the order is A, B, D, C with depths
// 0, 1, 2, 1.
pb::ChangesetStack StackLayout(const pb::ChangesetStack& stored) {
  pb::ChangesetStack out = stored;
  out.clear_entries();
  std::map<std::string, int64_t> depth;
  std::map<std::string, int64_t> sibling;
  int64_t order = 0;
  for (const pb::ChangesetStackEntry* e : DisplayOrder(stored)) {
    pb::ChangesetStackEntry* v = out.add_entries();
    *v = *e;
    int64_t d = 0;
    // Display order puts a parent before its children, so its depth is already known. A parent not
    // yet seen (absent, or later in a loop) gives depth 0: if A and B name each other and A is
    // stored first, A gets 0 and B gets 1.
    if (auto it = depth.find(e->parent_changeset_id()); it != depth.end())
      d = it->second + 1;
    depth[e->changeset_id()] = d;
    v->set_depth(d);
    v->set_display_order(++order);
    // Siblings are renumbered from 1 without gaps: stored orders 10 and 20 are served as 1 and 2.
    v->set_sibling_order(++sibling[e->parent_changeset_id()]);
    v->set_stack_id(stored.id());
  }
  return out;
}

// Expects an entry laid out by StackLayout, since the display order and depth are taken from it as
// they are.
void PlaceInTree(const pb::ChangesetStackEntry& placed, pb::Changeset* cs) {
  cs->set_stack_id(placed.stack_id());
  cs->set_stack_order(placed.display_order());
  cs->set_parent_changeset_id(placed.parent_changeset_id());
  cs->set_stack_depth(placed.depth());
  cs->set_sibling_order(placed.sibling_order());
}

void ShowReplayWait(Model& m, const pb::ChangesetStack& stored,
                    const pb::ChangesetStackEntry& placed, pb::Changeset* cs) {
  // Only a root gets the reason, and one that is already set is never overwritten.
  if (!placed.parent_changeset_id().empty() ||
      !cs->submit_blocked_reason().empty())
    return;
  auto rec = m.changes.changesets.find(cs->id());
  if (rec != m.changes.changesets.end() &&
      NeedsRestack(m, stored, placed, rec->second))
    cs->set_submit_blocked_reason("NeedsRestack");
}

// Copies a changeset without its patchsets. They are swapped out first so that the copy does not
// duplicate them, then swapped back. This is why cs is not const, and nothing may leave the
// function between the two swaps.
void SummaryInto(pb::Changeset& cs, pb::Changeset* out) {
  google::protobuf::RepeatedPtrField<pb::Patchset> aside;
  aside.Swap(cs.mutable_patchsets());
  *out = cs;
  aside.Swap(cs.mutable_patchsets());
}

namespace {

// Puts each patchset into the unknown fields as a length-delimited field with the number of the
// real one. Once serialized, the bytes read as ordinary patchsets, but on the message in memory
// patchsets() is empty, so this form is only for a result about to be serialized.
void EmbedWithPatchsetsEncoded(pb::Changeset& cs, pb::Changeset* out) {
  constexpr int kPatchsets = 8;  // Changeset.patchsets
  SummaryInto(cs, out);
  google::protobuf::UnknownFieldSet* encoded =
      out->GetReflection()->MutableUnknownFields(out);
  for (const pb::Patchset& ps : cs.patchsets())
    ps.SerializeToString(encoded->AddLengthDelimited(kPatchsets));
}

}  // namespace

pb::ChangesetStack StackView(Model& m, const pb::ChangesetStack& stored,
                             bool patchsets_encoded) {
  pb::ChangesetStack out = StackLayout(stored);
  // A tree without entries is open, not closed.
  bool all_closed = !stored.entries().empty();
  for (pb::ChangesetStackEntry& v : *out.mutable_entries()) {
    auto rec = m.changes.changesets.find(v.changeset_id());
    // An entry whose changeset is not in the store is served with its layout alone and does not
    // keep the tree from counting as closed.
    if (rec == m.changes.changesets.end()) continue;
    const pb::Changeset& cs = rec->second.cs;
    if (cs.status() != "submitted" && cs.status() != "abandoned")
      all_closed = false;
    // A changeset no longer open shows its own status as the entry's state; only open ones are
    // tested for staleness.
    if (!IsOpen(cs)) {
      v.set_state(cs.status());
    } else if (NeedsRestack(m, stored, v, rec->second)) {
      v.set_state("needs_restack");
    } else {
      v.set_state("up_to_date");
    }
    pb::Changeset* emb = v.mutable_changeset();
    if (patchsets_encoded) {
      EmbedWithPatchsetsEncoded(rec->second.cs, emb);
    } else {
      *emb = cs;
    }
    // Must follow the embedding, which overwrites the whole message. The blocked reason comes last
    // because it looks at the one just copied.
    PlaceInTree(v, emb);
    ShowReplayWait(m, stored, v, emb);
  }
  out.set_status(all_closed ? "closed" : "open");
  return out;
}

namespace {

// The entries a restack replays: the subtree at start (with the sibling
// subtrees when asked), or every entry, in display order.
std::vector<std::string> ReplaySet(const pb::ChangesetStack& st,
                                   const pb::RestackRequest& req) {
  auto order = DisplayOrder(st);
  std::vector<std::string> out;
  if (req.start_changeset_id().empty()) {
    for (auto* e : order) out.push_back(e->changeset_id());
    return out;
  }
  std::set<std::string> tops = {req.start_changeset_id()};
  // Siblings are the entries with the same parent id, so for a root they are the other entries
  // with an empty parent.
  if (req.include_siblings()) {
    std::string parent;
    for (auto* e : order) {
      if (e->changeset_id() == req.start_changeset_id())
        parent = e->parent_changeset_id();
    }
    for (auto* e : order) {
      if (e->parent_changeset_id() == parent) tops.insert(e->changeset_id());
    }
  }
  // One pass is enough, as a parent precedes its children in display order: for the chain A, B, C
  // with start B, A is passed over, B is a top, and C follows because B is already in.
  std::set<std::string> in;
  for (auto* e : order) {
    if (tops.contains(e->changeset_id()) ||
        in.contains(e->parent_changeset_id())) {
      in.insert(e->changeset_id());
      out.push_back(e->changeset_id());
    }
  }
  return out;
}

// Rebases ours (made on old_base) onto new_base: each path ours changed is
// merged with what new_base did to it, files line by line and, where lines
// conflict, by the structure of the file's kind. Gives the merged tree and
// the paths in conflict.
struct Rebased {
  std::string tree;
  std::vector<pb::PatchsetConflict> conflicts;
};

// One file both sides changed, merged: the text, and the conflict blocks
// where neither the lines nor the file's structure merge. Each side's mode
// change stands: ours where ours changed it, else theirs.
struct MergedFile {
  TreeItem item;
  std::vector<diffutil::ConflictHunk> hunks;
};

// Needs a file on both sides; the base may be absent, and then the two additions are merged
// against an empty text.
MergedFile MergeFile(Model& m, const PathDiff& d, const TreeItem& theirs) {
  static const std::string kNone;
  const std::string& base = d.a ? *ContentOf(m, *d.a) : kNone;
  const std::string& ours = *ContentOf(m, *d.b);
  const std::string& their_text = *ContentOf(m, theirs);
  auto lines = diffutil::Merge3WithHunks(base, ours, their_text, "changeset",
                                         "upstream");
  MergedFile out{.item = *d.b};
  std::string text = std::move(lines.merged);
  // The structural merge is tried only when lines conflict. If it succeeds, its text replaces the
  // line merge and no hunks are reported; otherwise the line merge's text stands together with its
  // hunks.
  if (!lines.hunks.empty()) {
    if (auto structural = merge::TryAutoMerge(d.path, base, ours, their_text))
      text = std::move(*structural);
    else
      out.hunks = std::move(lines.hunks);
  }
  // With mode 644 in the base and in ours and 755 in theirs, the result is 755. If ours changed
  // the mode, or there is no base, ours stays.
  if (d.a && d.a->mode == d.b->mode) out.item.mode = theirs.mode;
  const Blob& b = m.PutBlob(text);
  // The item began as a copy of ours, so its blob id, hash and size must all be replaced to
  // describe the merged text.
  out.item.blob_id = b.id;
  out.item.content_hash = b.content_hash;
  out.item.size = b.size();
  return out;
}

Result<Rebased> Rebase(Model& m, const std::string& old_base,
                       const std::string& ours, const std::string& new_base) {
  Rebased out;
  std::vector<FileChange> changes;
  // Only paths ours changed are visited. What new_base alone changed needs no work, because the
  // changes are applied on top of new_base at the end.
  for (const auto& d : DiffTrees(m, old_base, ours)) {
    auto theirs = At(m, new_base, d.path);
    if (SameItem(theirs, d.a) || SameItem(theirs, d.b)) {
      // Only ours changed the path, or both made the same change.
      if (d.b) {
        changes.push_back(
            {.path = d.path, .op = FileChange::Op::kPut, .item = *d.b});
      } else if (theirs) {
        // If theirs has no such path either, both sides deleted it and there is nothing to apply.
        changes.push_back({.path = d.path, .op = FileChange::Op::kDelete});
      }
      continue;
    }
    // Text can be merged only if every side that exists is a file; a base that is absent is
    // allowed.
    bool files = d.b && theirs && d.b->kind == pb::ENTRY_KIND_FILE &&
                 theirs->kind == pb::ENTRY_KIND_FILE &&
                 (!d.a || d.a->kind == pb::ENTRY_KIND_FILE);
    std::vector<diffutil::ConflictHunk> hunks;
    if (files) {
      MergedFile merged = MergeFile(m, d, *theirs);
      changes.push_back(
          {.path = d.path, .op = FileChange::Op::kPut, .item = merged.item});
      // A clean merge is done here; only unresolved hunks go on to be recorded as a conflict.
      if (merged.hunks.empty()) continue;
      hunks = std::move(merged.hunks);
    } else if (d.b) {
      // Not mergeable line by line: ours stands, the conflict says so.
      changes.push_back(
          {.path = d.path, .op = FileChange::Op::kPut, .item = *d.b});
    } else if (theirs) {
      // Ours deleted what the new base changed. The deletion is applied, and the conflict recorded
      // below keeps the hash of the remote content.
      changes.push_back({.path = d.path, .op = FileChange::Op::kDelete});
    }
    pb::PatchsetConflict c;
    c.set_path(d.path);
    c.set_conflict_class(
        ConflictClass(d.a.has_value(), d.b.has_value(), theirs.has_value()));
    c.set_base_fingerprint(Fingerprint(d.a));
    c.set_local_fingerprint(Fingerprint(d.b));
    c.set_remote_fingerprint(Fingerprint(theirs));
    if (d.a) c.set_base_content_hash(d.a->content_hash);
    if (d.b) c.set_local_content_hash(d.b->content_hash);
    if (theirs) c.set_remote_content_hash(theirs->content_hash);
    // Hunks exist only for conflicting file texts; the other conflicts are described by class,
    // fingerprints and hashes alone.
    for (const auto& h : hunks) {
      pb::ConflictHunk* ch = c.add_hunks();
      ch->set_start_line(h.start_line);
      ch->set_end_line(h.end_line);
      ch->set_base(h.base);
      ch->set_ours(h.ours);
      ch->set_theirs(h.theirs);
    }
    out.conflicts.push_back(std::move(c));
  }
  VN_TRY(tree, m.ApplyChanges(new_base, changes));
  out.tree = tree;
  return out;
}

// A changeset's own change: the latest patchset up to its current one that
// holds no conflict, with the tree it was made on. A patchset a restack or a
// sync left conflicted holds the merge's markers, not the author's change,
// so a later replay starts again from the change before it (or from the
// resolution recorded after it).
struct OwnChange {
  const pb::Patchset* patchset = nullptr;
  std::string base_tree;
};

// The changeset must have a current patchset. The pointer returned refers into cs, so it is to be
// used before the patchsets change; Restack reads it before it uploads.
Result<OwnChange> OwnChangeOf(Model& m, const pb::Changeset& cs) {
  const pb::Patchset* cur = CurrentPatchset(cs);
  const pb::Patchset* own = cur;
  bool before_current = false;
  // Walks from the newest patchset back and ignores those after the current one. With p1 clean and
  // p2 current but in conflict, p1 is chosen. If every candidate is in conflict, the current one
  // remains.
  for (auto it = cs.patchsets().rbegin(); it != cs.patchsets().rend(); ++it) {
    if (&*it == cur) before_current = true;
    if (before_current && it->conflicts().empty()) {
      own = &*it;
      break;
    }
  }
  // The base must belong to the chosen patchset, not to the current one, or the difference would
  // mix in what the new base changed.
  VN_TRY(base_tree, BaseTreeOf(m, *own));
  return OwnChange{own, base_tree};
}

}  // namespace

Result<pb::RestackResponse> Restack(Model& m, pb::ChangesetStack& stack,
                                    const pb::RestackRequest& req,
                                    const Principal& who) {
  if (!req.start_changeset_id().empty() &&
      EntryOf(stack, req.start_changeset_id()) == nullptr) {
    return StatusFail(Code::kNotFound,
                      fmt::format("changeset {} is not in tree {}",
                                  req.start_changeset_id(), stack.id()));
  }
  if (!req.target_base_commit_id().empty()) {
    if (m.FindCommit(req.target_base_commit_id()) == nullptr) {
      return StatusFail(
          Code::kNotFound,
          fmt::format("commit {} not found", req.target_base_commit_id()));
    }
    // The new base is stored in the tree before the replay, so roots replayed below and later
    // restacks without a target use it too.
    stack.set_base_commit_id(req.target_base_commit_id());
  }
  pb::RestackResponse r;
  r.set_stack_id(stack.id());
  bool conflicts = false;
  // A parent is replayed before its children, so the lookup of its current patchset below already
  // finds the new one.
  for (const std::string& id : ReplaySet(stack, req)) {
    pb::ChangesetStackEntry* e = EntryOf(stack, id);
    auto it = m.changes.changesets.find(id);
    if (e == nullptr || it == m.changes.changesets.end()) continue;
    ChangesetRec& rec = it->second;
    const pb::Patchset* cur = CurrentPatchset(rec.cs);
    if (!IsOpen(rec.cs) || cur == nullptr) continue;
    // The new base: the parent's current patchset while the parent is open,
    // else the tree's base commit.
    pb::Patchset next;
    const pb::Patchset* parent_ps = nullptr;
    if (!e->parent_changeset_id().empty()) {
      auto p = m.changes.changesets.find(e->parent_changeset_id());
      if (p != m.changes.changesets.end() && IsOpen(p->second.cs))
        parent_ps = CurrentPatchset(p->second.cs);
    }
    // A parent left in conflict holds markers, not a change to build on: as
    // a rebase stops there, its dependents wait for its resolution and are
    // replayed onto that.
    if (parent_ps != nullptr && !parent_ps->conflicts().empty()) continue;
    if (parent_ps != nullptr) {
      next.set_base_kind("patchset");
      next.set_base_patchset_id(parent_ps->id());
      // The child takes over its parent's base commit, so a whole chain names the commit at its
      // bottom.
      next.set_base_commit_id(parent_ps->base_commit_id());
    } else {
      next.set_base_commit_id(stack.base_commit_id().empty()
                                  ? m.HeadCommitId()
                                  : stack.base_commit_id());
    }
    // Already on the wanted base: no new patchset is made and the changeset is not listed in the
    // response.
    if (next.base_kind() == cur->base_kind() &&
        next.base_patchset_id() == cur->base_patchset_id() &&
        next.base_commit_id() == cur->base_commit_id())
      continue;
    VN_TRY(own, OwnChangeOf(m, rec.cs));
    VN_TRY(new_base, BaseTreeOf(m, next));
    VN_TRY(rebased,
           Rebase(m, own.base_tree, own.patchset->result_tree_id(), new_base));
    pb::UpdateChangesetRequest up;
    up.set_changeset_id(id);
    up.set_base_commit_id(next.base_commit_id());
    up.set_base_kind(next.base_kind());
    up.set_base_patchset_id(next.base_patchset_id());
    up.set_patchset_kind("restack");
    // The edits are stated against new_base, the same base the request names.
    for (auto& edit : EditsBetween(m, new_base, rebased.tree))
      *up.add_file_edits() = std::move(edit);
    for (auto& c : rebased.conflicts) {
      c.set_old_base_commit_id(cur->base_commit_id());
      c.set_new_base_commit_id(next.base_commit_id());
      *up.add_conflicts() = c;
    }
    conflicts = conflicts || !rebased.conflicts.empty();
    // The replay acts for the author: the changeset's own slice rules hold.
    Principal author{rec.author_subject, ""};
    // If the author no longer has a role in the authoring slice, the upload is made as the caller
    // instead.
    if (m.SliceRole(*m.FindSlice(rec.cs.authoring_slice().account(),
                                 rec.cs.authoring_slice().slice()),
                    author.subject_id)
            .empty())
      author = who;
    VN_TRY(ps, Upload(m, rec, up, author));
    (void)ps;
    // Empty when the changeset now sits on a commit.
    e->set_parent_patchset_id(next.base_patchset_id());
    *r.add_entries() = rec.cs;
  }
  // One conflict decides the status, even if other entries were replayed cleanly.
  r.set_status(conflicts          ? "conflicts"
               : r.entries_size() ? "restacked"
                                  : "up_to_date");
  stack.set_updated_at(m.NowText());
  return r;
}

// Makes a new patchset on the same base from the current result plus the given changes. Upload
// takes edits against the base, so the earlier ones are stated again: if the current patchset
// changed a.txt and the amend changes b.txt, the request names both.
Result<pb::Patchset> AmendPatchset(Model& m, ChangesetRec& rec,
                                   const std::vector<FileChange>& changes) {
  const pb::Patchset* cur = CurrentPatchset(rec.cs);
  if (cur == nullptr) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("changeset {} has no patchset", rec.cs.id()));
  }
  VN_TRY(tree, m.ApplyChanges(cur->result_tree_id(), changes));
  VN_TRY(base_tree, BaseTreeOf(m, *cur));
  pb::UpdateChangesetRequest up;
  up.set_changeset_id(rec.cs.id());
  up.set_expected_current_patchset_id(cur->id());
  up.set_base_commit_id(cur->base_commit_id());
  up.set_base_kind(cur->base_kind());
  up.set_base_patchset_id(cur->base_patchset_id());
  for (auto& e : EditsBetween(m, base_tree, tree))
    *up.add_file_edits() = std::move(e);
  return Upload(m, rec, up, Principal{rec.author_subject, ""});
}

// Rewrites the stored link directly. The parent id is not looked up, so a tree may be given an
// absent parent or a loop, which DisplayOrder still serves.
Status ForceStackParent(Model& m, std::string_view stack_id,
                        std::string_view changeset_id,
                        std::string_view parent_id) {
  auto st = m.changes.stacks.find(std::string(stack_id));
  if (st == m.changes.stacks.end())
    return Fail(fmt::format("tree {} not found", stack_id));
  pb::ChangesetStackEntry* e = EntryOf(st->second, changeset_id);
  if (e == nullptr)
    return Fail(
        fmt::format("changeset {} is not in tree {}", changeset_id, stack_id));
  e->set_parent_changeset_id(std::string(parent_id));
  return Ok();
}

// Moves only the tree's base and replays nothing, so open roots based on another commit show
// "needs_restack" until a restack.
Status ForceStackBase(Model& m, std::string_view stack_id,
                      std::string_view commit_id) {
  auto st = m.changes.stacks.find(std::string(stack_id));
  if (st == m.changes.stacks.end())
    return Fail(fmt::format("tree {} not found", stack_id));
  if (m.FindCommit(std::string(commit_id)) == nullptr)
    return Fail(fmt::format("commit {} not found", commit_id));
  st->second.set_base_commit_id(std::string(commit_id));
  return Ok();
}

Result<pb::SubmitStackResponse> SubmitStack(Model& m, pb::ChangesetStack& stack,
                                            const pb::SubmitStackRequest& req,
                                            const Principal& who) {
  std::string root;
  if (!Trim(req.subtree_root_changeset_id()).empty()) {
    VN_TRY(rec, FindChangeset(m, req.subtree_root_changeset_id()));
    if (EntryOf(stack, rec->cs.id()) == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("changeset {} is not in tree {}",
                                    rec->cs.id(), stack.id()));
    }
    root = rec->cs.id();
  }
  // Borrowed only to carry the starting point for ReplaySet. An empty root selects the whole tree,
  // and siblings are never included.
  pb::RestackRequest scope;
  scope.set_start_changeset_id(root);
  pb::SubmitStackResponse r;
  r.set_stack_id(stack.id());
  bool blocked = false;
  for (const std::string& id : ReplaySet(stack, scope)) {
    ChangesetRec& rec = m.changes.changesets.at(id);
    pb::SubmitStackEntryResult* out = r.add_results();
    out->set_changeset_id(id);
    // Changesets already submitted or abandoned are reported as they are and do not count as
    // blocked, so a submit can be repeated after a partial one.
    if (rec.cs.status() == "submitted") {
      out->set_status("submitted");
      out->set_commit_id(rec.cs.commit_id());
      continue;
    }
    if (rec.cs.status() == "abandoned") {
      out->set_status("abandoned");
      continue;
    }
    pb::SubmitChangesetRequest one;
    one.set_changeset_id(id);
    *one.mutable_override_checks() = req.override_checks();
    one.set_override_reason(req.override_reason());
    auto done = Submit(m, rec, one, who);
    // A refusal is recorded for this entry and the loop goes on, so later entries are still tried
    // and each gets its own result.
    if (!done) {
      blocked = true;
      out->set_status("blocked");
      out->set_blocked_reason(rpc::MessageOf(done.error()));
      continue;
    }
    out->set_status(done->status());
    out->set_commit_id(done->commit_id());
    out->set_pending_publish_id(done->pending_publish_id());
  }
  // One blocked entry makes the whole "partial", even if no other entry was submitted.
  r.set_status(blocked ? "partial" : "submitted");
  stack.set_updated_at(m.NowText());
  return r;
}

}  // namespace vn::fakeserver
