#include "cli/internal/worktree/base_file.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/internal/workspace/confined_links.h"
#include "core/paths/paths.h"
#include "platform/fs.h"

namespace vn::worktree {

bool PlacedAsTextLink(std::string_view rel_path, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\')
    return true;
  // The folders above the link inside the workspace.
  int depth =
      static_cast<int>(std::count(rel_path.begin(), rel_path.end(), '/'));
  for (std::string_view seg : paths::Segments(target)) {
    if (seg.empty() || seg == ".") continue;
    depth += seg == ".." ? -1 : 1;
    if (depth < 0) return true;
  }
  return false;
}

BaseSnapshotFile BaseFileOf(const WorkingFile& f) {
  return {std::string(f.path), std::string(f.rel_path),
          std::string(f.content_hash), f.mode, f.size};
}

WorkingFile WorkingFileOf(const BaseSnapshotFile& f) {
  return {f.path, f.rel_path, f.content_hash, f.mode, f.size, {}};
}

bool SameAsBaseFile(const BaseSnapshotFile& base, const WorkingFile& w) {
  if (base.content_hash != w.content_hash) return false;
  const uint32_t bm = NormalizeMode(base.mode), wm = NormalizeMode(w.mode);
  if (bm == wm) return true;
  if (!IsSymlinkMode(bm) || wm != kModeRegular || w.abs_path.empty())
    return false;
  // The file holds the link's target (the hashes agree); it stands for the
  // link only where a link could not have been placed.
  auto text = platform::ReadFile(std::string(w.abs_path));
  if (!text) return false;
  const std::string_view rel =
      w.rel_path.empty() ? std::string_view(base.rel_path) : w.rel_path;
  if (PlacedAsTextLink(rel, *text)) return true;
  // A link that stays inside on its own may leave the workspace through
  // another link of the tree, and is then placed as text too.
  if (!w.abs_path.ends_with("/" + std::string(rel))) return false;
  const std::string root(
      w.abs_path.substr(0, w.abs_path.size() - rel.size() - 1));
  return !workspace::IsSafeRelativeSymlink(root, std::string(w.abs_path),
                                           *text);
}

}  // namespace vn::worktree
