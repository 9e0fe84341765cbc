/*
 * Lends vn fs the changeset family's wait for publication, building the changeset deps at the time
 * of each call and narrowing the result to the published commit and the main head.
 */
#include "cli/wiring/fs_deps.h"

#include "cli/internal/cmd/changeset/wait.h"
#include "cli/wiring/changeset_deps.h"

namespace vn::cli {

cmd::fs::Deps FsDeps(const CommandEnv& env) {
  cmd::fs::Deps d;
  // The copy of env still refers to the tree's options, so this callback must not outlive them.
  d.WaitForChangesetPublished =
      [env](const Context& ctx, std::shared_ptr<rpc::Conn> conn,
            const workspace::UserConfig& cfg, std::string_view id,
            std::string_view label, std::chrono::milliseconds timeout,
            bool print) -> Result<cmd::fs::PublishedChangeset> {
    VN_TRY(published, cmd::changeset::WaitForChangesetPublished(
                          *env.app, ctx, std::move(conn), id, label,
                          ChangesetDeps(env), cfg, timeout, print));
    return cmd::fs::PublishedChangeset{published.commit_id,
                                       published.main_head};
  };
  return d;
}

}  // namespace vn::cli
