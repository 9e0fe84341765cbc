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
  encoding::Json j = encoding::Json::object();
  j["path"] = w.path;
  j["before_present"] = w.before_present;
  j["before_hash"] = w.before_hash;
  j["before_mode"] = static_cast<int64_t>(w.before_mode);
  j["after_present"] = w.after_present;
  j["after_hash"] = w.after_hash;
  j["after_mode"] = static_cast<int64_t>(w.after_mode);
  j["remote"] = w.remote;
  j["blob"] = w.blob;
  j["size"] = w.size;
  return j;
}

SyncJournalWrite WriteFromJson(const json& j) {
  Fields f{j};
  SyncJournalWrite w;
  w.path = f.Str("path");
  w.before_present = f.Bool("before_present");
  w.before_hash = f.Str("before_hash");
  w.before_mode = f.Mode("before_mode");
  w.after_present = f.Bool("after_present");
  w.after_hash = f.Str("after_hash");
  w.after_mode = f.Mode("after_mode");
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

struct Current {
  bool present = false;
  std::string hash;
  uint32_t mode = 0;
};

bool Matches(const Current& c, bool present, const std::string& hash,
             uint32_t mode) {
  if (c.present != present) return false;
  if (!present) return true;
  return c.hash == hash &&
         worktree::NormalizeMode(c.mode) == worktree::NormalizeMode(mode);
}

bool SameEdits(const google::protobuf::RepeatedPtrField<v1::FileEdit>& got,
               const std::vector<v1::FileEdit>& want) {
  auto key = [](const v1::FileEdit& e) {
    return fmt::format(
        "{}\n{}\n{}\n{:o}", e.op(), e.path(), e.content_hash(),
        e.op() == "delete" ? 0 : worktree::NormalizeMode(e.mode()));
  };
  std::multiset<std::string> a, b;
  for (const auto& e : got) a.insert(key(e));
  for (const auto& e : want) b.insert(key(e));
  return a == b;
}

}  // namespace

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
    if (Matches({w.before_present, w.before_hash, w.before_mode}, true,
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

namespace {

// Whether a journal still names work to finish: one of another base than the
// workspace's (the commit was already made, or the workspace moved on
// without it) has nothing left, and one that does not name the regenerate
// commands of a run cut short before its patchset (written before they were
// recorded) cannot be finished, so the next sync starts again from the old
// base.
bool JournalLeftToFinish(const SyncJournal& j, const SyncRunInputs& in) {
  if (in.old_base != j.old_base && in.old_base != j.target) return false;
  return !(j.patchset_due && !j.edits_known && j.regenerate.empty());
}

// One finishing of a journalled sync: the journal, the state and result it
// will commit, and what the steps share (the new base's files, the cache and
// the service clients).
class SyncRecovery {
 public:
  SyncRecovery(clibase::App& app, const SyncRunInputs& in, SyncDriver& driver,
               SyncJournal& j)
      : app_(app),
        in_(in),
        driver_(driver),
        deps_(*in.deps),
        j_(j),
        repo_(in.conn),
        changesets_(in.conn),
        blob_(in.conn),
        state_(j.state),
        out_(j.output) {
    if (j.conflict_record_set) record_ = j.conflict_record;
  }

  Status Load() {
    VN_TRY(cache, ObjectCacheOf(deps_, &app_));
    cache_ = std::move(cache);
    VN_TRY(remote, driver_.RemoteFiles(in_.ctx, in_.actx, in_.conn, in_.user,
                                       repo_, in_.cfg, j_.target));
    remote_ = std::move(remote);
    new_base_ = NewBaseSnapshot(j_.target, remote_);
    return Ok();
  }

  // The stages in the order the run owes them.
  Status Finish() {
    if (!j_.regenerate.empty() && !j_.regenerated) {
      // The run was cut short between its checkout writes and its
      // regenerate commands: the writes are finished, then the commands
      // run, and only then is the sync patchset built, so that it carries
      // their results.
      VN_CHECK_OK(FinishWrites());
      VN_CHECK_OK(RunOwedRegenerators());
    }
    if (j_.patchset_due && !j_.edits_known) {
      VN_CHECK_OK(BuildOwedEdits());
      VN_CHECK_OK(FinishPatchset());
    } else {
      VN_CHECK_OK(FinishPatchset());
      VN_CHECK_OK(FinishWrites());
    }
    return CommitNewBase();
  }

  SyncOutput TakeOutput() { return std::move(out_); }

 private:
  // The patchset the run owes, when it was not yet recorded as made: the
  // current patchset when it is the sync patchset the run created before it
  // was cut short, else none.
  Result<std::optional<std::pair<std::string, int64_t>>> AdoptablePatchset() {
    v1::GetChangesetRequest get;
    get.set_changeset_id(j_.changeset_id);
    VN_TRY(cs, changesets_.GetChangeset(in_.actx, get));
    const v1::Patchset* cur = nullptr;
    for (const auto& p : cs->patchsets())
      if (p.id() == cs->current_patchset_id()) cur = &p;
    if (cur == nullptr && cs->patchsets_size() > 0)
      cur = &cs->patchsets(cs->patchsets_size() - 1);
    if (cur != nullptr && cur->id() != j_.expected_patchset_id &&
        cur->kind() == j_.patchset_kind && cur->base_commit_id() == j_.target &&
        SameEdits(cur->file_edits(), j_.edits)) {
      return std::make_pair(cur->id(), cur->number());
    }
    return std::nullopt;
  }

  // The sync patchset the run owes: adopted when the run created it before
  // it was cut short, else created now.
  Status FinishPatchset() {
    if (!j_.patchset_due ||
        state_.current_patchset_id != j_.expected_patchset_id)
      return Ok();
    VN_TRY(adopted, AdoptablePatchset());
    std::string id;
    int64_t number = 0;
    if (adopted) {
      std::tie(id, number) = *adopted;
    } else {
      v1::UpdateChangesetRequest req;
      req.set_changeset_id(j_.changeset_id);
      req.set_expected_current_patchset_id(j_.expected_patchset_id);
      req.set_base_commit_id(j_.target);
      for (const auto& e : j_.edits) *req.add_file_edits() = e;
      for (auto& c : worktree::ConflictsToProto(j_.conflicts))
        *req.add_conflicts() = std::move(c);
      if (!j_.patchset_kind.empty()) req.set_patchset_kind(j_.patchset_kind);
      VN_TRY(ps, changesets_.UpdateChangeset(in_.actx, req));
      id = ps->id();
      number = ps->number();
    }
    state_.current_patchset_id = id;
    out_.ChangesetID = j_.changeset_id;
    out_.PatchsetID = id;
    out_.PatchsetNumber = number;
    record_ = j_.conflicts.empty()
                  ? ConflictState{}
                  : ConflictState{j_.old_base, j_.target, j_.changeset_id, id,
                                  j_.conflicts};
    return Ok();
  }

  // The planned writes whose path does not yet hold its new content, and
  // among them the paths to back up first: those that hold neither their
  // content from before the run nor the new one (a write cut short by an
  // older version, or an edit made since), and those the journal names.
  std::vector<const SyncJournalWrite*> OwedWrites(
      const WorkingFiles& working, std::vector<std::string>* backup) const {
    std::vector<const SyncJournalWrite*> pending;
    std::set<std::string> wanted(j_.backup.begin(), j_.backup.end());
    for (const auto& w : j_.writes) {
      Current cur;
      if (auto it = working.find(w.path); it != working.end()) {
        cur = {true, std::string(it->second.content_hash), it->second.mode};
      }
      if (Matches(cur, w.after_present, w.after_hash, w.after_mode)) continue;
      pending.push_back(&w);
      if (cur.present &&
          !Matches(cur, w.before_present, w.before_hash, w.before_mode)) {
        wanted.insert(w.path);
      }
    }
    for (const auto* w : pending)
      if (wanted.contains(w->path)) backup->push_back(w->path);
    return pending;
  }

  // Makes the owed writes: removals, merged contents from the cache, files
  // of the new base, and a tree's state by its hashes in one delta.
  Status WriteOwed(const WorkingFiles& working,
                   const std::vector<const SyncJournalWrite*>& pending) {
    BaseSnapshot blobs;
    std::set<std::string> blob_paths;
    // A file of the user's at a path left out of the checkout was passed
    // over by the run and is kept (see workspace/refused.h).
    const ::vn::workspace::RefusedPlaces places(in_.root);
    for (const SyncJournalWrite* w : pending) {
      if (places.HeldByUser(w->path, {w->before_hash, w->after_hash})) continue;
      if (!w->after_present) {
        VN_CHECK_OK(
            worktree::RemoveWorkspaceFile(in_.root, working, w->path, in_.cfg));
      } else if (w->blob) {
        blobs.files[w->path] = {w->path, "", w->after_hash, w->after_mode,
                                w->size};
        blob_paths.insert(w->path);
      } else if (w->remote) {
        worktree::RemoteFile f;
        f.path = w->path;
        VN_TRY(rel, worktree::RelPath(w->path, in_.cfg));
        f.rel_path = rel;
        f.content_hash = w->after_hash;
        f.mode = w->after_mode;
        f.size = w->size;
        VN_CHECK_OK(LeaveOutRefused(in_.root, in_.cfg, w->path,
                                    worktree::WriteWorkspaceRemoteFile(
                                        in_.actx, repo_, cache_.get(), in_.root,
                                        working, in_.cfg, j_.target, f)));
      } else {
        VN_TRY(data, cache_->Read(w->after_hash));
        VN_CHECK_OK(worktree::WriteWorkspaceMergedFile(
            in_.root, working, w->path, data, w->after_mode, in_.cfg));
      }
    }
    if (blob_paths.empty()) return Ok();
    if (!deps_.MaterializeSnapshotDeltaAt) {
      return Fail(NotConfigured("workspace snapshot delta materialization"));
    }
    return deps_.MaterializeSnapshotDeltaAt(in_.ctx, in_.conn, in_.user,
                                            in_.cfg, in_.root, {}, blobs,
                                            blob_paths, &working);
  }

  // The checkout writes still missing, with what they would overwrite of
  // the user's backed up first so that no edit is lost, and a tree's
  // conflict markers.
  Status FinishWrites() {
    if (j_.checkout_written) return Ok();
    VN_TRY(working, driver_.WorkingFiles(in_.ctx, in_.conn, in_.user, in_.cfg,
                                         in_.base));
    std::vector<std::string> backup;
    const std::vector<const SyncJournalWrite*> pending =
        OwedWrites(working, &backup);
    if (!backup.empty()) {
      VN_TRY(dir, driver_.BackupUncommitted(backup));
      out_.BackupDir = dir;
    }
    VN_CHECK_OK(WriteOwed(working, pending));
    if (j_.tree && record_ && !record_->conflicts.empty()) {
      worktree::Host host = WorktreeHostOf(deps_, &app_);
      host.dir = in_.root;
      VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
          in_.ctx, in_.conn, record_->conflicts, host, in_.user, in_.cfg));
    }
    return Ok();
  }

  // The regenerate commands the run had not run (or the warning that they
  // are not run), recorded in the journal as done with the checkout.
  Status RunOwedRegenerators() {
    if (j_.no_regenerate || in_.no_regenerate) {
      if (!in_.opts.quiet) {
        std::vector<std::string> paths;
        for (const auto& t : j_.regenerate) paths.push_back(t.path);
        app_.Stderr() << "warning: regenerate commands not run; "
                      << strings::Join(paths, ", ")
                      << " left as the new base has them\n";
      }
    } else {
      SyncPlan plan;
      plan.local_paths = out_.LocalPaths;
      plan.merged_paths = out_.MergedPaths;
      VN_TRY(regen,
             worktree::RunSyncRegenerators(
                 in_.ctx, in_.root, j_.regenerate, &plan, in_.cfg,
                 RegenerateTrust(deps_, in_.root, remote_), app_.Stderr()));
      out_.RegeneratedPaths = regen.regenerated;
      out_.MergedPaths = plan.merged_paths;
      out_.LocalPaths = plan.local_paths;
    }
    j_.regenerated = true;
    j_.checkout_written = true;
    j_.output = out_;
    return WriteSyncJournal(in_.root, j_);
  }

  // The edits of the sync patchset, recorded in the journal: the checkout as
  // it now is on every path the run kept or merged, the regenerated files
  // among them.
  Status BuildOwedEdits() {
    VN_TRY(working, driver_.WorkingFiles(in_.ctx, in_.conn, in_.user, in_.cfg,
                                         in_.base));
    SyncPlan plan;
    plan.local_paths = out_.LocalPaths;
    plan.local_paths.insert(plan.local_paths.end(), out_.MergedPaths.begin(),
                            out_.MergedPaths.end());
    MergeSides sides{&repo_,    cache_.get(), j_.old_base, j_.target,
                     &in_.base, &working,     &remote_};
    SyncEditInputs ein{in_.root, &new_base_, &plan, {}};
    VN_TRY(edits, BuildSyncChangesetEdits(in_.actx, sides, blob_,
                                          SliceRefOf(in_.cfg), ein));
    j_.edits = std::move(edits);
    j_.edits_known = true;
    return WriteSyncJournal(in_.root, j_);
  }

  // The new base, state and conflict record committed in one step; the
  // journal goes once they are.
  Status CommitNewBase() {
    Config cfg = in_.cfg;
    cfg.base_commit_id = j_.target;
    state_.base_commit_id = j_.target;
    VN_CHECK_OK(
        CommitWorkspaceBaseOf(deps_, app_, cfg, state_, new_base_, record_));
    VN_CHECK_OK(RemoveSyncJournal(in_.root));
    out_.AncestorAgentGuides = worktree::HydrateAncestorAgentGuides(
        in_.actx, &repo_, in_.root, j_.target, cfg.included_paths);
    return Ok();
  }

  clibase::App& app_;
  const SyncRunInputs& in_;
  SyncDriver& driver_;
  const Deps& deps_;
  SyncJournal& j_;
  v1::RepositoryServiceClient repo_;
  v1::ChangesetServiceClient changesets_;
  v1::BlobServiceClient blob_;
  State state_;
  SyncOutput out_;
  std::optional<ConflictState> record_;
  std::shared_ptr<::vn::cache::ObjectCache> cache_;
  worktree::RemoteFiles remote_;
  BaseSnapshot new_base_;
};

}  // namespace

Result<RecoveredSync> RecoverInterruptedSync(clibase::App& app,
                                             const SyncRunInputs& in,
                                             SyncDriver& driver) {
  RecoveredSync rec;
  if (driver.IsLazy()) return rec;
  VN_TRY(found, ReadSyncJournal(in.root));
  if (!found) return rec;
  if (!JournalLeftToFinish(*found, in)) {
    VN_CHECK_OK(RemoveSyncJournal(in.root));
    return rec;
  }
  SyncRecovery recovery(app, in, driver, *found);
  VN_CHECK_OK(recovery.Load());
  VN_CHECK_OK(recovery.Finish());
  rec.found = true;
  rec.target = found->target;
  rec.output = recovery.TakeOutput();
  return rec;
}

}  // namespace vn::cmd::workspacecmd
