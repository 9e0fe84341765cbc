// The slice of one vn mcp tool call and the rules of repository paths in it:
// a caller's path made a repository path, checked against the slice's
// included folders, and the roots a path covers in the slice.
#ifndef VN_CONTRACTS_MCPSERVER_SLICE_PATHS_H_
#define VN_CONTRACTS_MCPSERVER_SLICE_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "proto/core/v1/slice.pb.h"

namespace vn::mcpserver {

namespace pb = ::vornwell::core::v1;

// The slice of one call: the reference the server answered and its
// definition's included folders (repository paths such as /acme/app).
struct Slice {
  pb::SliceRef ref;
  std::vector<std::string> included;

  // A caller's path as a repository path: an absolute path cleaned; a
  // relative one joined to the only included folder; otherwise
  // absolute_path_required or path_required.
  Result<std::string> RepoPath(std::string_view path) const;
  // RepoPath, refusing with path_outside_slice a relative path that leaves
  // the only included folder and an absolute path outside the included
  // folders (or, unless require_inside, not above one either). A slice
  // without included folders bounds nothing.
  Result<std::string> CheckedPath(std::string_view path,
                                  bool require_inside) const;
};

// The text after the last "/" (the whole text without one).
std::string_view LastSegment(std::string_view path);
// Lexically cleaned, rooted: "/" for an empty text.
std::string CleanRepoPath(std::string_view path);
bool RepoPathContains(std::string_view root, std::string_view path);
bool RepoPathVisibleInSlice(const std::vector<std::string>& included,
                            std::string_view path);
std::string RelativeToRoot(std::string_view root, std::string_view path);
int RelativeDepth(std::string_view root, std::string_view path);
Result<std::vector<std::string>> ResolveSliceRoots(const Slice& slice,
                                                   std::string_view path);
std::vector<std::string> IntersectSliceRoots(
    const std::vector<std::string>& included,
    const std::vector<std::string>& roots);
std::vector<std::string> DisjointMapRoots(
    const std::vector<std::string>& roots);

}  // namespace vn::mcpserver

#endif  // VN_CONTRACTS_MCPSERVER_SLICE_PATHS_H_
