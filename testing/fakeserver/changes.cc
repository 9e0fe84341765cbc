#include "testing/fakeserver/changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/diffutil/merge3.h"
#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string Canonical(std::string_view path) {
  std::string out;
  for (const auto& s : SplitPath(path)) out += "/" + s;
  return out.empty() ? "/" : out;
}

bool IsOpen(const pb::Changeset& cs) { return cs.status() == "draft"; }

void DiffInto(Model& m, const std::string& dir, const Tree* a, const Tree* b,
              std::vector<PathDiff>& out) {
  static const Tree kEmpty;
  if (a == nullptr) a = &kEmpty;
  if (b == nullptr) b = &kEmpty;
  auto ia = a->begin(), ib = b->begin();
  while (ia != a->end() || ib != b->end()) {
    int cmp = ia == a->end()   ? 1
              : ib == b->end() ? -1
                               : ia->first.compare(ib->first);
    if (cmp < 0) {
      out.push_back({Join(dir, ia->first), ia->second, std::nullopt});
      ++ia;
    } else if (cmp > 0) {
      out.push_back({Join(dir, ib->first), std::nullopt, ib->second});
      ++ib;
    } else {
      const TreeItem &x = ia->second, &y = ib->second;
      std::string p = Join(dir, ia->first);
      if (x.kind == pb::ENTRY_KIND_DIRECTORY &&
          y.kind == pb::ENTRY_KIND_DIRECTORY) {
        if (x.tree_id != y.tree_id)
          DiffInto(m, p, m.FindTree(x.tree_id), m.FindTree(y.tree_id), out);
      } else if (!SameItem(x, y)) {
        out.push_back({p, x, y});
      }
      ++ia;
      ++ib;
    }
  }
}

std::optional<TreeItem> At(Model& m, std::string_view tree,
                           std::string_view path) {
  return m.Lookup(tree, path);
}

const std::string* ContentOf(Model& m, const TreeItem& item) {
  const Blob* b = m.FindBlob(item.content_hash);
  return b == nullptr ? nullptr : b->data.get();
}

pb::FileEdit UpsertOf(Model& m, const std::string& path,
                      const TreeItem& item) {
  pb::FileEdit e;
  e.set_op("upsert");
  e.set_path(path);
  if (item.kind == pb::ENTRY_KIND_SYMLINK) {
    const Blob& b = m.PutBlob(item.symlink_target);
    e.set_content_hash(b.content_hash);
    e.set_blob_id(b.id);
    e.set_mode(0120000);
  } else {
    e.set_content_hash(item.content_hash);
    e.set_blob_id(item.blob_id);
    e.set_mode(item.mode);
  }
  return e;
}

// Edits that create the entry (a directory with everything below it).
void CreateEdits(Model& m, const std::string& path, const TreeItem& item,
                 std::vector<pb::FileEdit>& out) {
  if (item.kind != pb::ENTRY_KIND_DIRECTORY) {
    out.push_back(UpsertOf(m, path, item));
    return;
  }
  const Tree* t = m.FindTree(item.tree_id);
  if (t == nullptr || t->empty()) {
    pb::FileEdit e;
    e.set_op("mkdir");
    e.set_path(path);
    out.push_back(std::move(e));
    return;
  }
  for (const auto& [name, child] : *t) CreateEdits(m, Join(path, name), child, out);
}

// "sha256:<hex of the content>:<octal mode>", or "missing".
std::string Fingerprint(const std::optional<TreeItem>& item) {
  if (!item) return "missing";
  uint32_t mode = item->mode == 0 ? 0100644 : item->mode;
  if (item->kind == pb::ENTRY_KIND_DIRECTORY) return item->tree_id + ":40000";
  if (item->kind == pb::ENTRY_KIND_SYMLINK)
    return ContentHash(item->symlink_target) + fmt::format(":{:o}", mode);
  return item->content_hash + fmt::format(":{:o}", mode);
}

std::string ConflictClass(bool base, bool local, bool remote) {
  if (base && local && remote) return "content";
  if (!base && local && remote) return "add/add";
  if (base && !local && remote) return "delete/modify-local";
  if (base && local && !remote) return "modify/delete-remote";
  return "modify/delete";
}

std::string KindWord(pb::EntryKind k) {
  switch (k) {
    case pb::ENTRY_KIND_DIRECTORY:
      return "directory";
    case pb::ENTRY_KIND_SYMLINK:
      return "symlink";
    default:
      return "file";
  }
}

std::string Hex(Model& m, std::string_view prefix) {
  // NewId gives "<prefix><4 hex><12 hex>": sixteen hex digits.
  return m.NewId(prefix);
}

pb::ChangesetStackEntry* EntryOf(pb::ChangesetStack& st, std::string_view id) {
  for (auto& e : *st.mutable_entries()) {
    if (e.changeset_id() == id) return &e;
  }
  return nullptr;
}

