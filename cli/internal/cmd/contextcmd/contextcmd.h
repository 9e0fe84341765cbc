// `vn context` (alias `ctx`): the working directory, the user configuration
// file, the server, whether the saved sign-in is accepted, the workspace
// around the working directory with its slice and current changeset, the
// active slice and where it comes from, and pending invitations. It changes
// nothing.
#ifndef VN_CLI_INTERNAL_CMD_CONTEXTCMD_CONTEXTCMD_H_
#define VN_CLI_INTERNAL_CMD_CONTEXTCMD_CONTEXTCMD_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/auth/auth.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::cmd::contextcmd {

// A pending invitation and the sign-in's probe: the sign-in family's
// records.
using auth::InvitationOutput;
using AuthStatus = auth::StatusOutput;

// What sign-in lends the command; either may be absent.
struct Deps {
  std::function<Status(const Context&, AuthStatus*)> ProbeAuthStatus;
  std::function<std::string(const std::vector<InvitationOutput>&,
                            const std::vector<std::string>&)>
      FormatPendingInvitationsNotice;
};

struct WorkspaceOutput {
  std::string Root, Ref, SliceID, DefinitionHash;
  std::vector<std::string> IncludedPaths;
  std::string BaseCommitID, CurrentChangesetID, CurrentPatchsetID;
  static const clibase::FieldTable<WorkspaceOutput>& JSONFields();
};

struct Output {
  std::string Cwd, ConfigPath, ServerAddr;
  bool SignedIn = false;
  std::string SubjectID, AuthReason, AuthError;
  std::optional<WorkspaceOutput> Workspace;
  std::string ActiveSlice, ActiveSliceSource;
  std::vector<InvitationOutput> PendingInvitations;
  std::vector<std::string> Accounts;  // not written; for the notice
  static const clibase::FieldTable<Output>& JSONFields();
};

// Gathers the context and reports it.
Status Run(clibase::App& app, const Deps& deps, const Context& ctx,
           const clibase::Options& opts);
void writeContextText(std::ostream& out, const Output& o, const Deps& deps);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::contextcmd

#endif  // VN_CLI_INTERNAL_CMD_CONTEXTCMD_CONTEXTCMD_H_
