/*
 * Settles sync conflicts by per-folder rules and records the outcome in a SyncPlan owned by the
 * caller. The rule for a path is looked up on the remote side and then applied: true means the
 * conflict is settled, false leaves it a conflict. Regenerate commands are a separate step that
 * works on the checkout on disk: trust is settled for each folder, the trusted commands run, and
 * their targets are read back so that the plan holds what is now on disk.
 */
#include "cli/internal/worktree/merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "cli/clibase/error.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::worktree {

void AddUnique(std::vector<std::string>* list, const std::string& value) {
  if (std::find(list->begin(), list->end(), value) == list->end()) {
    list->push_back(value);
  }
}

// Rules are read at commit_id through the remote listing, so an edit of merge.yaml in the checkout
// has no effect here. The result is empty when no rule matches the path.
Result<std::optional<mergerules::MatchedRule>> LookupSyncMergeRule(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, std::string_view commit_id,
    const RemoteFiles& remote, std::string_view path) {
  return mergerules::LookupRule(
      path,
      [&](const std::string& config_path) -> Result<vornwellcfg::ConfigFile> {
        // A config path absent from the listing is answered without asking for bytes. It yields a
        // default ConfigFile, as do bytes that come back absent; an error ends the lookup instead.
        auto it = remote.find(config_path);
        if (it == remote.end()) return vornwellcfg::ConfigFile{};
        VN_TRY(bytes, RemoteFileBytes(ctx, repo, cache, commit_id, true,
                                      SideOf(it->second)));
        if (!bytes) return vornwellcfg::ConfigFile{};
        return vornwellcfg::ConfigFile{std::move(*bytes), true};
      });
}

namespace {

void AddRechecks(const mergerules::Rule& rule, const std::string& path,
                 SyncPlan* plan) {
  if (rule.recheck.empty()) return;
  AddUnique(&plan->recheck_paths, path);
  for (const auto& c : rule.recheck) AddUnique(&plan->recheck_checks, c);
}

}  // namespace

Result<bool> ApplyMatchedSyncMergeRule(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, std::string_view old_base,
    std::string_view target, const BaseSnapshot& base,
    const WorkingFiles& working, const RemoteFiles& remote, const Conflict& c,
    const mergerules::MatchedRule& matched, SyncPlan* plan) {
  const std::string& strategy = matched.rule.strategy;
  // The local side is already in the checkout, so only the rechecks enter the plan.
  if (strategy == "ours") {
    AddRechecks(matched.rule, c.path, plan);
    return true;
  }
  if (strategy == "union") {
    auto b = base.files.find(c.path);
    auto l = working.find(c.path);
    auto r = remote.find(c.path);
    // A union needs base, local and remote, so a path missing on one of them, such as a file
    // deleted locally, stays a conflict. This check and the one on the bytes come before the plan
    // is touched, so returning false leaves it as it was.
    if (b == base.files.end() || l == working.end() || r == remote.end()) {
      return false;
    }
    VN_TRY(base_bytes, RemoteFileBytes(ctx, repo, cache, old_base, true,
                                       SideOf(b->second)));
    VN_TRY(local_bytes, LocalWorkspaceFileBytes(true, l->second));
    VN_TRY(remote_bytes,
           RemoteFileBytes(ctx, repo, cache, target, true, SideOf(r->second)));
    if (!base_bytes || !local_bytes || !remote_bytes) return false;
    // The merged file takes its mode from the local side, so an executable bit set locally
    // survives.
    plan->merged_files.push_back(
        {c.path,
         mergerules::MergeUnion(*base_bytes, *local_bytes, *remote_bytes),
         NormalizeMode(l->second.mode)});
    AddUnique(&plan->merged_paths, c.path);
    AddRechecks(matched.rule, c.path, plan);
    return true;
  }
  if (strategy == "newest") {
    // Takes the remote side without comparing times: a path in the remote listing is an upsert, a
    // missing one a delete.
    if (auto r = remote.find(c.path); r != remote.end()) {
      plan->remote_upserts.push_back(r->second);
    } else {
      plan->remote_deletes.push_back(c.path);
    }
    AddUnique(&plan->updated_paths, c.path);
    // The path now follows the remote, so it must stop counting as a local change.
    std::erase(plan->local_paths, c.path);
    AddRechecks(matched.rule, c.path, plan);
    return true;
  }
  return false;
}

namespace {

// The folder a rule's command runs in: the rule's folder when it is a folder
// of the workspace, else the root.
std::string RunFolder(const std::string& abs_root, const std::string& rule_dir,
                      const Config& cfg) {
  auto rel = worktree::RelPath(rule_dir, cfg);
  if (!rel || rel->empty() || *rel == ".") return abs_root;
  std::string joined = paths::Clean(abs_root + "/" + *rel);
  // Cleaning has folded any ".." by now, so this catches a folder that climbs out of the root. The
  // trailing slash matters: without it, root /tmp/ws would also accept /tmp/ws-old.
  if (!joined.starts_with(abs_root + "/")) return abs_root;
  auto info = platform::Stat(joined);
  if (!info || !info->IsDir()) return abs_root;
  return joined;
}

}  // namespace