// The entries in display order: roots first by sibling order (ties by id),
// each followed by its subtree.
std::vector<const pb::ChangesetStackEntry*> DisplayOrder(
    const pb::ChangesetStack& st) {
  std::map<std::string, std::vector<const pb::ChangesetStackEntry*>> children;
  std::set<std::string> ids;
  for (const auto& e : st.entries()) ids.insert(e.changeset_id());
  for (const auto& e : st.entries()) {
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
    for (auto* e : children[id]) {
      out.push_back(e);
      walk(e->changeset_id());
    }
  };
  walk("");
  // Entries no root leads to (their parent links loop) are still served, in
  // stored order, so that a client sees the records as they are.
  std::set<const pb::ChangesetStackEntry*> reached(out.begin(), out.end());
  for (const auto& e : st.entries()) {
    if (!reached.contains(&e)) out.push_back(&e);
  }
  return out;
}

bool NeedsRestack(Model& m, const pb::ChangesetStack& st,
                  const pb::ChangesetStackEntry& e, const ChangesetRec& rec) {
  const pb::Patchset* ps = CurrentPatchset(rec.cs);
  if (ps == nullptr || !IsOpen(rec.cs)) return false;
  if (e.parent_changeset_id().empty()) {
    return ps->base_kind() == "patchset" ||
           (!st.base_commit_id().empty() &&
            ps->base_commit_id() != st.base_commit_id());
  }
  auto parent = m.changes.changesets.find(e.parent_changeset_id());
  if (parent == m.changes.changesets.end()) return true;
  if (!IsOpen(parent->second.cs)) return true;
  const pb::Patchset* pps = CurrentPatchset(parent->second.cs);
  return pps != nullptr && ps->base_patchset_id() != pps->id();
}

std::string CommitMessage(const pb::Changeset& cs) {
  std::string msg = cs.title().empty() ? "Changeset " + cs.id() : cs.title();
  if (!cs.description().empty()) msg += "\n\n" + cs.description();
  return msg;
}

Status CheckOpen(const ChangesetRec& rec) {
  if (IsOpen(rec.cs)) return Ok();
  return StatusFail(Code::kFailedPrecondition,
                    fmt::format("changeset {} is {}", rec.cs.id(),
                                rec.cs.status()));
}

struct Landing {
  std::string tree;
  bool merged = false;
  std::vector<std::string> changed;
};

// The tree a patchset makes of the head of the main line. A moved main line
// is merged path by path; paths that both sides changed differently clash.
Result<Landing> LandingTree(Model& m, const pb::Patchset& ps) {
  VN_TRY(base, BaseTreeOf(m, ps));
  const std::string& result = ps.result_tree_id();
  std::string head = m.FindCommit(m.HeadCommitId())->root_tree_id();
  Landing l;
  auto ours = DiffTrees(m, base, result);
  for (const auto& d : ours) l.changed.push_back(d.path);
  if (base == head) {
    l.tree = result;
    return l;
  }
  auto theirs = DiffTrees(m, base, head);
  std::vector<std::string> clashes;
  std::vector<FileChange> changes;
  for (const auto& o : ours) {
    bool touched = std::any_of(theirs.begin(), theirs.end(), [&](auto& t) {
      return PathWithin(o.path, t.path) || PathWithin(t.path, o.path);
    });
    if (touched && !SameItem(At(m, result, o.path), At(m, head, o.path))) {
      clashes.push_back(o.path);
      continue;
    }
    if (o.b) {
      changes.push_back({.path = o.path, .op = FileChange::Op::kPut,
                         .item = *o.b});
    } else if (At(m, head, o.path)) {
      changes.push_back({.path = o.path, .op = FileChange::Op::kDelete});
    }
  }
  if (!clashes.empty()) {
    return StatusFail(Code::kFailedPrecondition, "NeedsBaseUpdate");
  }
  VN_TRY(tree, m.ApplyChanges(head, changes));
  l.tree = tree;
  l.merged = true;
  return l;
}

// Records the landing: a commit, and with a merge the patchset that says so.
std::string Land(Model& m, ChangesetRec& rec, const Landing& l,
                 const std::string& by) {
  pb::Changeset& cs = rec.cs;
  std::string head = m.HeadCommitId();
  if (l.merged) {
    const pb::Patchset* cur = CurrentPatchset(cs);
    pb::Patchset ps;
    ps.set_id(Hex(m, "ps_"));
    ps.set_changeset_id(cs.id());
    ps.set_number(cs.patchsets_size() + 1);
    ps.set_base_commit_id(head);
    ps.set_author(by);
    ps.set_created_at(m.NowText());
    ps.set_kind("submit_merge");
    std::string head_tree = m.FindCommit(head)->root_tree_id();
    ps.set_base_tree_id(head_tree);
    ps.set_result_tree_id(l.tree);
    for (auto& e : EditsBetween(m, head_tree, l.tree))
      *ps.add_file_edits() = std::move(e);
    for (const auto& p : EditedPaths(ps.file_edits())) ps.add_changed_paths(p);
    if (cur != nullptr) *ps.mutable_submit_requirements() = cur->submit_requirements();
    ps.set_handle(fmt::format("{}/{}", cs.handle(), ps.number()));
    cs.set_current_patchset_id(ps.id());
    cs.set_current_patchset_number(ps.number());
    *cs.add_patchsets() = std::move(ps);
  }
  std::string id =
      m.CommitTree(l.tree, l.changed, by, CommitMessage(cs), cs.id());
  cs.set_status("submitted");
  cs.set_commit_id(id);
  cs.clear_pending_publish_id();
  cs.clear_submit_blocked_reason();
  cs.set_updated_at(m.NowText());
  // Intents linked to the changeset end with its landing.
  std::erase_if(m.changes.intents, [&](const auto& kv) {
    return kv.second.changeset_id() == cs.id();
  });
  return id;
}

}  // namespace

