// The workspace diff: local edits against the base commit, as a path list, a
// change summary or a patch whose base side comes from the object cache or the
// server and whose new side is read from the working tree.
#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/history/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/scan.h"
#include "platform/fs.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::history {

namespace {

// Compares the working tree with the workspace's base commit and prints the result as JSON, a path
// list, a summary or a patch. RunWorkspaceDiff loads the local state and edits, narrows them by
// the path filters and checks those filters before it prints any result. WorkspaceDiffText then
// builds the patch path by path, taking each old side from WorkspaceBaseDiffFile and each new side
// from the scanned files. The steps share one server channel, which may be null until the patch
// needs it, and the base snapshot that came with the edits.
struct WorkspaceDiffOutput {
  std::string workspace, base_commit_id;
  std::vector<std::string> changed_paths;
  std::string diff;
  static const clibase::FieldTable<WorkspaceDiffOutput>& JSONFields() {
    using R = WorkspaceDiffOutput;
    using F = clibase::FieldTable<R>;
    static const F table{
        F::Always("workspace", &R::workspace),
        F::Always("base_commit_id", &R::base_commit_id),
        F::Custom("changed_path_count",
                  [](const R& r) { return r.changed_paths.size(); }),
        F::Always("changed_paths", &R::changed_paths),
        F::OmitEmpty("diff", &R::diff)};
    return table;
  }
};

// Joins the file diffs in the order of `changed`. With no changed paths it returns an empty text
// before it dials or opens the cache.
Result<std::string> WorkspaceDiffText(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Channel> conn,
    const workspace::BaseSnapshot& snap, const worktree::WorkingFiles& current,
    const Deps& deps, const workspace::UserConfig& user,
    const workspace::Config& cfg, const std::string& base_commit,
    const std::vector<std::string>& changed) {
  if (changed.empty()) return std::string();
  // A channel passed in belongs to the caller and stays open. `owned` is set only for one dialed
  // here, so the closer below ends just that one.
  std::shared_ptr<rpc::Channel> owned;
  if (!conn) {
    VN_TRY(dialed, app.DialServer(ctx, user.server_addr));
    owned = dialed;
    conn = dialed;
  }
  rpc::ChannelCloser closer{owned};
  v1::RepositoryServiceClient repo(conn);
  v1::BlobServiceClient blob(conn);
  std::shared_ptr<::vn::cache::ObjectCache> cache;
  if (deps.ObjectCache) {
    VN_TRY(opened, deps.ObjectCache());
    cache = opened;
  }
  Context call = internal::AuthContext(deps, app, ctx, user);
  v1::SliceRef slice;
  slice.set_account(cfg.account);
  slice.set_slice(cfg.slice);

  // Base contents are asked for in one call for all paths, ahead of the loop that needs them one
  // at a time.
  VN_CHECK_OK(FetchBaseContentsByHash(call, &repo, &blob, &slice, cache.get(),
                                      snap.files, base_commit, changed));
  std::string text;
  for (const auto& p : changed) {
    VN_TRY(old_side, WorkspaceBaseDiffFile(call, &repo, &blob, &slice,
                                           cache.get(), snap, base_commit, p));
    // A path missing from the scan keeps `exists` unset, which makes its diff a deletion.
    diffutil::File new_side{p};
    if (auto it = current.find(p); it != current.end()) {
      VN_TRY(data, internal::ReadWorkingFile(deps, it->second, cache.get()));
      new_side.exists = true;
      new_side.data = std::move(data);
    }
    text += diffutil::UnifiedFileDiff(old_side, new_side);
  }
  return text;
}

}  // namespace

