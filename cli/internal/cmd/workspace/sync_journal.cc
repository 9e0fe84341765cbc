// The journal of a sync under way, .vn/sync-journal.json: before its first
// effect a sync of a checkout records the checkout writes it will make (each
// path's content before and after), the regenerate commands it owes after
// them, the sync patchset it owes (the changeset, the patchset it expects to
// replace and, once computed, the edits), the state and conflict record it
// will commit, and its result. A dependency-tree update records the same once
// the server has restacked the tree and before it writes the tree's state into
// the checkout. The journal is removed once the new base is committed. A sync
// that finds a journal first finishes that run: it adopts the sync patchset
// the run created (or creates it), makes the writes still missing (a file
// that holds neither side is backed up first), runs the regenerate commands
// that had not run and only then builds the patchset that carries their
// results, and commits the new base; so a run cut short at any stage ends
// neither with a second patchset, nor with a lost local edit, nor without its
// regenerated files.
#include <fmt/format.h>

#include <limits>
#include <map>
#include <set>

#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/journal.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/json.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace {

using nlohmann::json;

encoding::Json EditToJson(const v1::FileEdit& e) {
  encoding::Json j = encoding::Json::object();
  j["op"] = e.op();
  j["path"] = e.path();
  j["content_hash"] = e.content_hash();
  j["mode"] = static_cast<int64_t>(e.mode());
  j["blob_id"] = e.blob_id();
  return j;
}

// The fields of a journal already checked against its shape
// (workspace::kSyncJournal): each key the shape requires is there with a
// value of its kind, an optional one is read as empty when it is not.
struct Fields {
  const json& j;

  std::string Str(const char* key) const {
    return ::vn::workspace::JsonStringField(j, key);
  }
  bool Bool(const char* key) const {
    return ::vn::workspace::JsonBoolField(j, key);
  }
  int64_t Int(const char* key) const {
    return ::vn::workspace::JsonIntField(j, key, 0,
                                         std::numeric_limits<int64_t>::max())
        .value_or(0);
  }
  uint32_t Mode(const char* key) const {
    return static_cast<uint32_t>(Int(key));
  }
  const json& List(const char* key) const { return j.at(key); }
};

v1::FileEdit EditFromJson(const json& j) {
  Fields f{j};
  v1::FileEdit e;
  e.set_op(f.Str("op"));
  e.set_path(f.Str("path"));
  e.set_content_hash(f.Str("content_hash"));
  e.set_mode(f.Mode("mode"));
  e.set_blob_id(f.Str("blob_id"));
  return e;
}

encoding::Json WriteToJson(const SyncJournalWrite& w) {
  encoding::Json j = ::vn::workspace::MovedFileToJson(w);
  j["remote"] = w.remote;
  j["blob"] = w.blob;
  j["size"] = w.size;
  return j;
}

SyncJournalWrite WriteFromJson(const json& j) {
  Fields f{j};
  SyncJournalWrite w;
  static_cast<::vn::workspace::MovedFile&>(w) =
      ::vn::workspace::MovedFileFromJson(j);
  w.remote = f.Bool("remote");
  w.blob = f.Bool("blob");
  w.size = f.Int("size");
  return w;
}

encoding::Json TargetToJson(const worktree::SyncRegenerateTarget& t) {
  encoding::Json j = encoding::Json::object();
  j["path"] = t.path;
  j["rule_dir"] = t.rule_dir;
  j["command"] = t.command;
  j["check"] = t.check;
  return j;
}

// The journal of a record checked against its shape. The records within it
// are checked by the shape as their readers read them, so they decode.
Result<SyncJournal> SyncJournalFromRecord(const json& j) {
  Fields f{j};
  SyncJournal out;
  out.old_base = f.Str("old_base");
  out.target = f.Str("target");
  out.changeset_id = f.Str("changeset_id");
  out.expected_patchset_id = f.Str("expected_patchset_id");
  out.patchset_due = f.Bool("patchset_due");
  // A journal of before the field owed a sync patchset.
  if (j.contains("patchset_kind")) out.patchset_kind = f.Str("patchset_kind");
  out.edits_known = f.Bool("edits_known");
  for (const auto& e : f.List("edits")) out.edits.push_back(EditFromJson(e));
  for (const auto& c : f.List("conflicts")) {
    WorkspaceConflict wc;
    VN_CHECK_OK(::vn::workspace::FromJson(c, &wc));
    out.conflicts.push_back(std::move(wc));
  }
  for (const auto& w : f.List("writes")) out.writes.push_back(WriteFromJson(w));
  for (const auto& p : f.List("backup"))
    out.backup.push_back(p.get<std::string>());
  out.no_regenerate = f.Bool("no_regenerate");
  for (const auto& t : f.List("regenerate")) {
    Fields tf{t};
    out.regenerate.push_back({tf.Str("path"), tf.Str("rule_dir"),
                              tf.Str("command"), tf.Str("check")});
  }
  out.regenerated = f.Bool("regenerated");
  out.tree = f.Bool("tree");
  out.checkout_written = f.Bool("checkout_written");
  out.conflict_record_set = f.Bool("conflict_record_set");
  VN_CHECK_OK(::vn::workspace::FromJson(j.at("state"), &out.state));
  VN_CHECK_OK(
      ::vn::workspace::FromJson(j.at("conflict_record"), &out.conflict_record));
  VN_CHECK_OK(FromJson(j.at("output"), &out.output));
  return out;
}

}  // namespace

