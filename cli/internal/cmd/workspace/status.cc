// `vn status`: the workspace's edits against the base they are measured
// from, the paths the server says they affect, the recorded conflicts, the
// active dependency tree and advisory overlaps. When the server cannot be
// reached or refuses the caller, the workspace's own edits are still listed
// and the output says so.
#include "rpc/status.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/overlay.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/stack.h"
#include "core/base/discard.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/workspace.vnrpc.h"

namespace vn::cmd::workspacecmd {

namespace {

constexpr auto kServerLimit = std::chrono::seconds(5);

using strings::Trim;

bool IsRefused(const Error& err) {
  const rpc::Code code = rpc::CodeOf(err);
  return code == rpc::Code::kPermissionDenied ||
         code == rpc::Code::kUnauthenticated;
}

constexpr std::string_view kOnceOnlineHint =
    "Run vn status once while online; after that it works offline.";

Error OfflineTreeError() {
  return clibase::UserError(
      "offline",
      "the server is unreachable, and the dependency tree of this "
      "workspace's changesets is not on this machine yet",
      std::string(kOnceOnlineHint));
}

Error OfflineAncestorsError() {
  return clibase::UserError(
      "offline",
      "the server is unreachable, and the edits of the changesets this one "
      "builds on are not on this machine yet",
      std::string(kOnceOnlineHint));
}

struct StatusOutput {
  std::string Workspace;
  std::vector<std::string> ChangedPaths;
  std::vector<PathChange> Changes;
  int64_t LinesAdded = 0;
  int64_t LinesRemoved = 0;
  std::vector<std::string> ConflictPaths;
  std::string ChangesetID;
  std::string PatchsetID;
  std::string DependencyID;
  std::optional<StackOutput> DependencyTree;
  bool Offline = false;
  std::string LocalOnly;
  std::vector<OverlapWarningOutput> OverlapWarnings;
  // Paths of the base this checkout could not hold (workspace/refused.h).
  std::vector<::vn::workspace::RefusedPath> NotCheckedOut;

