// What the automation and CI commands need of the run: the credentials of a
// call, the configuration validation engine, the working tree's edits and
// the sessions bound to a changeset.
#ifndef VN_CLI_WIRING_AUTO_DEPS_H_
#define VN_CLI_WIRING_AUTO_DEPS_H_

#include "cli/internal/cmd/auto/auto.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::autocmd::Deps AutoDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_AUTO_DEPS_H_
