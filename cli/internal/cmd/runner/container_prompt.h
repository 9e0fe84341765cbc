// The offer to install a container runtime, made by `runner install` (and
// meant for `runner start`) on a machine with neither docker nor podman: with
// a person at the terminal it shows the planned commands and asks; otherwise
// it prints one hint. It never stops its caller.
#ifndef VN_CLI_INTERNAL_CMD_RUNNER_CONTAINER_PROMPT_H_
#define VN_CLI_INTERNAL_CMD_RUNNER_CONTAINER_PROMPT_H_

#include <string_view>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/internal/cmd/runner/runner.h"
#include "cli/internal/runnerops/container_install.h"
#include "core/base/context.h"

namespace vn::cmd::runnercmd {

runnerops::ContainerInstallProbes ContainerInstallProbesFor(clibase::App& app,
                                                            const Deps& deps);
bool CanPromptContainerInstall(clibase::App& app, const clibase::Options& opts,
                               const runnerops::ContainerInstallProbes& p);
void MaybePromptInstallContainerRuntime(const Context& ctx, clibase::App& app,
                                        std::string_view container_runtime,
                                        const Deps& deps,
                                        const clibase::Options& opts);

}  // namespace vn::cmd::runnercmd

#endif  // VN_CLI_INTERNAL_CMD_RUNNER_CONTAINER_PROMPT_H_
