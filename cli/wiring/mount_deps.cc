// The lazy-workspace commands' and the checkpoints' Deps for one run. Every
// field calls the mount or checkpoint package with the run's App, home
// override, environment overrides, object cache and dial functions; the two
// records meet here, where the checkpoint operations are lent to the mount
// commands and the mount operations to the checkpoints.
#include "cli/wiring/mount_deps.h"

#include <fmt/format.h>

#include "cli/dial.h"
#include "cli/interceptors.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/cmd/workspace/workspace.h"
#include "cli/internal/worktree/overlay.h"
#include "cli/mount_paths.h"
#include "cli/mountd/records.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/workspace_deps.h"
#include "cli/wiring/worktree_host.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cli {

namespace mt = cmd::mount;
namespace cp = cmd::checkpoint;
namespace v1 = ::vornwell::core::v1;

namespace {

// The cache is lent to the receive as a raw pointer. Because c is a parameter held by value, the
// cache stays alive until the call returns; an empty c reaches the receiver as a null pointer.
Result<mt::CheckoutListing> ListingAt(const Context& ctx,
                                      std::shared_ptr<rpc::Conn> conn,
                                      const v1::SliceRef& ref,
                                      std::string_view commit,
                                      std::shared_ptr<cache::ObjectCache> c) {
  v1::RepositoryServiceClient repo(std::move(conn));
  return worktree::ReceiveCheckoutListingAt(ctx, repo, ref, commit, c.get());
}

// A handle's mount workspace, given the handle's manifest; none when the
// handle holds another kind of workspace.
mt::LazyWorkspacePtr WorkspaceOf(cp::LazyHandle& h) {
  // The pointer form of any_cast yields null instead of throwing, so an empty raw, a value of
  // another type and a null workspace pointer all end in the same null result.
  auto* ws = std::any_cast<mt::LazyWorkspacePtr>(&h.raw);
  if (ws == nullptr || !*ws) return nullptr;
  // This writes into the shared workspace object, so other holders of the pointer see the handle's
  // manifest too. A handle without a manifest leaves the workspace's own in place.
  if (h.manifest) (*ws)->Manifest = h.manifest;
  return *ws;
}

// The plain edit list goes beside the whole worktree record, which travels as an opaque value, so
// what the record holds beyond the list survives the trip through the checkpoint package.
cp::ReportedEdits FromWorktree(const worktree::Edits& e) {
  return cp::ReportedEdits{e.edits, std::any(e)};
}

// The reported edits an opaque value of the mount package stands for.
std::optional<cp::ReportedEdits> ReportedOf(const std::any& v) {
  // Two types are accepted: the worktree record that ComputeReportedEdits stores as its payload,
  // and the form FromWorktree builds. Anything else, an empty value included, becomes nullopt,
  // which the callers pass on as no edits being reported rather than as an error.
  if (auto* e = std::any_cast<worktree::Edits>(&v)) return FromWorktree(*e);
  if (auto* r = std::any_cast<cp::ReportedEdits>(&v)) return *r;
  return std::nullopt;
}

// The edits of a workspace's layer, read by the overlay edit source through
// the given view against the workspace's base.
Result<worktree::Edits> OverlayEdits(const Context& ctx,
                                     std::shared_ptr<worktree::LayerView> view,
                                     const mt::LazyWorkspace& ws,
                                     const workspace::Config& cfg,
                                     worktree::FileEdits ancestors) {
  // The view and the ancestor edits are moved into the source, while the configuration is copied,
  // so the source owns its inputs for the length of the scan. An empty ancestor list is the plain
  // case.
  worktree::OverlayEditSource src;
  src.fs = std::move(view);
  src.ws = cfg;
  src.mount_root = ws.Root;
  src.use_layer_base = true;
  src.ancestor_edits = std::move(ancestors);
  workspace::BaseSnapshot base;
  // A loaded manifest wins over the record. With a manifest at commit B and a record that says A,
  // the edits are computed against B; the record's A is used only while no manifest is loaded.
  base.commit_id = ws.Manifest ? ws.Manifest->CommitID() : ws.Rec.base_commit;
  return src.GetEdits(ctx, base, 0);
}

// Wraps a snapshot as a layer view. The view gets its own copy of the snapshot object and shares
// its ownership, so it does not depend on how long the caller's reference lives.
std::shared_ptr<worktree::LayerView> CachedView(
    const mt::LazyWorkspace& ws, const mt::LazyEditsSnapshot& snap) {
  auto copy = std::make_shared<mt::LazyEditsSnapshot>(snap);
  // Only the copy loses its computed edits; the caller's snapshot keeps them. The view is there to
  // supply the input of a computation, not an earlier result.
  copy->Reported.reset();
  return std::make_shared<mt::CachedLayerView>(ws.LayerView(), copy);
}

// Takes a checkpoint from values the mount package holds only in opaque form. They are unwrapped
// here, since this is where both packages' types are known.
Status TakeWithState(const CommandEnv& env, const Context& ctx,
                     mt::LazyWorkspace& ws, const workspace::Config& cfg,
                     std::string_view reason, const std::any& checkpoints,
                     bool known, const std::any& reported) {
  // A handle needs a shared pointer, but only a reference is at hand, so the workspace is copied.
  // A manifest that WorkspaceOf later sets through this handle lands in the copy and not in the
  // caller's ws.
  auto self = std::make_shared<mt::LazyWorkspace>(ws);
  cp::LazyHandle h = CheckpointHandle(self);
  std::vector<cp::Record> list;
  // A value of any other type leaves the list empty, while known is passed on unchanged. Whoever
  // sets known to true must therefore supply exactly a vector of cp::Record.
  if (auto* l = std::any_cast<std::vector<cp::Record>>(&checkpoints)) list = *l;
  // Only success or failure matters to the mount package, so the value of the taken checkpoint is
  // dropped and an error is returned to the caller.
  VN_TRY(_, cp::TakeCheckpointWithState(*env.app, ctx, h, reason, true, known,
                                        CheckpointDeps(env), cfg, list,
                                        ReportedOf(reported)));
  return Ok();
}

// Takes an automatic checkpoint, handing over the edits of snap when they can be had. A null snap,
// an unreadable configuration and a failed computation all leave reported empty; none of them
// makes this function fail by itself.
Status AutoCheckpoint(const CommandEnv& env, const Context& ctx,
                      mt::LazyWorkspace& ws, std::string_view reason,
                      mt::LazyEditsSnapshot* snap) {
  std::optional<cp::ReportedEdits> reported;
  if (snap != nullptr) {
    // Edits that cannot be computed from the snapshot are scanned by the
    // checkpoint store itself.
    if (auto cfg = env.app->ReadWorkspaceConfig()) {
      // On success the result is also kept in the caller's snapshot, so a later request on the
      // same snapshot does not compute it again.
      if (auto e = ReportedEditsFromSnapshot(ctx, ws, *snap, *cfg)) {
        reported = FromWorktree(*e);
      }
    }
  }
  // The workspace is copied for the same reason as in TakeWithState: the handle has to own what it
  // points to.
  auto self = std::make_shared<mt::LazyWorkspace>(ws);
  cp::LazyHandle h = CheckpointHandle(self);
  return cp::AutoCheckpointWithEdits(*env.app, ctx, h, reason, reported,
                                     CheckpointDeps(env));
}

mt::AgentMetadata AgentMetadataAt(const std::string& root,
                                  const std::string& vn_dir,
                                  const std::vector<std::string>& included) {
  cmd::workspacecmd::AgentFiles f =
      cmd::workspacecmd::AgentFilesAt(root, vn_dir, included);
  // The record is filled by position, so guides, ancestor guides and configs must stay in the
  // order in which AgentMetadata declares them.
  return mt::AgentMetadata{std::move(f.guides), std::move(f.ancestor_guides),
                           std::move(f.configs)};
}

}  // namespace