pb::PathBase PathBaseOf(Model& m, std::string_view tree,
                        std::string_view commit, const std::string& path) {
  pb::PathBase b;
  b.set_path(path);
  b.set_base_commit_id(std::string(commit));
  auto item = At(m, tree, path);
  b.set_exists(item.has_value());
  if (item) {
    b.set_entry_kind(KindWord(item->kind));
    b.set_mode(item->mode);
    b.set_blob_id(item->blob_id);
    b.set_content_hash(item->content_hash);
    b.set_tree_id(item->tree_id);
    b.set_symlink_target(item->symlink_target);
  }
  b.set_entry_fingerprint("sha256:" + Sha256Hex(Fingerprint(item)));
  return b;
}

pb::SubmitRequirements RequirementsOf(Model& m, const SliceRec& s) {
  pb::SubmitRequirements r;
  const pb::SliceDefinition& d = s.slice.definition();
  r.set_required_approvals(d.required_approvals());
  r.set_required_human_approvals(d.required_human_approvals());
  r.set_approvers(d.approvers());
  r.set_source_slice_definition_hash(s.slice.definition_hash());
  auto it = m.changes.policies.find(s.slice.id());
  if (it != m.changes.policies.end()) {
    for (const auto& c : it->second.required_checks) r.add_required_checks(c);
  }
  return r;
}

bool SameItem(const std::optional<TreeItem>& a,
              const std::optional<TreeItem>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->kind == b->kind && a->mode == b->mode && a->tree_id == b->tree_id &&
         a->blob_id == b->blob_id && a->symlink_target == b->symlink_target;
}

std::vector<PathDiff> DiffTrees(Model& m, std::string_view a,
                                std::string_view b) {
  std::vector<PathDiff> out;
  if (a != b) DiffInto(m, "/", m.FindTree(a), m.FindTree(b), out);
  return out;
}

Result<std::string> ApplyEdits(Model& m, std::string_view root_tree,
                               const FileEdits& edits) {
  std::vector<FileChange> changes;
  auto content = [&](const pb::FileEdit& e) -> Result<FileChange> {
    if (e.content_hash().empty() && e.blob_id().empty()) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("invalid patchset: the upsert of {} has no content hash",
                      e.path()));
    }
    const Blob* b = m.FindBlob(e.blob_id().empty() ? e.content_hash()
                                                   : e.blob_id());
    if (b == nullptr || (!e.content_hash().empty() &&
                         b->content_hash != e.content_hash())) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("content {} of {} is not uploaded",
                      e.content_hash().empty() ? e.blob_id() : e.content_hash(),
                      e.path()));
    }
    uint32_t mode = e.mode() == 0 ? 0100644 : e.mode();
    FileChange ch{.path = e.path()};
    if ((mode & 0170000) == 0120000) {
      ch.op = FileChange::Op::kSymlink;
      ch.content = *b->data;
      return ch;
    }
    ch.op = FileChange::Op::kPut;
    ch.item.kind = pb::ENTRY_KIND_FILE;
    ch.item.mode = mode;
    ch.item.blob_id = b->id;
    ch.item.content_hash = b->content_hash;
    ch.item.size = b->size();
    return ch;
  };
  for (const auto& e : edits) {
    if (e.path().empty() || e.path().front() != '/') {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("edit path \"{}\" is not account-rooted",
                                    e.path()));
    }
    if (e.op() == "delete") {
      changes.push_back({.path = e.path(), .op = FileChange::Op::kDelete});
    } else if (e.op() == "mkdir") {
      changes.push_back({.path = e.path(), .op = FileChange::Op::kMkdir});
    } else if (e.op() == "rename" || e.op() == "copy") {
      changes.push_back({.path = e.path(),
                         .op = FileChange::Op::kCopy,
                         .from = e.old_path()});
      if (e.op() == "rename") {
        changes.push_back(
            {.path = e.old_path(), .op = FileChange::Op::kDelete});
      }
      if (e.op() == "rename" && !e.content_hash().empty()) {
        VN_TRY(ch, content(e));
        changes.push_back(std::move(ch));
      }
    } else {
      VN_TRY(ch, content(e));
      changes.push_back(std::move(ch));
    }
  }
  return m.ApplyChanges(root_tree, changes);
}