  static const clibase::FieldTable<StatusOutput>& JSONFields();
};

const clibase::FieldTable<StatusOutput>& StatusOutput::JSONFields() {
  using F = clibase::FieldTable<StatusOutput>;
  using R = StatusOutput;
  static const F table{
      F::Always("workspace", &R::Workspace),
      F::Custom("changed_path_count",
                [](const R& r) {
                  return static_cast<int64_t>(r.ChangedPaths.size());
                }),
      F::Custom("changed_paths",
                [](const R& r) {
                  encoding::Json a = encoding::Json::array();
                  for (const auto& p : r.ChangedPaths) a.push_back(p);
                  return a;
                }),
      F::Custom("changes",
                [](const R& r) {
                  encoding::Json a = encoding::Json::array();
                  for (const auto& c : r.Changes)
                    a.push_back(PathChangeJSON(c));
                  return a;
                }),
      F::Always("lines_added", &R::LinesAdded),
      F::Always("lines_removed", &R::LinesRemoved),
      F::Custom("conflict_count",
                [](const R& r) -> std::optional<encoding::Json> {
                  if (r.ConflictPaths.empty()) return std::nullopt;
                  return encoding::Json(
                      static_cast<int64_t>(r.ConflictPaths.size()));
                }),
      F::OmitEmpty("conflict_paths", &R::ConflictPaths),
      F::OmitEmpty("changeset_id", &R::ChangesetID),
      F::OmitEmpty("patchset_id", &R::PatchsetID),
      F::OmitEmpty("dependency_id", &R::DependencyID),
      F::OmitEmpty("dependency_tree", &R::DependencyTree),
      F::OmitEmpty("offline", &R::Offline),
      F::OmitEmpty("local_only", &R::LocalOnly),
      F::OmitEmpty("overlap_warnings", &R::OverlapWarnings),
      F::Custom("not_checked_out",
                [](const R& r) -> std::optional<encoding::Json> {
                  if (r.NotCheckedOut.empty()) return std::nullopt;
                  return ::vn::workspace::ToJson(r.NotCheckedOut);
                })};
  return table;
}

// The changes with their paths relative to the working directory; unchanged
// outside a workspace.
std::vector<PathChange> RelativeChanges(clibase::App& app,
                                        std::vector<PathChange> changes) {
  auto root = WorkspaceRootFrom(app.Cwd());
  if (!root) return changes;
  const std::filesystem::path cwd(app.Cwd());
  auto rewrite = [&](std::string& p) {
    if (p.empty()) return;
    std::string_view rel = p;
    if (rel.starts_with('/')) rel.remove_prefix(1);
    std::filesystem::path r =
        (std::filesystem::path(*root) / rel).lexically_relative(cwd);
    if (r.empty()) return;
    p = r.generic_string();
  };
  for (PathChange& c : changes) {
    rewrite(c.path);
    rewrite(c.old_path);
  }
  return changes;
}

}  // namespace

std::vector<std::string> StatusOutputFields() {
  return clibase::StructJSONFields<StatusOutput>();
}

bool IsOfflineError(const Error& err) {
  const rpc::Code code = rpc::CodeOf(err);
  return code == rpc::Code::kDeadlineExceeded ||
         code == rpc::Code::kUnavailable;
}

Result<LoadedEdits> LoadWorkspaceEdits(clibase::App& app, const Context& ctx,
                                       Conn conn, const Deps& deps,
                                       const UserConfig& user,
                                       const Config& cfg, const State& state) {
  return LoadWorkspaceEditsMode(app, ctx, std::move(conn), false, deps, user,
                                cfg, state);
}

Result<LoadedEdits> LoadWorkspaceEditsMode(clibase::App& app,
                                           const Context& ctx, Conn conn,
                                           bool local, const Deps& deps,
                                           const UserConfig& user,
                                           const Config& cfg,
                                           const State& state) {
  LoadedEdits out;
  const Context actx = AuthContextOf(deps, &app, ctx, user);
  const std::string tree_id = Trim(state.active_stack_id);
  const std::string current = Trim(state.current_changeset_id);

  // 1. The active tree: from the server, else the copy on this machine.
  bool tree_from_server = false;
  if (!tree_id.empty()) {
    if (local) {
      out.Stack = ReadCachedDependencyTree(app, tree_id);
    } else if (!conn) {
      out.Offline = true;
      out.Stack = ReadCachedDependencyTree(app, tree_id);
    } else {
      auto [tctx, cancel] = Context::WithTimeout(actx, kServerLimit);
      v1::ChangesetStackServiceClient stacks(conn);
      v1::GetStackRequest req;
      req.set_stack_id(tree_id);
      auto got = stacks.GetStack(tctx, req);
      cancel();
      if (got) {
        out.Stack = std::move(**got);
        tree_from_server = true;
      } else if (IsOfflineError(got.error())) {
        out.Offline = true;
        out.Stack = ReadCachedDependencyTree(app, tree_id);
      } else if (IsRefused(got.error())) {
        out.ServerRefused = true;
        out.Stack = ReadCachedDependencyTree(app, tree_id);
      } else {
        return std::unexpected(got.error());
      }
    }
  }
  v1::ChangesetStack* tree = out.Stack ? &*out.Stack : nullptr;

  // 2. The parent of the current changeset in the tree.
  v1::ChangesetStackEntry* entry = nullptr;
  std::string parent;
  if (tree != nullptr && !current.empty()) {
    const v1::ChangesetStackEntry* found =
        StackEntryByChangesetSelector(tree, current);
    for (auto& e : *tree->mutable_entries()) {
      if (&e == found) entry = &e;
    }
    if (entry != nullptr) parent = Trim(entry->parent_changeset_id());
  }

  // 3. Offline, a changeset in a tree this machine has never seen.
  if (tree == nullptr && out.Offline && !current.empty()) {
    return Fail(OfflineTreeError());
  }

  // 4. The edits of parents that already landed, for a root changeset.
  const worktree::Host host = WorktreeHostOf(deps, &app);
  // Changesets the tree does not carry are fetched while the server answers;
  // --local only keeps the landed-parent step from asking.
  const bool reachable = conn && !out.Offline && !out.ServerRefused;
  std::optional<v1::ChangesetServiceClient> changesets;
  if (reachable) changesets.emplace(conn);
  const worktree::StackClient client{changesets ? &*changesets : nullptr, &host,
                                     user};
  auto landed_parent_edits =
      [&](const Context& c,
          std::string_view against) -> Result<worktree::FileEdits> {
    if (!parent.empty() || entry == nullptr) return worktree::FileEdits{};
    if ((!entry->has_changeset() || entry->changeset().patchsets_size() == 0) &&
        changesets && !local) {
      v1::GetChangesetRequest req;
      req.set_changeset_id(entry->changeset_id());
      VN_TRY(got, changesets->GetChangeset(c, req));
      *entry->mutable_changeset() = std::move(*got);
    }
    if (!entry->has_changeset()) return worktree::FileEdits{};
    const v1::Changeset cs = entry->changeset();
    VN_TRY(found,
           worktree::ResolveLandedParentEdits(c, client, against, tree, &cs));
    if (!found.second) return worktree::FileEdits{};
    return std::move(found.first);
  };

  // 5. A lazy workspace or a checkout.
  VN_TRY(lazy, worktree::LazyLayerEditSourceFor(host, cfg, {}));

  if (lazy.lazy) {
    // 6. The layer of a lazy workspace, over its base and the ancestors.
    std::string record_base;
    if (auto root = worktree::HostWorkspaceRoot(host);
        root && host.read_mount_record) {
      if (auto rec = host.read_mount_record(
              worktree::HostLazyWorkspaceID(host, *root))) {
        record_base = rec->base_commit;
      }
    }
    const std::string base = clibase::FirstNonEmpty(
        {state.base_commit_id, record_base, cfg.base_commit_id});
    auto [tctx, cancel] = Context::WithTimeout(actx, kServerLimit);
    auto ancestors = [&]() -> Result<worktree::FileEdits> {
      VN_TRY(edits, worktree::ResolveStackAncestorEdits(tctx, client, base,
                                                        tree, parent));
      if (edits.empty()) return landed_parent_edits(tctx, base);
      return edits;
    }();
    cancel();
    if (!ancestors) {
      if (IsOfflineError(ancestors.error())) {
        return Fail(OfflineAncestorsError());
      }
      return std::unexpected(ancestors.error());
    }
    if (tree_from_server) WriteCachedDependencyTree(app, *tree);
    lazy.source->ancestor_edits = std::move(*ancestors);
    lazy.source->use_layer_base = true;
    BaseSnapshot against;
    against.commit_id = base;
    VN_TRY(edits,
           lazy.source->GetEdits(ctx, against, worktree::DefaultHashWorkers()));
    out.BaseFiles = std::move(edits.base_files);
    out.BaseCommit = clibase::FirstNonEmpty({edits.base_commit, base});
    out.Edits = std::move(edits.edits);
    out.Files = std::move(edits.files);
    return out;
  }

  // 7. A checkout: its base snapshot, carried through the tree up to the
  // parent, against a scan of the files.
  if (tree == nullptr) {
    // The workspace's own base, read by the scan beside its walk; a checkout
    // equal to it builds no map of its files.
    VN_TRY(edits, worktree::SnapshotEditsUnlessSame(ctx, conn, host, user, cfg));
    out.BaseCommit = std::move(edits.base_commit);
    out.BaseFiles = std::move(edits.base_files);
    out.Edits = std::move(edits.edits);
    out.Files = std::move(edits.files);
    return out;
  }
  BaseSnapshot snap;
  {
    auto [tctx, cancel] = Context::WithTimeout(actx, kServerLimit);
    auto carried = [&]() -> Result<BaseSnapshot> {
      VN_TRY(s, worktree::StackBaseSnapshotThroughChangeset(tctx, client, tree,
                                                            parent, cfg));
      if (parent.empty()) {
        VN_TRY(extra, landed_parent_edits(tctx, s.commit_id));
        if (!extra.empty()) {
          VN_CHECK_OK(worktree::ApplyFileEditsToSnapshot(&s, extra, cfg));
        }
      }
      return s;
    }();
    cancel();
    if (!carried) {
      if (IsOfflineError(carried.error())) {
        return Fail(OfflineAncestorsError());
      }
      return std::unexpected(carried.error());
    }
    snap = std::move(*carried);
    if (tree_from_server) WriteCachedDependencyTree(app, *tree);
  }
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, conn, snap, false, host,
                                                   user, cfg));
  out.BaseCommit = snap.commit_id;
  out.BaseFiles = std::move(snap.files);
  out.Edits = std::move(edits.edits);
  out.Files = std::move(edits.files);
  return out;
}

