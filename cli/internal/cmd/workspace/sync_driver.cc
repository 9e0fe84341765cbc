// The sync drivers: one for a checkout, whose files live below the workspace
// root, and one for a lazy workspace, whose files are a base manifest plus the
// mount daemon's layer of local edits; the writes of a plan into a checkout;
// and the rebase that applies a plan to a lazy workspace.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "cli/clibase/progress.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/remote.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "core/base/task_group.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace {

// Steps 2 to 6 of a tree snapshot; before sees the carried snapshot, then
// materialize writes it.
Status ApplyTreeSnapshot(
    clibase::App& app, const Deps& deps, const Context& ctx, Conn conn,
    const UserConfig& user, const Config& cfg, v1::ChangesetStack* tree,
    State* state, std::string_view target, const BaseSnapshot& snapshot,
    const BeforeSnapshotWrite& before,
    const std::function<Status(const BaseSnapshot&)>& materialize) {
  auto write = [&](const BaseSnapshot& s) -> Status {
    if (before) VN_CHECK_OK(before(s));
    return materialize(s);
  };
  if (state->current_changeset_id.empty()) return write(snapshot);
  if (const v1::ChangesetStackEntry* e =
          StackEntryByChangesetSelector(tree, state->current_changeset_id);
      e != nullptr && e->has_changeset()) {
    state->current_patchset_id = e->changeset().current_patchset_id();
  }
  tree->set_base_commit_id(std::string(target));
  worktree::Host host = WorktreeHostOf(deps, &app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client{conn ? &changesets : nullptr, &host, user};
  VN_TRY(carried,
         worktree::StackSnapshotThroughChangesetFromBase(
             ctx, client, snapshot, tree, state->current_changeset_id, cfg));
  return write(carried);
}

class EagerSyncDriver : public SyncDriver {
 public:
  EagerSyncDriver(clibase::App& app, Deps deps, std::string root)
      : app_(app), deps_(std::move(deps)), root_(std::move(root)) {}

  Status ApplyStackSnapshot(const Context& ctx, Conn conn,
                            const UserConfig& user, const Config& cfg,
                            v1::ChangesetStack* tree, State* state,
                            std::string_view target,
                            const BaseSnapshot& snapshot,
                            const BeforeSnapshotWrite& before,
                            const worktree::WorkingFiles* read) override {
    if (!deps_.MaterializeWorkspaceSnapshot) {
      return Fail(NotConfigured("workspace snapshot materialization"));
    }
    return ApplyTreeSnapshot(app_, deps_, ctx, conn, user, cfg, tree, state,
                             target, snapshot, before,
                             [&](const BaseSnapshot& s) {
                               return deps_.MaterializeWorkspaceSnapshot(
                                   ctx, conn, user, cfg, s, read);
                             });
  }

  Status ApplySyncPlan(const Context& ctx, const Context& actx,
                       const v1::RepositoryServiceClient& repo,
                       cache::ObjectCache* cache, const Config& cfg,
                       std::string_view old_base, std::string_view new_base,
                       const BaseSnapshot& base,
                       const worktree::WorkingFiles& working,
                       const worktree::RemoteFiles& remote,
                       const SyncPlan& plan, bool skip_apply,
                       bool /*tree_landed*/,
                       const std::set<std::string>& keep_local) override {
    refused_.clear();
    saved_ = {};
    if (skip_apply) return Ok();
    return workspacecmd::ApplySyncPlan(
        ctx, actx, repo, cache, root_, cfg, old_base, new_base, base, working,
        remote, plan, keep_local, &refused_, &saved_);
  }

  std::vector<::vn::workspace::RefusedPath> Refused() const override {
    return refused_;
  }
  SavedDuringSync Saved() const override { return saved_; }

  Result<std::string> BackupUncommitted(
      const std::vector<std::string>& paths) override {
    return ::vn::workspace::BackupUncommittedEdits(root_, paths);
  }

  bool IsLazy() const override { return false; }

  Result<worktree::RemoteFiles> RemoteFiles(
      const Context&, const Context& actx, Conn, const UserConfig&,
      const v1::RepositoryServiceClient& repo, const Config& cfg,
      std::string_view target) override {
    return worktree::RemoteWorkspaceFiles(actx, repo, target, cfg);
  }

  Result<worktree::RemoteFiles> RemoteFilesKept(
      const Context&, const Context& actx, Conn, const UserConfig&,
      const v1::RepositoryServiceClient& repo, const Config& cfg,
      std::string_view target,
      const worktree::RemoteFileFilter& keep) override {
    return worktree::RemoteWorkspaceFiles(actx, repo, target, cfg, keep);
  }

  Result<worktree::WorkingFiles> WorkingFiles(
      const Context&, Conn, const UserConfig&, const Config& cfg,
      const BaseSnapshot& base) override {
    worktree::Host host = WorktreeHostOf(deps_, &app_);
    host.dir = root_;
    return worktree::ScanFiles(host, cfg, &base.files);
  }

  Result<worktree::WorkingFiles> WorkingFilesUnlessBase(
      const Context&, Conn, const UserConfig&, const Config& cfg,
      const BaseSnapshot& base, ::vn::workspace::BaseFilesRef files,
      bool* same_as_base) override {
    worktree::Host host = WorktreeHostOf(deps_, &app_);
    host.dir = root_;
    worktree::ScanStats stats;
    VN_TRY(
        scanned,
        worktree::ScanFilesWithStats(
            Context::Background(), host, cfg, worktree::DefaultHashWorkers(),
            files.null() ? ::vn::workspace::BaseFilesRef(&base.files) : files,
            &stats, nullptr, {}, /*omit_if_same=*/true));
    *same_as_base = stats.same_as_base;
    return scanned;
  }

 private:
  clibase::App& app_;
  Deps deps_;
  std::string root_;
  std::vector<::vn::workspace::RefusedPath> refused_;
  SavedDuringSync saved_;
};

class LazySyncDriver : public SyncDriver {
 public:
  LazySyncDriver(clibase::App& app, Deps deps, LazyHandle lazy)
      : app_(app), deps_(std::move(deps)), lazy_(std::move(lazy)) {}

  Status ApplyStackSnapshot(const Context& ctx, Conn conn,
                            const UserConfig& user, const Config& cfg,
                            v1::ChangesetStack* tree, State* state,
                            std::string_view target,
                            const BaseSnapshot& snapshot,
                            const BeforeSnapshotWrite& before,
                            const worktree::WorkingFiles* /*read*/) override {
    if (!deps_.SwitchLazyWorkspace) {
      return Fail(NotConfigured("lazy workspace switch"));
    }
    return ApplyTreeSnapshot(
        app_, deps_, ctx, conn, user, cfg, tree, state, target, snapshot,
        before, [&](const BaseSnapshot& s) {
          return deps_.SwitchLazyWorkspace(ctx, conn, user, cfg, lazy_,
                                           new_manifest_, s);
        });
  }

  Status ApplySyncPlan(const Context&, const Context& actx,
                       const v1::RepositoryServiceClient& repo,
                       cache::ObjectCache* cache, const Config&,
                       std::string_view old_base, std::string_view new_base,
                       const BaseSnapshot& base,
                       const worktree::WorkingFiles& working,
                       const worktree::RemoteFiles& remote,
                       const SyncPlan& plan, bool skip_apply, bool tree_landed,
                       const std::set<std::string>& keep_local) override {
    if (skip_apply) return Ok();
    MergeSides sides{
        &repo,    cache,  std::string(old_base), std::string(new_base), &base,
        &working, &remote};
    return SyncLazyWorkspace(actx, sides, lazy_, new_manifest_, deps_, plan,
                             tree_landed, keep_local);
  }

  Result<std::string> BackupUncommitted(
      const std::vector<std::string>&) override {
    return std::string();
  }

  bool IsLazy() const override { return true; }

  Result<worktree::RemoteFiles> RemoteFiles(const Context& ctx, const Context&,
                                            Conn conn, const UserConfig& user,
                                            const v1::RepositoryServiceClient&,
                                            const Config& cfg,
                                            std::string_view target) override {
    if (!deps_.LazyListingAt) return Fail(NotConfigured("lazy listing"));
    VN_TRY(m, deps_.LazyListingAt(ctx, conn, user, lazy_, target));
    new_manifest_ = m;
    return ManifestRemoteFiles(*m, cfg);
  }

  Result<worktree::WorkingFiles> WorkingFiles(
      const Context& ctx, Conn conn, const UserConfig& user, const Config& cfg,
      const BaseSnapshot& base) override {
    return LazyWorkingFiles(app_, deps_, ctx, conn, user, cfg, base);
  }

 private:
  clibase::App& app_;
  Deps deps_;
  LazyHandle lazy_;
  ManifestPtr new_manifest_;
};

}  // namespace