// Tries three sources in turn: the cache by hash, the blob service by hash, then the base commit
// by path. If none has the file, the result has `exists` unset and no error, which is the old side
// of an added file.
Result<diffutil::File> WorkspaceBaseDiffFile(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice,
    ::vn::cache::ObjectCache* cache, const workspace::BaseSnapshot& snap,
    std::string_view base_commit, std::string_view path) {
  diffutil::File f{std::string(path)};
  // Stays empty for a path the snapshot does not hold; both lookups by hash are then skipped.
  std::string hash;
  if (auto it = snap.files.find(std::string(path)); it != snap.files.end())
    hash = it->second.content_hash;
  if (!hash.empty()) {
    if (cache != nullptr && cache->Exists(hash)) {
      VN_TRY(cached, transfer::ReadVerifiedCachedBytes(cache, hash));
      // The cache may yield no bytes even though Exists said yes; the server is asked in that
      // case.
      if (cached) {
        f.exists = true;
        f.data = std::move(*cached);
        return f;
      }
    }
    if (blob != nullptr && slice != nullptr) {
      auto data = transfer::ReadBlobStreamBytes(ctx, *blob, slice, hash, 0, 0);
      if (data) {
        VN_CHECK_OK(transfer::PutVerifiedCachedBytes(cache, path, hash, *data));
        f.exists = true;
        f.data = std::move(*data);
        return f;
      }
      rpc::Code code = rpc::CodeOf(data.error());
      // These two codes mean that this way of reading gave no answer, so the lookup by commit and
      // path still gets its turn. Any other failure ends the diff.
      if (code != rpc::Code::kNotFound && code != rpc::Code::kUnimplemented)
        return Fail(data.error());
    }
  }
  VN_TRY(found, transfer::FetchSingleRemoteTarget(ctx, repo, blob, slice, cache,
                                                  base_commit, path, hash));
  if (found) {
    f.exists = true;
    f.data = std::move(*found);
  }
  return f;
}