// Copies the invocation, changes the directory in the copy and builds a new RunState around it, so
// the run behind env keeps its own directory. The directory is set as given, even when empty,
// which is why callers that allow an empty one test for it first.
CommandEnv EnvAt(const CommandEnv& env, const std::string& dir) {
  auto inv = std::make_shared<Invocation>(env.run->inv());
  inv->dir = dir;
  return env.ForRun(std::make_shared<RunState>(std::move(inv)));
}

// Success has two forms: a workspace, or a null pointer when there is none. Callers have to test
// the pointer after the error, before they build a handle from it.
Result<mt::LazyWorkspacePtr> CurrentLazyWorkspace(const CommandEnv& env) {
  return mt::CurrentLazyWorkspace(env.app, MountDeps(env));
}

// Keeps its result in snap.Reported, so the first call computes and later calls return a copy of
// what was stored. The stored result is not keyed by ws or cfg: one snapshot belongs to one
// workspace and one configuration. A failure returns before the store, so the next call tries
// again.
Result<worktree::Edits> ReportedEditsFromSnapshot(
    const Context& ctx, mt::LazyWorkspace& ws, mt::LazyEditsSnapshot& snap,
    const workspace::Config& cfg) {
  if (snap.Reported) return *snap.Reported;
  VN_TRY(edits, OverlayEdits(ctx, CachedView(ws, snap), ws, cfg, {}));
  // The snapshot gets a copy of its own, so the caller may change or move the returned edits
  // without touching the stored ones.
  snap.Reported = std::make_shared<worktree::Edits>(edits);
  return edits;
}

