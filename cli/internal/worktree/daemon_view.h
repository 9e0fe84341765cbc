// The layered view of a lazy workspace that asks its mount daemon and, when no
// daemon answers, reads the local layer and the object cache on disk. Where
// nothing serves mounts, the disk is the normal path.
#ifndef VN_CLI_INTERNAL_WORKTREE_DAEMON_VIEW_H_
#define VN_CLI_INTERNAL_WORKTREE_DAEMON_VIEW_H_

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/layer.h"
#include "cli/mountd/control.h"
#include "client/cache/object_cache.h"

namespace vn::worktree {

// What the view needs of the run.
struct DaemonViewDeps {
  std::string mounts_root;
  // Missing: the view fails with cache_unavailable where it needs the cache.
  std::function<Result<std::shared_ptr<cache::ObjectCache>>()> object_cache;
  // One exchange with the workspace's daemon; missing: no daemon answers.
  std::function<Status(std::string_view id, const mountd::ControlRequest& req,
                       mountd::ControlReply* reply)>
      call_daemon;
};

// Used by one thread at a time.
class DaemonLayerView : public LayerView,
                        public BaseLookupView,
                        public RedirectView {
 public:
  // The record may be empty (it is then read when needed); so may the
  // manifest (it is then loaded when needed).
  DaemonLayerView(DaemonViewDeps deps, mountd::Record record, std::string id,
                  std::shared_ptr<lazyfs::Manifest> manifest,
                  std::string mount_root);

  std::shared_ptr<lazyfs::Manifest> Base() override;
  Result<std::vector<lazyfs::Edit>> Edits(const Context& ctx) override;
  Result<LayerEditsWithBase> EditsWithBase(const Context& ctx) override;
  // The manifest loaded so far, without loading.
  std::shared_ptr<lazyfs::Manifest> Manifest() const { return manifest_; }
  Result<std::string> ReadFile(const Context& ctx,
                               std::string_view path) override;
  mountd::Record Record() const { return rec_; }
  std::vector<mountd::Redirect> Redirects() override { return rec_.redirects; }

 private:
  Result<std::vector<lazyfs::Edit>> ReadOffline();
  Result<std::string> ReadMounted(std::string_view path) const;

  DaemonViewDeps deps_;
  mountd::Record rec_;
  std::string id_;
  std::shared_ptr<lazyfs::Manifest> manifest_;
  std::string mount_root_;
  // Installed by the first offline read of the edits; serves every later read.
  std::function<Result<std::string>(std::string_view path)> offline_read_;
};

// A manifest as a base snapshot: its commit and every file and link (no
// folders), keyed by path.
BaseSnapshot ManifestSnapshot(const lazyfs::Manifest& m);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_DAEMON_VIEW_H_