bool HoldsSide(bool present, std::string_view hash, uint32_t mode,
               bool side_present, std::string_view side_hash,
               uint32_t side_mode) {
  if (present != side_present) return false;
  if (!present) return true;
  return hash == side_hash &&
         worktree::NormalizeMode(mode) == worktree::NormalizeMode(side_mode);
}

Result<std::optional<SyncJournal>> ReadSyncJournal(const std::string& root) {
  VN_TRY(record,
         ::vn::workspace::ReadJournal(root, ::vn::workspace::kSyncJournal));
  if (!record) return std::optional<SyncJournal>{};
  auto journal = SyncJournalFromRecord(*record);
  if (!journal) {
    return Fail(::vn::workspace::DamagedRecordAt(SyncJournalPath(root),
                                                 journal.error().Text()));
  }
  return std::optional<SyncJournal>(std::move(*journal));
}

Result<SyncJournal> DecodeSyncJournal(std::string_view data,
                                      std::string_view path) {
  json j;
  Status st = ::vn::workspace::ReadJSONBytes(data, &j);
  if (st)
    st = ::vn::workspace::CheckRecordShape(j,
                                           ::vn::workspace::kSyncJournal.shape);
  if (!st)
    return Fail(fmt::format("{} does not decode: {}", path, st.error().Text()));
  return SyncJournalFromRecord(j);
}

std::string SyncJournalPath(const std::string& root) {
  return ::vn::workspace::SyncJournalPathOf(root);
}

Status SyncFaultAfter(clibase::App& app, std::string_view stage) {
  return ::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), stage);
}

