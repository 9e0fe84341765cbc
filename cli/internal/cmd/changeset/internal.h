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
// What clears a submit the server blocked, by the reason it gave: the
// command to run first, and the hint that names it. A base that moved under
// the changeset is brought up by vn sync; a parent with a newer patchset is
// replayed onto by vn restack; a parent still open is submitted first. A
// reason no command clears (a failing check, a missing approval) has no
// command, and the hint sends the user to what the output shows.
struct BlockedSubmitRemedy {
  std::string command;
  std::string hint;
};
// open_parent is the id of the changeset's parent while that is open, empty
// otherwise; rerun is the submit as the user runs it again.
BlockedSubmitRemedy RemedyForBlockedSubmit(std::string_view reason,
                                           std::string_view open_parent,
                                           std::string_view rerun);
// The id of the changeset's parent while it is open (neither submitted nor
// abandoned), else empty; a parent that cannot be read counts as open.
std::string OpenParentOf(const Context& actx,
                         const v1::ChangesetServiceClient& changesets,
                         const v1::Changeset& cs);
// The submit_blocked failure, the remedy as its hint and remediation.
vn::Error SubmitBlocked(std::string message, const BlockedSubmitRemedy& remedy);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_INTERNAL_H_
