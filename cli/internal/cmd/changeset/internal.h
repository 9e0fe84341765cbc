// Helpers shared by the files of the changeset package and not used outside.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_

#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "rpc/channel.h"

namespace vn::cmd::changeset {

using ConnCloser = rpc::ChannelCloser;

// The web page of a route ("/cs/<id>") on the run's web address; empty when
// no address can be formed.
std::string WebLink(clibase::App& app, std::string_view route);

// The local hooks before create ("pre-create" and "commit-msg" over the
// changed paths); whether an autofix hook ran. A workspace root or hooks
// snapshot that cannot be read skips them with one warning line.
Result<bool> RunCreateHooks(clibase::App& app, const Context& ctx,
                            const Deps& deps, const clibase::Options& opts,
                            std::shared_ptr<rpc::Conn> conn,
                            const UserConfig& user, const workspace::Config& ws,
                            const std::vector<v1::FileEdit>& edits,
                            std::string_view title);

// ---- Shared by the submits of a changeset and of a tree ----

// A changeset id as shown: the short form, else the id.
std::string DisplayID(std::string_view id);
bool IsUnimplemented(const Error& err);
vn::Error UnresolvedConflicts(std::string_view hint);
vn::Error UnsupportedWorkspaceState();
vn::Error SubmitBlocked();

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_
