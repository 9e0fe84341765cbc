// `vn rewind [checkpoint]`: a lazy workspace's edits replaced by those of a
// checkpoint on the same base, what was there saved as a checkpoint first.
#include <fmt/format.h>

#include "cli/internal/cmd/checkpoint/internal.h"
#include "core/strings/strings.h"

namespace vn::cmd::checkpoint {

namespace {

// Any operation other than "delete" becomes "upsert", as in TakeCheckpointWithState. Without the
// same mapping, equal edits could differ when RunRewind compares them with stored ones.
std::vector<Edit> EditsOf(const std::vector<v1::FileEdit>& file_edits) {
  std::vector<Edit> out;
  for (const auto& fe : file_edits) {
    out.push_back(Edit{fe.op() == "delete" ? "delete" : "upsert", fe.path(),
                       fe.content_hash(), fe.mode()});
  }
  return out;
}

}  // namespace

// With a number, that checkpoint is the target and must be on the present base. Without one, the
// present state is saved first and the newest checkpoint that differs from it becomes the target.
// Both ways then share the diff, the switch and the output.
Status RunRewind(AppPtr app, const Context& ctx, std::string_view text,
                 const Deps& deps, const clibase::Options& opts) {
  VN_TRY(ws, RequireLazyWorkspace(*app, "vn rewind", deps));
  LazyHandle& handle = ws.first;
  const Config& cfg = ws.second;
  // All callbacks are checked up front, so a missing one is reported before a checkpoint is
  // written or any edit changes.
  if (!deps.FetchEditsSnapshot || !deps.ReportedEditsFromSnapshot ||
      !deps.LazyRemote || !deps.LazyCheckpointEditsDiff ||
      !deps.SwitchLazyWorkspaceWithDiff) {
    return Fail(UserErr("unsupported", "rewind dependencies are not configured"));
  }
  VN_TRY(list, ListCheckpoints(handle.id, deps));
  const std::string base = handle.EffectiveBaseCommit();
  SwitchOptions sw;
  sw.config = cfg;
  Record target;
  std::any snapshot;
  ReportedEdits reported;
  if (!strings::Trim(text).empty()) {
    VN_TRY(t, FindCheckpointIn(list, text));
    target = std::move(t);
    // The switch below gets no target manifest and so keeps the base; edits recorded against
    // another base would not fit it.
    if (target.base_commit != base) {
      return Fail(UserErr(
          "checkpoint_on_older_base",
          fmt::format("checkpoint {} was taken on an older base, before the "
                      "workspace moved (vn sync)",
                      target.number),
          fmt::format("Open it in a new workspace: vn fork {} <dir>.",
                      target.number)));
    }
    VN_TRY(snap, deps.FetchEditsSnapshot(handle));
    snapshot = std::move(snap);
    VN_TRY(rep, deps.ReportedEditsFromSnapshot(ctx, handle, snapshot, cfg));
    reported = std::move(rep);
    // No checkpoint has been taken on this way, so skip_checkpoint is not set. The list already
    // read goes along with the switch.
    sw.checkpoints = list;
    sw.checkpoints_known = true;
  } else {
    VN_TRY(snap, deps.FetchEditsSnapshot(handle));
    snapshot = std::move(snap);
    VN_TRY(rep, deps.ReportedEditsFromSnapshot(ctx, handle, snapshot, cfg));
    reported = std::move(rep);
    // The two true values mark the checkpoint as automatic and say that list is already loaded.
    // Passing reported keeps the workspace from being scanned twice.
    VN_TRY(taken, TakeCheckpointWithState(*app, ctx, handle, "before vn rewind",
                                          true, true, deps, cfg, list,
                                          reported));
    // The present state: the checkpoint just taken (or the newest one it
    // equals), or no edits at all.
    const std::vector<Edit> now = taken.record.number != 0
                                      ? taken.record.edits
                                      : EditsOf(reported.edits);
    bool found = false;
    // Goes from newest to oldest. If checkpoint 1 holds edit a, 2 holds a and b, and the workspace
    // now equals 2, nothing new is written, 2 is passed over and 1 is chosen. If the workspace
    // holds only c, it is saved as 3 and 2 is chosen.
    for (auto it = taken.list.rbegin(); it != taken.list.rend(); ++it) {
      if (it->base_commit == base && !SameEdits(it->edits, now)) {
        target = *it;
        found = true;
        break;
      }
    }
    if (!found) {
      return Fail(UserErr(
          "no_checkpoint_to_rewind_to",
          "no earlier checkpoint on this base differs from the workspace now",
          "vn checkpoint list shows them; vn fork <n> <dir> opens one taken "
          "on an older base."));
    }
    // This is the list after the new checkpoint and any pruning. The state is already saved, so
    // the switch is told to skip its own checkpoint.
    sw.checkpoints = std::move(taken.list);
    sw.checkpoints_known = true;
    sw.skip_checkpoint = true;
  }
  VN_TRY(remote, deps.LazyRemote());
  auto& [channel, user] = remote;
  rpc::ChannelCloser closer(channel);
  VN_TRY(diff, deps.LazyCheckpointEditsDiff(ctx, channel, handle, nullptr,
                                            target.edits, user, cfg));
  // The switch gets the same snapshot that the report was made from, so both describe one moment
  // of the workspace.
  sw.snapshot = snapshot;
  std::set<std::string> paths;
  for (const auto& e : reported.edits) paths.insert(e.path());
  sw.reported = std::move(paths);
  // A payload that came with the report is handed on as it is; otherwise the whole report takes
  // its place.
  if (reported.payload.has_value()) {
    sw.reported_edits = reported.payload;
  } else {
    sw.reported_edits = reported;
  }
  VN_CHECK_OK(
      deps.SwitchLazyWorkspaceWithDiff(ctx, handle, nullptr, diff, sw));
  if (opts.JSONOutput()) {
    return clibase::WriteJSONOutput(*app, opts, Summary(target));
  }
  if (opts.quiet) return Ok();
  app->Stdout() << fmt::format(
      "rewound to checkpoint {} ({}); what was here is a checkpoint too, vn "
      "checkpoint list shows it\n",
      target.number, EditCountText(target.edits.size()));
  return Ok();
}

}  // namespace vn::cmd::checkpoint
