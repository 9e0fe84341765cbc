// The checks of a workspace-relative path by its name alone, before any file
// system is looked at.
#ifndef VN_CLI_INTERNAL_WORKSPACE_CONFINED_NAMES_H_
#define VN_CLI_INTERNAL_WORKSPACE_CONFINED_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::workspace {

// A workspace-relative path with "/" as its separator and one optional
// leading "/", taken as it stands: a backslash or a blank is a byte of a
// name, so a name from the server is written where it says. Refuses empty
// paths, empty, "." and ".." segments, and .vn segments (a
// ReservedPathError).
Result<std::string> CleanConfinedRelPath(std::string_view rel);

// What the writer refuses of a relative path by its name alone, before any
// file system is looked at: what CleanConfinedRelPath refuses (a NUL byte, an
// empty, "." or ".." segment, a .vn segment), a .git segment, and a segment
// longer than name_max bytes (ENAMETOOLONG). For content that reaches the
// user by another road than this writer (a lazy workspace's served tree), so
// that both leave out the same paths; the error is the writer's own, which
// RefusalOf reads.
Status CheckPlaceablePath(std::string_view rel, size_t name_max = 255);

// Repository content never places a .git folder into a checkout: the user's
// own git would take it for a repository and run what its configuration
// names. Letter case is ignored, as case-insensitive file systems do.
Status RefuseGitSegment(std::string_view clean);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_CONFINED_NAMES_H_
