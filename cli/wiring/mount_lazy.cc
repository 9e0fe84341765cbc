// The lazy roads of the workspace, changeset and dependency-tree families:
// the fields of their Deps that reach a lazy workspace, each filled with the
// mount package's operation for the run. A family's handle carries the mount
// package's workspace object, which only these functions look into.
#include "cli/wiring/mount_lazy.h"

#include "cli/wiring/mount_deps.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

namespace mt = cmd::mount;
namespace ws = cmd::workspacecmd;
namespace st = cmd::stack;
namespace cs = cmd::changeset;
namespace v1 = ::vornwell::core::v1;

namespace {

vn::Error MissingHandle() { return vn::Error("missing lazy workspace handle"); }

// Drops the const that the families put on manifests, because the mount functions take a mutable
// pointer. Nothing is copied: both pointers share one manifest, and a write through the result
// would be seen by every holder.
mt::ManifestPtr Mutable(std::shared_ptr<const lazyfs::Manifest> m) {
  return std::const_pointer_cast<lazyfs::Manifest>(std::move(m));
}

// ---- The workspace family's records ----

ws::LazyHandle WsHandle(const mt::LazyWorkspacePtr& w) {
  // The pointer must not be null. Raw shares ownership of the workspace, so the handle keeps it
  // alive, while the other fields are read once, at this moment.
  ws::LazyHandle h;
  h.ID = w->ID;
  h.Root = w->Root;
  h.Rec = w->Rec;
  h.BaseCommit = w->BaseCommit();
  h.LazyTree = w->IsLazyTree();
  h.Manifest = w->Manifest;
  h.Raw = w;
  return h;
}

// Gets the workspace back out of a family's handle. The static cast checks no type, so Raw may
// hold nothing but a mount::LazyWorkspace; an empty Raw becomes an error here instead of a null
// pointer further on.
Result<mt::LazyWorkspacePtr> FromWs(const ws::LazyHandle& h) {
  auto w = std::static_pointer_cast<mt::LazyWorkspace>(h.Raw);
  if (!w) return Fail(MissingHandle());
  // The handle's manifest only fills a gap. If the workspace already has manifest A and the handle
  // carries B, A stays; WorkspaceOf of the checkpoint wiring would put B in its place.
  if (h.Manifest && !w->Manifest) w->Manifest = h.Manifest;
  return w;
}

// The fields are copied for the family to read, and the original travels along in RawSnap. Edits
// computed in the original later do not show up in this Reported by themselves; whoever computes
// them has to copy them over.
ws::LazyEditsSnapshot WsSnapshot(std::shared_ptr<mt::LazyEditsSnapshot> s) {
  ws::LazyEditsSnapshot out;
  out.Raw = s->Raw;
  out.BaseCommit = s->BaseCommit;
  out.BaseFiles = s->BaseFiles;
  out.BaseDigest = s->BaseDigest;
  out.LiveMount = s->LiveMount;
  out.Reported = s->Reported;
  // The pointer is moved last, since every line above reads through it.
  out.RawSnap = std::move(s);
  return out;
}

// The mount package's snapshot a family's snapshot stands for.
std::shared_ptr<mt::LazyEditsSnapshot> MountSnapshot(
    const ws::LazyEditsSnapshot& s) {
  // A snapshot that came from WsSnapshot returns its original object, so changes made to the
  // family's own fields are not taken over. Only one without an original is rebuilt from its
  // fields, and each call then makes a new object.
  if (auto own = std::static_pointer_cast<mt::LazyEditsSnapshot>(s.RawSnap)) {
    return own;
  }
  auto out = std::make_shared<mt::LazyEditsSnapshot>();
  out->Raw = s.Raw;
  out->BaseCommit = s.BaseCommit;
  out->BaseFiles = s.BaseFiles;
  out->BaseDigest = s.BaseDigest;
  out->LiveMount = s.LiveMount;
  out->Reported = s.Reported;
  return out;
}

// ---- The changeset family's view of a lazy workspace ----

class ChangesetLazyWorkspace : public cs::LazyWorkspace {
 public:
  ChangesetLazyWorkspace(CommandEnv env, mt::LazyWorkspacePtr ws)
      : env_(std::move(env)), ws_(std::move(ws)) {}

