// The accessors of the tree commands' Deps: each calls its field when the
// runner set it, else a fallback that works from the App: the workspace's
// files through the run's workspace store, the object cache through the
// cache family.
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/workspace/store.h"

// After the family's headers, in which cache:: names the client cache.
#include "cli/internal/cachepolicy/cachepolicy.h"

namespace vn::cmd::stack {

namespace {

// What every workspace file operation answers without an App.
std::unexpected<vn::Error> NoWorkspace() {
  return Fail(workspace::NotInWorkspaceError());
}

}  // namespace

// A host from the WorktreeHost field is taken whole, and the other fields are not laid over it.
// Otherwise the host is built in two layers: first what the App offers, then each workspace
// callback that is set.
worktree::Host Deps::worktreeHost(clibase::App* app) const {
  if (WorktreeHost) return WorktreeHost();
  worktree::Host h;
  // The callback may run after this call has returned, so it holds its own copy of the Deps
  // instead of this. The App is held as a bare pointer and must outlive the host.
  Deps copy = *this;
  h.auth_context = [copy, app](const Context& ctx, const UserConfig& cfg) {
    if (copy.AuthContext) return copy.AuthContext(ctx, cfg);
    return app != nullptr ? app->AuthContext(ctx, cfg) : ctx;
  };
  // Assigned without a test: an unset field leaves the host's callback empty, which is why
  // objectCache tests it before calling.
  h.object_cache = ObjectCache;
  // Without an App the directories and streams keep the Host's defaults. With one, the streams are
  // borrowed pointers.
  if (app != nullptr) {
    h.dir = app->Cwd();
    h.home = app->HomeDir();
    h.stdout_stream = &app->Stdout();
    h.stderr_stream = &app->Stderr();
    h.cwd = [app] { return app->Cwd(); };
    h.home_dir = [app]() -> Result<std::string> { return app->HomeDir(); };
    h.read_user_config = [app] { return app->ReadUserConfig(); };
    h.read_workspace_config = [app] { return app->ReadWorkspaceConfig(); };
  }
  // Each field is tested before it is copied, so that an unset one does not replace the Host's own
  // default with an empty function.
  if (WorkspaceRoot) h.workspace_root = WorkspaceRoot;
  if (ReadWorkspaceState) h.read_workspace_state = ReadWorkspaceState;
  if (WriteWorkspaceState) h.write_workspace_state = WriteWorkspaceState;
  if (ReadBaseSnapshot) h.read_base_snapshot = ReadBaseSnapshot;
  if (WriteBaseSnapshot) h.write_base_snapshot = WriteBaseSnapshot;
  if (WriteWorkspaceConflictState)
    h.write_workspace_conflict_state = WriteWorkspaceConflictState;
  if (ClearWorkspaceConflictState)
    h.clear_workspace_conflict_state = ClearWorkspaceConflictState;
  return h;
}

// The App's one implementation attaches the token; without either the
// context stays as it is.
Context Deps::authContext(const Context& ctx, const UserConfig& cfg) const {
  // There is no App to ask here, so the fallback is the context itself. The host's auth_context
  // above does try the App in between.
  if (AuthContext) return AuthContext(ctx, cfg);
  return ctx;
}

// Tried in order: the field, the cache of the host the runner supplies, then the cache family for
// an App with a home directory.
Result<std::shared_ptr<::vn::cache::ObjectCache>> Deps::objectCache(
    clibase::App* app) const {
  if (ObjectCache) return ObjectCache();
  if (WorktreeHost) {
    worktree::Host h = WorktreeHost();
    // A host without a cache is no failure; the search goes on to the App.
    if (h.object_cache) return h.object_cache();
  }
  // A blank home directory counts as having no App, and the call ends in the error below.
  if (app != nullptr && !Blank(app->HomeDir())) {
    return ::vn::cachepolicy::ObjectCache(app);
  }
  return Fail("object cache is not configured");
}

// Without a host that knows the root, the run's workspace store finds it.
Result<std::string> Deps::workspaceRoot(clibase::App* app) const {
  // The runner's own field comes first, then its host, then the store. A null App is therefore an
  // error just when neither of the first two can answer.
  if (WorkspaceRoot) return WorkspaceRoot();
  if (WorktreeHost) {
    worktree::Host h = WorktreeHost();
    if (h.workspace_root) return h.workspace_root();
  }
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().WorkspaceRoot();
}

// The pattern of the workspace accessors below: a set field answers even with a null App, its
// result and errors passed on as they are, and the store is asked when the field is unset.
Result<State> Deps::readWorkspaceState(clibase::App* app) const {
  if (ReadWorkspaceState) return ReadWorkspaceState();
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().ReadWorkspaceState();
}

Status Deps::writeWorkspaceState(clibase::App* app, const State& st) const {
  if (WriteWorkspaceState) return WriteWorkspaceState(st);
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().WriteWorkspaceState(st);
}

// Success can carry a null pointer, meaning that nothing was prepared, so a caller has to test the
// pointer before using it and write the state through writeWorkspaceState instead.
Result<std::unique_ptr<::vn::workspace::PreparedFile>>
Deps::prepareWorkspaceState(clibase::App* app, const State& st) const {
  if (PrepareWorkspaceState) return PrepareWorkspaceState(st);
  // A runner that replaces the write but offers no prepare step must not have a file prepared in
  // the App's store, which its own writer would know nothing of.
  if (WriteWorkspaceState) {
    return std::unique_ptr<::vn::workspace::PreparedFile>();
  }
  if (app == nullptr) return NoWorkspace();
  VN_TRY(prepared, app->Workspace().PrepareWorkspaceState(st));
  // The store gives the prepared file by value; it is moved to the heap because the answer must
  // also be able to say "none".
  return std::make_unique<::vn::workspace::PreparedFile>(std::move(prepared));
}

Status Deps::writeWorkspaceConfig(clibase::App* app, const Config& cfg) const {
  if (WriteWorkspaceConfig) return WriteWorkspaceConfig(cfg);
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().WriteWorkspaceConfig(cfg);
}

Result<BaseSnapshot> Deps::readBaseSnapshot(clibase::App* app) const {
  if (ReadBaseSnapshot) return ReadBaseSnapshot();
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().ReadBaseSnapshot();
}

// Going through readBaseSnapshot makes the full order ReadStackBaseSnapshot, ReadBaseSnapshot,
// then the store.
Result<BaseSnapshot> Deps::readStackBaseSnapshot(clibase::App* app) const {
  if (ReadStackBaseSnapshot) return ReadStackBaseSnapshot();
  return readBaseSnapshot(app);
}

// Fills out in one of three ways: the field does it, a snapshot read whole is assigned, or the
// workspace's own base is opened by its root.
Status Deps::openStackBase(clibase::App* app,
                           ::vn::workspace::LazyBaseSnapshot* out) const {
  if (OpenStackBase) return OpenStackBase(out);
  // Either read field means that the runner supplies the base itself. Opening the workspace's base
  // on disk would then pass that one by, so it is read whole and handed over.
  if (ReadStackBaseSnapshot || ReadBaseSnapshot) {
    VN_TRY(snap, readStackBaseSnapshot(app));
    out->Assign(std::move(snap));
    return Ok();
  }
  if (app == nullptr) return NoWorkspace();
  VN_TRY(root, app->Workspace().WorkspaceRoot());
  return out->Open(root);
}

Status Deps::writeBaseSnapshot(clibase::App* app,
                               const BaseSnapshot& snap) const {
  if (WriteBaseSnapshot) return WriteBaseSnapshot(snap);
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().WriteBaseSnapshot(snap);
}

Result<ConflictRead> Deps::readWorkspaceConflictState(clibase::App* app) const {
  if (ReadWorkspaceConflictState) return ReadWorkspaceConflictState();
  if (app == nullptr) return NoWorkspace();
  VN_TRY(got, app->Workspace().ReadWorkspaceConflictState());
  // The store's pair has the found flag first and the state second, while ConflictRead takes them
  // the other way round.
  return ConflictRead{std::move(got.second), got.first};
}

Status Deps::writeWorkspaceConflictState(clibase::App* app,
                                         const ConflictState& cs) const {
  if (WriteWorkspaceConflictState) return WriteWorkspaceConflictState(cs);
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().WriteWorkspaceConflictState(cs);
}

Status Deps::clearWorkspaceConflictState(clibase::App* app) const {
  if (ClearWorkspaceConflictState) return ClearWorkspaceConflictState();
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().ClearWorkspaceConflictState();
}

// The store writes the slice file, the base snapshot, the state and the
// conflicts in that order, all naming one base commit.
Status Deps::commitWorkspaceBase(clibase::App* app, Config cfg, State st,
                                 BaseSnapshot snap,
                                 const std::optional<ConflictState>& cs) const {
  // The field replaces the whole commit: the single write fields, such as WriteWorkspaceState, are
  // not consulted on this road. An empty cs is passed on as it is.
  if (CommitWorkspaceBase) return CommitWorkspaceBase(cfg, st, snap, cs);
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().CommitWorkspaceBase(cfg, st, snap, cs);
}

Result<LocalState> Deps::loadLocalState(clibase::App* app) const {
  if (LoadLocalState) return LoadLocalState();
  if (app == nullptr) return NoWorkspace();
  return app->Workspace().LoadLocalState();
}

// An unset field means that the workspace is not lazy, so the answer is an empty optional and not
// an error.
Result<std::optional<LazyHandle>> Deps::currentLazyWorkspace() const {
  if (CurrentLazyWorkspace) return CurrentLazyWorkspace();
  return std::optional<LazyHandle>();
}

// This and the lazy operations below have no fallback in the App. A runner that sets
// CurrentLazyWorkspace has to set those its commands reach as well, or they fail with an error
// naming the one that is unset.
Result<LazyEditsSnapshot> Deps::fetchEditsSnapshotAllowOffline(
    const LazyHandle& h) const {
  if (FetchEditsSnapshotAllowOffline) return FetchEditsSnapshotAllowOffline(h);
  return Fail("lazy edits snapshot loader is not configured");
}

// Does not fall back to the AllowOffline field, so a caller that needs the live edits gets an
// error and not a possibly offline answer.
Result<LazyEditsSnapshot> Deps::fetchEditsSnapshot(const LazyHandle& h) const {
  if (FetchEditsSnapshot) return FetchEditsSnapshot(h);
  return Fail("live lazy edits snapshot loader is not configured");
}

Result<worktree::Edits> Deps::reportedEditsAgainstAncestors(
    const Context& ctx, const LazyHandle& h, const Config& cfg,
    const LazyEditsSnapshot& snap, const worktree::FileEdits& ancestors) const {
  if (ReportedEditsAgainstAncestors)
    return ReportedEditsAgainstAncestors(ctx, h, cfg, snap, ancestors);
  return Fail("lazy reported edits loader is not configured");
}

Result<LazyBaseEntries> Deps::lazyFileEditsDiff(
    const Context& ctx, Conn conn, const UserConfig& user, const Config& cfg,
    const LazyHandle& h, ManifestPtr manifest,
    const worktree::FileEdits& edits) const {
  // The connection and the manifest arrive by value and are moved on, so neither may be used after
  // this call.
  if (LazyFileEditsDiff)
    return LazyFileEditsDiff(ctx, std::move(conn), user, cfg, h,
                             std::move(manifest), edits);
  return Fail("lazy file edits diff handler is not configured");
}

// Takes a ready diff, of the type lazyFileEditsDiff gives, and so needs no connection or user;
// switchLazyWorkspace takes both along with a target snapshot.
Status Deps::switchLazyWorkspaceWithDiff(const Context& ctx,
                                         const LazyHandle& h, const Config& cfg,
                                         ManifestPtr manifest,
                                         const LazyBaseEntries& diff,
                                         const LazySwitchOptions& opts) const {
  if (SwitchLazyWorkspaceWithDiff)
    return SwitchLazyWorkspaceWithDiff(ctx, h, cfg, std::move(manifest), diff,
                                       opts);
  return Fail("lazy workspace diff switch handler is not configured");
}

Status Deps::switchLazyWorkspace(const Context& ctx, Conn conn,
                                 const UserConfig& user, const Config& cfg,
                                 const LazyHandle& h, ManifestPtr manifest,
                                 const BaseSnapshot& target) const {
  if (SwitchLazyWorkspace)
    return SwitchLazyWorkspace(ctx, std::move(conn), user, cfg, h,
                               std::move(manifest), target);
  return Fail("lazy workspace switch handler is not configured");
}

std::vector<CheckOutput> Deps::currentPatchsetChecks(
    const Context& ctx, Conn conn, std::string_view changeset_id,
    std::string_view patchset_id) const {
  if (CurrentPatchsetChecks)
    return CurrentPatchsetChecks(ctx, std::move(conn), changeset_id,
                                 patchset_id);
  // The stack:: qualifier is needed: inside a member the bare name finds the field, which is empty
  // at this point, and calling an empty std::function throws.
  return stack::CurrentPatchsetChecks(ctx, std::move(conn), changeset_id,
                                      patchset_id);
}

}  // namespace vn::cmd::stack
