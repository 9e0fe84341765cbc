// `vn secret` and `vn slice secret`: named values the service keeps encrypted
// and hands, as environment variables, to the CI checks and automations of
// the folders they apply to. Values are read from standard input or typed
// hidden; they never reach a terminal, a log line or a listing, and `secret
// env` writes them only into a private file or a standard output that is no
// terminal.
#ifndef VN_CLI_INTERNAL_CMD_SECRET_SECRET_H_
#define VN_CLI_INTERNAL_CMD_SECRET_SECRET_H_

#include <memory>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cmd::secret {

// `vn secret` with ls, create, update, rm and env.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);
// The `secret` group that the slice tree mounts below `vn slice`.
std::unique_ptr<command::Command> NewSliceCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options);

// The server errors of secret calls with the secret hints (who manages
// secrets, a server without them), for every command that stores one.
Error SecretError(const Error& err);

}  // namespace vn::cmd::secret

#endif  // VN_CLI_INTERNAL_CMD_SECRET_SECRET_H_
