// What the slice commands need of the run: the `slice secret` group of the
// secret family, and the creation of missing folders for `slice create
// --mkdir`.
#ifndef VN_CLI_WIRING_SLICE_DEPS_H_
#define VN_CLI_WIRING_SLICE_DEPS_H_

#include "cli/internal/cmd/slice/slice.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::slice::Deps SliceDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_SLICE_DEPS_H_
