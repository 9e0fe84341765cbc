// `vn switch <changeset>` in a checkout that stands on no tree: the road back
// onto a tree the workspace left, as a sync leaves it when the workspace's
// own changeset landed with edits it never held while a dependent of it
// stays open. The tree is brought onto the workspace's base first (its
// landed changesets' dependents become roots and are replayed), then the
// checkout is made to show the changeset with the uncaptured edits carried
// onto it: a path the changeset's side leaves as the base has it keeps the
// edit, a path both changed is merged three ways, its conflict regions
// marked and recorded.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/submit.h"
#include "cli/internal/cmd/stack/internal.h"
#include "cli/internal/workspace/confined_backup.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/carry_edits.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "contracts/model/model.h"
#include "core/objectid/objectid.h"
#include "rpc/status.h"

namespace vn::cmd::stack {

namespace {

bool Landed(const v1::ChangesetStackEntry& e) {
  return e.has_changeset() && Trim(e.changeset().status()) == "submitted";
}

// Whether the tree needs replaying before the workspace's base shows it: it
// stands on another commit, or an open changeset still stands on a landed
// one.
bool NeedsReplayOnto(const v1::ChangesetStack& tree, std::string_view base) {
  if (tree.base_commit_id() != base) return true;
  std::set<std::string> landed;
  for (const auto& e : tree.entries())
    if (Landed(e)) landed.insert(e.changeset_id());
  for (const auto& e : tree.entries())
    if (!Landed(e) && landed.contains(e.parent_changeset_id())) return true;
  return false;
}

// The tree the changeset belongs to, on the workspace's base.
Result<v1::ChangesetStack> TreeOnBase(const Context& actx, Conn conn,
                                      const std::string& stack_id,
                                      const std::string& base,
                                      const std::string& held) {
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetStackRequest get;
  get.set_stack_id(stack_id);
  VN_TRY(tree, worktree::GetTree(actx, stacks, get, {held}));
  if (!NeedsReplayOnto(*tree, base)) return std::move(*tree);
  VN_CHECK_OK(
      changeset::PromoteOpenChildrenOfSubmittedParents(actx, stacks, &*tree));
  v1::RestackRequest restack;
  restack.set_stack_id(stack_id);
  restack.set_target_base_commit_id(base);
  VN_TRY(replayed, stacks.Restack(actx, restack));
  (void)replayed;
  VN_TRY(again, worktree::GetTree(actx, stacks, get, {held}));
  if (again->base_commit_id() != base) {
    return Fail(UserFail(
        "workspace_base_mismatch",
        fmt::format("dependency tree {} stands on another commit than the "
                    "workspace",
                    stack_id),
        "Run vn sync, then vn switch again."));
  }
  return std::move(*again);
}

// The changeset the selector names, when it is an open one of a tree; none
// when the server does not know it or it stands in no tree.
Result<std::optional<v1::Changeset>> OpenTreeChangeset(
    const Context& actx, Conn conn, const std::string& selector) {
  v1::ChangesetServiceClient changesets(conn);
  v1::GetChangesetRequest req;
  req.set_changeset_id(selector);
  auto cs = changesets.GetChangeset(actx, req);
  if (!cs) {
    const rpc::Code code = rpc::CodeOf(cs.error());
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied)
      return std::nullopt;
    return Fail(cs.error());
  }
  const std::string status = Trim((*cs)->status());
  if ((*cs)->stack_id().empty() || (!status.empty() && status != "draft"))
    return std::nullopt;
  return std::move(**cs);
}

struct Joined {
  v1::Changeset target;
  std::string stack_id;
  std::vector<std::string> kept;
  std::vector<std::string> merged;
  std::vector<::vn::workspace::Conflict> conflicts;
  std::string backup_dir;
};

using ::vn::workspace::CarriedMove;
using ::vn::workspace::MovedFile;

// The test-only fault point after a stage (VN_TEST_FAIL_AFTER).
Status TestFault(clibase::App& app, std::string_view stage) {
  return ::vn::workspace::TestFaultAfter(
      app.Getenv(::vn::workspace::kTestFailAfterEnv), stage);
}

worktree::PathSide ScannedSide(const worktree::WorkingFiles& scanned,
                               std::string_view path) {
  auto f = scanned.find(path);
  if (f == scanned.end()) return {};
  return {true, std::string(f->second.content_hash), f->second.mode};
}
worktree::PathSide Before(const MovedFile& f) {
  return {f.before_present, f.before_hash, f.before_mode};
}
worktree::PathSide After(const MovedFile& f) {
  return {f.after_present, f.after_hash, f.after_mode};
}

// What a run of this switch that was cut short had planned, when its record
// names the same changeset; the record of any other move is that move's to
// finish. A damaged record tells nothing: the files are taken as they stand.
Result<std::optional<CarriedMove>> CutCarry(const std::string& root,
                                            const std::string& target_id) {
  std::optional<::vn::workspace::MoveJournal> cut =
      ::vn::workspace::ReadMoveJournal(root);
  if (!cut || cut->damage) return std::nullopt;
  if (!cut->carried || cut->to_changeset_id != target_id)
    return Fail(::vn::workspace::InterruptedMoveError(*cut));
  return std::move(cut->carried);
}

// The cut run's files against the rerun's scan: a file that holds what the
// run wrote (or, at a path of the changeset's own conflicts, its markers) is
// done; one that still holds what the run read is written again; one that
// holds neither was edited since, and stays as it stands (its conflict still
// recorded while it holds the run's markers).
struct Resumed {
  std::set<std::string> done;
  std::vector<std::string> edited_since;
  std::set<std::string> marked_since;
  bool Stands(const std::string& path) const {
    return done.contains(path) || marked_since.contains(path);
  }
  // Whether the rerun leaves the path as it stands.
  bool Leaves(const std::string& path) const {
    return done.contains(path) ||
           std::find(edited_since.begin(), edited_since.end(), path) !=
               edited_since.end();
  }
};
Result<Resumed> ResumeCarry(const CarriedMove& cut,
                            const worktree::WorkingFiles& scanned,
                            const std::string& root, const Config& cfg,
                            const std::vector<std::string>& own_conflicts) {
  std::set<std::string> marked(own_conflicts.begin(), own_conflicts.end());
  for (const auto& c : cut.conflicts) marked.insert(c.path);
  auto holds_markers = [&](const std::string& path) -> Result<bool> {
    VN_TRY(rel, worktree::RelPath(path, cfg));
    auto text = worktree::ReadConfinedFile(root, rel);
    return text && worktree::HasOwnConflictMarkers(*text);
  };
  Resumed out;
  for (const MovedFile& f : cut.writes) {
    const worktree::PathSide have = ScannedSide(scanned, f.path);
    if (have == After(f)) {
      out.done.insert(f.path);
      continue;
    }
    if (have == Before(f)) continue;
    bool markers = false;
    if (have.exists && marked.contains(f.path)) {
      VN_TRY(m, holds_markers(f.path));
      markers = m;
    }
    const bool own = std::find(own_conflicts.begin(), own_conflicts.end(),
                               f.path) != own_conflicts.end();
    if (markers && own) {
      out.done.insert(f.path);
      continue;
    }
    out.edited_since.push_back(f.path);
    if (markers) out.marked_since.insert(f.path);
  }
  return out;
}

// The paths the user changed from the base, as the switch first read them:
// a file the cut run wrote counts as it was before the write.
std::vector<std::string> EditedPaths(const BaseSnapshot& base,
                                     const worktree::WorkingFiles& scanned,
                                     const CarriedMove* cut,
                                     const Resumed& resumed) {
  std::vector<std::string> edited =
      worktree::ChangedPathsFromSnapshot(base.files, scanned);
  if (cut == nullptr) return edited;
  std::set<std::string> all(edited.begin(), edited.end());
  for (const MovedFile& f : cut->writes) {
    if (!resumed.done.contains(f.path)) continue;
    if (Before(f) == worktree::SnapshotSide(base, f.path)) {
      all.erase(f.path);
    } else {
      all.insert(f.path);
    }
  }
  return {all.begin(), all.end()};
}

// The record of the carry before its first write: each file with what the
// scan read there and what is written, the cut run's finished files kept.
CarriedMove CarryRecord(const worktree::CarriedEdits& carried,
                        const worktree::WorkingFiles& scanned,
                        const CarriedMove* cut, const Resumed& resumed) {
  CarriedMove out;
  if (cut != nullptr) {
    for (const MovedFile& f : cut->writes)
      if (resumed.done.contains(f.path)) out.writes.push_back(f);
  }
  // An edit made since stays as it is: done, for a later rerun too.
  for (const std::string& path : resumed.edited_since) {
    const worktree::PathSide have = ScannedSide(scanned, path);
    out.writes.push_back({path, have.exists, have.hash, have.mode, have.exists,
                          have.hash, have.mode});
  }
  for (const worktree::CarriedWrite& w : carried.writes) {
    const std::string path = "/" + w.rel;
    const worktree::PathSide read = ScannedSide(scanned, path);
    MovedFile f{path, read.exists, read.hash, read.mode};
    if (w.data) {
      f.after_present = true;
      f.after_hash = objectid::RawContentHash(*w.data);
      f.after_mode = worktree::NormalizeMode(w.mode);
    }
    out.writes.push_back(std::move(f));
  }
  out.conflicts = carried.conflicts;
  out.merged = carried.merged;
  return out;
}

// Edits the switch cannot carry: conflict markers they still hold (a sync's
// conflict over them, left unresolved), and edits of the paths where the
// target's own replay left conflicts, which would hold markers in markers.
// The files a cut run wrote were read before it wrote them.
Status RefuseUncarriable(const worktree::Host& host, const Config& cfg,
                         const worktree::WorkingFiles& scanned,
                         const std::vector<std::string>& edited,
                         const Resumed& resumed,
                         const std::vector<std::string>& own_paths,
                         const std::string& target_id) {
  worktree::FileEdits files;
  for (const std::string& path : edited) {
    if (resumed.Leaves(path)) continue;
    if (auto f = scanned.find(path); f != scanned.end()) {
      v1::FileEdit& e = files.emplace_back();
      e.set_op("upsert");
      e.set_path(path);
      e.set_mode(f->second.mode);
    }
  }
  VN_CHECK_OK(worktree::RefuseMarkedEdits(
      host, cfg, files, "vn switch " + model::ShortChangesetID(target_id)));
  std::vector<std::string> met;
  for (const std::string& path : own_paths) {
    if (std::find(edited.begin(), edited.end(), path) != edited.end())
      met.push_back(path);
  }
  if (!met.empty()) {
    const std::string shown = model::ShortChangesetID(target_id);
    clibase::Error e = clibase::UserError(
        "switch_meets_conflicts",
        fmt::format("cannot carry your edits onto {}: its replay onto the "
                    "workspace's commit left conflicts in {}, which your "
                    "edits change; the workspace is as it was",
                    shown, strings::Join(met, ", ")),
        "Run vn create to capture your edits in a new changeset.");
    e.remediation_command = "vn create";
    return Fail(std::move(e));
  }
  return Ok();
}

// The cut run's merges that stand, with their conflicts and the copies it
// made of the edits, into the rerun's record.
void KeepCutOutcome(const CarriedMove& cut, const Resumed& resumed,
                    CarriedMove* record) {
  for (const std::string& path : cut.merged)
    if (resumed.Stands(path)) record->merged.push_back(path);
  for (const auto& c : cut.conflicts)
    if (resumed.Stands(c.path)) record->conflicts.push_back(c);
  std::sort(record->merged.begin(), record->merged.end());
  std::sort(record->conflicts.begin(), record->conflicts.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  record->backup_dir = cut.backup_dir;
}

// The checkout's files moved from the base onto the tree's snapshot of the
// target, the uncaptured edits carried along; then the conflict record and
// the state. The carry is recorded in the move journal before its first
// write (the caller drops the record once the switch is reported), so that
// a run cut short is finished by the next one: what it wrote is not taken
// for the user's edits (merged again, or marked twice), and what the user
// changed since is kept.
Result<Joined> CarryOnto(clibase::App& app, const Context& ctx, Conn conn,
                         const Deps& deps, const LocalState& local,
                         v1::ChangesetStack* tree,
                         const v1::ChangesetStackEntry& entry) {
  const UserConfig& user = local.user;
  const Config& cfg = local.workspace;
  const Context actx = deps.authContext(ctx, user);
  VN_TRY(root, deps.workspaceRoot(&app));
  worktree::Host host = deps.worktreeHost(&app);
  v1::ChangesetServiceClient changesets(conn);
  worktree::StackClient client = StackClientOf(&changesets, &host, user);
  Joined out;
  out.target = entry.changeset();
  out.stack_id = tree->id();
  const std::string target_id = entry.changeset_id();
  VN_TRY(cut, CutCarry(root, target_id));
  VN_CHECK_OK(CheckParentLinks(tree, target_id));
  VN_TRY(base, deps.readStackBaseSnapshot(&app));
  VN_TRY(to, CarryThrough(ctx, client, base, tree, target_id, cfg));
  VN_TRY(scanned, worktree::ScanFiles(host, cfg, &base.files));
  // The target's replay may have left conflicts of its own: they are marked
  // and recorded as any switch onto it marks them.
  worktree::PatchsetConflicts own =
      worktree::CurrentPatchsetConflicts(out.target);
  const std::vector<std::string> own_paths =
      worktree::ConflictPaths(own.conflicts);
  Resumed resumed;
  if (cut) {
    VN_TRY(r, ResumeCarry(*cut, scanned, root, cfg, own_paths));
    resumed = std::move(r);
  }
  const CarriedMove* cut_plan = cut ? &*cut : nullptr;
  const std::vector<std::string> edited =
      EditedPaths(base, scanned, cut_plan, resumed);
  VN_CHECK_OK(RefuseUncarriable(host, cfg, scanned, edited, resumed, own_paths,
                                target_id));
  VN_TRY(cache, deps.objectCache(&app));
  v1::BlobServiceClient blob(conn);
  v1::SliceRef slice;
  slice.set_account(cfg.account);
  slice.set_slice(cfg.slice);
  const worktree::SideContent content =
      worktree::CachedOrFetched(actx, cache.get(), blob, slice);
  worktree::CarriedEdits carried;
  for (const auto& [path, sides] : worktree::DifferingPaths(base, to)) {
    if (resumed.Leaves(path)) continue;
    VN_CHECK_OK(worktree::CarryEditsAtPath(root, cfg, base.commit_id, path,
                                           sides.first, sides.second, content,
                                           &carried, &scanned));
  }
  // What stays a local edit once the target shows: the changed paths whose
  // file is not the target's own.
  for (const std::string& path : edited) {
    if (!(ScannedSide(scanned, path) == worktree::SnapshotSide(to, path)))
      out.kept.push_back(path);
  }
  CarriedMove record = CarryRecord(carried, scanned, cut_plan, resumed);
  if (cut) {
    KeepCutOutcome(*cut, resumed, &record);
    VN_TRY(kept,
           KeepEditsOverCutMove(app, root, resumed.edited_since, "vn switch"));
    (void)kept;
  }
  if (!carried.backup.empty()) {
    VN_TRY(dir, ::vn::workspace::BackupUncommittedEdits(root, carried.backup));
    record.backup_dir = dir;
  }
  State state = local.state;
  state.active_stack_id = tree->id();
  state.current_changeset_id = target_id;
  state.current_patchset_id = out.target.current_patchset_id();
  ::vn::workspace::MoveJournal journal{
      "vn switch", local.state.current_changeset_id, target_id, tree->id()};
  journal.carried = record;
  VN_CHECK_OK(::vn::workspace::WriteMoveJournal(root, journal));
  std::vector<std::string> saved;
  VN_CHECK_OK(
      worktree::PlaceCarriedWrites(root, carried.writes, &scanned, &saved));
  VN_CHECK_OK(TestFault(app, "carry_writes"));
  // A file saved while the switch wrote keeps the save: an edit on the
  // target, neither merged nor in conflict.
  VN_CHECK_OK(
      ::vn::workspace::BackupSavedWhileWriting(root, saved, app.Stderr()));
  for (const std::string& path :
       worktree::DropSavedPaths(saved, &record.merged, &record.conflicts)) {
    if (std::find(out.kept.begin(), out.kept.end(), path) == out.kept.end())
      out.kept.push_back(path);
  }
  if (!own.conflicts.empty()) {
    VN_CHECK_OK(worktree::MaterializeStackRestackConflicts(
        ctx, conn, own.conflicts, host, user, cfg));
  }
  for (auto& c : own.conflicts) record.conflicts.push_back(std::move(c));
  // The conflict record before the state: once the state names the target,
  // the rerun has only the journal left to drop.
  if (record.conflicts.empty()) {
    VN_CHECK_OK(deps.clearWorkspaceConflictState(&app));
  } else {
    VN_CHECK_OK(deps.writeWorkspaceConflictState(
        &app, ConflictState{base.commit_id, base.commit_id, target_id,
                            state.current_patchset_id, record.conflicts}));
  }
  VN_CHECK_OK(deps.writeWorkspaceState(&app, state));
  VN_CHECK_OK(TestFault(app, "carry_state"));
  out.merged = std::move(record.merged);
  out.conflicts = std::move(record.conflicts);
  out.backup_dir = std::move(record.backup_dir);
  return out;
}

// What the switch came to: the changeset, the edits kept, merged and in
// conflict; a conflict fails the command.
Status ReportJoined(clibase::App& app, const clibase::Options& opts,
                    const Joined& joined) {
  const std::string shown = clibase::FirstNonEmpty(
      {model::ShortChangesetID(joined.target.id()), joined.target.id()});
  if (opts.JSONOutput()) {
    SwitchOutput out;
    out.changeset_id = joined.target.id();
    out.patchset_id = joined.target.current_patchset_id();
    out.patchset_number = joined.target.current_patchset_number();
    out.dependency_id = joined.stack_id;
    out.kept_paths = joined.kept;
    out.merged_paths = joined.merged;
    out.conflict_paths = worktree::ConflictPaths(joined.conflicts);
    out.backup_dir = joined.backup_dir;
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
  } else if (!opts.quiet) {
    std::ostream& w = app.Stdout();
    w << "active: " << shown << "\n";
    if (!joined.backup_dir.empty())
      w << "your uncommitted edits were copied to " << joined.backup_dir
        << " first\n";
    if (!joined.kept.empty()) {
      w << fmt::format(
          "{} path(s) you changed stay edits on {} that it does not hold: "
          "{}\n",
          joined.kept.size(), shown, strings::Join(joined.kept, ", "));
    }
    for (const std::string& path : worktree::ConflictPaths(joined.conflicts))
      w << "  conflict: " << path << "\n";
  }
  if (!joined.conflicts.empty()) {
    clibase::Error e = clibase::UserError(
        "sync_conflicts",
        fmt::format("{} path(s) hold conflict markers",
                    worktree::ConflictPaths(joined.conflicts).size()),
        fmt::format("Resolve the conflicts, then run vn modify to record "
                    "your edits on {} (or vn create for a new changeset on "
                    "it).",
                    shown));
    e.remediation_command = "vn modify";
    return Fail(std::move(e));
  }
  if (!joined.kept.empty() && !opts.JSONOutput() && !opts.quiet) {
    app.Stdout() << fmt::format(
        "hint: Run vn modify to record them on {}, or vn create for a new "
        "changeset on it.\n",
        shown);
  }
  return Ok();
}

}  // namespace

Result<bool> SwitchOntoTreeLeft(clibase::App& app, const Context& ctx,
                                std::string_view selector, const Deps& deps,
                                const clibase::Options& opts) {
  VN_TRY(local, LoadTreeState(app, deps, false));
  if (!local.state.active_stack_id.empty() || Blank(selector)) return false;
  VN_TRY(lazy, deps.currentLazyWorkspace());
  if (lazy) return false;
  VN_TRY(conn, DialFor(app, ctx, local.user));
  CommandConn closer{conn};
  const Context actx = deps.authContext(ctx, local.user);
  VN_TRY(cs, OpenTreeChangeset(actx, conn, std::string(Trim(selector))));
  if (!cs) return false;
  VN_TRY(tree,
         TreeOnBase(actx, conn, cs->stack_id(), local.state.base_commit_id,
                    local.state.current_patchset_id));
  const v1::ChangesetStackEntry* entry =
      StackEntryByChangesetSelector(&tree, cs->id());
  if (entry == nullptr || !entry->has_changeset()) return false;
  VN_TRY(joined, CarryOnto(app, ctx, conn, deps, local, &tree, *entry));
  // The record stands until the report is written: a run cut short once
  // the state named the target is reported by its rerun.
  const Status reported = ReportJoined(app, opts, joined);
  app.Stdout().flush();
  VN_CHECK_OK(TestFault(app, "carry_report"));
  VN_TRY(root, deps.workspaceRoot(&app));
  VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(root));
  VN_CHECK_OK(reported);
  return true;
}

