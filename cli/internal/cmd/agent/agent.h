// `vn agent create`: a delegated agent, an account for an AI coding agent that
// the signed-in user owns and controls, optionally added to one slice. The
// server issues the agent's first API key, whose secret is printed once, on
// standard output and nowhere else.
#ifndef VN_CLI_INTERNAL_CMD_AGENT_AGENT_H_
#define VN_CLI_INTERNAL_CMD_AGENT_AGENT_H_

#include <memory>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"

namespace vn::cmd::agent {

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::agent

#endif  // VN_CLI_INTERNAL_CMD_AGENT_AGENT_H_