  Status ApplyCrossWorkspaceEdits(const Context& ctx,
                                  std::shared_ptr<rpc::Conn> conn,
                                  const workspace::UserConfig& user,
                                  const workspace::Config& cfg,
                                  const std::vector<v1::FileEdit>& edits) override {
    // The diff is computed in full before the switch begins, so a failure to compute it returns
    // with no switch started. The Deps are those the workspace object carries.
    VN_TRY(diff, mt::LazyFileEditsDiff(ctx, std::move(conn), ws_.get(),
                                       nullptr, edits, ws_->deps, user, cfg));
    // Only the configuration is set; the switch gets no snapshot and no edits computed beforehand.
    mt::SwitchOptions o;
    o.config = cfg;
    return mt::SwitchLazyWorkspaceWithDiff(ctx, *ws_, nullptr, diff, o);
  }
  std::string BaseCommit() override { return ws_->BaseCommit(); }
  Result<std::shared_ptr<const lazyfs::Manifest>> BaseManifest() override {
    VN_TRY(m, ws_->BaseManifest());
    // The conversion only adds const for the changeset family. The manifest itself is shared and
    // not copied.
    return std::shared_ptr<const lazyfs::Manifest>(std::move(m));
  }
  Result<std::shared_ptr<const lazyfs::Manifest>> ListingAt(
      const Context& ctx, std::shared_ptr<rpc::Conn> conn,
      const workspace::UserConfig& user, std::string_view commit) override {
    VN_TRY(m, mt::LazyListingAt(ctx, std::move(conn), *ws_, commit, user));
    return std::shared_ptr<const lazyfs::Manifest>(std::move(m));
  }
  std::string ManifestPath(std::string_view commit) override {
    // App and Deps come from the workspace object, as in the diff above, so the path is worked out
    // with the settings the workspace itself carries.
    return mt::ManifestPath(*ws_->app, ws_->deps, ws_->ID, commit);
  }
  Result<mountd::ControlReply> Rebase(
      std::shared_ptr<const lazyfs::Manifest> new_base,
      const std::function<mountd::Resolution(const lazyfs::Edit&)>& resolve)
      override {
    // The new base is handed on as the same object without const, so the caller should not count
    // on having a private copy of it.
    return mt::RebaseLazyWorkspace(*ws_, Mutable(std::move(new_base)), resolve);
  }
  std::string WorkspaceID() override { return ws_->ID; }

 private:
  CommandEnv env_;
  mt::LazyWorkspacePtr ws_;
};

// ---- The dependency-tree family's records ----

Result<mt::LazyWorkspacePtr> FromStack(const st::LazyHandle& h) {
  // The same unchecked cast as in FromWs, with the same rule for Raw. No manifest is carried over
  // here, so the workspace keeps the one it has.
  auto w = std::static_pointer_cast<mt::LazyWorkspace>(h.Raw);
  if (!w) return Fail(MissingHandle());
  return w;
}

st::LazyEditsSnapshot StackSnapshot(mt::LazyEditsSnapshot s) {
  st::LazyEditsSnapshot out;
  out.LiveMount = s.LiveMount;
  // The digest reads the raw snapshot and so has to come before the next line, which moves the
  // whole snapshot into shared ownership.
  out.LayerDigest = mt::LayerDigest(s.Raw);
  out.Raw = std::make_shared<mt::LazyEditsSnapshot>(std::move(s));
  return out;
}

std::shared_ptr<mt::LazyEditsSnapshot> FromStackSnapshot(
    const st::LazyEditsSnapshot* s) {
  // A null argument and a snapshot with an empty Raw both give a null pointer. For a switch that
  // simply means no snapshot; callers that need one must test the result.
  if (s == nullptr) return nullptr;
  return std::static_pointer_cast<mt::LazyEditsSnapshot>(s->Raw);
}

}  // namespace