Result<std::unique_ptr<SyncDriver>> NewSyncDriver(clibase::App& app,
                                                  const std::string& root,
                                                  const Deps& deps) {
  if (deps.CurrentLazyWorkspace) {
    VN_TRY(handle, deps.CurrentLazyWorkspace());
    if (handle) return NewLazySyncDriver(app, deps, std::move(*handle));
  }
  return std::unique_ptr<SyncDriver>(
      std::make_unique<EagerSyncDriver>(app, deps, root));
}

std::unique_ptr<SyncDriver> NewLazySyncDriver(clibase::App& app,
                                              const Deps& deps,
                                              LazyHandle lazy) {
  return std::make_unique<LazySyncDriver>(app, deps, std::move(lazy));
}

namespace {

// The remote files of a plan written into a checkout. A file whose path
// cannot be placed here is left out and the others are still written; the
// refused-path record then names it (see workspace/refused.h).
struct RemoteWrites {
  const Context& actx;
  const v1::RepositoryServiceClient& repo;
  cache::ObjectCache* cache;
  const std::string& root;
  const worktree::WorkingFiles& working;
  const Config& cfg;
  std::string_view new_base;

  // The record as the sync found it, and its paths' places.
  std::vector<::vn::workspace::RefusedPath> before =
      ::vn::workspace::ReadRefusedPaths(root);
  ::vn::workspace::RefusedPlaces places{root, before};
  std::mutex mu;  // guards now, tried, links and changed while workers write
  std::vector<::vn::workspace::RefusedPath> now;
  std::set<std::string> tried;
  std::vector<::vn::workspace::LinkToPlace> links;  // the links written
  // The paths left alone: their file changed after the scan read it.
  std::set<std::string> changed;

