// The edit source of a lazy workspace: the edits of its local layer, read
// through a layered view and reconciled with the base the caller holds (or,
// in layer-base mode, with the layer's own base and the edits of the
// dependency-tree ancestors), leaving out ignored new files and redirected
// folders. Also the object cache as the lazy layer's content store.
#ifndef VN_CLI_INTERNAL_WORKTREE_OVERLAY_H_
#define VN_CLI_INTERNAL_WORKTREE_OVERLAY_H_

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/worktree/layer.h"
#include "cli/internal/worktree/source.h"
#include "cli/mountd/tree_loader.h"

namespace vn::worktree {

// Open, HashFile and HashBytes over the object cache.
using CacheContent = mountd::CacheContent;

class OverlayEditSource : public EditSource {
 public:
  std::shared_ptr<LayerView> fs;
  Config ws;
  // Where the workspace is (or would be) mounted; may be empty.
  std::string mount_root;
  // Compare against the layer's own base, and report it in base_commit and
  // base_files.
  bool use_layer_base = false;
  // Applied to the layer's base before comparing (layer-base mode only).
  FileEdits ancestor_edits;
  // Leave out paths that only the ancestors changed.
  bool ignore_untouched_ancestors = false;
  // Empty: the view's own, when it offers them.
  std::vector<mountd::Redirect> redirects;

  // workers is not used.
  Result<Edits> GetEdits(const Context& ctx, const BaseSnapshot& base,
                         int workers) override;
};

// The overlay source of the lazy workspace at the host's root, with the
// ancestor edits set; lazy false (and no source) for a full workspace.
struct LazyLayerSource {
  std::unique_ptr<OverlayEditSource> source;
  bool lazy = false;
};
Result<LazyLayerSource> LazyLayerEditSourceFor(const Host& host,
                                               const Config& ws,
                                               FileEdits ancestor_edits);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_OVERLAY_H_
