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
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/changed_paths.h"
#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/diffutil/diff.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "rpc/channel.h"

namespace vornwell::core::v1 {
class RepositoryServiceClient;
class BlobServiceClient;
}  // namespace vornwell::core::v1

namespace vn::workspace {
class LineCountMemo;
}  // namespace vn::workspace

namespace vn::cmd::history {

namespace v1 = ::vornwell::core::v1;

// ---- Compact unified diffs ----

// Rewrites every whole-file hunk (header "@@ -1,a +1,b @@" followed by every
// line of both sides) into ordinary hunks holding the changed lines and
// `context` unchanged lines around them. Anything else, and every text when
// context is negative, passes through unchanged.
std::string CompactUnifiedDiff(std::string_view diff, int context);
// The same, given file by file (each part a file's "diff --git " line and
// what follows it) to part, so that no copy of the whole diff is made.
void CompactUnifiedDiffParts(std::string_view diff, int context,
                             const std::function<void(std::string_view)>& part);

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
    const worktree::WorkingFile&, ::vn::cache::ObjectCache*)>;

// A summary of local edits against the base files: line counts where both
// contents can be read (the base only from the cache). Sorted by path. With
// memo, a file whose two contents' hashes it knows takes its counts from
// there unread, and every count made or taken is kept in it.
std::vector<PathChange> SummarizeChanges(
    const std::vector<v1::FileEdit>& edits,
    const workspace::BaseSnapshotFiles& base,
    const worktree::WorkingFiles& current, ::vn::cache::ObjectCache* cache,
    const WorkingFileReader& reader, workspace::LineCountMemo* memo = nullptr);
// The base contents of these paths that the cache lacks, or holds damaged,
// fetched into it by their hash alone: the base a workspace on a changeset
// shows holds the contents of the changesets below it, which the base commit
// does not hold at their paths. Paths the base lacks are passed over.
Status FetchBaseContentsByHash(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice,
    ::vn::cache::ObjectCache* cache, const workspace::BaseSnapshotFiles& base,
    std::string_view base_commit, const std::vector<std::string>& paths);
// Fetches the base contents of the given base paths into the cache.
using BaseContentFetch =
    std::function<Status(const std::vector<std::string>& base_paths)>;
// SummarizeChanges, where the changes it leaves uncounted for want of their
// base content in the cache are counted again once fetch has brought those
// contents; when it fails they stay uncounted.
std::vector<PathChange> SummarizeChangesFetchingBases(
    const std::vector<v1::FileEdit>& edits,
    const workspace::BaseSnapshotFiles& base,
    const worktree::WorkingFiles& current, ::vn::cache::ObjectCache* cache,
    const WorkingFileReader& reader, workspace::LineCountMemo* memo,
    const BaseContentFetch& fetch);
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

// ---- Dependencies ----

// The workspace's local edits against its base.
struct LocalEdits {
  workspace::BaseSnapshot Base;
  std::vector<v1::FileEdit> Edits;
  worktree::WorkingFiles Current;
  // Files vn may not read (account-rooted), left out of Edits and Current.
  std::vector<std::string> Unreadable;
};

// The view `show` asks for; also handed to the changeset show.
struct CommitShowOptions {
  bool Full = false;
  bool NameOnly = false;
  bool Stat = false;
  bool Patch = false;
  clibase::DiffContext DiffContext;
};

// What the runner lends the package. Every field may be absent; the package
// then falls back as each operation says.
struct Deps {
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;
  std::function<Result<std::shared_ptr<rpc::Channel>>(const Context&,
                                                      std::string_view addr)>
      DialServerLazy;
  std::function<Result<std::shared_ptr<::vn::cache::ObjectCache>>()>
      ObjectCache;
  std::function<Result<std::string>(const workspace::Config&,
                                    std::string_view input)>
      WorkspaceInputToGlobalPath;
  std::function<Result<workspace::LocalState>()> LoadLocalState;
  std::function<Result<LocalEdits>(
      const Context&, std::shared_ptr<rpc::Channel>,
      const workspace::UserConfig&, const workspace::Config&,
      const workspace::State&)>
      LoadWorkspaceEdits;
  WorkingFileReader ReadWorkingFile;
  std::function<Status(const Context&, const clibase::Options&,
                       std::string_view ref, const CommitShowOptions&)>
      ShowChangeset;
  std::function<Status(const Context&, const clibase::Options&,
                       std::string_view ref, std::string_view patchset,
                       std::string_view from, std::string_view to,
                       const std::vector<std::string>& paths, bool name_only,
                       bool stat, clibase::DiffContext dc)>
      DiffChangeset;
};

// `log`, `show` and `diff`, in this order.
std::vector<std::unique_ptr<command::Command>> NewCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

// ---- Commit log ----

struct CommitLogOptions {
  int Limit = 20;
  std::string Path;
  std::string Slice;
  std::string PageToken;
  bool NoFollowMoves = false;
  bool Follow = false;
  bool All = false;
  bool Full = false;
  bool Oneline = false;
  bool NameOnly = false;
  bool Stat = false;
  bool Patch = false;
  bool IncludeScope = false;
};

