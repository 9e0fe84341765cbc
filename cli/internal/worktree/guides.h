// Inherited agent guides: the AGENTS.md and CLAUDE.md files of the folders
// above a slice's included paths, which govern the work although the checkout
// does not hold them, kept as read-only copies under .vn/ancestor-guides/ at
// the repository paths they mirror; copies that no longer apply are pruned.
#ifndef VN_CLI_INTERNAL_WORKTREE_GUIDES_H_
#define VN_CLI_INTERNAL_WORKTREE_GUIDES_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::worktree {

struct AncestorAgentGuide {
  std::string local_path;   // ".vn/ancestor-guides/..." from the root
  std::string source_path;  // the guide's account-rooted path
};
encoding::Json ToJson(const AncestorAgentGuide& g);

// The folders above the included paths whose guides apply, by depth then
// path; none when the slice includes the whole repository.
std::vector<std::string> AncestorGuideDirs(
    const std::vector<std::string>& included);
std::vector<std::string> AncestorGuideCandidatePaths(
    const std::vector<std::string>& included);
// Fetches, writes and prunes the copies; never fails (a guide that cannot be
// fetched or written is left out).
std::vector<AncestorAgentGuide> HydrateAncestorAgentGuides(
    const Context& ctx,
    const ::vornwell::core::v1::RepositoryServiceClient* repo,
    const std::string& root, std::string_view commit_id,
    const std::vector<std::string>& included);

// A relative path in clean form that stays below its base.
bool IsSafeAncestorRelPath(std::string_view rel);
// The path joined under base, or nothing when it would not stay strictly
// inside.
std::pair<std::string, bool> SafeJoinUnder(const std::string& base,
                                           std::string_view rel);
Status WriteReadOnlyGuideFile(const std::string& dest, std::string_view data);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_GUIDES_H_
