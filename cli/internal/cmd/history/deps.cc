// The Deps operations: each calls its field when present, else falls back to
// the App's or the libraries' own implementation.
#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/history/internal.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/source.h"
#include "core/strings/strings.h"

namespace vn::cmd::history::internal {

// Lets the rest of the package reach its outside services through one set of calls, whether or not
// a Deps field has been set. A field that is set is called and its result returned unchanged.
// Otherwise the App or the worktree library does the work, except that the workspace edits and
// changeset operations fail as not configured and the object cache comes back null. The last few
// functions are plain helpers for cleaning string lists and choosing commit ids.
Context AuthContext(const Deps& d, clibase::App& app, const Context& ctx,
                    const workspace::UserConfig& cfg) {
  if (d.AuthContext) return d.AuthContext(ctx, cfg);
  return app.AuthContext(ctx, cfg);
}

Result<std::shared_ptr<rpc::Channel>> DialServerLazy(const Deps& d,
                                                     clibase::App& app,
                                                     const Context& ctx,
                                                     std::string_view addr) {
  if (d.DialServerLazy) return d.DialServerLazy(ctx, addr);
  return app.DialServer(ctx, addr);
}

// Without the field this succeeds with a null pointer, so a caller has to test both the result and
// the pointer in it.
Result<std::shared_ptr<::vn::cache::ObjectCache>> ObjectCache(const Deps& d) {
  if (d.ObjectCache) return d.ObjectCache();
  return std::shared_ptr<::vn::cache::ObjectCache>();
}

// The field takes the config first and the library function takes the input first.
Result<std::string> WorkspaceInputToGlobalPath(const Deps& d,
                                               const workspace::Config& cfg,
                                               std::string_view input) {
  if (d.WorkspaceInputToGlobalPath)
    return d.WorkspaceInputToGlobalPath(cfg, input);
  return worktree::InputToGlobalPath(input, cfg);
}

Result<workspace::LocalState> LoadLocalState(const Deps& d, clibase::App& app) {
  if (d.LoadLocalState) return d.LoadLocalState();
  return app.Workspace().LoadLocalState();
}

// There is no fallback, so a run that needs workspace edits fails unless the field is set.
Result<LocalEdits> LoadWorkspaceEdits(const Deps& d, const Context& ctx,
                                      std::shared_ptr<rpc::Channel> conn,
                                      const workspace::UserConfig& user,
                                      const workspace::Config& cfg,
                                      const workspace::State& st) {
  if (d.LoadWorkspaceEdits)
    return d.LoadWorkspaceEdits(ctx, std::move(conn), user, cfg, st);
  return Fail("workspace edits loader is not configured");
}

// The field and the library function take the file and the cache in opposite order.
Result<std::string> ReadWorkingFile(const Deps& d,
                                    const worktree::WorkingFile& f,
                                    ::vn::cache::ObjectCache* cache) {
  if (d.ReadWorkingFile) return d.ReadWorkingFile(f, cache);
  return worktree::ReadWorkingFile(cache, f);
}

Status ShowChangeset(const Deps& d, const Context& ctx,
                     const clibase::Options& opts, std::string_view ref,
                     const CommitShowOptions& so) {
  if (d.ShowChangeset) return d.ShowChangeset(ctx, opts, ref, so);
  return Fail("changeset show handler is not configured");
}

// The field has one more string parameter, between ref and from, which gets an empty string here.
// RunDiff also calls the field directly, so a change to its signature has to be made in both
// places.
Status DiffChangeset(const Deps& d, const Context& ctx,
                     const clibase::Options& opts, std::string_view ref,
                     std::string_view from, std::string_view to,
                     const std::vector<std::string>& paths, bool name_only,
                     bool stat, clibase::DiffContext dc) {
  if (d.DiffChangeset)
    return d.DiffChangeset(ctx, opts, ref, "", from, to, paths, name_only, stat,
                           dc);
  return Fail("changeset diff handler is not configured");
}

// Trims first and then drops blanks and repeats, so {" b", "a", "b", ""} gives {"a", "b"}. The
// order is by byte value, from the set.
std::vector<std::string> UniqueSortedStrings(
    const std::vector<std::string>& texts) {
  std::set<std::string> out;
  for (const auto& t : texts) {
    std::string v = strings::Trim(t);
    if (!v.empty()) out.insert(std::move(v));
  }
  return {out.begin(), out.end()};
}

std::string CommitIDText(std::string_view id, bool full) {
  return full ? std::string(id) : clibase::ShortID(id);
}

// The workspace state wins over the snapshot, and the snapshot over the config.
std::string BaseCommitOf(const workspace::State& st,
                         const workspace::BaseSnapshot& snap,
                         const workspace::Config& cfg) {
  return clibase::FirstNonEmpty(
      {st.base_commit_id, snap.commit_id, cfg.base_commit_id});
}

}  // namespace vn::cmd::history::internal