  // A write or removal of path as it came out: a file changed under the
  // run is noted and passed over, any other failure returned.
  Status Note(const std::string& path, Status st) {
    if (st || !st.error().Is(::vn::workspace::kErrChangedSinceRead)) return st;
    std::lock_guard lock(mu);
    changed.insert(path);
    return Ok();
  }

  Status Write(const Context& c, const worktree::RemoteFile& f) {
    // A file of the user's at a recorded path is not the checkout's (the
    // scan leaves it out): it is kept and the path stays refused.
    if (HeldByUser(f)) {
      std::lock_guard lock(mu);
      tried.insert(f.path);
      now.push_back(::vn::workspace::ForeignFileRefusal(f.path));
      return Ok();
    }
    // A path left out of the checkout never held the file the scan counts
    // there (the base's, unchanged): what stands there now is judged
    // against nothing, so that only a file or link put there is kept.
    static const worktree::WorkingFiles kNothing;
    const worktree::WorkingFiles& seen =
        places.Recorded(f.path) ? kNothing : working;
    Status st = Note(f.path, worktree::WriteWorkspaceRemoteFile(
                                 c, repo, cache, root, seen, cfg, new_base, f));
    std::lock_guard lock(mu);
    tried.insert(f.path);
    if (st) {
      if (worktree::IsSymlinkMode(f.mode)) {
        auto rel = worktree::RelPath(f.path, cfg);
        links.push_back({rel ? *rel : std::string(), f.symlink_target});
      }
      return Ok();
    }
    if (!::vn::workspace::IsRefusedPathError(st.error())) return st;
    now.push_back(::vn::workspace::RefusalOf(f.path, st.error(), Abs(f.path)));
    return Ok();
  }
  Status Write(const worktree::RemoteFile& f) { return Write(actx, f); }

