// The finishing of a sync cut short, from its journal (see sync_journal.cc):
// the sync patchset the run created is adopted (or created), the checkout
// writes still missing are made, the regenerate commands that had not run
// are run before the patchset that carries their results is built, and the
// new base is committed. A path the run was going to write that holds
// neither what the run read there nor what it would write (other content,
// another mode, or nothing) is an edit the user made since: it is kept,
// copied to the sync backup, and taken as a running sync takes a local edit
// against the new base's change of the path (merged, or made a conflict),
// and named.
#include <fmt/format.h>

#include <set>

#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/remote.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::cmd::workspacecmd {

namespace {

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

  // How a planned write's path stands when the rerun looks at it: written,
  // still owed (it holds what the run read there), or an edit the user made
  // since the run was cut short (it holds neither what the run read nor what
  // it would write: other content, another mode, or nothing).
  enum class Stands { kWritten, kOwed, kEdited };
  static Stands StandsAt(const SyncJournalWrite& w,
                         const WorkingFiles& working) {
    bool present = false;
    std::string_view hash;
    uint32_t mode = 0;
    if (auto it = working.find(w.path); it != working.end()) {
      present = true;
      hash = it->second.content_hash;
      mode = it->second.mode;
    }
    if (HoldsSide(present, hash, mode, w.after_present, w.after_hash,
                  w.after_mode))
      return Stands::kWritten;
    // A link stands as a regular file of its target until its chain is
    // placed (and for good where it would leave the root): the run's own.
    if (present && w.after_present && worktree::IsSymlinkMode(w.after_mode) &&
        !worktree::IsSymlinkMode(mode) && hash == w.after_hash)
      return Stands::kOwed;
    if (HoldsSide(present, hash, mode, w.before_present, w.before_hash,
                  w.before_mode))
      return Stands::kOwed;
    return Stands::kEdited;
  }

  // The planned writes the run still owes, the paths among them the journal
  // names for the backup, and the paths the user edited since.
  struct Owed {
    std::vector<const SyncJournalWrite*> pending;
    std::vector<std::string> backup;
    std::set<std::string> edited;
  };
  Owed OwedWrites(const WorkingFiles& working) const {
    Owed out;
    const std::set<std::string> wanted(j_.backup.begin(), j_.backup.end());
    for (const auto& w : j_.writes) {
      switch (StandsAt(w, working)) {
        case Stands::kWritten:
          break;
        case Stands::kOwed:
          out.pending.push_back(&w);
          if (wanted.contains(w.path)) out.backup.push_back(w.path);
          break;
        case Stands::kEdited:
          out.edited.insert(w.path);
          break;
      }
    }
    return out;
  }