struct CommitGitImportOutput {
  std::string git_commit_id, author_name, author_email, authored_at, message;
  static const clibase::FieldTable<CommitGitImportOutput>& JSONFields();
};

struct CommitOutput {
  std::string id, short_id;
  std::vector<std::string> parent_ids;
  std::string root_tree_id, author, created_at, message;
  std::vector<std::string> changed_paths;
  std::optional<CommitGitImportOutput> git_import;
  std::string changeset, changeset_url;
  static const clibase::FieldTable<CommitOutput>& JSONFields();
};

struct CommitLogScopeOutput {
  std::string ref_name;
  std::optional<v1::SliceRef> slice;
  std::string path;
  bool follow_moves = true;
  bool all = false;
  static const clibase::FieldTable<CommitLogScopeOutput>& JSONFields();
};

struct CommitLogOutput {
  std::optional<CommitLogScopeOutput> scope;
  std::vector<CommitOutput> commits;
  std::string next_page_token;
  static const clibase::FieldTable<CommitLogOutput>& JSONFields();
};

Status RunCommitLog(clibase::App& app, const Context& ctx, const Deps& deps,
                    const clibase::Options& opts, const CommitLogOptions& lo);
// A path argument as an account-rooted path; empty for none.
Result<std::string> ResolveCommitLogPath(clibase::App& app,
                                         std::string_view path,
                                         const Deps& deps);
CommitOutput CommitToOutput(const v1::Commit* c);
// "cs_" removed, at most 10 characters.
std::string ChangesetHandle(std::string_view changeset_id);
// The run's web base: VN_WEB_URL, VORNWELL_WEB_URL, else the built-in.
std::string WebBase(clibase::App& app);
// The web address of a changeset handle; empty when none can be made.
std::string ChangesetURL(std::string_view web_base, std::string_view handle);

void PrintCommitLogOneline(std::ostream& w,
                           const std::vector<const v1::Commit*>& commits,
                           bool full, bool name_only, bool color);
void PrintCommitLogMedium(std::ostream& w,
                          const std::vector<const v1::Commit*>& commits,
                          bool full, bool name_only, bool color,
                          std::string_view web_base);
void PrintCommitDetails(std::ostream& w, const v1::Commit& c, bool full,
                        bool color, std::string_view web_base);

// ---- Commit resolution ----

// A full id or a prefix on refs/global/main; "invalid_commit_id" and
// "ambiguous_commit" for the server's refusals.
Result<v1::Commit> ResolveCommit(const Context& ctx,
                                 const v1::RepositoryServiceClient& repo,
                                 std::string_view id);
// Begins with "cs_" (after blanks) or holds "/cs/".
bool LooksLikeChangesetID(std::string_view text);
// The failure means that no commit matched (never for an ambiguous prefix).
bool CommitNotFound(const Error& err);

// ---- Show ----

// The run of `vn show`: a changeset reference goes to the changeset show; a
// commit that is not found falls back to it.
Status RunShow(clibase::App& app, const Context& ctx, std::string_view arg,
               const clibase::Options& opts, const Deps& deps,
               const CommitShowOptions& so);
Status RunCommitShow(clibase::App& app, const Context& ctx,
                     std::string_view arg, const clibase::Options& opts,
                     const CommitShowOptions& so, const Deps& deps);

// ---- Diffs ----

struct SplitArgs {
  std::vector<std::string> refs;
  std::vector<std::string> paths;
};
// args_before_dash: how many arguments stood before "--", -1 without one.
Result<SplitArgs> SplitDiffArgs(const std::vector<std::string>& args,
                                int args_before_dash);

// What every kind of diff shares.
struct DiffRun {
  Deps deps;
  clibase::Options options;
  // The path filters as every command reads a typed path (CleanPathFilters).
  std::vector<std::string> paths;
  std::string to;
  bool name_only = false;
  bool stat = false;
  clibase::DiffContext diff_context;
  // The path filters as typed, for the messages that name them.
  std::vector<std::string> typed;
};
// The path filters read the way every command reads a typed path
// (worktree::CleanTypedPath, in the App's current folder); the workspace
// root, "." typed at it, stands for every path.
Result<std::vector<std::string>> CleanPathFilters(
    clibase::App& app, const std::vector<std::string>& typed);
Status RunDiff(clibase::App& app, const Context& ctx,
               const std::vector<std::string>& refs, std::string_view from,
               const DiffRun& run);
Status RunDiffAgainst(clibase::App& app, const Context& ctx,
                      std::string_view source, std::string_view against,
                      bool name_only, const DiffRun& run);
Status RunWorkspaceDiff(clibase::App& app, const Context& ctx,
                        const DiffRun& run);

using worktree::ChangedPathsFromEdits;
// The base-commit side of a workspace path, from the cache or the server.
Result<diffutil::File> WorkspaceBaseDiffFile(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice,
    ::vn::cache::ObjectCache* cache, const workspace::BaseSnapshot& snap,
    std::string_view base_commit, std::string_view path);

}  // namespace vn::cmd::history

#endif  // VN_CLI_INTERNAL_CMD_HISTORY_HISTORY_H_
