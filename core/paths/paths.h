// The one canonical form of server paths: account-rooted ("/account/dir/file"),
// "/" as separator, no empty, "." or ".." segment and no trailing "/". The
// first segment is the account, the second (when present) the slice's top
// folder.
#ifndef VN_CORE_PATHS_PATHS_H_
#define VN_CORE_PATHS_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::paths {

struct CanonicalPath {
  std::string path;                   // "/acme/web"
  std::vector<std::string> segments;  // {"acme", "web"}
};

// Backslashes read as "/", a leading "/" added, the path cleaned. Fails on an
// empty text, on a NUL byte (CheckPathBytes), on a path that is only the root,
// and on ".." segments that would climb above the root ("path escapes root:
// %q"); such paths are refused rather than clamped.
Result<CanonicalPath> Canonicalize(std::string_view path);
// A canonical path with at least an account segment.
Result<std::string> CanonicalPrefix(std::string_view path);
// A canonical path with at least an account and a slice segment.
Result<std::string> Canonical(std::string_view path);

// Whether child is parent or lies below it, segment-wise and case-sensitively;
// trailing
// "/" are ignored on both. A parent of "/" or "" contains every rooted path. No
// cleaning is done.
bool Contains(std::string_view parent, std::string_view child);
// Contains holds for at least one of the prefixes.
bool InAnyPrefix(const std::vector<std::string>& prefixes,
                 std::string_view path);

// Turns a path typed inside a workspace into a server path. base is a canonical
// path of the workspace's slice; an input starting with base's account and "/"
// is taken as account-rooted, anything else as relative to base.
Result<std::string> FromWorkspacePath(std::string_view base,
                                      std::string_view input);

// Lexical cleaning of a "/"-separated path (repeated "/" folded, "." dropped,
// ".." removing the segment before it and never rising above a leading "/", no
// trailing
// "/"); an empty result is ".".
std::string Clean(std::string_view path);
// The slash-separated segments of a path, empty ones included ("a//b" gives
// "a", "", "b"; "" gives one empty segment). They point into path.
std::vector<std::string_view> Segments(std::string_view path);

// Whether the path holds a byte that no file name can carry: a NUL, at which
// the system's path calls stop reading, so that "a\0b" would name "a". Every
// cleaner here refuses such a path, and so must every place that turns a path
// from outside into a file.
bool HasForbiddenPathByte(std::string_view path);
// Ok, or an error of kind kErrInvalidArgument naming the path as a quoted
// literal with the byte escaped: "path holds a NUL byte: \"a\\x00b\"".
Status CheckPathBytes(std::string_view path);

// True when a segment of the path (trimmed, backslashes read as "/") is exactly
// ".vn", the workspace metadata directory that no server path may name.
bool HasReservedVnSegment(std::string_view path);

}  // namespace vn::paths

#endif  // VN_CORE_PATHS_PATHS_H_