std::vector<pb::FileEdit> EditsBetween(Model& m, std::string_view a,
                                       std::string_view b) {
  std::vector<pb::FileEdit> out;
  for (const auto& d : DiffTrees(m, a, b)) {
    bool replace_kind = d.a && d.b && d.a->kind != d.b->kind;
    if (!d.b || (replace_kind && d.a->kind == pb::ENTRY_KIND_DIRECTORY) ||
        (replace_kind && d.b->kind == pb::ENTRY_KIND_DIRECTORY)) {
      pb::FileEdit del;
      del.set_op("delete");
      del.set_path(d.path);
      out.push_back(std::move(del));
    }
    if (d.b) CreateEdits(m, d.path, *d.b, out);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return x.path() != y.path() ? x.path() < y.path() : x.op() < y.op();
  });
  return out;
}

std::vector<std::string> EditedPaths(const FileEdits& edits) {
  std::set<std::string> out;
  for (const auto& e : edits) {
    out.insert(Canonical(e.path()));
    if (e.op() == "rename" && !e.old_path().empty())
      out.insert(Canonical(e.old_path()));
  }
  return {out.begin(), out.end()};
}

Result<ChangesetRec*> FindChangeset(Model& m, std::string_view raw) {
  std::string text = Trim(raw);
  auto& all = m.changes.changesets;
  if (auto it = all.find(text); it != all.end()) return &it->second;
  for (auto& [id, rec] : all) {
    if (rec.cs.handle() == text ||
        (!rec.cs.commit_id().empty() && rec.cs.commit_id() == text))
      return &rec;
  }
  std::string lower = Lower(text);
  std::string hex = lower.starts_with("cs_") ? lower.substr(3) : lower;
  bool is_prefix = hex.size() >= 4 && hex.size() <= 32 &&
                   std::all_of(hex.begin(), hex.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (is_prefix) {
    std::vector<ChangesetRec*> found;
    for (auto& [id, rec] : all) {
      if (id.starts_with("cs_" + hex)) found.push_back(&rec);
    }
    if (found.size() == 1) return found.front();
    if (found.size() > 1) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("changeset prefix {} matches {} changesets", text,
                      found.size()));
    }
  }
  return StatusFail(Code::kNotFound,
                    fmt::format("changeset {} not found", text));
}

const pb::Patchset* CurrentPatchset(const pb::Changeset& cs) {
  for (const auto& ps : cs.patchsets()) {
    if (ps.id() == cs.current_patchset_id()) return &ps;
  }
  return cs.patchsets().empty() ? nullptr : &cs.patchsets().rbegin()[0];
}

pb::Patchset* FindPatchset(Model& m, std::string_view id,
                           ChangesetRec** owner) {
  if (id.empty()) return nullptr;
  for (auto& [cid, rec] : m.changes.changesets) {
    for (auto& ps : *rec.cs.mutable_patchsets()) {
      if (ps.id() == id) {
        if (owner != nullptr) *owner = &rec;
        return &ps;
      }
    }
  }
  return nullptr;
}

const pb::Patchset* PatchsetOf(const pb::Changeset& cs,
                               std::string_view raw) {
  std::string text = Trim(raw);
  for (const auto& ps : cs.patchsets()) {
    if (ps.id() == text || ps.handle() == text ||
        std::to_string(ps.number()) == text)
      return &ps;
  }
  return nullptr;
}

Result<std::string> BaseTreeOf(Model& m, const pb::Patchset& ps) {
  if (ps.base_kind() == "patchset" ||
      (ps.base_kind().empty() && !Trim(ps.base_patchset_id()).empty())) {
    const pb::Patchset* base = FindPatchset(m, ps.base_patchset_id());
    if (base == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("patchset {} not found",
                                    ps.base_patchset_id()));
    }
    return base->result_tree_id();
  }
  const pb::Commit* c = m.FindCommit(ps.base_commit_id());
  if (c == nullptr) {
    return StatusFail(Code::kNotFound,
                      fmt::format("commit {} not found", ps.base_commit_id()));
  }
  return c->root_tree_id();
}

Result<SliceRec*> SliceWithRole(Model& m, const Principal& who,
                                const pb::SliceRef& ref,
                                std::string_view min_role) {
  std::string text = ref.account() + "/" + ref.slice();
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  if (s == nullptr)
    return StatusFail(Code::kNotFound, fmt::format("slice {} not found", text));
  std::string role = m.SliceRole(*s, who.subject_id);
  if (role.empty()) {
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("slice {} is not shared with you", text));
  }
  if (SliceRoleLevel(role) < SliceRoleLevel(min_role)) {
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("your role {} on slice {} cannot do this; "
                                  "it needs {}",
                                  role, text, min_role));
  }
  return s;
}

Status CheckEditPaths(const SliceRec& s,
                      const std::vector<std::string>& paths) {
  const auto& inc = s.slice.definition().included_paths();
  for (const auto& p : paths) {
    bool inside = std::any_of(inc.begin(), inc.end(), [&](const auto& i) {
      return PathWithin(i, p);
    });
    if (!inside) {
      return StatusFail(Code::kPermissionDenied,
                        fmt::format("{} is outside slice {}/{}", p,
                                    s.slice.ref().account(),
                                    s.slice.ref().slice()));
    }
  }
  return Ok();
}

std::string UsernameOf(Model& m, std::string_view subject_id) {
  const Subject* s = m.FindSubject(subject_id);
  return s == nullptr || s->username.empty() ? std::string(subject_id)
                                             : s->username;
}

