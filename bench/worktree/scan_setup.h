// What the worktree benchmark and its child program both use: the scanned
// workspace's configuration and the host that points a scan at a folder and
// an object cache.
#ifndef VN_BENCH_WORKTREE_SCAN_SETUP_H_
#define VN_BENCH_WORKTREE_SCAN_SETUP_H_

#include <memory>
#include <string>

#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"

namespace vn::bench::worktree {

inline vn::worktree::Config Cfg() {
  vn::worktree::Config c;
  c.account = "acct";
  c.slice = "s";
  c.included_paths = {"/acct"};
  return c;
}

inline vn::worktree::Host HostFor(
    const std::string& root, std::shared_ptr<vn::cache::ObjectCache> cache) {
  vn::worktree::Host h;
  h.workspace_root = [root] { return vn::Result<std::string>(root); };
  h.object_cache = [cache] {
    return vn::Result<std::shared_ptr<vn::cache::ObjectCache>>(cache);
  };
  return h;
}

}  // namespace vn::bench::worktree

#endif  // VN_BENCH_WORKTREE_SCAN_SETUP_H_