Status RunStatus(clibase::App& app, const Context& ctx, bool local,
                 bool relative, const Deps& deps,
                 const clibase::Options& opts) {
  VN_TRY(ls, app.Workspace().LoadLocalState());
  VN_TRY(conn, DialServerLazyOf(deps, app, ctx, ls.user.server_addr));
  ConnCloser closer{conn};
  VN_TRY(loaded, LoadWorkspaceEditsMode(app, ctx, conn, local, deps, ls.user,
                                        ls.workspace, ls.state));

  StatusOutput out;
  out.Workspace = ls.workspace.account + ":" + ls.workspace.slice;
  out.ChangedPaths = ChangedPathsFromEdits(loaded.Edits);

  // The server's view of which paths the edits affect.
  if (!loaded.Stack && !loaded.Offline && !loaded.ServerRefused && !local &&
      !loaded.Edits.empty()) {
    v1::ValidateWorkspaceDiffRequest req;
    req.mutable_workspace()->set_id(out.Workspace);
    req.set_base_commit_id(ls.state.base_commit_id);
    for (const auto& e : loaded.Edits) *req.add_file_edits() = e;
    auto [vctx, cancel] = Context::WithTimeout(
        AuthContextOf(deps, &app, ctx, ls.user), kServerLimit);
    v1::WorkspaceServiceClient workspaces(conn);
    auto got = workspaces.ValidateWorkspaceDiff(vctx, req);
    cancel();
    if (got) {
      out.ChangedPaths.assign((*got)->affected_paths().begin(),
                              (*got)->affected_paths().end());
    } else if (IsOfflineError(got.error())) {
      loaded.Offline = true;
    } else if (IsRefused(got.error())) {
      loaded.ServerRefused = true;
    } else {
      return std::unexpected(got.error());
    }
  }

  std::shared_ptr<::vn::cache::ObjectCache> cache;
  if (auto c = ObjectCacheOf(deps, &app)) cache = std::move(*c);
  out.Changes = history::SummarizeChanges(loaded.Edits, loaded.BaseFiles,
                                          loaded.Files, cache.get(), {});
  DiscardInBackground(std::move(loaded.BaseFiles));
  DiscardInBackground(std::move(loaded.Files));
  for (const PathChange& c : out.Changes) {
    if (!c.counted) continue;
    out.LinesAdded += c.added;
    out.LinesRemoved += c.removed;
  }

  VN_TRY(conflicts, ReadWorkspaceConflictStateOf(deps, app));
  if (conflicts.second &&
      conflicts.first.changeset_id == ls.state.current_changeset_id) {
    out.ConflictPaths = worktree::ConflictPaths(conflicts.first.conflicts);
  }

  out.ChangesetID = ls.state.current_changeset_id;
  out.PatchsetID = ls.state.current_patchset_id;
  out.Offline = loaded.Offline;
  if (local) {
    out.LocalOnly = "local";
  } else if (loaded.ServerRefused) {
    out.LocalOnly = "refused";
  }
  const v1::ChangesetStack* tree = loaded.Stack ? &*loaded.Stack : nullptr;
  if (tree != nullptr) {
    out.DependencyTree = StackOutputFromProto(*tree);
    out.DependencyID = tree->id();
  }

  if (!local && !loaded.Offline && !loaded.ServerRefused &&
      !out.ChangedPaths.empty()) {
    v1::SliceRef slice;
    slice.set_account(ls.workspace.account);
    slice.set_slice(ls.workspace.slice);
    out.OverlapWarnings = CollectPathOverlapWarningsOf(
        deps, ctx, conn, ls.user, slice, out.ChangedPaths,
        ExcludeChangesetIDsFromStack(ls.state.current_changeset_id, tree));
  }

  if (auto root = app.Workspace().WorkspaceRoot())
    out.NotCheckedOut = ::vn::workspace::ReadRefusedPaths(*root);
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  const bool dirty = !out.ChangedPaths.empty() || !out.ConflictPaths.empty();
  if (opts.quiet) {
    if (!dirty) return Ok();
    return Fail(clibase::UserError(
        "workspace_dirty", "workspace has local changes",
        "Run vn status without --quiet to list changed paths."));
  }

  std::ostream& w = app.Stdout();
  w << "workspace: " << out.Workspace << "\n";
  if (out.Offline) {
    std::string what = "showing this workspace's own edits";
    if (tree != nullptr) what += ", and the dependency tree as last seen";
    w << fmt::format("offline: {} is unreachable; {}\n", ls.user.server_addr,
                     what);
  } else if (!out.LocalOnly.empty()) {
    w << fmt::format(
        "local: showing this workspace's own edits; {}\n",
        out.LocalOnly == "refused"
            ? "the server would not check them for you (no write access to "
              "this slice, or not signed in)"
            : "--local");
  }
  if (tree != nullptr) {
    PrintWorkspaceStack(w, *tree, ls.state.current_changeset_id);
  }
  if (!out.NotCheckedOut.empty()) {
    w << "not checked out here (left out of this workspace, not deleted):\n";
    for (const auto& r : out.NotCheckedOut)
      w << "  " << history::DisplayPath(r.path) << ": " << r.message << "\n";
  }
  if (out.Changes.empty() && out.ConflictPaths.empty()) {
    w << "status: clean\n";
    return Ok();
  }
  w << "status: " << history::ChangeHeadline(out.Changes) << "\n";
  if (!out.ConflictPaths.empty()) {
    w << fmt::format("conflicts: {} unresolved path(s)\n",
                     out.ConflictPaths.size());
    for (const auto& p : out.ConflictPaths) w << "  " << p << "\n";
  }
  std::vector<PathChange> shown =
      relative ? RelativeChanges(app, out.Changes) : out.Changes;
  history::PrintChangeSummary(w, shown, "  ", app.ColorEnabled(opts));
  PrintOverlapWarnings(w, out.OverlapWarnings);
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