pb::ActorAttribution Attribution(Model& m, const Principal& who) {
  pb::ActorAttribution a;
  a.set_acting_subject_id(who.subject_id);
  a.set_acting_username(UsernameOf(m, who.subject_id));
  a.set_key_id(who.key_id);
  if (const Subject* s = m.FindSubject(who.subject_id);
      s != nullptr && !s->owners.empty()) {
    a.set_controller_subject_id(s->owners.front());
    a.set_controller_username(UsernameOf(m, s->owners.front()));
  }
  return a;
}

ChangesetRec& NewChangeset(Model& m, const SliceRec& s, const Principal& who,
                           std::string base_commit, std::string title,
                           std::string description) {
  ChangesetRec rec;
  pb::Changeset& cs = rec.cs;
  cs.set_id(Hex(m, "cs_"));
  *cs.mutable_authoring_slice() = s.slice.ref();
  cs.set_author(UsernameOf(m, who.subject_id));
  cs.set_target_ref(std::string(kMainRef));
  cs.set_base_commit_id(base_commit.empty() ? m.HeadCommitId() : base_commit);
  cs.set_title(std::move(title));
  cs.set_description(std::move(description));
  cs.set_status("draft");
  cs.set_number(m.changes.next_number++);
  cs.set_handle(cs.id().substr(3, 10));
  *cs.mutable_submit_requirements() = RequirementsOf(m, s);
  *cs.mutable_attribution() = Attribution(m, who);
  cs.set_created_at(m.NowText());
  cs.set_updated_at(cs.created_at());
  rec.author_subject = who.subject_id;
  std::string id = cs.id();
  return m.changes.changesets[id] = std::move(rec);
}

Result<pb::Patchset> Upload(Model& m, ChangesetRec& rec,
                            const pb::UpdateChangesetRequest& req,
                            const Principal& who) {
  pb::Changeset& cs = rec.cs;
  VN_TRY(slice, SliceWithRole(m, who, cs.authoring_slice(), "contributor"));
  VN_CHECK_OK(CheckOpen(rec));
  const pb::Patchset* cur = CurrentPatchset(cs);
  const std::string& expected = req.expected_current_patchset_id();
  if (!expected.empty() && (cur == nullptr || cur->id() != expected)) {
    return StatusFail(
        Code::kFailedPrecondition,
        fmt::format("changeset {} has {} as its current patchset, not {}; "
                    "read it again",
                    cs.id(), cur == nullptr ? "none" : cur->id(), expected));
  }
  if (!req.expected_parent_patchset_id().empty()) {
    auto parent = m.changes.changesets.find(cs.parent_changeset_id());
    const pb::Patchset* pps = parent == m.changes.changesets.end()
                                  ? nullptr
                                  : CurrentPatchset(parent->second.cs);
    if (pps == nullptr || pps->id() != req.expected_parent_patchset_id()) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("the parent changeset's current patchset is {}, not {}",
                      pps == nullptr ? "none" : pps->id(),
                      req.expected_parent_patchset_id()));
    }
  }
  std::vector<std::string> paths = EditedPaths(req.file_edits());
  VN_CHECK_OK(CheckEditPaths(*slice, paths));

  pb::Patchset ps;
  ps.set_base_kind(req.base_kind());
  ps.set_base_patchset_id(req.base_patchset_id());
  std::string base_commit =
      req.base_commit_id().empty() ? cs.base_commit_id() : req.base_commit_id();
  if (!req.base_patchset_id().empty()) {
    const pb::Patchset* base = FindPatchset(m, req.base_patchset_id());
    if (base == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("patchset {} not found",
                                    req.base_patchset_id()));
    }
    if (req.base_commit_id().empty()) base_commit = base->base_commit_id();
  } else if (m.FindCommit(base_commit) == nullptr) {
    return StatusFail(Code::kNotFound,
                      fmt::format("commit {} not found", base_commit));
  }
  ps.set_base_commit_id(base_commit);
  VN_TRY(base_tree, BaseTreeOf(m, ps));
  VN_TRY(result, ApplyEdits(m, base_tree, req.file_edits()));

  // An upload that changes nothing answers the current patchset.
  if (cur != nullptr && cur->base_kind() == ps.base_kind() &&
      cur->base_patchset_id() == ps.base_patchset_id() &&
      cur->base_commit_id() == ps.base_commit_id() &&
      cur->result_tree_id() == result && cur->conflicts().empty() &&
      req.conflicts().empty() && cur->kind() == req.patchset_kind()) {
    return *cur;
  }

  ps.set_id(Hex(m, "ps_"));
  ps.set_changeset_id(cs.id());
  ps.set_number(cs.patchsets_size() + 1);
  ps.set_author(UsernameOf(m, who.subject_id));
  ps.set_created_at(m.NowText());
  for (const auto& p : paths) ps.add_changed_paths(p);
  for (const auto& e : req.file_edits()) {
    pb::FileEdit* out = ps.add_file_edits();
    *out = e;
    if (out->blob_id().empty() && !out->content_hash().empty()) {
      if (const Blob* b = m.FindBlob(out->content_hash())) out->set_blob_id(b->id);
    }
  }
  for (const auto& p : paths)
    *ps.add_path_bases() = PathBaseOf(m, base_tree, base_commit, p);
  for (const auto& p : paths) {
    pb::PathSetEntry* w = ps.add_write_set();
    w->set_path(p);
  }
  for (const auto& c : req.conflicts()) *ps.add_conflicts() = c;
  ps.set_kind(req.patchset_kind());
  ps.set_base_tree_id(base_tree);
  ps.set_result_tree_id(result);
  ps.set_stack_parent_patchset_id(req.base_patchset_id());
  ps.set_authoring_conversation_id(req.conversation_id());
  *ps.mutable_attribution() = Attribution(m, who);
  *ps.mutable_submit_requirements() = RequirementsOf(m, *slice);
  ps.set_handle(fmt::format("{}/{}", cs.handle(), ps.number()));
  for (const auto& run : req.bundled_check_runs()) {
    pb::CheckRun r;
    r.set_id(Hex(m, "chk_"));
    r.set_changeset_id(cs.id());
    r.set_patchset_id(ps.id());
    r.set_check_name(run.name());
    r.set_provenance("bundled");
    r.set_attempt(1);
    r.set_status(run.status());
    r.set_exit_code(run.exit_code());
    r.set_summary(run.summary());
    r.set_created_at(m.NowText());
    rec.runs.push_back(std::move(r));
  }

  cs.set_current_patchset_id(ps.id());
  cs.set_current_patchset_number(ps.number());
  cs.set_base_commit_id(base_commit);
  cs.set_base_kind(ps.base_kind());
  cs.set_parent_patchset_id(ps.base_patchset_id());
  cs.clear_affected_paths();
  for (const auto& p : paths) cs.add_affected_paths(p);
  *cs.mutable_submit_requirements() = ps.submit_requirements();
  cs.set_updated_at(m.NowText());
  if (!cs.stack_id().empty()) {
    auto st = m.changes.stacks.find(cs.stack_id());
    if (st != m.changes.stacks.end()) {
      if (auto* e = EntryOf(st->second, cs.id());
          e != nullptr && !ps.base_patchset_id().empty())
        e->set_parent_patchset_id(ps.base_patchset_id());
      st->second.set_updated_at(m.NowText());
    }
  }
  *cs.add_patchsets() = ps;
  return ps;
}

