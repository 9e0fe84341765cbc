// How the working tree reads a lazy workspace: a layered view gives the base
// manifest, the local layer's edits and one file's current content. A view
// that knows the base its edits refer to also offers them with that base, and
// a view that knows the workspace's redirected folders offers those.
#ifndef VN_CLI_INTERNAL_WORKTREE_LAYER_H_
#define VN_CLI_INTERNAL_WORKTREE_LAYER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/mountd/records.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::worktree {

class LayerView {
 public:
  virtual ~LayerView() = default;
  // The layer's base manifest; null when it cannot be had.
  virtual std::shared_ptr<lazyfs::Manifest> Base() = 0;
  // The layer's edits; a later edit of a path wins over an earlier one.
  virtual Result<std::vector<lazyfs::Edit>> Edits(const Context& ctx) = 0;
  // The current content of a file, by account-rooted path.
  virtual Result<std::string> ReadFile(const Context& ctx,
                                       std::string_view path) = 0;
};

struct LayerEditsWithBase {
  std::vector<lazyfs::Edit> edits;
  std::string base_commit;
  // Absent when the view knows only the base commit.
  std::optional<workspace::BaseSnapshotFiles> base_files;
  std::string base_digest;  // SnapshotDigest form; may be empty
  bool live = false;        // the answer came from a live mount
};

// Offered by views that know the base their edits refer to.
class BaseLookupView {
 public:
  virtual ~BaseLookupView() = default;
  virtual Result<LayerEditsWithBase> EditsWithBase(const Context& ctx) = 0;
};

// Offered by views that know the workspace's redirected folders.
class RedirectView {
 public:
  virtual ~RedirectView() = default;
  virtual std::vector<mountd::Redirect> Redirects() = 0;
};

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_LAYER_H_