Result<std::vector<SyncJournalWrite>> PlannedSyncWrites(
    const Context& actx, const MergeSides& s, const std::string& root,
    const SyncPlan& plan, const std::set<std::string>& keep_local) {
  std::vector<SyncJournalWrite> out;
  auto before = [&](SyncJournalWrite* w) {
    if (auto it = s.working->find(w->path); it != s.working->end()) {
      w->before_present = true;
      w->before_hash = it->second.content_hash;
      w->before_mode = it->second.mode;
    }
  };
  for (const std::string& path : plan.remote_deletes) {
    SyncJournalWrite w;
    w.path = path;
    before(&w);
    out.push_back(std::move(w));
  }
  for (const auto& f : plan.remote_upserts) {
    SyncJournalWrite w;
    w.path = f.path;
    before(&w);
    w.after_present = true;
    w.after_hash = f.content_hash;
    w.after_mode = worktree::NormalizeMode(f.mode);
    w.remote = true;
    w.size = f.size;
    out.push_back(std::move(w));
  }
  for (const auto& m : plan.merged_files) {
    SyncJournalWrite w;
    w.path = m.path;
    before(&w);
    VN_TRY(obj, s.cache->PutBytes(m.data));
    w.after_present = true;
    w.after_hash = obj.content_hash;
    w.after_mode = worktree::IsSymlinkMode(m.mode)
                       ? worktree::kModeRegular
                       : worktree::NormalizeMode(m.mode);
    out.push_back(std::move(w));
  }
  for (const auto& c : plan.conflicts) {
    if (keep_local.contains(c.path)) continue;
    VN_TRY(file, worktree::ConflictContentInRoot(actx, *s.repo, s.cache, root,
                                                 s.old_base, s.target, *s.base,
                                                 *s.working, *s.remote, c));
    if (!file) continue;
    SyncJournalWrite w;
    w.path = c.path;
    before(&w);
    VN_TRY(obj, s.cache->PutBytes(file->content));
    w.after_present = true;
    w.after_hash = obj.content_hash;
    w.after_mode = worktree::IsSymlinkMode(file->mode)
                       ? worktree::kModeRegular
                       : worktree::NormalizeMode(file->mode);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<SyncJournalWrite> SnapshotSyncWrites(const WorkingFiles& scanned,
                                                 const BaseSnapshot& snapshot) {
  // The mode a written file ends up with.
  auto written_mode = [](uint32_t mode) {
    if (worktree::IsSymlinkMode(mode)) return worktree::kModeSymlink;
    if ((mode & 0111) != 0) return worktree::kModeExecutable;
    return worktree::kModeRegular;
  };
  std::vector<SyncJournalWrite> out;
  auto before = [&](SyncJournalWrite* w) {
    if (auto it = scanned.find(w->path); it != scanned.end()) {
      w->before_present = true;
      w->before_hash = it->second.content_hash;
      w->before_mode = it->second.mode;
    }
  };
  for (const auto& [path, f] : scanned) {
    if (snapshot.files.contains(path)) continue;
    SyncJournalWrite w;
    w.path = path;
    before(&w);
    out.push_back(std::move(w));
  }
  for (const auto& [path, f] : snapshot.files) {
    // The materializer leaves a file without content as it is.
    if (f.content_hash.empty()) continue;
    SyncJournalWrite w;
    w.path = path;
    before(&w);
    w.after_present = true;
    w.after_hash = f.content_hash;
    w.after_mode = written_mode(f.mode);
    w.blob = true;
    w.size = f.size;
    if (HoldsSide(w.before_present, w.before_hash, w.before_mode, true,
                  w.after_hash, w.after_mode))
      continue;
    out.push_back(std::move(w));
  }
  return out;
}

Status WriteSyncJournal(const std::string& root, const SyncJournal& j) {
  encoding::Json out = encoding::Json::object();
  out["old_base"] = j.old_base;
  out["target"] = j.target;
  out["changeset_id"] = j.changeset_id;
  out["expected_patchset_id"] = j.expected_patchset_id;
  out["patchset_due"] = j.patchset_due;
  out["patchset_kind"] = j.patchset_kind;
  out["edits_known"] = j.edits_known;
  encoding::Json edits = encoding::Json::array();
  for (const auto& e : j.edits) edits.push_back(EditToJson(e));
  out["edits"] = std::move(edits);
  encoding::Json conflicts = encoding::Json::array();
  for (const auto& c : j.conflicts)
    conflicts.push_back(::vn::workspace::ToJson(c));
  out["conflicts"] = std::move(conflicts);
  encoding::Json writes = encoding::Json::array();
  for (const auto& w : j.writes) writes.push_back(WriteToJson(w));
  out["writes"] = std::move(writes);
  out["backup"] = j.backup;
  out["no_regenerate"] = j.no_regenerate;
  encoding::Json targets = encoding::Json::array();
  for (const auto& t : j.regenerate) targets.push_back(TargetToJson(t));
  out["regenerate"] = std::move(targets);
  out["regenerated"] = j.regenerated;
  out["tree"] = j.tree;
  out["checkout_written"] = j.checkout_written;
  out["state"] = ::vn::workspace::ToJson(j.state);
  out["conflict_record_set"] = j.conflict_record_set;
  out["conflict_record"] = ::vn::workspace::ToJson(j.conflict_record);
  out["output"] = j.output;
  return ::vn::workspace::WriteJournal(root, ::vn::workspace::kSyncJournal,
                                       out);
}

Status WriteModifySyncJournal(const Context& actx,
                              const ModifySyncJournalInputs& in) {
  const MergeSides& sides = *in.sides;
  SyncJournal j;
  j.old_base = sides.old_base;
  j.target = sides.target;
  j.changeset_id = in.state.current_changeset_id;
  j.expected_patchset_id = in.state.current_patchset_id;
  j.patchset_due = true;
  j.patchset_kind = "";
  j.edits_known = true;
  j.edits = in.edits;
  j.conflicts = in.plan->conflicts;
  VN_TRY(writes,
         PlannedSyncWrites(actx, sides, in.root, *in.plan, *in.keep_local));
  j.writes = std::move(writes);
  j.state = in.state;
  SyncOutput& out = j.output;
  out.Workspace = WorkspaceLabel(in.cfg);
  out.PreviousBaseCommitID = sides.old_base;
  out.NewBaseCommitID = sides.target;
  FillPlanOutput(*in.plan, &out);
  out.MergeStrategy = "line";
  if (!in.plan->conflicts.empty()) out.Status = "conflicts";
  if (!in.patchset_id.empty()) {
    j.state.current_patchset_id = in.patchset_id;
    j.conflict_record_set = true;
    if (!j.conflicts.empty()) {
      j.conflict_record = ConflictState{j.old_base, j.target, j.changeset_id,
                                        in.patchset_id, j.conflicts};
    }
    out.ChangesetID = j.changeset_id;
    out.PatchsetID = in.patchset_id;
    out.PatchsetNumber = in.patchset_number;
  }
  return WriteSyncJournal(in.root, j);
}

Status RemoveSyncJournal(const std::string& root) {
  return ::vn::workspace::RemoveJournal(root, ::vn::workspace::kSyncJournal);
}

}  // namespace vn::cmd::workspacecmd