Result<pb::SubmitChangesetResponse> Submit(
    Model& m, ChangesetRec& rec, const pb::SubmitChangesetRequest& req,
    const Principal& who) {
  pb::Changeset& cs = rec.cs;
  VN_TRY(slice, SliceWithRole(m, who, cs.authoring_slice(), "writer"));
  VN_CHECK_OK(CheckOpen(rec));
  const pb::Patchset* cur = CurrentPatchset(cs);
  if (cur == nullptr) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("changeset {} has no patchset", cs.id()));
  }
  if (!req.expected_current_patchset_id().empty() &&
      req.expected_current_patchset_id() != cur->id()) {
    return StatusFail(
        Code::kFailedPrecondition,
        fmt::format("changeset {} has {} as its current patchset, not {}",
                    cs.id(), cur->id(), req.expected_current_patchset_id()));
  }
  if (!cs.parent_changeset_id().empty()) {
    auto parent = m.changes.changesets.find(cs.parent_changeset_id());
    if (parent != m.changes.changesets.end() &&
        parent->second.cs.status() != "submitted") {
      cs.set_submit_blocked_reason("BlockedOnStackParent");
      return StatusFail(Code::kFailedPrecondition, "BlockedOnStackParent");
    }
  }
  if (!cur->conflicts().empty()) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("patchset {} has unresolved conflicts",
                                  cur->id()));
  }
  std::set<std::string> overrides(req.override_checks().begin(),
                                  req.override_checks().end());
  Account* account = m.FindAccount(slice->slice.ref().account());
  if (!overrides.empty() &&
      (account == nullptr || !m.CanManageAccount(*account, who.subject_id))) {
    return StatusFail(Code::kPermissionDenied,
                      "only administrators of the account may override checks");
  }
  SubmitPolicy policy;
  if (auto it = m.changes.policies.find(slice->slice.id());
      it != m.changes.policies.end())
    policy = it->second;
  for (const auto& name : policy.required_checks) {
    if (overrides.contains(name)) continue;
    const pb::CheckRun* last = nullptr;
    for (const auto& r : rec.runs) {
      if (r.patchset_id() == cur->id() && r.check_name() == name) last = &r;
    }
    if (last == nullptr || last->status() == "queued" ||
        last->status() == "running") {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("required check \"{}\" has no result", name));
    }
    if (last->status() != "passed") {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("required check \"{}\" is failing", name));
    }
  }
  std::set<std::string> approvers;
  for (const auto& a : cs.approvals()) {
    if (a.patchset_id().empty() || a.patchset_id() == cur->id())
      approvers.insert(a.username().empty() ? a.subject_id() : a.username());
  }
  int need = slice->slice.definition().required_approvals();
  if (static_cast<int>(approvers.size()) < need) {
    return StatusFail(Code::kFailedPrecondition,
                      fmt::format("changeset {} needs {} approvals, has {}",
                                  cs.id(), need, approvers.size()));
  }
  // A clash is refused now, also when the landing waits for publication.
  VN_TRY(landing, LandingTree(m, *cur));
  pb::SubmitChangesetResponse r;
  r.set_target_ref(cs.target_ref());
  r.set_changeset_handle(cs.handle());
  *r.mutable_attribution() = Attribution(m, who);
  *cs.mutable_submitted_attribution() = r.attribution();
  if (policy.pending_publish) {
    cs.set_status("pending_publish");
    cs.set_pending_publish_id(Hex(m, "pub_"));
    cs.set_updated_at(m.NowText());
    r.set_status("pending_publish");
    r.set_pending_publish_id(cs.pending_publish_id());
    return r;
  }
  std::string commit = Land(m, rec, landing, UsernameOf(m, who.subject_id));
  r.set_status("submitted");
  r.set_commit_id(commit);
  if (!policy.omit_new_ref) r.set_new_ref_commit_id(m.HeadCommitId());
  return r;
}