Result<worktree::Edits> ReportedEditsAgainstAncestorsFromSnapshot(
    const Context& ctx, mt::LazyWorkspace& ws, mt::LazyEditsSnapshot& snap,
    const std::vector<v1::FileEdit>& ancestors, const workspace::Config& cfg) {
  // Without ancestors the answer is the plain one, so the stored result can serve. With ancestors
  // it depends on their list; storing it in snap.Reported would hand it to the next plain request,
  // so it is computed on each such call.
  if (ancestors.empty()) return ReportedEditsFromSnapshot(ctx, ws, snap, cfg);
  return OverlayEdits(ctx, CachedView(ws, snap), ws, cfg, ancestors);
}

// The pointer must not be null, as its fields are read at once. The handle describes the workspace
// as it is now and does not follow later changes to the fields it copied.
cp::LazyHandle CheckpointHandle(const mt::LazyWorkspacePtr& ws) {
  cp::LazyHandle h;
  h.id = ws->ID;
  h.root = ws->Root;
  h.rec = ws->Rec;
  h.base_commit = ws->BaseCommit();
  h.manifest = ws->Manifest;
  // This shared pointer keeps the workspace alive with the handle. WorkspaceOf asks for exactly
  // this pointer type, so storing another one, even to the same object, would make the workspace
  // unreachable.
  h.raw = ws;
  return h;
}

