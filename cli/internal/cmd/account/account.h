// `vn account`: the personal account of the signed-in user, organisations
// with their members and invitations, the public profile of any account, the
// default runner pool of an account, and the account other commands use when
// none is named.
#ifndef VN_CLI_INTERNAL_CMD_ACCOUNT_ACCOUNT_H_
#define VN_CLI_INTERNAL_CMD_ACCOUNT_ACCOUNT_H_

#include <memory>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"

namespace vn::cmd::account {

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::account

#endif  // VN_CLI_INTERNAL_CMD_ACCOUNT_ACCOUNT_H_