void Publish(Model& m, ChangesetRec& rec) {
  if (rec.cs.status() != "pending_publish") return;
  const pb::Patchset* cur = CurrentPatchset(rec.cs);
  auto landing = LandingTree(m, *cur);
  if (!landing) {
    rec.cs.set_status("draft");
    rec.cs.clear_pending_publish_id();
    rec.cs.set_submit_blocked_reason("NeedsBaseUpdate");
    return;
  }
  Land(m, rec, *landing, rec.cs.submitted_attribution().acting_username());
}

pb::ChangesetStack StackView(Model& m, const pb::ChangesetStack& stored) {
  pb::ChangesetStack out = stored;
  out.clear_entries();
  std::map<std::string, int64_t> depth;
  std::map<std::string, int64_t> sibling;
  int64_t order = 0;
  bool all_closed = !stored.entries().empty();
  for (const pb::ChangesetStackEntry* e : DisplayOrder(stored)) {
    pb::ChangesetStackEntry v = *e;
    int64_t d = 0;
    if (auto it = depth.find(e->parent_changeset_id()); it != depth.end())
      d = it->second + 1;
    depth[e->changeset_id()] = d;
    v.set_depth(d);
    v.set_display_order(++order);
    v.set_sibling_order(++sibling[e->parent_changeset_id()]);
    v.set_stack_id(stored.id());
    auto rec = m.changes.changesets.find(e->changeset_id());
    if (rec != m.changes.changesets.end()) {
      const pb::Changeset& cs = rec->second.cs;
      if (cs.status() != "submitted" && cs.status() != "abandoned")
        all_closed = false;
      if (!IsOpen(cs)) {
        v.set_state(cs.status());
      } else if (NeedsRestack(m, stored, *e, rec->second)) {
        v.set_state("needs_restack");
      } else {
        v.set_state("up_to_date");
      }
      pb::Changeset* emb = v.mutable_changeset();
      *emb = cs;
      emb->set_stack_id(stored.id());
      emb->set_stack_order(v.display_order());
      emb->set_parent_changeset_id(e->parent_changeset_id());
      emb->set_stack_depth(d);
      emb->set_sibling_order(v.sibling_order());
    }
    *out.add_entries() = std::move(v);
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
  std::set<std::string> in;
  for (auto* e : order) {
    if (tops.contains(e->changeset_id()) || in.contains(e->parent_changeset_id())) {
      in.insert(e->changeset_id());
      out.push_back(e->changeset_id());
    }
  }
  return out;
}

// Rebases ours (made on old_base) onto new_base: each path ours changed is
// merged with what new_base did to it, files line by line. Gives the merged
// tree and the paths in conflict.
struct Rebased {
  std::string tree;
  std::vector<pb::PatchsetConflict> conflicts;
};

Result<Rebased> Rebase(Model& m, const std::string& old_base,
                       const std::string& ours, const std::string& new_base) {
  Rebased out;
  std::vector<FileChange> changes;
  for (const auto& d : DiffTrees(m, old_base, ours)) {
    auto theirs = At(m, new_base, d.path);
    if (SameItem(theirs, d.a) || SameItem(theirs, d.b)) {
      // Only ours changed the path, or both made the same change.
      if (d.b) {
        changes.push_back({.path = d.path, .op = FileChange::Op::kPut,
                           .item = *d.b});
      } else if (theirs) {
        changes.push_back({.path = d.path, .op = FileChange::Op::kDelete});
      }
      continue;
    }
    pb::PatchsetConflict c;
    c.set_path(d.path);
    c.set_conflict_class(ConflictClass(d.a.has_value(), d.b.has_value(),
                                       theirs.has_value()));
    c.set_base_fingerprint(Fingerprint(d.a));
    c.set_local_fingerprint(Fingerprint(d.b));
    c.set_remote_fingerprint(Fingerprint(theirs));
    if (d.a) c.set_base_content_hash(d.a->content_hash);
    if (d.b) c.set_local_content_hash(d.b->content_hash);
    if (theirs) c.set_remote_content_hash(theirs->content_hash);
    bool files = d.b && theirs && d.b->kind == pb::ENTRY_KIND_FILE &&
                 theirs->kind == pb::ENTRY_KIND_FILE &&
                 (!d.a || d.a->kind == pb::ENTRY_KIND_FILE);
    if (files) {
      static const std::string kNone;
      const std::string* base = d.a ? ContentOf(m, *d.a) : &kNone;
      auto merged = diffutil::Merge3WithHunks(*base, *ContentOf(m, *d.b),
                                              *ContentOf(m, theirs.value()),
                                              "patchset", "base");
      const Blob& b = m.PutBlob(merged.merged);
      TreeItem item = *d.b;
      item.blob_id = b.id;
      item.content_hash = b.content_hash;
      item.size = b.size();
      changes.push_back({.path = d.path, .op = FileChange::Op::kPut,
                         .item = item});
      if (merged.hunks.empty()) continue;
      for (const auto& h : merged.hunks) {
        pb::ConflictHunk* ch = c.add_hunks();
        ch->set_start_line(h.start_line);
        ch->set_end_line(h.end_line);
        ch->set_base(h.base);
        ch->set_ours(h.ours);
        ch->set_theirs(h.theirs);
      }
    } else if (d.b) {
      // Not mergeable line by line: ours stands, the conflict says so.
      changes.push_back({.path = d.path, .op = FileChange::Op::kPut,
                         .item = *d.b});
    } else if (theirs) {
      changes.push_back({.path = d.path, .op = FileChange::Op::kDelete});
    }
    out.conflicts.push_back(std::move(c));
  }
  VN_TRY(tree, m.ApplyChanges(new_base, changes));
  out.tree = tree;
  return out;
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
      return StatusFail(Code::kNotFound,
                        fmt::format("commit {} not found",
                                    req.target_base_commit_id()));
    }
    stack.set_base_commit_id(req.target_base_commit_id());
  }
  pb::RestackResponse r;
  r.set_stack_id(stack.id());
  bool conflicts = false;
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
    if (parent_ps != nullptr) {
      next.set_base_kind("patchset");
      next.set_base_patchset_id(parent_ps->id());
      next.set_base_commit_id(parent_ps->base_commit_id());
    } else {
      next.set_base_commit_id(stack.base_commit_id().empty()
                                  ? m.HeadCommitId()
                                  : stack.base_commit_id());
    }
    if (next.base_kind() == cur->base_kind() &&
        next.base_patchset_id() == cur->base_patchset_id() &&
        next.base_commit_id() == cur->base_commit_id())
      continue;
    VN_TRY(old_base, BaseTreeOf(m, *cur));
    VN_TRY(new_base, BaseTreeOf(m, next));
    VN_TRY(rebased, Rebase(m, old_base, cur->result_tree_id(), new_base));
    pb::UpdateChangesetRequest up;
    up.set_changeset_id(id);
    up.set_base_commit_id(next.base_commit_id());
    up.set_base_kind(next.base_kind());
    up.set_base_patchset_id(next.base_patchset_id());
    up.set_patchset_kind("restack");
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
    if (m.SliceRole(*m.FindSlice(rec.cs.authoring_slice().account(),
                                 rec.cs.authoring_slice().slice()),
                    author.subject_id)
            .empty())
      author = who;
    VN_TRY(ps, Upload(m, rec, up, author));
    (void)ps;
    e->set_parent_patchset_id(next.base_patchset_id());
    *r.add_entries() = rec.cs;
  }
  r.set_status(conflicts           ? "conflicts"
               : r.entries_size()  ? "restacked"
                                   : "up_to_date");
  stack.set_updated_at(m.NowText());
  return r;
}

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