// Each closure that needs the run holds its own copy of the environment, so d may outlive env.
// Closures that work on a handle capture nothing, because the handle already brings the workspace.
void FillWorkspaceLazyRoads(const CommandEnv& env, ws::Deps& d) {
  d.RunInitLazyWithChangeset =
      [env](const Context& ctx, const clibase::Options& opts,
            const std::string& slice, const std::string& dir,
            std::optional<bool> read_only,
            const std::vector<std::string>& prefetch,
            const std::vector<std::string>& redirects,
            std::optional<std::string> backend, std::optional<bool> lazy_tree,
            const std::string& changeset) {
        // The family passes an empty list when no prefetch was asked for, while the mount package
        // tells an absent list from a given one. An empty prefetch therefore stays nullopt, and
        // {"src"} becomes a list of one path.
        std::optional<std::vector<std::string>> given;
        if (!prefetch.empty()) given = prefetch;
        return mt::RunInitLazyWithChangeset(env.app, ctx, slice, dir, read_only,
                                            MountDeps(env), opts, given,
                                            redirects, backend, lazy_tree,
                                            changeset);
      };
  d.CurrentLazyWorkspace = [env]() -> Result<std::optional<ws::LazyHandle>> {
    VN_TRY(w, CurrentLazyWorkspace(env));
    // No lazy workspace here is a normal answer, an empty optional. WsHandle must not be reached
    // with a null pointer.
    if (!w) return std::optional<ws::LazyHandle>();
    return std::optional<ws::LazyHandle>(WsHandle(w));
  };
  d.LazyWorkspaceAt = [env](const std::string& dir) {
    return mt::LazyWorkspaceAt(*env.app, MountDeps(env), dir);
  };
  d.MountRecords = [env] { return mt::Records(*env.app, MountDeps(env)); };
  d.UnmountLazyWorkspace = [env](const mountd::Record& rec) {
    return mt::UnmountLazyWorkspace(*env.app, MountDeps(env), rec);
  };
  d.IsMounted = [](const std::string& path) { return mt::is_mounted(path); };
  d.CallMountDaemon = [env](const std::string& id,
                            const mountd::ControlRequest& req)
      -> Result<mountd::ControlReply> {
    // The daemon's answer comes back through an out parameter and is returned only after the
    // status of the call has been found good.
    mountd::ControlReply reply;
    VN_CHECK_OK(mt::CallDaemon(*env.app, MountDeps(env), id, req, &reply));
    return reply;
  };
  d.MountStateDir = [env](const std::string& id) {
    return mt::StateDir(*env.app, MountDeps(env), id);
  };
  d.MountVnDir = [env](const std::string& id) {
    return mt::VnDir(*env.app, MountDeps(env), id);
  };
  d.MountManifestPath = [env](const std::string& id, const std::string& c) {
    return mt::ManifestPath(*env.app, MountDeps(env), id, c);
  };
  d.LoadMountManifest = [env](const mountd::Record& rec) {
    return mt::LoadManifest(*env.app, MountDeps(env), rec);
  };
  d.FetchEditsSnapshot =
      [](const ws::LazyHandle& h) -> Result<ws::LazyEditsSnapshot> {
    VN_TRY(w, FromWs(h));
    VN_TRY(snap, w->FetchEditsSnapshot());
    return WsSnapshot(std::make_shared<mt::LazyEditsSnapshot>(std::move(snap)));
  };
  d.SetLazyEditsCache = [](const ws::LazyHandle& h,
                           const ws::LazyEditsSnapshot* snap) {
    // The function returns nothing, so a handle without a workspace is passed over silently. A
    // null snapshot clears the cache; otherwise the cache shares the original snapshot, and edits
    // stored there later are visible to both.
    auto w = FromWs(h);
    if (!w) return;
    (*w)->EditsCache = snap != nullptr ? MountSnapshot(*snap) : nullptr;
  };
  d.ReportedEditsFromSnapshot =
      [](const Context& ctx, const ws::LazyHandle& h,
         const workspace::Config& cfg,
         ws::LazyEditsSnapshot* snap) -> Result<worktree::Edits> {
    VN_TRY(w, FromWs(h));
    if (snap == nullptr) return Fail("missing lazy workspace edits snapshot");
    // The computation stores its result in this object, which is not always the caller's: for a
    // snapshot without an original it is a new one that ends with this call.
    auto own = MountSnapshot(*snap);
    VN_TRY(edits, ReportedEditsFromSnapshot(ctx, *w, *own, cfg));
    // Copies the stored result back to the family's snapshot. Without this a snapshot that has no
    // original would be computed again on each call; with it the next MountSnapshot carries the
    // result along and the computation returns at once.
    snap->Reported = own->Reported;
    return edits;
  };
  d.LazyBaseManifest = [](const ws::LazyHandle& h) -> Result<ws::ManifestPtr> {
    VN_TRY(w, FromWs(h));
    return w->BaseManifest();
  };
  d.LazyListingAt = [](const Context& ctx, ws::Conn conn,
                       const workspace::UserConfig& user,
                       const ws::LazyHandle& h,
                       std::string_view commit) -> Result<ws::ManifestPtr> {
    VN_TRY(w, FromWs(h));
    return mt::LazyListingAt(ctx, std::move(conn), *w, commit, user);
  };
  d.RebaseLazyWorkspace =
      [](const ws::LazyHandle& h, ws::ManifestPtr target,
         const ws::EditResolver& resolve) -> Result<mountd::ControlReply> {
    VN_TRY(w, FromWs(h));
    // The family's resolver is passed through unchanged; the target is moved, as it is not used
    // again here.
    return mt::RebaseLazyWorkspace(*w, std::move(target), resolve);
  };
  d.SwitchLazyWorkspace =
      [](const Context& ctx, ws::Conn conn, const workspace::UserConfig& user,
         const workspace::Config& cfg, const ws::LazyHandle& h,
         ws::ManifestPtr target, const workspace::BaseSnapshot& snap) -> Status {
    VN_TRY(w, FromWs(h));
    return mt::SwitchLazyWorkspace(ctx, std::move(conn), *w, std::move(target),
                                   user, cfg, snap);
  };
}