  // The links first, one after the other, then the other files by several
  // workers at once. Each write places its own path through an atomic
  // replacement and no two files of a plan share a path, so their order does
  // not matter; a write's folders are made by whichever worker comes first.
  // The first failure stops the writes not yet begun and is returned; what
  // was written stays, as it would one by one.
  Status WriteAll(const std::vector<worktree::RemoteFile>& files,
                  const clibase::ProgressReporter& progress) {
    std::vector<const worktree::RemoteFile*> regular;
    regular.reserve(files.size());
    for (const auto& f : files) {
      if (!worktree::IsSymlinkMode(worktree::NormalizeMode(f.mode))) {
        regular.push_back(&f);
        continue;
      }
      VN_CHECK_OK(Write(f));
      progress.Add(1);
    }
    const size_t workers = std::min<size_t>(
        regular.size(), static_cast<size_t>(worktree::DefaultCloneWorkers()));
    if (workers <= 1) {
      for (const auto* f : regular) {
        VN_CHECK_OK(Write(*f));
        progress.Add(1);
      }
    } else {
      std::atomic<size_t> next{0};
      TaskGroup group(actx, static_cast<int>(workers));
      for (size_t w = 0; w < workers; ++w) {
        group.Go([&](const Context& c) -> Status {
          for (size_t i = next++; i < regular.size(); i = next++) {
            VN_CHECK_OK(c.Err());
            VN_CHECK_OK(Write(c, *regular[i]));
            progress.Add(1);
          }
          return Ok();
        });
      }
      VN_CHECK_OK(group.Wait());
    }
    // The refusals in the plan's (path) order, as one writer finds them.
    std::sort(now.begin(), now.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return Ok();
  }

  // The paths left out before are tried again where nothing else of the
  // plan touches them (a folder in the way may have been emptied since), and
  // the record is rewritten for the target.
  Status RetryEarlierRefusals(const SyncPlan& plan,
                              const worktree::RemoteFiles& remote) {
    namespace ws = ::vn::workspace;
    for (const std::string& p : plan.remote_deletes) tried.insert(p);
    for (const auto& m : plan.merged_files) tried.insert(m.path);
    for (const auto& c : plan.conflicts) tried.insert(c.path);
    for (const ws::RefusedPath& r : before) {
      auto it = remote.find(r.path);
      if (it == remote.end() || tried.contains(r.path)) continue;
      // An emptied folder where the file goes is no longer in the way.
      if (auto rel = worktree::RelPath(r.path, cfg)) {
        auto names = platform::ReadDirNames(platform::Join(root, *rel));
        if (names && names->empty()) (void)ws::RemoveConfinedFile(root, *rel);
      }
      VN_CHECK_OK(Write(it->second));
    }
    if (before.empty() && now.empty()) return Ok();
    return ws::WriteRefusedPaths(
        root,
        ws::UpdatedRefusals(before, tried, now, [&](const std::string& p) {
          return remote.contains(p);
        }));
  }

  // Whether a path of the record holds something of the user's: neither
  // the base's content (the tree's, kept in the snapshot) nor the one to
  // write.
  bool HeldByUser(const worktree::RemoteFile& f) const {
    return places.HeldByUser(f.path, {f.content_hash, BaseHash(f.path)});
  }
  std::string_view BaseHash(const std::string& path) const {
    auto w = working.find(path);
    return w != working.end() ? std::string_view(w->second.content_hash) : "";
  }

  std::string Abs(const std::string& path) const {
    auto rel = worktree::RelPath(path, cfg);
    return rel ? platform::Join(root, *rel) : std::string();
  }
};

// The files a plan's writes found changed under them, made conflicts of the
// sync: what was saved is copied to the sync backup first, then each path
// gets a conflict file of its three sides, the saved content as the local
// one. A path changed once more while that file is written keeps what was
// saved last, which the backup also holds once the next sync runs.
Result<SavedDuringSync> ConflictsOfSavedFiles(
    const Context& actx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, const std::string& root, const Config& cfg,
    std::string_view old_base, std::string_view new_base,
    const BaseSnapshot& base, const worktree::WorkingFiles& working,
    const worktree::RemoteFiles& remote, const std::set<std::string>& paths) {
  SavedDuringSync out;
  VN_TRY(saved, ReadFilesAsTheyStand(cache, root, working, cfg, paths));
  std::vector<std::string> present;
  for (const auto& [path, f] : saved) present.emplace_back(path);
  if (!present.empty()) {
    VN_TRY(dir, ::vn::workspace::BackupUncommittedEdits(root, present));
    out.backup_dir = std::move(dir);
  }
  for (const std::string& path : paths) {
    auto b = base.files.find(path);
    auto l = saved.find(path);
    auto r = remote.find(path);
    const bool has_base = b != base.files.end();
    const bool has_local = l != saved.end();
    const bool has_remote = r != remote.end();
    WorkspaceConflict c = worktree::NewConflict(
        old_base, new_base, path, has_base, has_local, has_remote,
        has_base ? worktree::SideOf(b->second) : worktree::SideInfo{},
        has_local ? worktree::SideOf(l->second) : worktree::SideInfo{},
        has_remote ? worktree::SideOf(r->second) : worktree::SideInfo{});
    Status wrote =
        worktree::MaterializeConflict(actx, repo, cache, root, old_base, cfg,
                                      new_base, base, saved, remote, c);
    if (!wrote && !wrote.error().Is(::vn::workspace::kErrChangedSinceRead))
      return Fail(wrote.error());
    out.conflicts.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Result<worktree::WorkingFiles> ReadFilesAsTheyStand(
    cache::ObjectCache* cache, const std::string& root,
    const worktree::WorkingFiles& working, const Config& cfg,
    const std::set<std::string>& paths) {
  worktree::WorkingFiles out;
  for (const std::string& path : paths) {
    VN_TRY(rel,
           worktree::ResolveConfinedWorkspaceRel(root, working, path, cfg));
    const std::string abs = platform::Join(root, rel);
    auto info = platform::Lstat(abs);
    if (!info) {
      if (platform::IsNotExist(info.error())) continue;  // deleted since
      return Fail(info.error());
    }
    if (info->IsDir()) continue;
    cache::Object obj;
    uint32_t mode = worktree::kModeRegular;
    if (info->IsSymlink()) {
      VN_TRY(target, platform::Readlink(abs));
      VN_TRY(o, cache->PutBytes(target));
      obj = std::move(o);
      mode = worktree::kModeSymlink;
    } else {
      VN_TRY(o, cache->PutFile(abs));
      obj = std::move(o);
      if ((info->Perm() & 0111) != 0) mode = worktree::kModeExecutable;
    }
    out.insert_or_assign(
        path, worktree::WorkingFile{path, rel, obj.content_hash, mode, obj.size,
                                    abs});
  }
  return out;
}

Status ApplySyncPlan(const Context& ctx, const Context& actx,
                     const v1::RepositoryServiceClient& repo,
                     cache::ObjectCache* cache, const std::string& root,
                     const Config& cfg, std::string_view old_base,
                     std::string_view new_base, const BaseSnapshot& base,
                     const worktree::WorkingFiles& working,
                     const worktree::RemoteFiles& remote, const SyncPlan& plan,
                     const std::set<std::string>& keep_local,
                     std::vector<::vn::workspace::RefusedPath>* refused,
                     SavedDuringSync* saved) {
  namespace ws = ::vn::workspace;
  const int64_t total = static_cast<int64_t>(
      plan.remote_deletes.size() + plan.remote_upserts.size() +
      plan.merged_files.size() + plan.conflicts.size());
  clibase::ProgressReporter progress =
      clibase::StartProgress(ctx, "syncing", "paths", total);
  RemoteWrites writes{actx, repo, cache, root, working, cfg, new_base};
  for (const std::string& path : plan.remote_deletes) {
    // A file of the user's at a path left out of the checkout is theirs:
    // it stays, the user's new file once the path is gone from the tree.
    if (writes.places.HeldByUser(path, {writes.BaseHash(path)})) {
      progress.Add(1);
      continue;
    }
    // A path the checkout cannot hold was never placed: nothing to remove.
    Status removed = writes.Note(
        path, worktree::RemoveWorkspaceFile(root, working, path, cfg));
    if (!removed && !ws::IsRefusedPathError(removed.error())) return removed;
    progress.Add(1);
  }
  VN_CHECK_OK(
      worktree::RemoveEmptiedFolders(root, working, plan.remote_deletes, cfg));
  VN_CHECK_OK(writes.WriteAll(plan.remote_upserts, progress));
  VN_CHECK_OK(writes.RetryEarlierRefusals(plan, remote));
  if (refused != nullptr) *refused = writes.now;
  if (!writes.links.empty()) {
    // The links written are placed as the new tree has them, and every link
    // of the tree is judged again against it: a new link can make an old one
    // resolve outside the root.
    std::erase_if(writes.links, [](const ::vn::workspace::LinkToPlace& l) {
      return l.rel.empty() || l.target.empty();
    });
    std::vector<std::string> links;
    for (const auto& [path, f] : remote) {
      if (!worktree::IsSymlinkMode(f.mode)) continue;
      if (auto rel = worktree::RelPath(path, cfg)) links.push_back(*rel);
    }
    VN_CHECK_OK(
        ::vn::workspace::SettleConfinedLinks(root, writes.links, links));
  }
  for (const auto& m : plan.merged_files) {
    VN_CHECK_OK(
        writes.Note(m.path, worktree::WriteWorkspaceMergedFile(
                                root, working, m.path, m.data, m.mode, cfg)));
    progress.Add(1);
  }
  for (const auto& c : plan.conflicts) {
    if (!keep_local.contains(c.path)) {
      VN_CHECK_OK(writes.Note(
          c.path,
          worktree::MaterializeConflict(actx, repo, cache, root, old_base, cfg,
                                        new_base, base, working, remote, c)));
    }
    progress.Add(1);
  }
  if (!writes.changed.empty()) {
    VN_TRY(late, ConflictsOfSavedFiles(actx, repo, cache, root, cfg, old_base,
                                       new_base, base, working, remote,
                                       writes.changed));
    if (saved != nullptr) *saved = std::move(late);
  }
  progress.Finish();
  return Ok();
}

Status LeaveOutRefused(const std::string& root, const Config& cfg,
                       const std::string& path, Status wrote) {
  namespace ws = ::vn::workspace;
  if (wrote || !ws::IsRefusedPathError(wrote.error())) return wrote;
  std::string abs;
  if (auto rel = worktree::RelPath(path, cfg)) abs = platform::Join(root, *rel);
  std::vector<ws::RefusedPath> record = ws::ReadRefusedPaths(root);
  std::erase_if(record,
                [&](const ws::RefusedPath& r) { return r.path == path; });
  record.push_back(ws::RefusalOf(path, wrote.error(), abs));
  return ws::WriteRefusedPaths(root, std::move(record));
}

Result<WorkingFiles> LazyWorkingFiles(clibase::App& app, const Deps& deps,
                                      const Context& ctx, Conn conn,
                                      const UserConfig& user, const Config& cfg,
                                      const BaseSnapshot& base) {
  worktree::Host host = WorktreeHostOf(deps, &app);
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, conn, base, false, host,
                                                   user, cfg));
  WorkingFiles out;
  out.reserve(base.files.size());
  for (const auto& [path, f] : base.files) {
    out.insert_or_assign(path, worktree::WorkingFileOf(f));
  }
  for (const auto& e : edits.edits) {
    if (e.op() == "delete") {
      out.erase(e.path());
      continue;
    }
    if (auto it = edits.files.find(e.path()); it != edits.files.end()) {
      out.insert_or_assign(e.path(), it->second);
    }
  }
  return out;
}

Status SyncLazyWorkspace(const Context& actx, const MergeSides& s,
                         const LazyHandle& lazy, ManifestPtr new_manifest,
                         const Deps& deps, const SyncPlan& plan,
                         bool take_remote,
                         const std::set<std::string>& keep_local) {
  if (!deps.RebaseLazyWorkspace) {
    return Fail(NotConfigured("lazy workspace rebase"));
  }
  if (take_remote) {
    VN_TRY(_, deps.RebaseLazyWorkspace(lazy, new_manifest,
                                       [](const lazyfs::Edit&) {
                                         mountd::Resolution r;
                                         r.theirs = true;
                                         return r;
                                       }));
    return Ok();
  }
  std::map<std::string, const worktree::MergedFile*> merged;
  for (const auto& m : plan.merged_files) merged[m.path] = &m;
  std::map<std::string, mountd::Resolution> conflicts;
  for (const auto& c : plan.conflicts) {
    mountd::Resolution r;
    r.conflict = true;
    std::optional<worktree::ConflictFile> file;
    if (!keep_local.contains(c.path)) {
      VN_TRY(content, worktree::ConflictContentInRoot(
                          actx, *s.repo, s.cache, "", s.old_base, s.target,
                          *s.base, *s.working, *s.remote, c));
      file = std::move(content);
    }
    if (file) {
      r.content = std::move(file->content);
      r.mode = file->mode;
    } else {
      r.keep = true;
    }
    conflicts[c.path] = std::move(r);
  }
  std::set<std::string> updated(plan.updated_paths.begin(),
                                plan.updated_paths.end());
  auto resolver = [&](const lazyfs::Edit& e) {
    mountd::Resolution r;
    if (auto m = merged.find(e.path); m != merged.end()) {
      r.content = m->second->data;
      r.mode = worktree::NormalizeMode(m->second->mode);
      return r;
    }
    if (auto c = conflicts.find(e.path); c != conflicts.end()) return c->second;
    if (updated.contains(e.path)) {
      r.theirs = true;
      return r;
    }
    r.keep = true;
    return r;
  };
  VN_TRY(_, deps.RebaseLazyWorkspace(lazy, new_manifest, resolver));
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
