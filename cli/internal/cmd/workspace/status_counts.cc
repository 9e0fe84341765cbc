// The line counts of a status, over base contents fetched by their hash where
// the cache lacks them.
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/line_counts.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::workspacecmd {

// Returns the edits in loaded with their line counts. Base contents missing from the cache are
// asked for through the callback built here, which captures by reference and so must not outlive
// this call.
std::vector<PathChange> StatusChanges(clibase::App& app, const Context& ctx,
                                      const Deps& deps, Conn conn, bool local,
                                      const LoadedEdits& loaded,
                                      const UserConfig& user, const Config& cfg,
                                      ::vn::cache::ObjectCache* cache,
                                      ::vn::workspace::LineCountMemo* memo) {
  auto fetch = [&](const std::vector<std::string>& base_paths) -> Status {
    // Checked before either client is built, since both need a live conn. The failure goes to the
    // code that called the callback; StatusChanges itself returns a plain vector and has no error
    // to hand on.
    if (local || loaded.Offline || loaded.ServerRefused || !conn)
      return Fail("the server is not asked");
    v1::RepositoryServiceClient repo(conn);
    v1::BlobServiceClient blob(conn);
    v1::SliceRef slice;
    slice.set_account(cfg.account);
    slice.set_slice(cfg.slice);
    return history::FetchBaseContentsByHash(
        AuthContextOf(deps, &app, ctx, user), &repo, &blob, &slice, cache,
        loaded.BaseFiles, loaded.BaseCommit, base_paths);
  };
  return history::SummarizeChangesFetchingBases(
      loaded.Edits, loaded.BaseFiles, loaded.Files, cache, {}, memo, fetch);
}

}  // namespace vn::cmd::workspacecmd