// The closures capture the run or the environment by value and call CheckpointDeps or
// WorkspaceDeps only when they are invoked. That delay is needed: the closures of CheckpointDeps
// call MountDeps in turn, and if both records built each other while being filled, the
// construction would never end.
mt::Deps MountDeps(const CommandEnv& env) {
  RunPtr run = env.run;
  std::shared_ptr<clibase::App> app = env.app;
  // This reference serves only while the record is being filled. Closures that need the invocation
  // later reach it through the captured run, which keeps it alive.
  const Invocation& inv = run->inv();
  mt::Deps d;
  d.Home = MountHomeOverride(inv);
  // A run without environment overrides and one with an empty set look the same from here on: both
  // arrive as an empty map.
  d.Env = inv.env.value_or(std::map<std::string, std::string>{});
  d.Insecure = inv.insecure;
  // The switch is the run's, settled before the command tree was built.
  d.InsecureFromContext = [insecure = inv.insecure](const Context&) {
    return insecure;
  };
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.PruneObjectCache = [run] {
    // The runner app is a temporary of this call, so its raw pointer is good until the call
    // returns and no longer. The mounts root is handed over as a function and is worked out only
    // if the pruning asks for it.
    cachepolicy::MaybePruneObjectCache(
        NewRunnerApp(run).get(), run->inv().home,
        [run] { return MountsRootOf(run->inv()); }, {});
  };
  // The read-only guard stands first in both interceptor lists. Unary calls get guard, retry and
  // trace; streams get guard and trace, but no retry.
  d.DialLazy = [run](std::string_view addr, bool insecure)
      -> Result<std::shared_ptr<rpc::Channel>> {
    const Invocation& i = run->inv();
    // One environment lookup feeds the dial options and both trace paths, so they agree on the
    // same overrides.
    const EnvFunc getenv = EnvOf(run->invocation());
    // A mount's own connection only reads.
    rpc::DialOptions o = DialOptionsWithInterceptors(
        i.ParseDialTarget(addr, insecure), getenv, "mountd",
        {mountd::ReadOnlyUnaryInterceptor(), rpc::RetryUnaryInterceptor(),
         TraceUnaryInterceptor(TracePath(getenv))},
        {mountd::ReadOnlyStreamInterceptor(),
         TraceStreamInterceptor(TracePath(getenv))});
    // The background context carries no deadline or cancellation, so the connection is not tied to
    // the command that first asked for it.
    return rpc::Dial(Context::Background(), std::move(o));
  };
  d.AuthContext = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  d.ReceiveCheckoutListingAt = ListingAt;
  d.ReceiveCheckoutHeaderAt =
      [](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
         const v1::SliceRef& ref,
         std::string_view commit) -> Result<mt::CheckoutListing> {
    // Both clients use the one connection, so the pointer is copied into each instead of being
    // moved away as in ListingAt.
    v1::RepositoryServiceClient repo(conn);
    v1::SliceServiceClient slices(conn);
    return worktree::ReceiveCheckoutHeaderAt(ctx, repo, slices, ref, commit);
  };
  d.ResolveInitChangesetTarget =
      [env](const Context& ctx, const workspace::UserConfig& user,
            std::shared_ptr<rpc::Conn> conn, std::string_view slice,
            std::string_view changeset)
      -> Result<std::pair<std::optional<mt::InitChangesetTarget>,
                          v1::SliceRef>> {
    // The workspace family wants a Channel. The cast gives a null pointer for any other kind of
    // connection, so this field expects the kind that DialLazy returns.
    VN_TRY(got, cmd::workspacecmd::ResolveInitChangesetTarget(
                    *env.app, ctx, std::dynamic_pointer_cast<rpc::Channel>(conn),
                    slice, changeset, WorkspaceDeps(env), user));
    // The target stays empty when no changeset was resolved; the slice reference is returned in
    // either case, so callers test the first half of the pair and can use the second.
    std::optional<mt::InitChangesetTarget> target;
    if (got.first) {
      target = mt::InitChangesetTarget{got.first->Changeset, got.first->Stack,
                                       got.first->BaseCommitID};
    }
    return std::pair{std::move(target), std::move(got.second)};
  };
  d.ResolveStackAncestorEdits =
      [run](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& user, std::string_view base,
            const v1::ChangesetStack& tree, std::string_view changeset) {
        // The resolver is given a pointer, so it gets a local copy and the caller's const tree
        // cannot be changed through it. Note that user moves to the last place in the call.
        v1::ChangesetStack copy = tree;
        return ResolveStackAncestorEdits(run, ctx, std::move(conn), base, &copy,
                                         changeset, user);
      };
  d.DiscoverAgentMetadata = AgentMetadataAt;
  d.ComputeReportedEdits =
      [](const Context& ctx, mt::LazyWorkspace& ws, const workspace::Config& cfg,
         mt::LazyEditsSnapshot* snap) -> Result<mt::ReportedPaths> {
    mt::LazyEditsSnapshot none;
    VN_TRY(edits, ReportedEditsFromSnapshot(ctx, ws, snap ? *snap : none, cfg));
    mt::ReportedPaths out;
    // The paths are collected first because the edits are moved into the payload right after. The
    // payload has to remain a worktree::Edits, one of the two types ReportedOf can unwrap.
    for (const auto& e : edits.edits) out.paths.insert(e.path());
    out.payload = std::move(edits);
    return out;
  };
  d.TakeSwitchCheckpoint =
      [env](const Context& ctx, mt::LazyWorkspace& ws,
            const workspace::Config& cfg, std::string_view reason,
            const std::any& checkpoints, bool known, const std::any& reported) {
        return TakeWithState(env, ctx, ws, cfg, reason, checkpoints, known,
                             reported);
      };
  d.AutoCheckpoint = [env](const Context& ctx, mt::LazyWorkspace& ws,
                           std::string_view reason,
                           mt::LazyEditsSnapshot* snap) {
    return AutoCheckpoint(env, ctx, ws, reason, snap);
  };
  d.RunCheckpoint = [env](const Context& ctx, const clibase::Options& opts,
                          std::string_view message) {
    return cp::RunCheckpoint(env.app, ctx, message, CheckpointDeps(env), opts);
  };
  d.RunCheckpointList = [env](const clibase::Options& opts) {
    return cp::RunCheckpointList(env.app, CheckpointDeps(env), opts);
  };
  d.RunRewind = [env](const Context& ctx, const clibase::Options& opts,
                      std::string_view text) {
    return cp::RunRewind(env.app, ctx, text, CheckpointDeps(env), opts);
  };
  d.RunFork = [env](const Context& ctx, const clibase::Options& opts,
                    std::string_view text, std::string_view dir) {
    return cp::RunFork(env.app, ctx, text, dir, CheckpointDeps(env), opts);
  };
  d.RunCacheStatus = [run](const clibase::Options& opts) {
    return RunCacheStatus(run, opts);
  };
  d.RunCachePrune = [run](const clibase::Options& opts, std::string_view max,
                          bool dry_run) {
    return RunCachePrune(run, opts, max, dry_run);
  };
  return d;
}

