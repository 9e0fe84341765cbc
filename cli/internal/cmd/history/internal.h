// What the files of the history package share: the Deps operations with their
// fallbacks, and small text rules.
#ifndef VN_CLI_INTERNAL_CMD_HISTORY_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_HISTORY_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/history/history.h"
#include "cli/internal/worktree/typed_path.h"

namespace vn::cmd::history::internal {

inline constexpr std::string_view kBlue = "\x1b[34m";
inline constexpr std::string_view kYellow = "\x1b[33m";

// ---- Deps operations: the field when present, else the fallback ----

Context AuthContext(const Deps& d, clibase::App& app, const Context& ctx,
                    const workspace::UserConfig& cfg);
// An absent connection with no failure is allowed.
Result<std::shared_ptr<rpc::Channel>> DialServerLazy(const Deps& d,
                                                     clibase::App& app,
                                                     const Context& ctx,
                                                     std::string_view addr);
// No cache (nullptr) without the field.
Result<std::shared_ptr<::vn::cache::ObjectCache>> ObjectCache(const Deps& d);
Result<std::string> WorkspaceInputToGlobalPath(const Deps& d,
                                               const workspace::Config& cfg,
                                               std::string_view input);
Result<workspace::LocalState> LoadLocalState(const Deps& d, clibase::App& app);
Result<LocalEdits> LoadWorkspaceEdits(const Deps& d, const Context& ctx,
                                      std::shared_ptr<rpc::Channel> conn,
                                      const workspace::UserConfig& user,
                                      const workspace::Config& cfg,
                                      const workspace::State& st);
Result<std::string> ReadWorkingFile(const Deps& d,
                                    const worktree::WorkingFile& f,
                                    ::vn::cache::ObjectCache* cache);
Status ShowChangeset(const Deps& d, const Context& ctx,
                     const clibase::Options& opts, std::string_view ref,
                     const CommitShowOptions& so);
Status DiffChangeset(const Deps& d, const Context& ctx,
                     const clibase::Options& opts, std::string_view ref,
                     std::string_view from, std::string_view to,
                     const std::vector<std::string>& paths, bool name_only,
                     bool stat, clibase::DiffContext dc);

// ---- Commit diffs ----

struct CommitDiff {
  std::optional<v1::Commit> old_commit;  // none for a root commit
  v1::Commit new_commit;
  std::vector<std::string> changed;
  std::string diff;
};
// from_ref empty: the new commit against its first parent.
Result<CommitDiff> CommitDiffFiltered(clibase::App& app, clibase::Session& s,
                                      std::string_view from_ref,
                                      std::string_view to_ref,
                                      bool in_workspace, const Deps& deps,
                                      const workspace::Config& cfg,
                                      const std::vector<std::string>& paths);
// The same for commits resolved already: from absent, the new commit
// against its first parent (known by its id alone). With compact_context of
// 0 or more the diff comes compacted to that many lines of context
// (CompactUnifiedDiff) instead of in whole-file hunks.
Result<CommitDiff> DiffOfCommits(clibase::Session& s,
                                 std::optional<v1::Commit> from, v1::Commit to,
                                 bool in_workspace, const Deps& deps,
                                 const workspace::Config& cfg,
                                 const std::vector<std::string>& paths,
                                 int compact_context = -1);

// ---- Path filters ----

// The account-rooted paths a diff filter may stand for (the forms that
// MatchesAnyWorkspaceGlob compares), cut before its first segment with a glob
// character; none when the filter starts with one.
std::vector<std::string> FilterRoots(std::string_view filter, bool in_workspace,
                                     const workspace::Config& cfg);
// FilterRoots of a filter as typed: read as every command reads a typed
// path first (from the App's current folder when it starts at "." or "..").
Result<std::vector<std::string>> TypedFilterRoots(clibase::App& app,
                                                  std::string_view typed,
                                                  bool in_workspace,
                                                  const workspace::Config& cfg);
// For each filter that selected nothing (selected[i] false) and that names()
// does not find either, path_not_found, with the reading of the filter from
// the App's current folder in the hint when that names something.
Status CheckPathFilters(clibase::App& app,
                        const std::vector<std::string>& filters,
                        const std::vector<bool>& selected,
                        std::string_view where,
                        const worktree::NamesFunc& names);

// ---- Texts ----

// Each trimmed, blanks dropped, duplicates collapsed, in byte order.
std::vector<std::string> UniqueSortedStrings(
    const std::vector<std::string>& texts);
// The commit's full id, or its short form.
std::string CommitIDText(std::string_view id, bool full);
// The state's, the snapshot's, then the binding's base commit.
std::string BaseCommitOf(const workspace::State& st,
                         const workspace::BaseSnapshot& snap,
                         const workspace::Config& cfg);

}  // namespace vn::cmd::history::internal

#endif  // VN_CLI_INTERNAL_CMD_HISTORY_INTERNAL_H_
