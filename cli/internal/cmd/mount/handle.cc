// The lazy workspace handle: finding the workspace around a directory, the
// daemon call with its failures worded for users, snapshots of the edits
// (live, or from the local layer on disk), and the base manifest.
#include "cli/internal/cmd/mount/internal.h"
#include "cli/mountd/errors.h"
#include "core/strings/strings.h"

namespace vn::cmd::mount {

namespace {

// Both snapshot readers return this error, so a base mismatch carries the same code whether or not
// the caller accepts an offline answer.
vn::Error MovedMeanwhile() {
  return UserErr("workspace_changed",
                 "the lazy workspace moved to another base meanwhile",
                 "Run the command again.");
}

}  // namespace

// There are three outcomes: an error when no root is found or the record cannot be read, a null
// pointer when the root carries no lazy id, and otherwise a filled handle. Callers must test the
// pointer as well as the result. Manifest stays unset here and is loaded on first need.
Result<LazyWorkspacePtr> CurrentLazyWorkspace(AppPtr app, const Deps& deps) {
  VN_TRY(root, WorkspaceRootFrom(app->Cwd()));
  const std::string id = mountd::LazyWorkspaceID(root);
  if (id.empty()) return LazyWorkspacePtr();
  VN_TRY(rec, ReadRecord(*app, deps, id));
  auto ws = std::make_shared<LazyWorkspace>();
  ws->app = std::move(app);
  ws->deps = deps;
  ws->ID = id;
  ws->Root = root;
  ws->Rec = std::move(rec);
  return ws;
}

// Trimming and lower-casing come first, so " Yes " counts as on, while "2" or an unset variable
// counts as off.
bool IsLazyTreeEnv(const std::function<std::string(std::string_view)>& getenv) {
  if (!getenv) return false;
  const std::string v = strings::TrimLower(getenv("VN_LAZY_TREE"));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

// The record wins: the environment can switch the lazy tree on for a workspace recorded without
// it, but never off for one recorded with it.
bool LazyWorkspace::IsLazyTree() const {
  if (Rec.lazy_tree) return true;
  if (!app) return false;
  return IsLazyTreeEnv([this](std::string_view k) { return app->Getenv(k); });
}

// Two failures are reworded for users, and every other one passes through unchanged.
Status LazyWorkspace::Call(const mountd::ControlRequest& req,
                           mountd::ControlReply* reply) {
  Status st = CallDaemon(*app, deps, ID, req, reply);
  if (st) return st;
  const vn::Error& err = st.error();
  if (err.Is(mountd::kErrNoMountDaemon)) {
    return Fail(UserErr("lazy_workspace_not_mounted",
                        "cannot reach the mount of the lazy workspace at " +
                            Root + ": " + err.Text(),
                        std::string(mountd::kNotServedHere) +
                            ", so no mount answers; vn mount status " + Root +
                            " shows its record."));
  }
  // This failure is recognised by its text, not by an error identity, so the daemon's wording and
  // kWorkspaceChanged must stay in step. The phrase may stand anywhere in a longer message.
  if (err.Text().find(mountd::kWorkspaceChanged) != std::string::npos) {
    return Fail(UserErr(
        "workspace_changed",
        "files in the workspace changed while vn was moving it: " + err.Text(),
        "Nothing was changed; run the command again."));
  }
  return st;
}

Result<LazyEditsSnapshot> LazyWorkspace::FetchEditsSnapshot() {
  mountd::ControlRequest req;
  req.op = "edits";
  mountd::ControlReply reply;
  VN_CHECK_OK(Call(req, &reply));
  // A daemon that names no base is accepted. One that names another base is refused, since its
  // edits would be read against the wrong files.
  if (!reply.base_commit.empty() && reply.base_commit != BaseCommit()) {
    return Fail(MovedMeanwhile());
  }
  LazyEditsSnapshot snap;
  // BaseFiles stays unset when the reply lists none, which keeps "not told" apart from a map with
  // entries.
  if (!reply.base_files.empty()) {
    BaseSnapshotFiles files;
    for (const auto& [k, f] : reply.base_files) {
      files[k] =
          BaseSnapshotFile{f.path, f.rel_path, f.content_hash, f.mode, f.size};
    }
    snap.BaseFiles = std::move(files);
  }
  snap.Raw = std::move(reply.edits);
  snap.BaseCommit = std::move(reply.base_commit);
  snap.BaseDigest = std::move(reply.base_files_digest);
  snap.LiveMount = true;
  return snap;
}

Result<LazyEditsSnapshot> LazyWorkspace::FetchEditsSnapshotAllowOffline() {
  auto view = LayerView();
  VN_TRY(got, view->EditsWithBase(Context::Background()));
  // Only a live answer can disagree with the handle in this way, so the offline one skips the
  // comparison.
  if (got.live && !got.base_commit.empty() && got.base_commit != BaseCommit()) {
    return Fail(MovedMeanwhile());
  }
  // An offline read may have loaded the manifest inside the view; keeping it spares BaseManifest a
  // second load. One already held is not replaced.
  if (!got.live && !Manifest && view->Manifest()) Manifest = view->Manifest();
  LazyEditsSnapshot snap;
  snap.Raw = std::move(got.edits);
  snap.BaseCommit = std::move(got.base_commit);
  snap.BaseFiles = std::move(got.base_files);
  snap.BaseDigest = std::move(got.base_digest);
  snap.LiveMount = got.live;
  return snap;
}

// Once a manifest is held its commit is the handle's base, even if the record names another.
std::string LazyWorkspace::BaseCommit() const {
  return Manifest ? Manifest->CommitID() : Rec.base_commit;
}

// A failed load leaves Manifest unset, so the next call tries again.
Result<ManifestPtr> LazyWorkspace::BaseManifest() {
  if (Manifest) return Manifest;
  VN_TRY(m, LoadManifest(*app, deps, Rec));
  Manifest = m;
  return m;
}

std::unique_ptr<worktree::DaemonLayerView> LazyWorkspace::LayerView() const {
  return std::make_unique<worktree::DaemonLayerView>(
      DaemonViewDepsOf(*app, deps), Rec, Rec.id, Manifest, Root);
}

// The answer is copied out of the shared snapshot, so repeated calls agree and none of them asks
// the daemon.
Result<worktree::LayerEditsWithBase> CachedLayerView::EditsWithBase(
    const Context&) {
  worktree::LayerEditsWithBase out;
  out.edits = snap_->Raw;
  out.base_commit = snap_->BaseCommit;
  out.base_files = snap_->BaseFiles;
  out.base_digest = snap_->BaseDigest;
  out.live = snap_->LiveMount;
  return out;
}

// The path must match the recorded mount path exactly; a folder below it does not match. Records
// that cannot be listed look the same to the caller as no match.
std::optional<mountd::Record> LazyWorkspaceAt(clibase::App& app,
                                              const Deps& deps,
                                              std::string_view dir) {
  auto recs = Records(app, deps);
  if (!recs) return std::nullopt;
  for (auto& r : *recs) {
    if (r.mount_path == dir) return std::move(r);
  }
  return std::nullopt;
}

}  // namespace vn::cmd::mount
