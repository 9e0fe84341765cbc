// A base snapshot changed in a few files and written without its editable
// map. A sync or a move changes a handful of the checkout's 80,000 files;
// building the map of every file (a node and three strings each) to change
// a few and encode them all again costs more than the rest of the command.
// The patch holds the changed files alone; the writer walks the snapshot as
// read (its index, or a map) beside the patch and encodes each file from the
// record it has, so the file it writes is byte for byte the one the full
// write of the edited map writes.
//
// Use: read the snapshot (LazyBaseSnapshot::Open, or the index), Put and
// Remove the changed files in a BaseSnapshotPatch, then
// WritePatchedBaseSnapshot(root, new_commit, lazy.Files(), patch, ...).
#ifndef VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_PATCH_H_
#define VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_PATCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/records_form.h"
#include "core/base/error.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {

// Files put into a snapshot (added, or replacing the file of their path) and
// paths removed from it, by account-rooted path. The last change of a path
// counts.
class BaseSnapshotPatch {
 public:
  // nullopt removes the path.
  using Changes =
      std::map<std::string, std::optional<BaseSnapshotFile>, std::less<>>;

  // Puts f in under its path (f.path), as files[f.path] = f does to the map.
  void Put(BaseSnapshotFile f);
  // Removes the path's file (nothing when the snapshot has none); the path
  // alone, not what lies below it.
  void Remove(std::string_view path);

  const Changes& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }
  size_t size() const { return changes_.size(); }

  // The file at path once the patch is applied to base.
  std::optional<BaseFileView> Find(const BaseFilesRef& base,
                                   std::string_view path) const;
  // The number of files once the patch is applied to base.
  size_t SizeOver(const BaseFilesRef& base) const;
  // Applies the patch to the editable map.
  void ApplyTo(BaseSnapshotFiles* files) const;

 private:
  Changes changes_;
};

// A snapshot's files with a patch applied, for lookups: what a reader of
// the edited map would find, through BaseFilesRef, with nothing copied but
// the list of the patch's paths.
class PatchedBaseFiles {
 public:
  // One change in path order; file is null where the patch removes the path.
  struct Change {
    std::string_view path;
    const BaseSnapshotFile* file = nullptr;
  };

  // No files.
  PatchedBaseFiles() = default;
  // base (an index, a map or a lazy snapshot, not a patched one) and patch
  // must outlive this and stay as they are.
  PatchedBaseFiles(BaseFilesRef base, const BaseSnapshotPatch* patch);

  const BaseFilesRef& base() const { return base_; }
  const std::vector<Change>& changes() const { return changes_; }
  size_t size() const { return size_; }
  std::optional<BaseFileView> Find(std::string_view path) const;
  // The paths at which the patch may change whether a path is tracked, in
  // path order: each path it removes the base's file at or puts a file at
  // the base had none at, or whose relative path it changes, with, for such
  // a file whose relative path is not its path without the leading "/",
  // "/" and that relative path. A patch that only changes files' contents
  // changes none. Found once, by the first thread that asks (a caller may
  // ask ahead, off the road of one that will need them); copies of this
  // share the answer.
  const std::vector<std::string>& TrackedChanges() const;

  static BaseFileView ViewOf(const Change& c);

 private:
  std::vector<std::string> FindTracked() const;

  struct Tracked {
    std::once_flag once;
    std::vector<std::string> paths;
  };

  BaseFilesRef base_;
  const BaseSnapshotPatch* patch_ = nullptr;
  std::vector<Change> changes_;
  size_t size_ = 0;
  std::shared_ptr<Tracked> tracked_ = std::make_shared<Tracked>();
};

// The bytes of .vn/base_snapshot.bin for base with the patch applied: the
// bytes EncodeBaseSnapshot gives for the map base builds with the patch
// applied to it.
std::string EncodePatchedBaseSnapshot(std::string_view commit_id,
                                      const BaseFilesRef& base,
                                      const BaseSnapshotPatch& patch);

// WriteBaseSnapshotCached (see base_snapshot_write.h) of base with the patch
// applied, naming commit_id: the same file written, the same shared copy
// kept or placed, the stat cache kept true alike, and no map built (but for
// a stat cache of an older version that refers to its base). base may be
// the snapshot being replaced (it is read before the file is replaced).
Status WritePatchedBaseSnapshot(const std::string& root,
                                std::string_view commit_id,
                                const BaseFilesRef& base,
                                const BaseSnapshotPatch& patch,
                                const std::string& cache_root = "",
                                const std::string& cache_key = "",
                                bool clone = true);

namespace internal {

// Encodes a snapshot file entry by entry, in path order, each path once;
// count is the number of entries that will be added.
class SnapshotEncoder {
 public:
  SnapshotEncoder(std::string_view commit_id, size_t count);
  // rel: the file's relative path, empty for the default one.
  void Add(std::string_view path, std::string_view rel, objectid::HashView hash,
           uint32_t mode, int64_t size);
  // The file's bytes, in the records form.
  std::string Finish();

 private:
  RecordsBuffer buf_;  // the text: the commit id, then each file's texts
  size_t commit_size_ = 0;
};

}  // namespace internal
}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_BASE_SNAPSHOT_PATCH_H_
