// The hashing of a checkout's files by a pool of threads.
#ifndef VN_CLI_INTERNAL_WORKTREE_HASH_FILES_H_
#define VN_CLI_INTERNAL_WORKTREE_HASH_FILES_H_

#include <functional>
#include <string>
#include <vector>

#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::worktree {

// Hashes the files in parallel; the objects come back in the paths' order.
// The first error to arrive wins; the others still run to the end.
using HashFunc = std::function<Result<cache::Object>(const std::string&)>;
Result<std::vector<cache::Object>> HashWorkspaceFiles(
    const Context& ctx, const std::vector<std::string>& abs_paths, int workers,
    const HashFunc& hash);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_HASH_FILES_H_
