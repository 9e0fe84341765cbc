// What vn doctor and vn validate need of the run: the default server, the
// dial target, the credential, the object cache's root and insecure.
#ifndef VN_CLI_WIRING_DOCTOR_DEPS_H_
#define VN_CLI_WIRING_DOCTOR_DEPS_H_

#include "cli/internal/cmd/doctor/doctor.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::doctor::Deps DoctorDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_DOCTOR_DEPS_H_
