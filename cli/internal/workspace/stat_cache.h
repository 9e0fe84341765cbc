// The stat cache, .vn/stat_cache.bin: per workspace-relative path the size,
// modification time and mode a file had when its content hash was taken, so a
// scan can reuse the hash of a file whose stat has not changed. "VNSC", the
// version byte 2 and the entries as records of one size, their paths in a
// text after them, under a checksum (stat_cache_format.h): a scan reads
// them where they lie in the page cache, decoding nothing. Version 1, which
// older versions wrote, is read as well: one Zstandard frame of entries
// whose hashes may be references to the base snapshot's hash of the same
// path. The older .vn/stat_cache.json is read when no binary file exists.
// The cache is an optimisation: reading never fails and writing is silent.
//
// A few entries out of date are not worth writing every entry anew for: they
// go to the patch beside it, .vn/stat_cache_patch.bin ("VNSP", its version
// byte and one Zstandard frame of entries in the same form, each replacing
// or removing the cache's entry of its path), which every reader lays over
// the cache and the next full write removes. Each file vouches for its own
// entries by its own modification time. Every entry either file holds is
// a true record of a content some stat once had, so a patch left over a
// newer cache, or a cache read without its patch, only costs hashing.
#ifndef VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_H_
#define VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::workspace {

// The stat cache's file under a workspace root, and its patch's.
std::string StatCachePath(const std::string& root);
std::string StatCachePatchPath(const std::string& root);

struct StatCacheEntry {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;  // git style
  std::string content_hash;

  bool operator==(const StatCacheEntry&) const = default;
};

// Keyed by workspace-relative path ("/"-separated).
using StatCacheFiles = std::map<std::string, StatCacheEntry>;

struct StatCache {
  StatCacheFiles files;
  // When the cache was written (the file's modification time); unset when
  // unknown, and then no entry is trusted.
  std::optional<int64_t> written_at_ns;

  // The cached hash of rel when the entry matches the file's current size,
  // modification time and git-style mode, holds a hash, and the file was last
  // modified strictly before the cache was written (a change in the same clock
  // tick as the write is never trusted).
  std::optional<std::string> Hash(std::string_view rel, int64_t size,
                                  int64_t mtime_ns, uint32_t mode) const;
};

// The same cache as a list in path order, each path once and every entry
// holding a hash, for a caller that visits files in that order.
struct StatCacheList {
  std::vector<std::pair<std::string, StatCacheEntry>> entries;
  std::optional<int64_t> written_at_ns;

  // The rule of StatCache::Hash for one entry of the file's path.
  bool Trusts(const StatCacheEntry& e, int64_t size, int64_t mtime_ns,
              uint32_t mode) const;
};

// One entry of a cache as a cursor stands on it. The path lasts until the
// cursor moves on; the hash's bytes last as long as the cursor.
struct StatCacheView {
  std::string_view path;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint32_t mode = 0;
  objectid::HashView hash;
  size_t index = 0;  // its place among the cursor's entries, from 0
  // The entry is the patch's, and replaces one of the cache's (over_cache).
  bool from_patch = false;
  bool over_cache = false;
};

// The cache read for one pass in path order, each entry decoded only when
// the pass comes to it: a scan of a large checkout meets every entry once and
// keeps none of them, and a hash stored raw stays raw. A cache that holds
// entries stored by reference to a base snapshot, or entries out of path
// order, is decoded whole as ReadStatCacheListWithBase does and then visited
// the same way.
class StatCacheCursor {
 public:
  StatCacheCursor();
  ~StatCacheCursor();
  StatCacheCursor(StatCacheCursor&&) noexcept;
  StatCacheCursor& operator=(StatCacheCursor&&) noexcept;

  // Nothing (no entries) when the file is missing or damaged. With
  // agree_with, *agrees is set to what AgreeWith(*agree_with) gives, found
  // in the pass that reads the file through when it is opened.
  static StatCacheCursor Open(
      const std::string& root,
      const std::function<const BaseSnapshotFiles*()>& base,
      const BaseFilesRef* agree_with = nullptr,
      std::vector<bool>* agrees = nullptr);
  static StatCacheCursor Open(const std::string& root,
                              const BaseSnapshotFiles* base,
                              const BaseFilesRef* agree_with = nullptr,
                              std::vector<bool>* agrees = nullptr);

  // The number of entries, each holding a hash and each path once.
  size_t size() const;
  // Moves on to the next entry; false past the last.
  bool Next(StatCacheView* out);
  // The rule of StatCache::Hash for one entry of the file's path.
  bool Trusts(const StatCacheView& e, int64_t size, int64_t mtime_ns,
              uint32_t mode) const;
  // Whether the entries are read from the file as they come (no entry
  // stored by reference, all in path order).
  bool streamed() const;
  // For each entry, by index, whether base holds its path ("/" and the
  // entry's path) with the entry's hash and mode. The cursor stays where it
  // is.
  std::vector<bool> AgreeWith(const BaseFilesRef& base) const;
  // The paths of the cache's entries the patch removed, as Next passed them.
  const std::vector<std::string>& removed_from_cache() const;

