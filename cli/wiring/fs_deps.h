// What vn fs needs of the run: the changeset commands' wait for a submitted
// changeset to be published.
#ifndef VN_CLI_WIRING_FS_DEPS_H_
#define VN_CLI_WIRING_FS_DEPS_H_

#include "cli/internal/cmd/fs/fs.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::fs::Deps FsDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_FS_DEPS_H_
