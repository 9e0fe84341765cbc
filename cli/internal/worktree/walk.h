// The walk of a checkout and the rules of the paths a checkout holds: every
// file below the root that a scan may take,
// listed and stat'ed by several walkers at once, with the folders the ignore
// rules skip left out and nested workspaces reported apart.
#ifndef VN_CLI_INTERNAL_WORKTREE_WALK_H_
#define VN_CLI_INTERNAL_WORKTREE_WALK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/ignore.h"
#include "cli/internal/worktree/host.h"
#include "core/base/context.h"

namespace vn::worktree {

// Paths that are never part of a workspace: .vn as the last segment
// anywhere; .vn, .git and .vornwell as the first; the agent metadata files at
// the top level.
bool ShouldSkip(std::string_view rel);
// The same for rel_dir + "/" + name, where rel_dir is a folder below the
// root that the walk entered (so ShouldSkip(rel_dir) was false): only the
// name decides.
bool ShouldSkipInFolder(std::string_view name);

// The scan's strict mapping of a relative path: the checkout keeps every file
// under its account-rooted path, so "/" + rel must lie in an included path.
Result<std::string> CheckoutGlobalPath(std::string_view rel, const Config& cfg);
// The same check, the account-rooted path built into *global (whose room a
// caller that checks many paths reuses).
Status CheckCheckoutPath(std::string_view rel, const Config& cfg,
                         std::string* global);
// The walk checks a folder's path once and then each entry's name alone:
// when both of these hold, CheckCheckoutPath(rel_dir + "/" + name) passes
// and the account-rooted path is "/" + rel_dir + "/" + name, so the entry
// needs no check of its own. Otherwise it takes CheckCheckoutPath.
// A folder below the root whose path is clean UTF-8 without ".vn" and lies
// in an included path:
bool PlainCheckoutFolder(std::string_view rel_dir, const Config& cfg);
// A name that is a clean segment ("/", NUL, "." and ".." refused) of UTF-8
// without ".vn":
bool PlainCheckoutName(std::string_view name);

// One file found by the walk. Its account-rooted path is "/" and rel_path
// unless cleaning changed it, and its absolute path the root's prefix and
// rel_path, both built only where they are needed; the odd account-rooted
// path and a link's target are kept apart (both are rare): a scan holds one
// of these per file of the checkout. The path views text its walk result
// holds.
struct Candidate {
  std::string_view rel_path;
  uint32_t mode = 0;
  int32_t link = -1;    // index into WalkResult::link_targets, or -1
  int32_t global = -1;  // index into WalkResult::odd_globals, or -1
  int64_t size = 0;
  int64_t mtime_ns = 0;  // 0 for links
};

// What the walk found: the candidates stay where their walkers put them, and
// are visited in path order through candidates.
struct WalkResult {
  // What the walkers filled: the candidates, their paths' text and the tree
  // of folders, freed together with the result.
  std::shared_ptr<const void> storage;
  std::vector<Candidate*> candidates;
  std::vector<std::string> link_targets;
  std::vector<std::string> odd_globals;
  std::vector<std::string> nested;
  // The files whose names are not UTF-8 (relative paths): the service keeps
  // paths as UTF-8 text, so they are left out of the workspace's files.
  std::vector<std::string> bad_names;
  int64_t bytes = 0;

  std::string GlobalPath(const Candidate& c) const {
    if (c.global >= 0) return odd_globals[static_cast<size_t>(c.global)];
    std::string out;
    out.reserve(c.rel_path.size() + 1);
    out += '/';
    out += c.rel_path;
    return out;
  }
};

// Fetches the candidates a few places after i (before end), and the paths of
// the nearer ones, while candidate i is worked on: a pass over the
// candidates in path order finds them where the walkers put them, all over
// the heap, and would otherwise wait on each.
inline void PrefetchCandidatesAfter(const std::vector<Candidate*>& candidates,
                                    size_t i, size_t end) {
  constexpr size_t kAhead = 16;
  if (i + kAhead < end) __builtin_prefetch(candidates[i + kAhead]);
  if (i + kAhead / 2 < end)
    __builtin_prefetch(candidates[i + kAhead / 2]->rel_path.data());
}

// What the absolute path of an entry of the root starts with: the cleaned root
// and a separator, so that root + "/" + rel needs no cleaning per entry.
std::string RootPrefix(const std::string& root);
// The absolute path of the entry at rel: the root's prefix and rel.
inline std::string AbsPath(std::string_view root_prefix, std::string_view rel) {
  std::string out;
  out.reserve(root_prefix.size() + rel.size());
  out += root_prefix;
  out += rel;
  return out;
}

// Walks the checkout at root with workers walkers (<= 0 for the default).
// The ignore rules may be null. A cancelled context ends the walk with its
// error.
Result<WalkResult> WalkCheckout(const Context& ctx, workspace::Ignore* ignore,
                                const Config& cfg, const std::string& root,
                                int workers);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_WALK_H_
