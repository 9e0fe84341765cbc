#include "testing/fakeserver/changes.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/encoding/wire_fields.h"
#include "testing/fakeserver/changes_internal.h"
#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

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

std::string CommitMessage(const pb::Changeset& cs) {
  std::string msg = cs.title().empty() ? "Changeset " + cs.id() : cs.title();
  if (!cs.description().empty()) msg += "\n\n" + cs.description();
  return msg;
}

Status CheckOpen(const ChangesetRec& rec) {
  if (IsOpen(rec.cs)) return Ok();
  return StatusFail(
      Code::kFailedPrecondition,
      fmt::format("changeset {} is {}", rec.cs.id(), rec.cs.status()));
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
      changes.push_back(
          {.path = o.path, .op = FileChange::Op::kPut, .item = *o.b});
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
    if (cur != nullptr)
      *ps.mutable_submit_requirements() = cur->submit_requirements();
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

bool IsOpen(const pb::Changeset& cs) { return cs.status() == "draft"; }

std::optional<TreeItem> At(Model& m, std::string_view tree,
                           std::string_view path) {
  return m.Lookup(tree, path);
}

std::string Fingerprint(const std::optional<TreeItem>& item) {
  if (!item) return "missing";
  uint32_t mode = item->mode == 0 ? 0100644 : item->mode;
  if (item->kind == pb::ENTRY_KIND_DIRECTORY) return item->tree_id + ":40000";
  if (item->kind == pb::ENTRY_KIND_SYMLINK)
    return ContentHash(item->symlink_target) + fmt::format(":{:o}", mode);
  return item->content_hash + fmt::format(":{:o}", mode);
}

pb::ChangesetStackEntry* EntryOf(pb::ChangesetStack& st, std::string_view id) {
  for (auto& e : *st.mutable_entries()) {
    if (e.changeset_id() == id) return &e;
  }
  return nullptr;
}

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
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("changeset prefix {} matches {} changesets",
                                    text, found.size()));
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

const pb::Patchset* PatchsetOf(const pb::Changeset& cs, std::string_view raw) {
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
      return StatusFail(Code::kNotFound, fmt::format("patchset {} not found",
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
    bool inside = std::any_of(inc.begin(), inc.end(),
                              [&](const auto& i) { return PathWithin(i, p); });
    if (!inside) {
      return StatusFail(
          Code::kPermissionDenied,
          fmt::format("{} is outside slice {}/{}", p, s.slice.ref().account(),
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

std::string ChangesetWire(ChangesetRec& rec) {
  constexpr uint32_t kPatchsets = 8;  // Changeset.patchsets
  google::protobuf::RepeatedPtrField<pb::Patchset> aside;
  aside.Swap(rec.cs.mutable_patchsets());
  std::string head = rec.cs.SerializeAsString();
  aside.Swap(rec.cs.mutable_patchsets());
  // The answer is put together in one buffer of its size: grown as it
  // filled, megabytes were copied again at each doubling.
  std::vector<const std::string*> encoded;
  size_t size = head.size();
  for (const pb::Patchset& ps : rec.cs.patchsets()) {
    auto [it, fresh] = rec.patchset_wire.try_emplace(ps.id());
    if (fresh) ps.SerializeToString(&it->second);
    encoded.push_back(&it->second);
    size += it->second.size() + 11;  // with its tag and length
  }
  std::string out;
  out.reserve(size);
  out += head;
  for (const std::string* ps : encoded)
    encoding::wire::AppendBytesField(&out, kPatchsets, *ps);
  return out;
}

Result<pb::Patchset> Upload(Model& m, ChangesetRec& rec,
                            const pb::UpdateChangesetRequest& req,
                            const Principal& who) {
  VN_TRY(ps, UploadPatchset(m, rec, req, who));
  return *ps;
}

Result<const pb::Patchset*> UploadPatchset(
    Model& m, ChangesetRec& rec, const pb::UpdateChangesetRequest& req,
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
      return StatusFail(Code::kNotFound, fmt::format("patchset {} not found",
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
    return cur;
  }

  for (std::string& f : ReplacedFolders(m, base_tree, result, paths))
    rec.replaced_folders.push_back(std::move(f));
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
      if (const Blob* b = m.FindBlob(out->content_hash()))
        out->set_blob_id(b->id);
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
    r.set_id(Hex(m, "run_"));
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
  pb::Patchset* stored = cs.add_patchsets();
  *stored = std::move(ps);
  return stored;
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
    return StatusFail(
        Code::kFailedPrecondition,
        fmt::format("patchset {} has unresolved conflicts", cur->id()));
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

}  // namespace vn::fakeserver
