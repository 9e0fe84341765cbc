// The runner doctor's checks as the runner commands run them: over the run's
// user configuration, environment and the Deps' probes. `runner start` runs
// them too before it starts.
#ifndef VN_CLI_INTERNAL_CMD_RUNNER_DOCTOR_H_
#define VN_CLI_INTERNAL_CMD_RUNNER_DOCTOR_H_

#include <vector>

#include "cli/clibase/app.h"
#include "cli/internal/cmd/runner/runner.h"
#include "cli/internal/runnerops/doctor.h"
#include "core/base/context.h"

namespace vn::cmd::runnercmd {

std::vector<runnerops::DoctorCheck> DoctorChecks(const Context& ctx,
                                                 clibase::App& app,
                                                 const Deps& deps);

}  // namespace vn::cmd::runnercmd

#endif  // VN_CLI_INTERNAL_CMD_RUNNER_DOCTOR_H_
