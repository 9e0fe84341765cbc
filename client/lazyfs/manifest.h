// The base manifest of a lazy workspace: every file, directory and symbolic
// link of one commit's tree, either built at once from a full entry list or
// loaded directory by directory through a TreeLoader. Also the path rules of
// the lazy file system.
#ifndef VN_CLIENT_LAZYFS_MANIFEST_H_
#define VN_CLIENT_LAZYFS_MANIFEST_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::lazyfs {

enum class Kind : uint8_t { kNone = 0, kFile = 1, kDir = 2, kSymlink = 3 };
std::string_view KindString(Kind k);

inline constexpr uint32_t kModeFile = 0100644;
inline constexpr uint32_t kModeExec = 0100755;
inline constexpr uint32_t kModeDir = 040000;
inline constexpr uint32_t kModeSymlink = 0120000;

struct BaseEntry {
  std::string path;
  Kind kind = Kind::kNone;
  uint32_t mode = 0;
  int64_t size = 0;
  std::string content_hash;
  std::string target;
  bool operator==(const BaseEntry&) const = default;
};

// Lists the direct children of one directory of a commit, in any order.
class TreeLoader {
 public:
  virtual ~TreeLoader() = default;
  virtual Result<std::vector<BaseEntry>> ListDir(const Context& ctx,
                                                 const std::string& commit_id,
                                                 const std::string& dir) = 0;
};

// Path rules: absolute, "/"-separated, no empty, "." or ".." segment, one
// trailing "/" tolerated.
Result<std::string> CleanPath(std::string_view p);
bool HasReservedVnSegment(std::string_view p);
Result<std::string> CleanWritablePath(std::string_view p);
// The parent of a clean path ("/" for a top-level one) and its last segment.
std::string_view ParentPath(std::string_view p);
std::string_view BaseName(std::string_view p);
// Joins a directory and a name ("/" + name under the root).
std::string ChildPath(std::string_view dir, std::string_view name);
// True when p equals dir or lies below it.
bool AtOrBelow(std::string_view p, std::string_view dir);

// FNV-1a 64 of a clean path, low 62 bits kept and bit 62 set.
uint64_t HashBasePath(std::string_view p);
// Replaces the path hash (nullptr restores it), so that tests can make two
// paths collide.
void SetBasePathHashForTesting(uint64_t (*fn)(std::string_view));

Result<BaseEntry> NormalizeBaseEntry(BaseEntry e);

// A view of a directory's children. The full form points into the manifest's
// own list; the lazy form holds the loaded list alive.
struct EntrySpan {
  std::span<const BaseEntry> items;
  std::shared_ptr<const std::vector<BaseEntry>> hold;
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>{}(s);
  }
};
template <typename V>
using StringMap =
    std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// A path of the commit's tree that the manifest leaves out, and why: its
// builder refused to serve it (a name or a link the workspace must not hold).
struct LeftOutPath {
  std::string path;
  Error why;
};

class Manifest {
 public:
  static Result<std::shared_ptr<Manifest>> New(
      std::string commit_id, std::span<const BaseEntry> entries);
  // A lazy manifest when loader is given, else the full manifest of the seed.
  // A seed (even empty) marks "/" loaded.
  static Result<std::shared_ptr<Manifest>> NewLazy(
      std::string commit_id, const std::vector<BaseEntry>* seed,
      std::shared_ptr<TreeLoader> loader);

  const std::string& CommitID() const { return commit_id_; }
  bool IsLazy() const { return loader_ != nullptr; }

  // p must already be clean.
  std::optional<BaseEntry> Lookup(std::string_view p) const;
  // The entry of a full manifest in place, without a copy; nullptr when absent
  // or when the manifest is lazy.
  const BaseEntry* FindFull(std::string_view p) const {
    if (lazy_) return nullptr;
    auto it = by_path_.find(p);
    return it == by_path_.end() ? nullptr : &entries_[it->second];
  }
  std::vector<std::string> Children(std::string_view dir) const;
  // Every file and symbolic link; in the lazy form the entries known so far,
  // called outside the lock.
  void Files(const std::function<void(const BaseEntry&)>& fn) const;
  Status LoadDir(const Context& ctx, std::string_view dir) const;
  size_t EvictDir(std::string_view dir) const;

  // Used by the rest of the lazy file system.
  Result<EntrySpan> ChildrenEntries(const Context& ctx,
                                    std::string_view dir) const;
  Status WalkSubtree(const Context& ctx, std::string_view dir,
                     const std::function<Status(const BaseEntry&)>& fn) const;
  Result<std::vector<BaseEntry>> FilesUnder(const Context& ctx,
                                            std::string_view dir) const;
  void EnsureDir(const Context& ctx, std::string_view dir) const;
  bool IsDirLoaded(std::string_view dir) const;
  bool IsHashColliding(std::string_view p) const;
  bool HasAnyHashCollisions() const;
  // The full list in manifest order (full form only; empty when lazy).
  std::span<const BaseEntry> Entries() const { return entries_; }

  // The paths of the tree its builder left out; known only to a manifest
  // built from the tree's listing (one read back from its file has none).
  void SetLeftOut(std::vector<LeftOutPath> paths) {
    left_out_ = std::move(paths);
    left_out_known_ = true;
  }
  const std::vector<LeftOutPath>& LeftOut() const { return left_out_; }
  bool LeftOutKnown() const { return left_out_known_; }

 private:
  struct Flight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Status err;
  };
  struct LazyState {
    mutable std::shared_mutex mu;
    StringMap<BaseEntry> entries;
    StringMap<std::shared_ptr<const std::vector<BaseEntry>>> children;
    StringSet loaded;
    StringMap<std::shared_ptr<Flight>> inflight;
    std::unordered_map<uint64_t, std::string> by_hash;
    StringSet collide;
    void RecordHashLocked(const std::string& p);
  };

  Status EnsureAncestorsLoaded(const Context& ctx, const std::string& p) const;
  Status LoadSingleDir(const Context& ctx, const std::string& dir) const;
  void EnsureCollisionsChecked() const;
  size_t EvictLocked(const std::string& dir) const;

  std::string commit_id_;
  std::vector<BaseEntry> entries_;
  StringMap<std::pair<uint32_t, uint32_t>> dir_range_;
  StringMap<uint32_t> by_path_;
  mutable std::once_flag collision_once_;
  mutable StringSet hash_collisions_;
  std::shared_ptr<TreeLoader> loader_;
  std::unique_ptr<LazyState> lazy_;
  std::vector<LeftOutPath> left_out_;
  bool left_out_known_ = false;
};

Result<std::vector<BaseEntry>> ValidateLoadedDirEntries(
    std::string_view dir, std::vector<BaseEntry> list);

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_MANIFEST_H_
