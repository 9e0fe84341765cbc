// The history commands: `vn log` lists native commits of the main line, `vn
// show` shows one commit (or hands a changeset to the changeset commands) and
// `vn diff` prints diffs of the workspace against its base, of commits, of
// changesets and of one changeset against another.
//
// Diffs travel as whole-file unified texts (one hunk per file that holds every
// line, as diffutil::UnifiedFileDiff makes them); structured output carries
// them as they are, and text output compacts them to a few lines of context
// (CompactUnifiedDiff) before colouring. The path filters, path printers and
// the compaction are also lent to the changeset commands, so that `vn cs diff`
// filters, lists and compacts exactly as `vn diff` does.
#ifndef VN_CLI_INTERNAL_CMD_HISTORY_HISTORY_H_
#define VN_CLI_INTERNAL_CMD_HISTORY_HISTORY_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "rpc/channel.h"

namespace vornwell::core::v1 {
class RepositoryServiceClient;
class BlobServiceClient;
}  // namespace vornwell::core::v1

namespace vn::cmd::history {

namespace v1 = ::vornwell::core::v1;

// ---- Compact unified diffs ----

// Rewrites every whole-file hunk (header "@@ -1,a +1,b @@" followed by every
// line of both sides) into ordinary hunks holding the changed lines and
// `context` unchanged lines around them. Anything else, and every text when
// context is negative, passes through unchanged.
std::string CompactUnifiedDiff(std::string_view diff, int context);

struct HunkHeader {
  int64_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
};
// "@@ -a,b +c,d @@..." (a range without a count has the count 1).
std::optional<HunkHeader> ParseHunkHeader(std::string_view line);

// ---- Path filters ----

// The paths, in order, that match any glob (equal, a folder above, or a glob
// in which "**" crosses folders), read relative to the workspace's included
// paths when in_workspace is set. No globs or no paths: the list unchanged.
std::vector<std::string> FilterDiffPaths(bool in_workspace,
                                         const std::vector<std::string>& paths,
                                         const std::vector<std::string>& globs,
                                         const workspace::Config& cfg);

// Account-rooted paths; a path is selected when it is present and true.
using PathSet = std::map<std::string, bool, std::less<>>;
// The file sections of a unified diff whose header (or "--- " line) names a
// selected path, with or without its leading "/". Empty for an empty set or a
// blank diff.
std::string FilterUnifiedDiffByPaths(std::string_view diff,
                                     const PathSet& keep);

// ---- Change summaries and path listings ----

struct PathChange {
  std::string path;
  std::string kind;  // "added", "modified", "deleted" or "renamed"
  std::string old_path;
  int64_t added = 0;
  int64_t removed = 0;
  bool counted = false;
  bool binary = false;
};

// The current bytes of one working file.
using WorkingFileReader = std::function<Result<std::string>(
    const worktree::WorkingFile&, cache::ObjectCache*)>;

// A summary of local edits against the base files: line counts where both
// contents can be read (the base only from the cache). Sorted by path.
std::vector<PathChange> SummarizeChanges(
    const std::vector<v1::FileEdit>& edits,
    const workspace::BaseSnapshotFiles& base,
    const worktree::WorkingFiles& current, cache::ObjectCache* cache,
    const WorkingFileReader& reader);
// A summary from the listed paths and a unified diff text; sorted by path.
std::vector<PathChange> ParseUnifiedDiffStats(
    const std::vector<std::string>& paths, std::string_view diff);
// "%d changed path(s)", then ", +%d -%d" when counted lines changed.
std::string ChangeHeadline(const std::vector<PathChange>& changes);
void PrintChangeSummary(std::ostream& w, const std::vector<PathChange>& changes,
                        std::string_view indent, bool color);

// Each path on a line of its own (blue when colouring); nothing for none.
void PrintPathListColor(std::ostream& w, const std::vector<std::string>& paths,
                        bool color);
// Each path after the indent; one line "<indent>none" for none.
void PrintIndentedPathsColor(std::ostream& w,
                             const std::vector<std::string>& paths,
                             std::string_view indent, bool color);
// "%d changed path(s)" and the indented paths.
void PrintPathStatColor(std::ostream& w, const std::vector<std::string>& paths,
                        bool color);
// The headline and per-path counts parsed from the diff; the plain path stat
// when nothing can be parsed.
void PrintUnifiedDiffStatColor(std::ostream& w,
                               const std::vector<std::string>& paths,
                               std::string_view diff, bool color);
// The diff compacted to `context` lines and coloured.
std::string RenderUnifiedDiff(std::string_view diff, int context, bool color);
// RenderUnifiedDiff with the flag's context (3 unless the user set it).
Status WriteDiffOutput(std::ostream& w, std::string_view diff,
                       clibase::DiffContext dc, bool color);

}  // namespace vn::cmd::history

#endif  // VN_CLI_INTERNAL_CMD_HISTORY_HISTORY_H_
