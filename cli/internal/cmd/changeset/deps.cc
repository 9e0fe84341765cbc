// The accessors of Deps with their fallbacks, and the validation of --exclude
// patterns.
#include "cli/internal/cmd/changeset/deps.h"

#include <cerrno>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/typed_path.h"
#include "platform/fs.h"

namespace vn::cmd::changeset {

// Sets the flag that WaitFor consumes. Signals are not counted: two calls before a waiter looks
// leave one pending signal, so a waiter learns that something happened but not how often.
void WakeupSignal::Notify() {
  {
    // The flag changes under the mutex so that a waiter cannot test it, miss the change and then
    // go to sleep. The lock is released before notify_all, so a woken thread does not at once
    // block on it.
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

// The first waiter to get the lock after a signal clears the flag, and any others woken by the
// same notify_all find it unset and go on waiting. The pending test comes before the context and
// deadline tests, so a signal already there is taken even when d is zero or the context has ended.
bool WakeupSignal::WaitFor(const Context& ctx, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  auto deadline = std::chrono::steady_clock::now() + d;
  // Short slices so that a cancelled context is noticed.
  while (!pending_) {
    if (ctx.Err()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Without a signal, a wait of 120 ms sleeps for about 50, 50 and then 20 ms, with the context
    // checked before each slice. A spurious wake-up only repeats the loop, because the deadline
    // was fixed at the start.
    cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                           deadline - now, std::chrono::milliseconds(50)));
  }
  pending_ = false;
  return true;
}

// Without the field the App's one implementation attaches the token.
Context Deps::authContext(clibase::App& app, const Context& ctx,
                          const UserConfig& cfg) const {
  if (AuthContext) return AuthContext(ctx, cfg);
  return app.AuthContext(ctx, cfg);
}

// Unlike most accessors here, this one has no App to fall back on, so an empty field is an error
// to the caller.
Result<std::shared_ptr<cache::ObjectCache>> Deps::objectCache() const {
  if (ObjectCache) return ObjectCache();
  return Fail(clibase::UserError("cache_unavailable",
                                 "object cache is not configured"));
}

// Takes the host from the field or builds one from the App, then lays the exclude patterns over
// either.
worktree::Host Deps::worktreeHost(clibase::App& app) const {
  worktree::Host h;
  if (WorktreeHost) {
    h = WorktreeHost();
  } else {
    h.dir = app.Cwd();
    h.home = app.HomeDir();
    h.stdout_stream = &app.Stdout();
    h.stderr_stream = &app.Stderr();
    // The lambdas below keep this raw pointer, so the App has to outlive the host and every copy
    // of it.
    clibase::App* a = &app;
    h.auth_context = [a](const Context& ctx, const UserConfig& cfg) {
      return a->AuthContext(ctx, cfg);
    };
    h.cwd = [a] { return a->Cwd(); };
    h.home_dir = [a]() -> Result<std::string> { return a->HomeDir(); };
    // The function itself is handed over, not its result: no cache is opened here, and an empty
    // field stays empty in the host.
    h.object_cache = ObjectCache;
  }
  // Both lists are replaced together because they are paired by index. With no patterns set,
  // whatever a host from WorktreeHost already carries is kept.
  if (!ExcludePatterns.empty()) {
    h.exclude_patterns = ExcludePatterns;
    h.exclude_typed = ExcludeTyped;
  }
  return h;
}

Result<std::string> Deps::workspaceRoot(clibase::App& app) const {
  if (WorkspaceRoot) return WorkspaceRoot();
  return app.Workspace().WorkspaceRoot();
}

Result<State> Deps::readWorkspaceState(clibase::App& app) const {
  if (ReadWorkspaceState) return ReadWorkspaceState();
  return app.Workspace().ReadWorkspaceState();
}

Status Deps::writeWorkspaceState(clibase::App& app, const State& st) const {
  if (WriteWorkspaceState) return WriteWorkspaceState(st);
  return app.Workspace().WriteWorkspaceState(st);
}

Result<BaseSnapshot> Deps::readBaseSnapshot(clibase::App& app) const {
  if (ReadBaseSnapshot) return ReadBaseSnapshot();
  return app.Workspace().ReadBaseSnapshot();
}

Status Deps::writeBaseSnapshot(clibase::App& app,
                               const BaseSnapshot& snap) const {
  if (WriteBaseSnapshot) return WriteBaseSnapshot(snap);
  return app.Workspace().WriteBaseSnapshot(snap);
}

Status Deps::commitWorkspaceBase(clibase::App& app, workspace::Config cfg,
                                 State st, const BaseSnapshot& snap) const {
  if (CommitWorkspaceBase) return CommitWorkspaceBase(cfg, st, snap);
  return app.Workspace().CommitWorkspaceBase(cfg, st, snap);
}

Result<ConflictRead> Deps::readWorkspaceConflictState(clibase::App& app) const {
  if (ReadWorkspaceConflictState) return ReadWorkspaceConflictState();
  // The store answers with a pair whose flag comes first and whose state comes second; it is
  // reordered here into the named fields of ConflictRead.
  VN_TRY(got, app.Workspace().ReadWorkspaceConflictState());
  return ConflictRead{std::move(got.second), got.first};
}

Status Deps::writeWorkspaceConflictState(clibase::App& app,
                                         const ConflictState& cs) const {
  if (WriteWorkspaceConflictState) return WriteWorkspaceConflictState(cs);
  return app.Workspace().WriteWorkspaceConflictState(cs);
}

Status Deps::clearWorkspaceConflictState(clibase::App& app) const {
  if (ClearWorkspaceConflictState) return ClearWorkspaceConflictState();
  return app.Workspace().ClearWorkspaceConflictState();
}

Result<LocalState> Deps::loadLocalState(clibase::App& app) const {
  if (LoadLocalState) return LoadLocalState();
  return app.Workspace().LoadLocalState();
}

Result<Target> Deps::resolveChangesetTarget(clibase::App& app,
                                            std::string_view changeset) const {
  if (ResolveChangesetTarget) return ResolveChangesetTarget(changeset);
  return workspace::ResolveChangesetTarget(app.Workspace(), nullptr, changeset);
}

Status Deps::withChangesetSession(clibase::App& app, const Context& ctx,
                                  std::string_view changeset,
                                  const ChangesetSessionFunc& fn) const {
  if (WithChangesetSession) return WithChangesetSession(ctx, changeset, fn);
  return workspace::WithChangesetSession(app, ctx, changeset, fn);
}

Status Deps::withSliceSessionOpts(clibase::App& app, const Context& ctx,
                                  std::string_view slice,
                                  const SliceResolveOptions& opts,
                                  const SliceSessionFunc& fn) const {
  if (WithSliceSessionOpts) return WithSliceSessionOpts(ctx, slice, opts, fn);
  return workspace::WithSliceSession(app, ctx, slice, opts, fn);
}

// The fallback is a success holding a null pointer, so callers have to test the pointer as well as
// the error.
Result<std::shared_ptr<LazyWorkspace>> Deps::currentLazyWorkspace() const {
  if (CurrentLazyWorkspace) return CurrentLazyWorkspace();
  return std::shared_ptr<LazyWorkspace>();
}

Result<Deps> Deps::withExcludePatterns(
    clibase::App& app, const std::vector<std::string>& patterns) const {
  Deps copy = *this;
  // The copy starts with empty lists, so the new patterns replace those of this record and are not
  // added to them.
  copy.ExcludePatterns.clear();
  copy.ExcludeTyped.clear();
  // A failure to find the root is not returned: without a root the patterns are validated just as
  // they were typed.
  auto root = workspaceRoot(app);
  for (const std::string& typed : patterns) {
    std::string pattern = typed;
    if (root) {
      const auto read = worktree::CleanTypedPath(typed, app.Cwd(), *root);
      if (!read) return std::unexpected(read.error());
      // The cleaned path is used only when it was read from the current folder and came out with a
      // leading slash; any other text goes to validation unchanged.
      if (read->from_here && read->path.starts_with('/')) pattern = read->path;
    }
    // Patterns are validated one at a time so that each result can be matched to its typed text.
    // When the second of three validates to nothing, both lists skip it and end with two entries,
    // still aligned.
    VN_TRY(valid, ValidateExcludePatterns({pattern}));
    if (valid.empty()) continue;
    copy.ExcludePatterns.push_back(std::move(valid.front()));
    copy.ExcludeTyped.push_back(typed);
  }
  return copy;
}

Result<std::vector<std::string>> ValidateExcludePatterns(
    const std::vector<std::string>& patterns) {
  auto r = worktree::ValidateExcludePatterns(patterns);
  if (!r) {
    // Only an invalid pattern is turned into a user error with a hint; any other failure is passed
    // on as it came.
    if (const auto* bad = r.error().As<worktree::InvalidExcludeError>()) {
      return Fail(clibase::UserError(
          "invalid_exclude", "invalid --exclude pattern: " + bad->pattern,
          "Use a path or glob such as design/draft.md or scratch/**."));
    }
    return std::unexpected(r.error());
  }
  return r;
}

}  // namespace vn::cmd::changeset
