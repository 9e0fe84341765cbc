// The sync plan and the per-folder merge rules acting on it: the rule of
// .vornwell/merge.yaml that governs a conflicting path (read from the remote
// side), the strategies this package resolves itself ("ours", "union",
// "newest"), and the regenerate commands run after the plan was written into
// the checkout. A regenerate command comes from repository content, so it runs
// only when the user trusts that exact merge.yaml for the workspace.
#ifndef VN_CLI_INTERNAL_WORKTREE_MERGE_H_
#define VN_CLI_INTERNAL_WORKTREE_MERGE_H_

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/worktree/conflict.h"
#include "contracts/mergerules/mergerules.h"

namespace vn::worktree {

struct MergedFile {
  std::string path;
  std::string data;
  uint32_t mode = 0;
};

struct SyncRegenerateTarget {
  std::string path;      // the conflicting path
  std::string rule_dir;  // the folder whose merge.yaml holds the rule
  std::string command;
  std::string check;
};

struct SyncPlan {
  std::vector<RemoteFile> remote_upserts;
  std::vector<std::string> remote_deletes;
  std::vector<MergedFile> merged_files;
  std::vector<std::string> updated_paths;
  std::vector<std::string> local_paths;
  std::vector<std::string> merged_paths;
  // Of merged_paths, those the structural mergers merged.
  std::vector<std::string> structural_paths;
  // The conflicting paths past the structural merge's bound, each with why.
  std::map<std::string, std::string> structural_bound;
  std::vector<std::string> recheck_paths;
  std::vector<std::string> recheck_checks;
  std::vector<SyncRegenerateTarget> regenerate_targets;
  std::vector<Conflict> conflicts;
};

// Appends value unless the list holds it already.
void AddUnique(std::vector<std::string>* list, const std::string& value);

Result<std::optional<mergerules::MatchedRule>> LookupSyncMergeRule(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, std::string_view commit_id,
    const RemoteFiles& remote, std::string_view path);

// True when the rule resolved the conflict; the caller drops it then.
Result<bool> ApplyMatchedSyncMergeRule(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, std::string_view old_base,
    std::string_view target, const BaseSnapshot& base,
    const WorkingFiles& working, const RemoteFiles& remote, const Conflict& c,
    const mergerules::MatchedRule& rule, SyncPlan* plan);

// Whether the regenerate commands of the merge.yaml in rule_dir may run; an
// error stops the sync.
using RegenerateTrustFunc =
    std::function<Result<bool>(const std::string& rule_dir)>;

struct RegenerateResult {
  std::vector<std::string> regenerated;  // sorted
  // Targets whose command was not trusted and did not run: their paths stay
  // conflicts.
  std::vector<SyncRegenerateTarget> untrusted;
};

// The warning for the untrusted merge.yaml of rule_dir: it names the file,
// each distinct regenerate command of the targets under that folder, and the
// command that trusts the file. One line, ending in a newline.
std::string UntrustedRegenerateWarning(
    const std::vector<SyncRegenerateTarget>& targets,
    std::string_view rule_dir);

// Runs each distinct (folder, command) pair once with sh -c in the rule's
// folder (the root when that is not a folder of the workspace), then reads the
// targets back into the plan. Without a trust function nothing runs; each
// folder with an untrusted merge.yaml gets one warning line on warn.
Result<RegenerateResult> RunSyncRegenerators(
    const Context& ctx, const std::string& root,
    const std::vector<SyncRegenerateTarget>& targets, SyncPlan* plan,
    const Config& cfg, const RegenerateTrustFunc& trusted, std::ostream& warn);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_MERGE_H_