void FillStackLazyRoads(const CommandEnv& env, st::Deps& d) {
  d.CurrentLazyWorkspace = [env]() -> Result<std::optional<st::LazyHandle>> {
    VN_TRY(w, CurrentLazyWorkspace(env));
    if (!w) return std::optional<st::LazyHandle>();
    // The base commit is read out once for the family, and the shared pointer beside it keeps the
    // workspace alive as long as the handle.
    return std::optional<st::LazyHandle>(st::LazyHandle{w->BaseCommit(), w});
  };
  d.FetchEditsSnapshotAllowOffline =
      [](const st::LazyHandle& h) -> Result<st::LazyEditsSnapshot> {
    VN_TRY(w, FromStack(h));
    // Differs from the next field only in the workspace method it calls; the result is converted
    // the same way, digest included.
    VN_TRY(snap, w->FetchEditsSnapshotAllowOffline());
    return StackSnapshot(std::move(snap));
  };
  d.FetchEditsSnapshot =
      [](const st::LazyHandle& h) -> Result<st::LazyEditsSnapshot> {
    VN_TRY(w, FromStack(h));
    VN_TRY(snap, w->FetchEditsSnapshot());
    return StackSnapshot(std::move(snap));
  };
  d.ReportedEditsAgainstAncestors =
      [](const Context& ctx, const st::LazyHandle& h,
         const workspace::Config& cfg, const st::LazyEditsSnapshot& snap,
         const worktree::FileEdits& ancestors) -> Result<worktree::Edits> {
    VN_TRY(w, FromStack(h));
    // The address of a reference is never null, so a null result here means that the family's
    // snapshot has an empty Raw.
    auto own = FromStackSnapshot(&snap);
    if (!own) return Fail("missing lazy workspace edits snapshot");
    // The object behind Raw is shared, so with an empty ancestor list the computed edits stay in
    // it for the next call, although snap is const. With ancestors nothing is stored.
    return ReportedEditsAgainstAncestorsFromSnapshot(ctx, *w, *own, ancestors,
                                                     cfg);
  };
  d.LazyFileEditsDiff =
      [](const Context& ctx, st::Conn conn, const workspace::UserConfig& user,
         const workspace::Config& cfg, const st::LazyHandle& h,
         st::ManifestPtr base,
         const worktree::FileEdits& edits) -> Result<st::LazyBaseEntries> {
    VN_TRY(w, FromStack(h));
    // Uses the Deps the workspace carries, which is why this closure needs no environment. The raw
    // pointer is valid because w holds the workspace until the call returns.
    return mt::LazyFileEditsDiff(ctx, std::move(conn), w.get(),
                                 Mutable(std::move(base)), edits, w->deps, user,
                                 cfg);
  };
  d.SwitchLazyWorkspaceWithDiff =
      [](const Context& ctx, const st::LazyHandle& h,
         const workspace::Config& cfg, st::ManifestPtr target,
         const st::LazyBaseEntries& diff,
         const st::LazySwitchOptions& opts) -> Status {
    VN_TRY(w, FromStack(h));
    mt::SwitchOptions o;
    o.config = cfg;
    // The snapshot is optional: a null EditsSnap gives a null pointer, and the switch then runs
    // without one.
    o.snapshot = FromStackSnapshot(opts.EditsSnap);
    return mt::SwitchLazyWorkspaceWithDiff(ctx, *w, Mutable(std::move(target)),
                                           diff, o);
  };
  d.SwitchLazyWorkspace =
      [](const Context& ctx, st::Conn conn, const workspace::UserConfig& user,
         const workspace::Config& cfg, const st::LazyHandle& h,
         st::ManifestPtr target, const workspace::BaseSnapshot& snap) -> Status {
    VN_TRY(w, FromStack(h));
    return mt::SwitchLazyWorkspace(ctx, std::move(conn), *w,
                                   Mutable(std::move(target)), user, cfg, snap);
  };
}

// Callers have three outcomes to tell apart: an error from the lookup, a null pointer when there
// is no lazy workspace, and otherwise an object that shares ownership of the workspace and can be
// kept after this call.
Result<std::shared_ptr<cs::LazyWorkspace>> ChangesetLazyWorkspaceOf(
    const CommandEnv& env) {
  VN_TRY(w, CurrentLazyWorkspace(env));
  if (!w) return std::shared_ptr<cs::LazyWorkspace>();
  return std::shared_ptr<cs::LazyWorkspace>(
      std::make_shared<ChangesetLazyWorkspace>(env, std::move(w)));
}

}  // namespace vn::cli
