// Moving a lazy workspace: a rebase to a new base that keeps the local edits
// (resolving those that collide with it), and a switch that replaces the
// workspace's files by another state, keeping only the local files that are
// no part of the reported work. Both are carried out by the mount daemon;
// each first takes a checkpoint of what it may replace, and stops before
// anything is sent when that checkpoint cannot be written.
#include <fmt/format.h>

#include <set>

#include "cli/internal/cmd/mount/internal.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/internal/workspace/refused.h"
#include "cli/mountd/served.h"

namespace vn::cmd::mount {

namespace {

Result<std::shared_ptr<LazyEditsSnapshot>> SnapshotOf(
    LazyWorkspace& ws, std::shared_ptr<LazyEditsSnapshot> given) {
  if (given) return given;
  if (ws.EditsCache) return ws.EditsCache;
  VN_TRY(snap, ws.FetchEditsSnapshot());
  return std::make_shared<LazyEditsSnapshot>(std::move(snap));
}

// The record of paths left out after a move: the new base's own when it is
// known, else the old record less the paths the move's change set touched
// (tried), and then the paths of that change set that may not be served.
Status RecordMoveLeftOut(LazyWorkspace& ws, ManifestPtr target,
                         const std::set<std::string>& tried,
                         const std::vector<workspace::RefusedPath>& moved) {
  const std::string vn_dir = mountd::VnDir(MountsRoot(*ws.app, ws.deps), ws.ID);
  std::vector<workspace::RefusedPath> record;
  if (target && target->LeftOutKnown()) {
    record = mountd::RefusedPathsOf(target->LeftOut());
  } else {
    record =
        workspace::UpdatedRefusals(workspace::ReadRefusedPathsIn(vn_dir), tried,
                                   {}, [](const std::string&) { return true; });
  }
  std::vector<workspace::RefusedPath> shown = moved;
  if (target) {
    for (const auto& r : mountd::RefusedPathsOf(target->LeftOut()))
      shown.push_back(r);
  }
  if (!shown.empty()) {
    ws.app->Stdout().flush();
    ws.app->Stderr() << "warning: " << workspace::RefusedPathsText(shown);
  }
  record.insert(record.end(), moved.begin(), moved.end());
  return workspace::WriteRefusedPathsIn(vn_dir, std::move(record));
}

// The move under way was journalled by its command before it looked at the
// layer; the journal now learns the layer as the request expects it.
Status JournalLayerBefore(const LazyWorkspace& ws,
                          const std::vector<lazyfs::Edit>& expect) {
  const std::string& root = ws.Root;
  if (root.empty()) return Ok();
  auto j = workspace::ReadMoveJournal(root);
  // A damaged record is kept as it is for the move that finishes it.
  if (!j || j->damage) return Ok();
  j->layer_before = LayerDigest(expect);
  return workspace::WriteMoveJournal(root, *j);
}

}  // namespace

std::string LayerDigest(const std::vector<lazyfs::Edit>& edits) {
  std::string text;
  for (const lazyfs::Edit& e : edits) {
    text += fmt::format("{} {}:{} {} {:o}\n", e.op, e.path.size(), e.path,
                        e.content_hash, e.mode);
  }
  return objectid::RawContentHash(text);
}

Result<mountd::ControlReply> RebaseLazyWorkspace(LazyWorkspace& ws,
                                                 ManifestPtr target,
                                                 const Resolver& resolve) {
  VN_TRY(base, ws.BaseManifest());
  VN_TRY(snap, SnapshotOf(ws, nullptr));
  std::string label(target->CommitID());
  if (label.starts_with("sha256:")) label.erase(0, 7);
  label = "before vn moved the workspace to " + label.substr(0, 12);
  if (ws.deps.AutoCheckpoint) {
    // The automatic checkpoint guards the edits a merge may rewrite; the
    // rebase does not go on without it.
    auto st =
        ws.deps.AutoCheckpoint(Context::Background(), ws, label, snap.get());
    if (!st) return Fail(NoCheckpointError(st.error()));
  }
  mountd::ControlRequest req;
  req.op = "rebase";
  req.commit = target->CommitID();
  for (const lazyfs::Edit& e : snap->Raw) {
    if (!lazyfs::NeedsMerge(e, *base, *target)) continue;
    mountd::Resolution r = resolve(e);
    r.ours = mountd::EditFingerprint(e);
    req.resolutions[e.path] = std::move(r);
  }
  mountd::ControlReply reply;
  VN_CHECK_OK(ws.Call(req, &reply));
  ws.Manifest = target;
  ws.LazyManifest = ws.IsLazyTree();
  ws.Rec.base_commit = target->CommitID();
  ws.EditsCache.reset();
  VN_CHECK_OK(RecordMoveLeftOut(ws, target, {}, {}));
  return reply;
}

Status SwitchLazyWorkspaceWithDiff(const Context& ctx, LazyWorkspace& ws,
                                   ManifestPtr target, const LayerDiff& given,
                                   const SwitchOptions& opts) {
  // What the writer of a full checkout would refuse is left out of what the
  // workspace serves and named, and the rest is switched.
  LayerDiff diff;
  std::vector<workspace::RefusedPath> left_out;
  std::set<std::string> tried;
  for (const auto& [path, entry] : given) {
    tried.insert(path);
    if (auto st = mountd::CheckServedPath(path); !st) {
      if (entry) left_out.push_back(workspace::RefusalOf(path, st.error()));
      continue;
    }
    diff.emplace(path, entry);
  }
  VN_TRY(snap, SnapshotOf(ws, opts.snapshot));
  std::optional<std::set<std::string>> reported = opts.reported;
  std::any reported_edits = opts.reported_edits;
  if (!reported && ws.deps.ComputeReportedEdits) {
    VN_TRY(got, ws.deps.ComputeReportedEdits(ctx, ws, opts.config, snap.get()));
    reported = std::move(got.paths);
    reported_edits = std::move(got.payload);
  }
  if (!opts.skip_checkpoint && ws.deps.TakeSwitchCheckpoint) {
    auto st = ws.deps.TakeSwitchCheckpoint(
        ctx, ws, opts.config, "before vn replaced the workspace's files",
        opts.checkpoints, opts.checkpoints_known, reported_edits);
    if (!st) return Fail(NoCheckpointError(st.error()));
  }
  mountd::ControlRequest req;
  req.op = "switch";
  for (const lazyfs::Edit& e : snap->Raw) {
    VN_CHECK_OK(EnsureNotReservedVnPath(e.path));
    if (e.op == "delete") continue;
    if (reported && reported->contains(e.path)) continue;
    auto it = diff.find(e.path);
    if (it != diff.end() && it->second) continue;
    req.keep.push_back(e.path);
  }
  if (target) req.commit = target->CommitID();
  req.diff = diff;
  req.expect = snap->Raw;
  VN_CHECK_OK(JournalLayerBefore(ws, req.expect));
  VN_CHECK_OK(workspace::TestFaultAfter(
      ws.app->Getenv(workspace::kTestFailAfterEnv), "lazy_journal"));
  mountd::ControlReply reply;
  VN_CHECK_OK(ws.Call(req, &reply));
  if (target) {
    ws.Manifest = target;
    ws.Rec.base_commit = target->CommitID();
  }
  ws.EditsCache.reset();
  return RecordMoveLeftOut(ws, target, tried, left_out);
}

Status SwitchLazyWorkspace(const Context& ctx, Conn conn, LazyWorkspace& ws,
                           ManifestPtr target, const UserConfig& user,
                           const Config& cfg, const BaseSnapshot& snapshot) {
  ManifestPtr base = target;
  if (!base) {
    VN_TRY(m, ws.BaseManifest());
    base = m;
  }
  VN_TRY(diff, LazySnapshotDiff(ctx, conn, *base, snapshot.files, ws.deps, user,
                                cfg));
  SwitchOptions opts;
  opts.config = cfg;
  return SwitchLazyWorkspaceWithDiff(ctx, ws, target, diff, opts);
}

}  // namespace vn::cmd::mount