  // Makes the owed writes: removals, merged contents from the cache, files
  // of the new base, and a tree's state by its hashes in one delta. Each
  // looks again at what the scan read; a path found changed (saved while
  // the recovery runs) is left as it is and added to *saved.
  Status WriteOwed(const WorkingFiles& working,
                   const std::vector<const SyncJournalWrite*>& pending,
                   std::set<std::string>* saved) {
    BaseSnapshot blobs;
    std::set<std::string> blob_paths;
    auto note = [&](const std::string& path, Status st) -> Status {
      if (!st && st.error().Is(::vn::workspace::kErrChangedSinceRead)) {
        saved->insert(path);
        return Ok();
      }
      return st;
    };
    // A file of the user's at a path left out of the checkout was passed
    // over by the run and is kept (see workspace/refused.h).
    const ::vn::workspace::RefusedPlaces places(in_.root);
    for (const SyncJournalWrite* w : pending) {
      if (places.HeldByUser(w->path, {w->before_hash, w->after_hash})) continue;
      if (!w->after_present) {
        VN_CHECK_OK(note(w->path, worktree::RemoveWorkspaceFile(
                                      in_.root, working, w->path, in_.cfg)));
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
        VN_CHECK_OK(LeaveOutRefused(
            in_.root, in_.cfg, w->path,
            note(w->path, worktree::WriteWorkspaceRemoteFile(
                              in_.actx, repo_, cache_.get(), in_.root, working,
                              in_.cfg, j_.target, f))));
      } else {
        VN_TRY(data, cache_->Read(w->after_hash));
        VN_CHECK_OK(note(w->path, worktree::WriteWorkspaceMergedFile(
                                      in_.root, working, w->path, data,
                                      w->after_mode, in_.cfg)));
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
  // the user's backed up first so that no edit is lost, the user's edits
  // since the run taken as a running sync takes them, and a tree's conflict
  // markers.
  Status FinishWrites() {
    if (j_.checkout_written) return Ok();
    VN_TRY(working, driver_.WorkingFiles(in_.ctx, in_.conn, in_.user, in_.cfg,
                                         in_.base));
    Owed owed = OwedWrites(working);
    std::vector<std::string> backup = owed.backup;
    backup.insert(backup.end(), owed.edited.begin(), owed.edited.end());
    if (!backup.empty()) {
      VN_TRY(dir, driver_.BackupUncommitted(backup));
      out_.BackupDir = dir;
    }
    std::set<std::string> saved;
    VN_CHECK_OK(WriteOwed(working, owed.pending, &saved));
    if (!saved.empty()) {
      VN_TRY(dir, driver_.BackupUncommitted(
                      std::vector<std::string>(saved.begin(), saved.end())));
      out_.BackupDir = dir;
      owed.edited.insert(saved.begin(), saved.end());
    }
    VN_CHECK_OK(KeepEdits(working, owed.edited));
    if (j_.tree && record_ && !record_->conflicts.empty()) {
      worktree::Host host = WorktreeHostOf(deps_, &app_);
      host.dir = in_.root;
      VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
          in_.ctx, in_.conn, record_->conflicts, host, in_.user, in_.cfg));
    }
    return Ok();
  }

  // The user's edits since the run was cut short, at paths it was going to
  // write, taken as a running sync takes a local edit against the new
  // base's change of its path: merged by the path's rules under this run's
  // strategy, or made a conflict of the sync whose file holds both sides,
  // and named. The sides are the old base's file and the target's for a
  // sync of its own, and what the tree showed before and after its restack
  // for a tree's update.
  Status KeepEdits(const WorkingFiles& working,
                   const std::set<std::string>& edited) {
    if (edited.empty()) return Ok();
    // The files as they stand now: a path saved while the recovery wrote
    // holds other than the scan read.
    VN_TRY(now, ReadFilesAsTheyStand(cache_.get(), in_.root, working, in_.cfg,
                                     edited));
    BaseSnapshot tree_before;
    worktree::RemoteFiles tree_after;
    if (j_.tree) VN_CHECK_OK(TreeSides(edited, &tree_before, &tree_after));
    const BaseSnapshot& base = j_.tree ? tree_before : in_.base;
    const worktree::RemoteFiles& remote = j_.tree ? tree_after : remote_;
    WorkingFiles seen = working, local;
    BaseSnapshot base_part;
    worktree::RemoteFiles remote_part;
    for (const std::string& p : edited) {
      seen.erase(p);
      if (auto it = now.find(p); it != now.end()) {
        seen.insert_or_assign(p, it->second);
        local.insert_or_assign(p, it->second);
      }
      if (auto it = base.files.find(p); it != base.files.end())
        base_part.files[p] = it->second;
      if (auto it = remote.find(p); it != remote.end())
        remote_part.insert_or_assign(p, it->second);
    }
    SyncPlan plan =
        BuildSyncPlan(j_.old_base, j_.target, base_part, local, remote_part);
    const MergeSides sides{&repo_, cache_.get(), j_.old_base, j_.target,
                           &base,  &seen,        &remote};
    VN_CHECK_OK(ApplySyncMergeStrategyWithOptions(
        in_.actx, sides, in_.strategy.empty() ? "line" : in_.strategy,
        /*no_regenerate=*/true, &plan));
    VN_TRY(left, WriteKeptEdits(plan, base, seen, remote));
    TakeKeptEdits(plan, edited, left);
    return Ok();
  }

  // The two sides of a tree's update at the paths: what the checkout showed
  // before the restack and what it shows after, their contents fetched
  // into the cache (they are the tree's, not the commits').
  Status TreeSides(const std::set<std::string>& paths, BaseSnapshot* before,
                   worktree::RemoteFiles* after) {
    const v1::SliceRef ref = SliceRefOf(in_.cfg);
    auto fetch = [&](const std::string& hash) -> Status {
      if (hash.empty() || cache_->Lookup(hash)) return Ok();
      VN_TRY(data,
             transfer::ReadBlobStreamBytes(in_.actx, blob_, &ref, hash, 0, 0));
      VN_TRY(obj, cache_->PutBytes(data));
      (void)obj;
      return Ok();
    };
    for (const SyncJournalWrite& w : j_.writes) {
      if (!paths.contains(w.path)) continue;
      if (w.before_present) {
        VN_CHECK_OK(fetch(w.before_hash));
        before->files[w.path] = {w.path, "", w.before_hash, w.before_mode, -1};
      }
      if (w.after_present) {
        VN_CHECK_OK(fetch(w.after_hash));
        worktree::RemoteFile f;
        f.path = w.path;
        f.content_hash = w.after_hash;
        f.mode = w.after_mode;
        f.size = w.size;
        if (auto rel = worktree::RelPath(w.path, in_.cfg)) f.rel_path = *rel;
        after->insert_or_assign(w.path, std::move(f));
      }
    }
    return Ok();
  }

  // The plan of the user's edits into the checkout, each write looking
  // again at what was read; gives the paths saved once more meanwhile,
  // which are left as they stand.
  Result<std::set<std::string>> WriteKeptEdits(
      const SyncPlan& plan, const BaseSnapshot& base, const WorkingFiles& seen,
      const worktree::RemoteFiles& remote) {
    std::set<std::string> left;
    auto note = [&](const std::string& path, Status st) -> Status {
      if (!st && st.error().Is(::vn::workspace::kErrChangedSinceRead)) {
        left.insert(path);
        return Ok();
      }
      return st;
    };
    for (const std::string& p : plan.remote_deletes) {
      VN_CHECK_OK(
          note(p, worktree::RemoveWorkspaceFile(in_.root, seen, p, in_.cfg)));
    }
    for (const auto& f : plan.remote_upserts) {
      VN_CHECK_OK(LeaveOutRefused(
          in_.root, in_.cfg, f.path,
          note(f.path, worktree::WriteWorkspaceRemoteFile(
                           in_.actx, repo_, cache_.get(), in_.root, seen,
                           in_.cfg, j_.target, f))));
    }
    for (const auto& m : plan.merged_files) {
      VN_CHECK_OK(
          note(m.path, worktree::WriteWorkspaceMergedFile(
                           in_.root, seen, m.path, m.data, m.mode, in_.cfg)));
    }
    for (const auto& c : plan.conflicts) {
      VN_CHECK_OK(
          note(c.path, worktree::MaterializeConflict(
                           in_.actx, repo_, cache_.get(), in_.root, j_.old_base,
                           in_.cfg, j_.target, base, seen, remote, c)));
    }
    return left;
  }

  // Names each edit kept and takes it into the output; its conflicts join
  // the record once the sync patchset is settled (see CommitNewBase).
  void TakeKeptEdits(const SyncPlan& plan, const std::set<std::string>& edited,
                     const std::set<std::string>& left) {
    std::set<std::string> conflicted,
        merged(plan.merged_paths.begin(), plan.merged_paths.end());
    for (const auto& c : plan.conflicts) {
      if (left.contains(c.path)) continue;
      conflicted.insert(c.path);
      kept_conflicts_.push_back(c);
    }
    std::set<std::string> updated(plan.updated_paths.begin(),
                                  plan.updated_paths.end());
    std::erase_if(out_.UpdatedPaths, [&](const std::string& p) {
      return edited.contains(p) && !updated.contains(p);
    });
    std::erase_if(out_.MergedPaths, [&](const std::string& p) {
      return edited.contains(p) && !merged.contains(p);
    });
    for (const std::string& p : edited) {
      if (conflicted.contains(p) || updated.contains(p)) continue;
      worktree::AddUnique(&out_.LocalPaths, p);
      if (merged.contains(p)) worktree::AddUnique(&out_.MergedPaths, p);
    }
    std::sort(out_.LocalPaths.begin(), out_.LocalPaths.end());
    std::sort(out_.MergedPaths.begin(), out_.MergedPaths.end());
    if (in_.opts.quiet) return;
    app_.Stdout().flush();
    for (const std::string& p : edited) {
      std::string how = "is kept as it stands";
      if (left.contains(p)) {
        how = "was saved again meanwhile and is kept as it stands";
      } else if (conflicted.contains(p)) {
        how = "conflicts with the new base: the file holds both sides";
      } else if (merged.contains(p)) {
        how = "is merged with the new base";
      } else if (updated.contains(p)) {
        how = "left the base's content, which the new base replaces";
      }
      app_.Stderr() << "warning: " << encoding::EscapeControls(p)
                    << " was edited after the sync was cut short; the edit "
                    << how << " (a copy is in " << out_.BackupDir << ")\n";
    }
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
  // journal goes once they are. The conflicts of the user's edits kept
  // join the output and the record.
  Status CommitNewBase() {
    if (!kept_conflicts_.empty()) {
      AddLateConflicts(
          kept_conflicts_,
          {j_.old_base, j_.target, j_.patchset_due ? j_.changeset_id : "",
           j_.patchset_due ? state_.current_patchset_id : ""},
          &out_, &record_);
    }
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
  std::vector<WorkspaceConflict> kept_conflicts_;
};

}  // namespace

void AddLateConflicts(const std::vector<WorkspaceConflict>& late,
                      const LateConflictRecord& ids, SyncOutput* out,
                      std::optional<ConflictState>* record) {
  if (late.empty()) return;
  std::set<std::string> paths;
  for (const WorkspaceConflict& c : late) paths.insert(c.path);
  auto named = [&](const std::string& p) { return paths.contains(p); };
  auto of_named = [&](const WorkspaceConflict& c) { return named(c.path); };
  std::erase_if(out->UpdatedPaths, named);
  std::erase_if(out->MergedPaths, named);
  std::erase_if(out->Conflicts, of_named);
  out->Conflicts.insert(out->Conflicts.end(), late.begin(), late.end());
  out->ConflictPaths = worktree::ConflictPaths(out->Conflicts);
  out->ConflictCount = static_cast<int64_t>(out->ConflictPaths.size());
  out->Status = "conflicts";
  if (!*record || (*record)->new_base_commit_id.empty()) {
    *record = ConflictState{std::string(ids.old_base),
                            std::string(ids.target),
                            std::string(ids.changeset_id),
                            std::string(ids.patchset_id),
                            {}};
  }
  std::erase_if((*record)->conflicts, of_named);
  (*record)->conflicts.insert((*record)->conflicts.end(), late.begin(),
                              late.end());
}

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
