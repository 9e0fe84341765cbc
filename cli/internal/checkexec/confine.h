// Workspace confinement: a working folder or build context that a check names
// becomes a real folder that stays inside the workspace, neither ".." nor a
// symbolic link leading out of it; and the workspace-relative and container
// forms of such a path.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_CONFINE_H_
#define VN_CLI_INTERNAL_CHECKEXEC_CONFINE_H_

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::checkexec {

// Inside a container the workspace is this folder.
inline constexpr std::string_view kContainerWorkspace = "/workspace";

// The path as a clean relative path inside the workspace, "." for the
// workspace itself: "../../etc" gives "etc", "/" gives ".".
std::string LogicalPathRel(std::string_view path);
// "/workspace" or "/workspace/<rel>".
std::string ContainerWorkingDir(std::string_view working_dir);

// The real folder for working_dir inside root (links resolved), or the
// unresolved target when it does not exist yet. Refuses a blank root, control
// characters and any way out of the workspace.
Result<std::string> WorkspaceDir(std::string_view root,
                                 std::string_view working_dir);
// An error when target lies outside root, lexically.
Status LexicalInside(std::string_view root, std::string_view target);
// An error when target lies outside root, also through a symbolic link on
// the way.
Status EnsureInside(std::string_view root, std::string_view target);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_CONFINE_H_