  // A pass over the entries from the first whose path is at least from,
  // each with the index Next gives it, for one of several parts of the
  // cache, [from, to) (to unset: up to the last), read at once, each by a
  // thread of its own; the cursor's own place is left alone. The part's
  // reader stops at to itself (it compares each entry with its own paths
  // anyway); the removals the part records are those in [from, to). A part
  // of a streamed cache starts at the last place marked before from (Open
  // marks one every kPartStride entries), else at the first
  // entry, and reads the entries between without giving them.
  class Part {
   public:
    Part();
    ~Part();
    Part(Part&&) noexcept;
    Part& operator=(Part&&) noexcept;
    // Moves on to the next entry; false past the cache's last.
    bool Next(StatCacheView* out);
    // The paths in [from, to) of the cache's entries the patch removed, as
    // Next passed them.
    const std::vector<std::string>& removed_from_cache() const;

   private:
    friend class StatCacheCursor;
    struct State;
    std::unique_ptr<State> s_;
  };
  static constexpr size_t kPartStride = 1024;
  Part PartOf(std::string_view from,
              std::optional<std::string_view> to) const;
  // The number of places marked (parts start no later than the entry
  // after the last mark before them).
  size_t marks() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// base may be null: entries stored by reference then resolve against the
// workspace's own base snapshot.
StatCache ReadStatCacheWithBase(const std::string& root,
                                const BaseSnapshotFiles* base);
StatCacheList ReadStatCacheListWithBase(const std::string& root,
                                        const BaseSnapshotFiles* base);
// As above with the base given on demand: base() is called on the first entry
// stored by reference, and may give null (no hash for such entries).
StatCacheList ReadStatCacheListWithBase(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& base);
void WriteStatCacheWithBase(const std::string& root,
                            const StatCacheFiles& files,
                            const BaseSnapshotFiles* base);

// An entry for a regular file (mode 0100755 when any execute bit is set, else
// 0100644); nothing for directories, links, devices, pipes and sockets.
std::optional<StatCacheEntry> StatCacheEntryFor(const platform::FileInfo& info,
                                                std::string content_hash);

// Writes a cache entry by entry, in path order and each path once, for a
// caller that holds its entries in some other form than StatCacheFiles.
class StatCacheWriter {
 public:
  // count is the number of entries that will be added; base as for
  // EncodeStatCache. A writer of the patch (patch) ends with FinishPatch,
  // any other with Finish.
  StatCacheWriter(size_t count, const BaseSnapshotFiles* base,
                  bool patch = false);
  ~StatCacheWriter();
  void Add(std::string_view path, int64_t size, int64_t mtime_ns, uint32_t mode,
           std::string_view content_hash);
  void Add(std::string_view path, int64_t size, int64_t mtime_ns, uint32_t mode,
           objectid::HashView content_hash);
  // In a patch only: the path has no entry.
  void Remove(std::string_view path);
  // The file's bytes, as the cache or as its patch.
  std::string Finish();
  std::string FinishPatch();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// Replaces the cache with bytes from EncodeStatCache or a StatCacheWriter,
// and removes its patch; silent, as every write of the cache.
void WriteStatCacheBytes(const std::string& root, const std::string& data);
// Replaces the patch with bytes from StatCacheWriter::FinishPatch.
void WriteStatCachePatchBytes(const std::string& root, const std::string& data);

// One entry for PatchStatCache.
struct StatCachePatchEntry {
  std::string path;  // workspace-relative
  StatCacheEntry entry;
};
// For a writer of a few checkout files: records the written files' entries
// (each file's stat as written, with the hash of what was written; an entry
// without a hash removes the path's) and removes those of the removed
// paths, in the patch, without writing the cache's every entry anew. The
// patch's time vouches for the entries, so a file changed again in the
// same clock tick as the patch is written is hashed again by the next scan.
// Nothing is done when the workspace has no cache.
void PatchStatCache(const std::string& root,
                    std::vector<StatCachePatchEntry> put,
                    std::vector<std::string> removed);

// The file's bytes; base may be null. Without a base the entries are
// written as records (version 2); with one, in the older form of version
// 1, each hash equal to the base's of its path as a reference to it.
std::string EncodeStatCache(const StatCacheFiles& files,
                            const BaseSnapshotFiles* base);
// Nothing when the data is damaged in any way; base may be null (references
// then resolve to no hash and their entries are dropped).
std::optional<StatCacheFiles> DecodeStatCache(std::string_view data,
                                              const BaseSnapshotFiles* base);

namespace internal {
// Called when the base snapshot at root changes from old_base() (null when
// it could not be read) to new_base() (both called only when the cache holds
// entries stored by reference): drops the stored entries that refer to the
// base for a path whose hash differs between the two, keeping the cache
// file's written time.
void RebaseStatCache(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& old_base,
    const std::function<const BaseSnapshotFiles*()>& new_base);
}  // namespace internal

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_STAT_CACHE_H_
