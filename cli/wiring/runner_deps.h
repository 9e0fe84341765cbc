// What the runner commands need of the run: its dials, credentials, TLS
// policy, object cache and the confined writers of check trees.
#ifndef VN_CLI_WIRING_RUNNER_DEPS_H_
#define VN_CLI_WIRING_RUNNER_DEPS_H_

#include "cli/internal/cmd/runner/runner.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::runnercmd::Deps RunnerDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_RUNNER_DEPS_H_
