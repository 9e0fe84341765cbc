// Merge strategies and conflict hunks: the conflicts of a plan resolved by
// "ours", "theirs", "manual" or "line", the last with the nearest merge rule of
// the target commit, the three-way line merge, validation of its result, the
// structural merge, the hunks of what stays conflicted, and which regenerate
// rules are trusted to run.
#include <algorithm>

#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/cmd/workspace/sync_internal.h"
#include "cli/internal/workspace/line_merge.h"
#include "contracts/merge/merge.h"
#include "contracts/mergehunks/mergehunks.h"

namespace vn::cmd::workspacecmd {

namespace {

// These labels go to the hunk merge in the order ours, theirs: local is ours and remote is theirs.
constexpr std::string_view kLocalLabel = "vornwell local";
constexpr std::string_view kRemoteLabel = "vornwell remote";

// std::unique drops equal neighbours alone, so the sort has to come first.
void SortUnique(std::vector<std::string>* v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

// Settles a path in favour of the target commit. A path the target does not list was deleted
// there, so it becomes a delete and not an error.
void TakeRemote(SyncPlan* plan, const RemoteFiles& remote,
                const std::string& path) {
  if (auto r = remote.find(path); r != remote.end()) {
    plan->remote_upserts.push_back(r->second);
  } else {
    plan->remote_deletes.push_back(path);
  }
  worktree::AddUnique(&plan->updated_paths, path);
}

// A rule with an empty recheck list adds nothing, not even the path. The "recheck" strategy
// therefore adds its path itself.
void AddRechecks(const mergerules::Rule& rule, const std::string& path,
                 SyncPlan* plan) {
  if (rule.recheck.empty()) return;
  worktree::AddUnique(&plan->recheck_paths, path);
  for (const auto& c : rule.recheck)
    worktree::AddUnique(&plan->recheck_checks, c);
}

// The three sides' bytes; nullopt for an absent side.
struct SideBytes3 {
  worktree::SideBytes base, local, remote;
};

// Reads base bytes at the old base commit and remote bytes at the target, both with the help of
// the cache, and local bytes from the workspace. For a side that is not listed, the flag is false
// and the info is empty.
Result<SideBytes3> ReadSides(const Context& ctx, const MergeSides& s,
                             const std::string& path) {
  SideBytes3 out;
  auto b = s.base->files.find(path);
  auto l = s.working->find(path);
  auto r = s.remote->find(path);
  const bool hb = b != s.base->files.end();
  const bool hl = l != s.working->end();
  const bool hr = r != s.remote->end();
  VN_TRY(base, worktree::RemoteFileBytes(
                   ctx, *s.repo, s.cache, s.old_base, hb,
                   hb ? worktree::SideOf(b->second) : worktree::SideInfo{}));
  VN_TRY(local, worktree::LocalWorkspaceFileBytes(
                    hl, hl ? l->second : worktree::WorkingFile{}));
  VN_TRY(remote, worktree::RemoteFileBytes(
                     ctx, *s.repo, s.cache, s.target, hr,
                     hr ? worktree::SideOf(r->second) : worktree::SideInfo{}));
  out.base = std::move(base);
  out.local = std::move(local);
  out.remote = std::move(remote);
  return out;
}

// The fields are copied by position, so their order here must follow the declaration of
// ConflictHunk.
std::vector<ConflictHunk> FromEnriched(
    const std::vector<mergehunks::EnrichedConflictHunk>& in) {
  std::vector<ConflictHunk> out;
  out.reserve(in.size());
  for (const auto& h : in) {
    out.push_back(
        {h.start_line, h.end_line, h.base, h.ours, h.theirs, h.symbol});
  }
  return out;
}

}  // namespace

// Tries the line merge first and runs the hunk merge when that gives no result. On a clean outcome
// hunks stays empty, and merged holds the full text.
TextMerge MergeSyncText(std::string_view base, std::string_view ours,
                        std::string_view theirs) {
  TextMerge out;
  if (auto merged = ::vn::workspace::MergeTextLines(base, ours, theirs)) {
    out.clean = true;
    out.merged = std::move(*merged);
    return out;
  }
  diffutil::Merge3Result m3 =
      diffutil::Merge3WithHunks(base, ours, theirs, kLocalLabel, kRemoteLabel);
  // The second merge can still succeed where the first gave up: no hunks means clean.
  out.clean = m3.hunks.empty();
  out.merged = std::move(m3.merged);
  out.hunks = std::move(m3.hunks);
  return out;
}

// Passes the three full texts along with the hunks, because the enriched form carries more than
// the line ranges, such as a symbol.
std::vector<ConflictHunk> buildWorkspaceConflictHunks(
    std::string_view path, std::string_view base, std::string_view local,
    std::string_view remote, const std::vector<diffutil::ConflictHunk>& hunks) {
  std::vector<mergehunks::ConflictHunk> in;
  in.reserve(hunks.size());
  for (const auto& h : hunks) {
    in.push_back({h.start_line, h.end_line, h.base_start_line, h.base_end_line,
                  h.base, h.ours, h.theirs});
  }
  return FromEnriched(
      mergehunks::BuildEnrichedConflictHunks(path, base, local, remote, in));
}

// A merge refused for its meaning has no line range of its own, so a single hunk is made from the
// three whole texts and the reason.
std::vector<ConflictHunk> buildSemanticWorkspaceConflictHunks(
    std::string_view base, std::string_view local, std::string_view remote,
    std::string_view reason) {
  return FromEnriched(
      {mergehunks::BuildSemanticEnrichedHunk(base, local, remote, reason)});
}

// Tries to settle one conflict by its content. A missing side, differing modes or content that is
// not text gives an outcome that is neither merged nor has hunks; an error means that reading a
// side failed.
Result<LineMergeOutcome> tryLineMergeWorkspaceConflictWithOptions(
    const Context& ctx, const MergeSides& s, const WorkspaceConflict& c,
    bool structural_allowed) {
  LineMergeOutcome out;
  out.path = c.path;
  auto b = s.base->files.find(c.path);
  auto l = s.working->find(c.path);
  auto r = s.remote->find(c.path);
  if (b == s.base->files.end() || l == s.working->end() ||
      r == s.remote->end()) {
    return out;
  }
  const uint32_t mb = worktree::NormalizeMode(b->second.mode);
  const uint32_t ml = worktree::NormalizeMode(l->second.mode);
  const uint32_t mr = worktree::NormalizeMode(r->second.mode);
  // All three modes must agree. With base 0100644, local 0100755 and remote 0100644 the path stays
  // in conflict even if its text would merge, since the line merge decides nothing about modes.
  // The check comes before any bytes are read.
  if (mb != ml || ml != mr) return out;
  VN_TRY(sides, ReadSides(ctx, s, c.path));
  if (!sides.base || !sides.local || !sides.remote) return out;
  if (!worktree::IsTextConflictSide(sides.base) ||
      !worktree::IsTextConflictSide(sides.local) ||
      !worktree::IsTextConflictSide(sides.remote)) {
    return out;
  }
  const std::string& base = *sides.base;
  const std::string& local = *sides.local;
  const std::string& remote = *sides.remote;
  if (structural_allowed) {
    // A returned reason switches off both the validation and the structural merge for this file.
    // The line merge still runs, and the reason is kept for the report.
    if (auto why = merge::StructuralBound(c.path, base, local, remote)) {
      out.structural_bound = std::move(*why);
      structural_allowed = false;
    }
  }
  TextMerge m = MergeSyncText(base, local, remote);
  bool clean = m.clean;
  std::string semantic;
  bool semantic_failed = false;
  if (clean && structural_allowed) {
    // Edits on separate lines can merge cleanly and still give a result that does not hold
    // together, so it is validated. When structural work is not allowed, a clean line merge is
    // taken as it is.
    merge::Verdict v =
        merge::ValidateMerged(c.path, base, local, remote, m.merged);
    if (!v.ok) {
      clean = false;
      // A refusal with a reason is final and becomes one semantic hunk. A refusal without one
      // still lets the structural merge below have a try.
      if (!v.reason.empty()) {
        semantic_failed = true;
        semantic = v.reason;
      }
    }
  }
  std::string merged = m.merged;
  if (!clean && !semantic_failed && structural_allowed) {
    // Works from the three original texts, not from the line merge's result.
    if (auto auto_merged = merge::TryAutoMerge(c.path, base, local, remote)) {
      merged = std::move(*auto_merged);
      clean = true;
      out.structural = true;
    }
  }
  if (clean) {
    out.merged = true;
    out.data = std::move(merged);
    // Any side's mode would do here, as the three were found equal above.
    out.mode = ml;
    return out;
  }
  if (semantic_failed) {
    out.hunks =
        buildSemanticWorkspaceConflictHunks(base, local, remote, semantic);
    return out;
  }
  // A clean line merge that validation refused without a reason has no
  // marker blocks of its own: the hunks come from the hunk merge.
  std::vector<diffutil::ConflictHunk> hunks = m.hunks;
  if (hunks.empty()) {
    hunks = diffutil::Merge3WithHunks(base, local, remote, kLocalLabel,
                                      kRemoteLabel)
                .hunks;
  }
  out.hunks = buildWorkspaceConflictHunks(c.path, base, local, remote, hunks);
  return out;
}

// Computes hunks without settling anything. The list is also empty when the text merges cleanly,
// so a conflict under a "fail" rule can stay without hunks.
Result<std::vector<ConflictHunk>> workspaceConflictHunks(
    const Context& ctx, const MergeSides& s, const WorkspaceConflict& c) {
  if (!s.base->files.contains(c.path) || !s.working->contains(c.path) ||
      !s.remote->contains(c.path)) {
    return std::vector<ConflictHunk>{};
  }
  VN_TRY(sides, ReadSides(ctx, s, c.path));
  if (!sides.base || !sides.local || !sides.remote ||
      !worktree::IsTextConflictSide(sides.base) ||
      !worktree::IsTextConflictSide(sides.local) ||
      !worktree::IsTextConflictSide(sides.remote)) {
    return std::vector<ConflictHunk>{};
  }
  TextMerge m = MergeSyncText(*sides.base, *sides.local, *sides.remote);
  if (m.clean) return std::vector<ConflictHunk>{};
  return buildWorkspaceConflictHunks(c.path, *sides.base, *sides.local,
                                     *sides.remote, m.hunks);
}

// Takes each conflict in turn and either settles it into the plan's lists or moves it to kept,
// which replaces the conflicts at the end. An error on the way leaves the plan half changed, with
// some conflicts already moved out, so it must not be used after that.
Status ApplySyncMergeStrategyWithOptions(const Context& ctx,
                                         const MergeSides& s,
                                         std::string_view strategy,
                                         bool no_regenerate, SyncPlan* plan) {
  if (plan->conflicts.empty() || strategy == "manual") return Ok();
  std::vector<WorkspaceConflict> kept;
  for (WorkspaceConflict& c : plan->conflicts) {
    // Dropping the conflict is enough: the path is not taken out of local_paths, so the local edit
    // stays.
    if (strategy == "ours") continue;
    if (strategy == "theirs") {
      TakeRemote(plan, *s.remote, c.path);
      // The path now follows the target, so it must no longer count as a local edit.
      std::erase(plan->local_paths, c.path);
      continue;
    }
    // The rule is looked up at the target commit, so a rule changed on the server applies to the
    // very sync that brings it in.
    VN_TRY(rule, worktree::LookupSyncMergeRule(ctx, *s.repo, s.cache, s.target,
                                               *s.remote, c.path));
    const std::string rule_strategy = rule ? rule->rule.strategy : "";
    if (rule && rule_strategy == "regenerate") {
      AddRechecks(rule->rule, c.path, plan);
      // Nothing can rebuild the file here, so it stays a conflict, under a class that the text
      // output explains. Its rechecks have been added all the same.
      if (no_regenerate || rule->rule.command.empty()) {
        c.conflict_class = "sync_regenerate";
        kept.push_back(std::move(c));
        continue;
      }
      // The target's version is taken for the time being and the path queued for its command.
      // SettleRegenerateTargets can still turn it back into a conflict.
      TakeRemote(plan, *s.remote, c.path);
      plan->regenerate_targets.push_back(
          {c.path, rule->dir, rule->rule.command, rule->rule.check});
      continue;
    }
    if (rule && rule_strategy == "fail") {
      VN_TRY(hunks, workspaceConflictHunks(ctx, s, c));
      c.conflict_class = "sync_manual";
      c.hunks = std::move(hunks);
      kept.push_back(std::move(c));
      continue;
    }
    // A file without a rule gets the structural steps too. A rule with any strategy other than
    // "ast" or "recheck" gets the line merge alone.
    const bool structural =
        !rule || rule_strategy == "ast" || rule_strategy == "recheck";
    VN_TRY(res,
           tryLineMergeWorkspaceConflictWithOptions(ctx, s, c, structural));
    // Recorded whether or not the lines merge, because the report covers both outcomes.
    if (!res.structural_bound.empty()) {
      plan->structural_bound[c.path] = res.structural_bound;
    }
    if (res.merged) {
      plan->merged_files.push_back({c.path, std::move(res.data), res.mode});
      worktree::AddUnique(&plan->merged_paths, c.path);
      if (res.structural) {
        worktree::AddUnique(&plan->structural_paths, c.path);
      }
      if (rule) {
        if (rule_strategy == "recheck") {
          worktree::AddUnique(&plan->recheck_paths, c.path);
        }
        AddRechecks(rule->rule, c.path, plan);
      }
      continue;
    }
    if (rule) {
      // The rule's own strategy gets its turn after the merge by content has failed. If it does
      // not handle the path, the conflict is kept with the hunks found above.
      VN_TRY(handled, worktree::ApplyMatchedSyncMergeRule(
                          ctx, *s.repo, s.cache, s.old_base, s.target, *s.base,
                          *s.working, *s.remote, c, *rule, plan));
      if (handled) continue;
    }
    c.hunks = std::move(res.hunks);
    kept.push_back(std::move(c));
  }
  plan->conflicts = std::move(kept);
  // The loop appends in the order of the conflicts, so the path lists are put back in order here.
  std::sort(plan->local_paths.begin(), plan->local_paths.end());
  std::sort(plan->updated_paths.begin(), plan->updated_paths.end());
  std::sort(plan->merged_paths.begin(), plan->merged_paths.end());
  std::sort(plan->structural_paths.begin(), plan->structural_paths.end());
  std::sort(plan->recheck_paths.begin(), plan->recheck_paths.end());
  std::sort(plan->recheck_checks.begin(), plan->recheck_checks.end());
  return Ok();
}

// Takes back what TakeRemote did for these paths and makes them conflicts again. Returns the set
// of paths that were turned back.
std::set<std::string> DemoteRegenerateTargets(
    SyncPlan* plan, const std::vector<worktree::SyncRegenerateTarget>& which,
    const MergeSides& s) {
  std::set<std::string> paths;
  for (const auto& t : which) paths.insert(t.path);
  if (paths.empty()) return paths;
  std::erase_if(plan->remote_upserts, [&](const worktree::RemoteFile& f) {
    return paths.contains(f.path);
  });
  std::erase_if(plan->remote_deletes,
                [&](const std::string& p) { return paths.contains(p); });
  std::erase_if(plan->updated_paths,
                [&](const std::string& p) { return paths.contains(p); });
  std::erase_if(plan->regenerate_targets,
                [&](const worktree::SyncRegenerateTarget& t) {
                  return paths.contains(t.path);
                });
  for (const std::string& path : paths) {
    worktree::AddUnique(&plan->local_paths, path);
    auto b = s.base->files.find(path);
    auto l = s.working->find(path);
    auto r = s.remote->find(path);
    // The first conflict was dropped when the target was queued, so it is built again from the
    // three sides. An absent side gets a false flag and empty info.
    WorkspaceConflict c = worktree::NewConflict(
        s.old_base, s.target, path, b != s.base->files.end(),
        l != s.working->end(), r != s.remote->end(),
        b != s.base->files.end() ? worktree::SideOf(b->second)
                                 : worktree::SideInfo{},
        l != s.working->end() ? worktree::SideOf(l->second)
                              : worktree::SideInfo{},
        r != s.remote->end() ? worktree::SideOf(r->second)
                             : worktree::SideInfo{});
    c.conflict_class = "sync_regenerate";
    plan->conflicts.push_back(std::move(c));
  }
  // The new conflicts were added at the end: one for /b after an existing /c has to move in front
  // of it.
  std::sort(plan->conflicts.begin(), plan->conflicts.end(),
            [](const WorkspaceConflict& a, const WorkspaceConflict& b) {
              return a.path < b.path;
            });
  SortUnique(&plan->local_paths);
  return paths;
}

// The trust of each rule folder's merge.yaml at the target commit.
worktree::RegenerateTrustFunc RegenerateTrust(const Deps& deps,
                                              const std::string& root,
                                              const RemoteFiles& remote) {
  // The function holds deps and remote by reference and root by copy, so it must not outlive the
  // first two.
  return [&deps, root, &remote](const std::string& rule_dir) -> Result<bool> {
    if (!deps.RegenerateTrusted) return false;
    // The root folder is a case of its own to avoid a double slash: "/" gives
    // /.vornwell/merge.yaml, and /acme/web gives /acme/web/.vornwell/merge.yaml.
    std::string path = rule_dir == "/" || rule_dir.empty()
                           ? "/.vornwell/merge.yaml"
                           : rule_dir + "/.vornwell/merge.yaml";
    auto it = remote.find(path);
    if (it == remote.end()) return false;
    std::string_view hex = it->second.content_hash;
    if (hex.starts_with("sha256:")) hex.remove_prefix(7);
    // The question covers the path and the hash together, so an answer for one content of
    // merge.yaml does not carry over to another.
    return deps.RegenerateTrusted(root, path, hex);
  };
}

// Decides which queued targets stay queued and demotes the rest to conflicts. The returned paths
// are those demoted.
Result<std::set<std::string>> SettleRegenerateTargets(
    clibase::App& app, const Deps& deps, const std::string& root,
    const clibase::Options& opts, bool demote_all, const MergeSides& sides,
    SyncPlan* plan) {
  if (plan->regenerate_targets.empty()) return std::set<std::string>{};
  std::vector<worktree::SyncRegenerateTarget> demote;
  // Here no trust is asked for and no warning is written.
  if (demote_all) {
    demote = plan->regenerate_targets;
  } else {
    auto trusted = RegenerateTrust(deps, root, *sides.remote);
    std::map<std::string, bool> by_dir;
    for (const auto& t : plan->regenerate_targets) {
      // Each folder is asked about once, so its warning appears at most once however many targets
      // it has.
      if (!by_dir.contains(t.rule_dir)) {
        VN_TRY(ok, trusted(t.rule_dir));
        by_dir[t.rule_dir] = ok;
        // Quiet and JSON output silence the warning alone; the targets are demoted just the same.
        if (!ok && !opts.quiet && !opts.JSONOutput()) {
          app.Stderr() << worktree::UntrustedRegenerateWarning(
              plan->regenerate_targets, t.rule_dir);
        }
      }
      if (!by_dir[t.rule_dir]) demote.push_back(t);
    }
  }
  return DemoteRegenerateTargets(plan, demote, sides);
}

}  // namespace vn::cmd::workspacecmd