Status ForceStackParent(Model& m, std::string_view stack_id,
                        std::string_view changeset_id,
                        std::string_view parent_id) {
  auto st = m.changes.stacks.find(std::string(stack_id));
  if (st == m.changes.stacks.end())
    return Fail(fmt::format("tree {} not found", stack_id));
  pb::ChangesetStackEntry* e = EntryOf(st->second, changeset_id);
  if (e == nullptr)
    return Fail(fmt::format("changeset {} is not in tree {}", changeset_id,
                            stack_id));
  e->set_parent_changeset_id(std::string(parent_id));
  return Ok();
}

Result<pb::SubmitStackResponse> SubmitStack(Model& m,
                                            pb::ChangesetStack& stack,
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
  pb::RestackRequest scope;
  scope.set_start_changeset_id(root);
  pb::SubmitStackResponse r;
  r.set_stack_id(stack.id());
  bool blocked = false;
  for (const std::string& id : ReplaySet(stack, scope)) {
    ChangesetRec& rec = m.changes.changesets.at(id);
    pb::SubmitStackEntryResult* out = r.add_results();
    out->set_changeset_id(id);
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
  r.set_status(blocked ? "partial" : "submitted");
  stack.set_updated_at(m.NowText());
  return r;
}

}  // namespace vn::fakeserver