std::string UntrustedRegenerateWarning(
    const std::vector<SyncRegenerateTarget>& targets,
    std::string_view rule_dir) {
  std::vector<std::string> commands;
  for (const auto& t : targets) {
    if (t.rule_dir == rule_dir) AddUnique(&commands, t.command);
  }
  std::string quoted;
  for (const auto& c : commands) {
    quoted += (quoted.empty() ? "" : ", ") + encoding::Quote(c);
  }
  const std::string file =
      rule_dir.empty() || rule_dir == "/"
          ? std::string("/.vornwell/merge.yaml")
          : fmt::format("{}/.vornwell/merge.yaml", rule_dir);
  return fmt::format(
      "warning: not running regenerate command{} {} of {}: the file is not "
      "trusted for this workspace; run 'vn hooks trust' to trust it\n",
      commands.size() == 1 ? "" : "s", quoted, file);
}

Result<RegenerateResult> RunSyncRegenerators(
    const Context& ctx, const std::string& root,
    const std::vector<SyncRegenerateTarget>& targets, SyncPlan* plan,
    const Config& cfg, const RegenerateTrustFunc& trusted, std::ostream& warn) {
  RegenerateResult out;
  if (targets.empty()) return out;
  VN_TRY(abs_root, platform::Absolute(root));

  // Which folders' commands may run: asked once per folder.
  std::map<std::string, bool> trust;
  // All folders are asked before the first command starts, so an error from the trust function
  // stops the sync with nothing run. Without a trust function each folder ends up false.
  for (const auto& t : targets) {
    if (trust.contains(t.rule_dir)) continue;
    bool ok = false;
    if (trusted) {
      VN_TRY(yes, trusted(t.rule_dir));
      ok = yes;
    }
    trust[t.rule_dir] = ok;
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& t : targets) {
    if (!trust[t.rule_dir]) continue;
    // Several targets often share one command that writes them all. The set drops repeats while
    // the vector keeps target order, which is the order the commands run in.
    if (seen.insert({t.rule_dir, t.command}).second) {
      pairs.push_back({t.rule_dir, t.command});
    }
  }
  std::set<std::string> warned;
  for (const auto& t : targets) {
    if (trust[t.rule_dir]) continue;
    out.untrusted.push_back(t);
    if (warned.insert(t.rule_dir).second) {
      warn << UntrustedRegenerateWarning(targets, t.rule_dir);
    }
  }

  VN_TRY(sh, platform::LookPath("sh"));
  for (const auto& [dir, command] : pairs) {
    const std::string folder = RunFolder(abs_root, dir, cfg);
    platform::Command cmd;
    cmd.argv = {sh, "-c", command};
    cmd.dir = folder;
    cmd.merge_stderr = true;
    cmd.timeout = std::chrono::seconds(120);
    auto res = platform::RunCommand(ctx, cmd);
    Status failed = res ? res->Err() : Status(std::unexpected(res.error()));
    // A Status is true when it holds no error, so despite the variable's name this skips the
    // commands that succeeded.
    if (failed) continue;
    std::string output(res ? encoding::TrimSpace(res->stdout_data)
                           : std::string_view());
    // Keeps the message short: 600 bytes of output become the first 512 and "...".
    if (output.size() > 512) output = output.substr(0, 512) + "...";
    std::string message =
        fmt::format("regenerate command {} failed in {}: {}",
                    encoding::Quote(command), folder, failed.error().Text());
    if (!output.empty()) message += "\n" + output;
    // The first failure ends the run. Later commands do not start and the plan is unchanged, but
    // files already written by earlier commands stay in the checkout.
    return Fail(clibase::UserError(
        "sync_regenerate_failed", std::move(message),
        "Fix the error or run vn sync --no-regenerate to resolve manually."));
  }

  for (const auto& t : targets) {
    if (!trust[t.rule_dir]) continue;
    VN_TRY(rel, worktree::RelPath(t.path, cfg));
    const std::string abs = abs_root + "/" + rel;
    auto info = platform::Lstat(abs);
    // A target that is missing after the command ran counts as a regenerated local deletion: it
    // joins local_paths but gets no merged content. Other stat errors stop the sync.
    if (!info) {
      if (!platform::IsNotExist(info.error())) return Fail(info.error());
      AddUnique(&plan->local_paths, t.path);
      AddUnique(&out.regenerated, t.path);
      continue;
    }
    VN_TRY(data, platform::ReadFile(abs));
    const uint32_t mode =
        (info->mode & 0111) != 0 ? kModeExecutable : kModeRegular;
    auto it =
        std::find_if(plan->merged_files.begin(), plan->merged_files.end(),
                     [&](const MergedFile& m) { return m.path == t.path; });
    // An earlier step may already have put content for this path in the plan; replacing it keeps
    // the path from being listed twice.
    if (it != plan->merged_files.end()) {
      it->data = std::move(data);
      it->mode = mode;
    } else {
      plan->merged_files.push_back({t.path, std::move(data), mode});
    }
    AddUnique(&plan->merged_paths, t.path);
    AddUnique(&plan->local_paths, t.path);
    AddUnique(&out.regenerated, t.path);
  }
  std::sort(out.regenerated.begin(), out.regenerated.end());
  std::sort(plan->merged_paths.begin(), plan->merged_paths.end());
  std::sort(plan->local_paths.begin(), plan->local_paths.end());
  return out;
}

}  // namespace vn::worktree
