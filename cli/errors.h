// Translation of a command's failure into the user-facing error: server
// status codes become stable codes with messages and hints, authentication
// and permission failures get explanations that depend on the saved sign-in,
// and the JSON error body is built here (also in the form of the agent tool
// server).
#ifndef VN_CLI_ERRORS_H_
#define VN_CLI_ERRORS_H_

#include <functional>
#include <optional>
#include <string>

#include "cli/clibase/app.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"

namespace vn::cli {

// Reads the saved user configuration file (a missing file is an empty
// record).
using PartialConfigReader = std::function<Result<workspace::UserConfig>()>;

// The "/claims" page under the web address of the run's environment (the
// built-in address without a reader).
std::string ClaimsURL(const clibase::EnvReader& getenv = {});

// The command-line rewrite of a failure: user errors stay as they are, server
// statuses are translated (with a command's overrides), anything else passes.
// Web addresses in the hints come from getenv's web variables.
std::optional<Error> EnhanceCommandError(const std::optional<Error>& err,
                                         const PartialConfigReader& read,
                                         const clibase::EnvReader& getenv = {});

// The status-table translation of a server failure; nothing when the status
// is not translated.
std::optional<clibase::Error> GRPCStatusCommandError(const Error& err,
                                                     clibase::StatusCode code,
                                                     const std::string& msg);
clibase::Error UnauthenticatedCommandError(
    const Error& err, const std::string& status_message,
    const PartialConfigReader& read, const clibase::EnvReader& getenv = {});
clibase::Error PermissionDeniedCommandError(
    const Error& err, const std::string& status_message,
    const PartialConfigReader& read, const clibase::EnvReader& getenv = {});

using clibase::ErrorBody;
ErrorBody PopulateDefaultRemediation(ErrorBody body,
                                     const clibase::EnvReader& getenv = {});
ErrorBody ClassifyErrorBody(const std::optional<Error>& err, bool mcp,
                            const clibase::EnvReader& getenv = {});
// The record put under "error" of a failed agent tool call.
encoding::Json MCPToolError(const Error& err,
                            const clibase::EnvReader& getenv = {});

}  // namespace vn::cli

#endif  // VN_CLI_ERRORS_H_
