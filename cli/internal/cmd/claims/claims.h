// `vn claims`: agent accounts that registered with the signed-in user's
// verified e-mail address wait as pending claims; `list` shows them and
// `accept` makes the user a co-owner (granting the slice role the agent asked
// for, unless told otherwise).
#ifndef VN_CLI_INTERNAL_CMD_CLAIMS_CLAIMS_H_
#define VN_CLI_INTERNAL_CMD_CLAIMS_CLAIMS_H_

#include <memory>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"

namespace vn::cmd::claims {

// The error to report for a failed claims call: not found and a failed
// precondition or unavailable server get codes and hints of their own; an
// unavailable server stays retriable.
Error WrapError(const Error& err);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::claims

#endif  // VN_CLI_INTERNAL_CMD_CLAIMS_CLAIMS_H_