Result<bool> FinishCarriedSwitch(clibase::App& app, const Context& ctx,
                                 std::string_view selector, const Deps& deps,
                                 const clibase::Options& opts) {
  auto root = deps.workspaceRoot(&app);
  if (!root) return false;
  std::optional<::vn::workspace::MoveJournal> cut =
      ::vn::workspace::ReadMoveJournal(*root);
  if (!cut || cut->damage || !cut->carried) return false;
  VN_TRY(local, LoadTreeState(app, deps, false));
  if (local.state.active_stack_id != cut->to_stack_id ||
      local.state.current_changeset_id != cut->to_changeset_id)
    return false;
  std::optional<v1::Changeset> cs;
  if (!Blank(selector)) {
    VN_TRY(conn, DialFor(app, ctx, local.user));
    CommandConn closer{conn};
    const Context actx = deps.authContext(ctx, local.user);
    VN_TRY(named, OpenTreeChangeset(actx, conn, std::string(Trim(selector))));
    cs = std::move(named);
  }
  if (!cs || cs->id() != cut->to_changeset_id) {
    VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(*root));
    return false;
  }
  Joined joined;
  joined.target = std::move(*cs);
  joined.stack_id = cut->to_stack_id;
  joined.merged = std::move(cut->carried->merged);
  joined.backup_dir = std::move(cut->carried->backup_dir);
  VN_TRY(record, deps.readWorkspaceConflictState(&app));
  joined.conflicts = std::move(record.State.conflicts);
  const Status reported = ReportJoined(app, opts, joined);
  app.Stdout().flush();
  VN_CHECK_OK(::vn::workspace::RemoveMoveJournal(*root));
  VN_CHECK_OK(reported);
  return true;
}

}  // namespace vn::cmd::stack