namespace {

// Finding, opening and unmounting the lazy workspace a command runs in.
void WireLazyWorkspaceLookup(cp::Deps& d, const CommandEnv& env) {
  d.CurrentLazyWorkspace =
      [env](const std::string& dir) -> Result<std::optional<cp::LazyHandle>> {
    // An empty directory means the run's own. It must not go through EnvAt, which would put the
    // empty string in place of the run's directory.
    const CommandEnv at = dir.empty() ? env : EnvAt(env, dir);
    VN_TRY(ws, CurrentLazyWorkspace(at));
    // Not being in a lazy workspace is an answer and not an error. The test also guards
    // CheckpointHandle, which reads through the pointer.
    if (!ws) return std::optional<cp::LazyHandle>();
    return std::optional<cp::LazyHandle>(CheckpointHandle(ws));
  };
  d.LazyWorkspaceAt = [env](const std::string& dir) {
    return mt::LazyWorkspaceAt(*env.app, MountDeps(env), dir);
  };
  d.UnmountLazyWorkspace = [env](const mountd::Record& rec) {
    return mt::UnmountLazyWorkspace(*env.app, MountDeps(env), rec);
  };
}

// Moving a lazy workspace to a checkpoint, and the edits between the two.
void WireLazySwitch(cp::Deps& d, const CommandEnv& env) {
  d.SwitchLazyWorkspaceWithDiff =
      [env](const Context& ctx, cp::LazyHandle& h, cp::ManifestPtr target,
            const cp::LayerDiff& diff, const cp::SwitchOptions& o) -> Status {
    // The workspace inside the handle is preferred. Only a handle without one leads to a lookup,
    // which starts from the handle's root instead of the run's directory.
    mt::LazyWorkspacePtr ws = WorkspaceOf(h);
    if (!ws) {
      auto found = CurrentLazyWorkspace(EnvAt(env, h.root));
      // Two outcomes end here: the lookup failed, or it succeeded and found nothing. For the root
      // /w/a the second reads "cannot resolve lazy workspace at /w/a: no lazy workspace there";
      // the first ends in the lookup's own error text.
      if (!found || !*found) {
        return Fail(fmt::format(
            "cannot resolve lazy workspace at {}: {}", h.root,
            found ? "no lazy workspace there" : found.error().Text()));
      }
      ws = *found;
      // A workspace found by lookup has not passed through WorkspaceOf, so the handle's manifest
      // is applied here to give both ways the same base.
      if (h.manifest) ws->Manifest = h.manifest;
    }
    mt::SwitchOptions so;
    so.config = o.config;
    // The snapshot is recognised only as the shared pointer FetchEditsSnapshot wraps. With any
    // other content the option keeps its default and the switch goes on without a snapshot.
    if (auto* s = std::any_cast<std::shared_ptr<mt::LazyEditsSnapshot>>(
            &o.snapshot)) {
      so.snapshot = *s;
    }
    so.reported = o.reported;
    so.reported_edits = o.reported_edits;
    so.checkpoints = o.checkpoints;
    so.checkpoints_known = o.checkpoints_known;
    so.skip_checkpoint = o.skip_checkpoint;
    return mt::SwitchLazyWorkspaceWithDiff(ctx, *ws, std::move(target), diff,
                                           so);
  };
  d.LazyCheckpointEditsDiff =
      [env](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            cp::LazyHandle& h, cp::ManifestPtr base,
            const std::vector<cp::Edit>& edits,
            const workspace::UserConfig& user, const workspace::Config& cfg) {
        // The two packages have edit types of their own. The fields are copied by position, op,
        // path, hash, mode, and the order of the edits is kept.
        std::vector<mt::CheckpointEdit> list;
        for (const auto& e : edits) {
          list.push_back({e.op, e.path, e.content_hash, e.mode});
        }
        // Unlike the snapshot functions below, this one does not fail without a workspace: the
        // mount package then receives a null pointer, and the Deps come from the run.
        mt::LazyWorkspacePtr ws = WorkspaceOf(h);
        return mt::LazyCheckpointEditsDiff(ctx, std::move(conn), ws.get(),
                                           std::move(base), list,
                                           MountDeps(env), user, cfg);
      };
}

// The daemon's snapshot of a lazy workspace's edits and the edits read from
// it.
void WireEditSnapshots(cp::Deps& d) {
  d.FetchEditsSnapshot = [](cp::LazyHandle& h) -> Result<std::any> {
    mt::LazyWorkspacePtr ws = WorkspaceOf(h);
    if (!ws) return Fail("missing lazy workspace handle");
    VN_TRY(snap, ws->FetchEditsSnapshot());
    // The snapshot is wrapped as a shared pointer so that copies of the opaque value refer to one
    // object. Edits computed through one copy are then found through the others, including the one
    // handed to a switch.
    return std::any(std::make_shared<mt::LazyEditsSnapshot>(std::move(snap)));
  };
  d.ReportedEditsFromSnapshot =
      [](const Context& ctx, cp::LazyHandle& h, const std::any& snapshot,
         const workspace::Config& cfg) -> Result<cp::ReportedEdits> {
    mt::LazyWorkspacePtr ws = WorkspaceOf(h);
    if (!ws) return Fail("missing lazy workspace handle");
    // A const value still gives access to a mutable snapshot, because only the pointer is const.
    // The computed edits can thus be stored although the parameter is const. A null pointer inside
    // counts as no snapshot.
    if (auto* s =
            std::any_cast<std::shared_ptr<mt::LazyEditsSnapshot>>(&snapshot);
        s != nullptr && *s) {
      VN_TRY(e, ReportedEditsFromSnapshot(ctx, *ws, **s, cfg));
      return FromWorktree(e);
    }
    // No snapshot: the daemon's edits, else the layer on disk.
    std::shared_ptr<worktree::LayerView> view = ws->LayerView();
    // With no snapshot there is nowhere to keep the result, so each call that comes this way
    // computes the edits afresh.
    VN_TRY(e, OverlayEdits(ctx, view, *ws, cfg, {}));
    return FromWorktree(e);
  };
}

// Mounting, and the records, manifests and folders of the mounts.
void WireMountRecords(cp::Deps& d, const CommandEnv& env) {
  std::shared_ptr<clibase::App> app = env.app;
  d.RunMount = [env](const Context& ctx, std::string_view source,
                     const std::string& dir, std::string_view id,
                     const clibase::Options& opts) {
    // The checkpoint package chooses the source, the directory, the id and the options; the
    // remaining settings of a mount are fixed here.
    return mt::RunMount(env.app, ctx, source, dir, id, false, false,
                        std::nullopt, std::nullopt, "", MountDeps(env), opts);
  };
  d.LoadMountManifest = [env](const mountd::Record& rec) {
    return mt::LoadManifest(*env.app, MountDeps(env), rec);
  };
  d.WriteMountRecord = [env](const mountd::Record& rec) {
    return mt::WriteRecord(*env.app, MountDeps(env), rec);
  };
  d.WriteLazyWorkspaceState = [env](const lazyfs::Manifest& m,
                                    const mountd::Record& rec) {
    return mt::WriteLazyWorkspaceState(mt::MountsRoot(*env.app, MountDeps(env)),
                                       m, rec);
  };
  d.CheckMountDir = [app](const std::string& dir) {
    return mt::CheckMountDir(*app, dir);
  };
  d.ForceUnmount = [](const std::string& dir) { return mt::force_unmount(dir); };
  d.IsMounted = [](const std::string& dir) { return mt::is_mounted(dir); };
  d.MountsRoot = [env] { return mt::MountsRoot(*env.app, MountDeps(env)); };
  d.MountStateDir = [env](std::string_view id) {
    return mt::StateDir(*env.app, MountDeps(env), id);
  };
  d.MountManifestPath = [env](std::string_view id, std::string_view commit) {
    return mt::ManifestPath(*env.app, MountDeps(env), id, commit);
  };
}

// The server: its connection, listings, object cache and credentials.
void WireRemote(cp::Deps& d, const CommandEnv& env) {
  RunPtr run = env.run;
  std::shared_ptr<clibase::App> app = env.app;
  // The user configuration is read on each call and returned with the connection, so the caller
  // attaches credentials from the same configuration that supplied the address. It is moved only
  // after the dial has read the address from it.
  d.LazyRemote = [run, app]()
      -> Result<std::pair<std::shared_ptr<rpc::Channel>, workspace::UserConfig>> {
    VN_TRY(user, app->ReadUserConfig());
    VN_TRY(conn, DialServerLazy(run->inv(), Context::Background(),
                                user.server_addr));
    return std::pair{std::move(conn), std::move(user)};
  };
  d.ReceiveCheckoutListingAt = ListingAt;
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.AuthContext = [](const Context& ctx, const workspace::UserConfig& cfg) {
    return AuthContext(ctx, cfg);
  };
  d.LazyListingAt = [](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
                       cp::LazyHandle& h, std::string_view commit,
                       const workspace::UserConfig& user)
      -> Result<cp::ManifestPtr> {
    // Besides fetching the workspace, this applies the handle's manifest to it, so the listing
    // starts from the base the handle stands for.
    mt::LazyWorkspacePtr ws = WorkspaceOf(h);
    if (!ws) return Fail("missing lazy workspace handle");
    return mt::LazyListingAt(ctx, std::move(conn), *ws, commit, user);
  };
}

// The workspace's base and configuration, the manifest writer and the retry
// pauses of a listing.
void WireWorkspaceBase(cp::Deps& d, const CommandEnv& env) {
  // A lazy workspace keeps its base in the lazy form: the binary snapshot of
  // a checkout is never written into its metadata.
  d.CommitWorkspaceBaseAt = [](const std::string& dir, std::string_view commit,
                               const workspace::BaseSnapshotFiles& files,
                               const workspace::Config& cfg,
                               const workspace::State& state) -> Status {
    // The root is looked up from the given directory first; if that fails, the error returns
    // before any base is committed.
    VN_TRY(root, workspace::FindRoot(dir));
    return cp::CommitLazyWorkspaceBase(root, commit, files, cfg, state);
  };
  d.ReadWorkspaceConfigAt = [env](const std::string& dir) {
    // The environment chosen here is a temporary that lives to the end of the statement, long
    // enough for its app to finish the read.
    return (dir.empty() ? env : EnvAt(env, dir)).app->ReadWorkspaceConfig();
  };
  d.WriteManifest = [](const std::string& path,
                       const std::vector<lazyfs::BaseEntry>& entries) {
    return mt::write_manifest(path, entries);
  };
  // The pauses grow from one to the next; used in full they add up to 250 + 750 + 2000 = 3000
  // milliseconds of waiting.
  d.ListingRetryBackoff = {std::chrono::milliseconds(250),
                           std::chrono::milliseconds(750),
                           std::chrono::milliseconds(2000)};
}

}  // namespace

// Each helper assigns fields of its own and reads none that another has set, so their order is
// free. The edit snapshots need no environment, as they work from the handle alone.
cp::Deps CheckpointDeps(const CommandEnv& env) {
  cp::Deps d;
  WireLazyWorkspaceLookup(d, env);
  WireLazySwitch(d, env);
  WireEditSnapshots(d);
  WireMountRecords(d, env);
  WireRemote(d, env);
  WireWorkspaceBase(d, env);
  return d;
}

}  // namespace vn::cli