// Filters are checked before the output form is chosen, so a mistyped path is an error under quiet
// and JSON as well.
Status RunWorkspaceDiff(clibase::App& app, const Context& ctx,
                        const DiffRun& run) {
  const Deps& deps = run.deps;
  VN_TRY(local, internal::LoadLocalState(deps, app));
  VN_TRY(conn,
         internal::DialServerLazy(deps, app, ctx, local.user.server_addr));
  rpc::ChannelCloser closer{conn};
  VN_TRY(edits, internal::LoadWorkspaceEdits(deps, ctx, conn, local.user,
                                             local.workspace, local.state));
  std::string base =
      internal::BaseCommitOf(local.state, edits.Base, local.workspace);
  if (base.empty()) {
    return Fail(clibase::UserError("invalid_workspace_state",
                                   "workspace has no base commit",
                                   "Run vn init <slice|account:slice> again."));
  }
  // Each filter on its own, so that one which selects no edit is known.
  std::vector<std::vector<std::string>> filters;
  for (const auto& p : run.paths) filters.push_back({p});
  std::vector<bool> selected(filters.size(), false);
  auto matches = [&](std::string_view path, const std::vector<std::string>& f) {
    // An edit that is no rename can have an empty old path, which must not match a broad glob.
    return !path.empty() &&
           worktree::MatchesAnyWorkspaceGlob(path, f, local.workspace);
  };
  // A file vn may not read has an unknown change: a diff that would show it
  // fails naming it, one of other files answers.
  std::vector<std::string> unread;
  for (const std::string& p : edits.Unreadable) {
    const bool wanted =
        filters.empty() || std::ranges::any_of(filters, [&](const auto& f) {
          return matches(p, f);
        });
    // Workspace paths start with a slash, and the error takes them relative to the root:
    // "/a/b.txt" becomes "a/b.txt".
    if (wanted) unread.push_back(p.substr(1));
  }
  if (!unread.empty()) {
    VN_TRY(root, app.Workspace().WorkspaceRoot());
    return Fail(worktree::UnreadableFilesError(root, unread));
  }
  std::vector<v1::FileEdit> passing;
  for (const auto& e : edits.Edits) {
    bool pass = filters.empty();
    for (size_t i = 0; i < filters.size(); ++i) {
      // A rename passes by either name. The loop does not stop at the first match, because each
      // filter that selects the edit has to be marked: with filters a.txt and *.txt, an edit of
      // a.txt marks both.
      if (matches(e.path(), filters[i]) || matches(e.old_path(), filters[i])) {
        selected[i] = true;
        pass = true;
      }
    }
    if (pass) passing.push_back(e);
  }
  // A filter that selects no edit must still name a file or folder of the
  // workspace: an unchanged file diffs to nothing, a typo is an error. A
  // path names something when it stands in the folder or in the base (a
  // file deleted here).
  VN_TRY(top, app.Workspace().WorkspaceRoot());
  const auto& base_files = edits.Base.files;
  auto stands = [&](const std::string& global) {
    if (platform::Lstat(top + global)) return true;
    if (base_files.contains(global)) return true;
    // Finds a folder in the ordered base without a scan. The added slash keeps siblings out: for
    // "/src" the search starts at "/src/", so "/src/a.cc" counts and "/src2/a.cc" does not.
    auto below = base_files.lower_bound(global + "/");
    return below != base_files.end() && below->first.starts_with(global + "/");
  };
  auto names = [&](std::string_view text) -> Result<bool> {
    VN_TRY(roots, internal::TypedFilterRoots(app, text, true, local.workspace));
    // A filter that is a glob from its first segment is not looked up.
    if (roots.empty()) return true;
    return std::ranges::any_of(roots, stands);
  };
  VN_CHECK_OK(internal::CheckPathFilters(app, run.typed, selected,
                                         "in the workspace", names));
  // A path typed in a subfolder is read from the workspace root: when the
  // same text names another path from here, say which one was taken.
  for (size_t i = 0; i < run.typed.size() && !run.options.quiet; ++i) {
    const auto roots =
        internal::FilterRoots(run.paths[i], true, local.workspace);
    auto taken = std::ranges::find_if(roots, stands);
    if (taken == roots.end()) continue;
    VN_TRY(note, worktree::OtherReadingNote(run.typed[i], taken->substr(1),
                                            app.Cwd(), top, names));
    if (!note.empty()) app.Stderr() << note << "\n";
  }
  std::vector<std::string> changed = ChangedPathsFromEdits(passing);
  const clibase::Options& opts = run.options;
  // Called only for JSON and for the patch. Names, stat and quiet runs return without building the
  // text.
  auto text = [&]() {
    return WorkspaceDiffText(app, ctx, conn, edits.Base, edits.Current, deps,
                             local.user, local.workspace, base, changed);
  };
  if (opts.JSONOutput()) {
    VN_TRY(diff, text());
    WorkspaceDiffOutput out{
        local.workspace.account + ":" + local.workspace.slice, base, changed,
        diff};
    return clibase::WriteJSONOutput(app, opts, out);
  }
  if (opts.quiet) return Ok();
  bool color = app.ColorEnabled(opts);
  std::ostream& w = app.Stdout();
  if (run.name_only) {
    PrintPathListColor(w, changed, color);
    return Ok();
  }
  if (run.stat) {
    std::shared_ptr<::vn::cache::ObjectCache> cache;
    if (deps.ObjectCache) {
      // A cache that cannot be opened is tolerated here and leaves the pointer null, while the
      // patch fails on it.
      if (auto opened = deps.ObjectCache()) cache = *opened;
    }
    auto fetch = [&](const std::vector<std::string>& base_paths) -> Status {
      // The channel may be null at this point; failing here leaves it to the summary to deal with
      // bases that were not fetched.
      if (!conn) return Fail("not connected");
      v1::RepositoryServiceClient repo(conn);
      v1::BlobServiceClient blob(conn);
      v1::SliceRef slice;
      slice.set_account(local.workspace.account);
      slice.set_slice(local.workspace.slice);
      return FetchBaseContentsByHash(
          internal::AuthContext(deps, app, ctx, local.user), &repo, &blob,
          &slice, cache.get(), edits.Base.files, base, base_paths);
    };
    auto summary = SummarizeChangesFetchingBases(
        passing, edits.Base.files, edits.Current, cache.get(),
        deps.ReadWorkingFile, nullptr, fetch);
    w << ChangeHeadline(summary) << "\n";
    PrintChangeSummary(w, summary, "  ", color);
    return Ok();
  }
  VN_TRY(diff, text());
  return WriteDiffOutput(w, diff, run.diff_context, color);
}

}  // namespace vn::cmd::history
