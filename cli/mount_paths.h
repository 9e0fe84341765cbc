// Where a run keeps its lazy workspaces' state and where their mount daemons
// listen. One rule for the whole run: the environment's XDG folders count
// only when the run works in the user's own home folder (a home folder given
// to the run, as the tests give one, keeps everything under it).
#ifndef VN_CLI_MOUNT_PATHS_H_
#define VN_CLI_MOUNT_PATHS_H_

#include <string>

#include "cli/invocation.h"

namespace vn::cli {

// The home folder the run was given when it is not the environment's HOME;
// empty otherwise.
std::string MountHomeOverride(const Invocation& inv);
// The folder of the lazy workspaces' state folders.
std::string MountsRootOf(const Invocation& inv);
// The mount daemons' runtime folder (their control sockets).
std::string MountRuntimeDirOf(const Invocation& inv);

}  // namespace vn::cli

#endif  // VN_CLI_MOUNT_PATHS_H_
