// The machine-wide object cache: every file content the client has seen,
// stored once under the SHA-256 of its bytes and found again by its content
// hash ("sha256:" and 64 lower-case hex digits).
//
//   <root>/objects/sha256/<d0 d1>/<d0 ... d63>   one read-only file per object
//   <root>/tmp/object-*                          writes in progress
//   <root>/objects.fanout                        the mark of that layout
//   <root>/objects/sha256/packs/pack-<id>.pack   many small objects in one
//                                                file, with a sorted index
//
// A cache made by an older vn, without the mark, keeps its two folder levels
// (<d0 d1>/<d2 d3>/<d0 ... d63>): its objects are read and stored there, and
// the usage count and the prune walk either shape. One level of 256 folders
// holds a checkout of 100,000 files at some 400 objects a folder, where two
// levels made some 50,000 folders for it, each an inode to allocate.
//
// One cache folder is shared by every invocation and by several processes at
// once, without a lock between them: every object is written under a temporary
// name and renamed into place, so readers never see a partial object, a rename
// that loses a race against another writer of the same content is a success,
// and a commit whose shard folder another process's prune removed recreates it
// and tries again. An object file's modification time is its last use, renewed
// at most once an hour (the touch rule), and is the clock by which Prune
// removes the least recently used objects.
//
// A checkout of many small files stores them through a PackWriter: one pack
// file for thousands of objects instead of an inode each. A pack is written
// whole under no name and given its name by one link, so readers see all of
// it or none of it; its index is checked by a hash when a process first reads
// it, and every object read from a pack is hashed again and served only when
// it matches its name. A pack's modification time is the last use of all its
// objects, and Prune removes a pack whole. Objects that are in no pack stand
// as loose files; a caller that needs a packed object as a file (Path, Lookup,
// Open) gets it written out loose first.
#ifndef VN_CLIENT_CACHE_OBJECT_CACHE_H_
#define VN_CLIENT_CACHE_OBJECT_CACHE_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::cache {

// A source of bytes: Read fills up to n bytes of buf and gives how many were
// read, 0 at the end of input.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A Reader over an open file, from its current offset.
class FileReader : public Reader {
 public:
  explicit FileReader(platform::File& f) : f_(f) {}
  Result<size_t> Read(char* buf, size_t n) override { return f_.Read(buf, n); }

 private:
  platform::File& f_;
};

// What a put stored.
struct Object {
  std::string content_hash;  // "sha256:" and 64 lower-case hex digits
  int64_t size = 0;
};

struct PruneOptions {
  // The size limit in bytes; 0 or less: no limit (only stale temporary files
  // are removed).
  int64_t max_bytes = 0;
  // The size to shrink to once the limit is exceeded; used when in
  // (0, max_bytes], else max_bytes / 5 * 4.
  int64_t target_bytes = 0;
  // Objects used less than max(min_age, 2 hours) ago are never removed.
  std::chrono::nanoseconds min_age{0};
  // Pins: an object for whose content hash this answers true is kept.
  std::function<bool(std::string_view content_hash)> keep;
  // Reports what would be removed and removes no object.
  bool dry_run = false;
};

struct PruneResult {
  int64_t objects = 0;        // objects found by the scan
  int64_t bytes = 0;          // their size, before any removal
  int64_t kept = 0;           // candidates skipped because they are pinned
  int64_t removed = 0;        // objects removed (dry run: would be)
  int64_t removed_bytes = 0;  // their size
};

struct UsageResult {
  int64_t objects = 0;
  int64_t bytes = 0;
};

class ObjectCache;
class PackSet;
struct PackUse;

// Gathers the small objects of one command into pack files, published when
// a pack is full and by Finish. Put is safe for concurrent use. An object is
// readable through the cache only once its pack is published; a writer
// dropped before Finish leaves nothing behind. A writer that ends with few
// objects stores them as loose objects instead, where a pack would save
// little.
class PackWriter {
 public:
  ~PackWriter();
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  Result<Object> Put(std::string_view data);
  Status Finish();

  // Objects larger than this are stored loose at once.
  static constexpr size_t kMaxObject = 64 << 10;
  // A writer's first objects are held until this many arrived: fewer are
  // stored loose by Finish.
  static constexpr size_t kMinObjects = 256;
  // A pack is published once its objects hold this many bytes, or once it
  // holds this many objects (what a writer keeps of them until then, and a
  // reader of their digests, stays small).
  static constexpr size_t kMaxPackBytes = 64 << 20;
  static constexpr size_t kMaxPackObjects = 16384;

 private:
  friend class ObjectCache;
  explicit PackWriter(ObjectCache* cache);
  struct State;
  Status AddLocked(const std::string& hash, std::string_view data);
  Status FlushLocked();
  Status PublishLocked();

  ObjectCache* cache_;
  std::mutex mu_;
  std::unique_ptr<State> s_;
};

// Reads an environment variable; an empty function reads the process's.
using GetenvFunc = std::function<std::string(std::string_view)>;

// The 64 digits of a content hash, or "invalid content hash %q" unless the
// text is "sha256:" and exactly 64 lower-case hex digits.
Result<std::string_view> ParseSHA256Digest(std::string_view hash);

class ObjectCache {
 public:
  // Opens (and prepares with EnsureDir) the cache at root; an empty root fails
  // with "client object cache root is required".
  static Result<std::shared_ptr<ObjectCache>> New(std::string root);

  // Where the cache lives: VN_CLIENT_CACHE_DIR, then VORNWELL_CLIENT_CACHE_DIR
  // (trimmed, first non-empty), else <home>/.cache/vornwell when home is given
  // (callers pass it only when the home folder was overridden), else vornwell
  // in the user's cache folder, else <user home>/.cache/vornwell. Every
  // variable is read through getenv (the process's when none is given).
  static std::string DefaultRoot(std::string_view home,
                                 const GetenvFunc& getenv = {});

  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;
  ~ObjectCache();

  // Makes sure the root, objects and tmp exist; folders it creates get mode
  // 0700, folders that already exist keep their mode. Making objects also
  // makes the prune stamp (kPruneStamp), so a new cache is first pruned an
  // hour after it was made.
  Status EnsureDir() const;
  // The file under the root whose time is the last automatic prune's.
  static constexpr std::string_view kPruneStamp = "prune.stamp";
  // The file under the root that marks a cache whose objects stand one
  // folder level deep; EnsureDir makes it before the objects folder of a new
  // cache, so that every process that finds that folder finds the mark.
  static constexpr std::string_view kFanoutMark = "objects.fanout";
  const std::string& Root() const { return root_; }
  // True when objects cannot be opened or holds nothing.
  bool Empty() const;

  // The object's file path (the file need not exist); a packed object is
  // first written out there.
  Result<std::string> Path(std::string_view hash) const;
  // The hash is valid and its object exists (links followed); a yes renews
  // the object's last use.
  bool Exists(std::string_view hash) const;
  struct Found {
    std::string path;
    platform::FileInfo info;
  };
  // The object when it is a regular file (links not followed); renews its last
  // use.
  std::optional<Found> Lookup(std::string_view hash) const;
  Result<platform::File> Open(std::string_view hash) const;
  // The whole content. An object shorter than its recorded size is damaged:
  // it is removed, so that the next fetch stores it again, and the read fails.
  Result<std::string> Read(std::string_view hash) const;
  // Read, with nothing for an object that is not there (nor after a failed
  // read: a damaged one, which the read removed, or a hash that names no
  // object): the read is the look, with no look at the path first. Fails
  // only while the object stands and cannot be read.
  Result<std::optional<std::string>> ReadIfPresent(std::string_view hash) const;
  // Deletes one object (a damaged one, found so by a caller that checked its
  // size or hash); a missing object is no error. A packed copy is no longer
  // served to this process.
  Status Remove(std::string_view hash) const;

  // When objects holds nothing yet (a first checkout on this machine), puts
  // of bytes stop looking for the object before they write it, a look that
  // could only fail: true when it did so. An object another process stores
  // meanwhile is replaced by the same bytes, as in a lost rename race.
  bool TakeStartedEmpty();

  Result<Object> PutBytes(std::string_view data);
  Result<Object> PutFile(const std::string& path);
  Result<Object> PutReader(Reader& r);
  // A writer that gathers small objects into pack files.
  std::unique_ptr<PackWriter> StartPack();
  // The folder of the pack files.
  std::string PacksDir() const;

  // Counts the objects and their bytes; takes no lock, so objects written or
  // removed meanwhile may or may not be counted.
  Result<UsageResult> Usage() const;
  // Removes the least recently used objects above the limit (pins and objects
  // younger than the age floor stay) and temporary files older than 24 hours.
  Result<PruneResult> Prune(const PruneOptions& opts);

 private:
  friend class PackWriter;
  explicit ObjectCache(std::string root);

  // The bytes of a packed object that hash to its name; nothing when no pack
  // holds it (rescan: after a look at whether other processes published
  // packs since the last).
  std::optional<std::string> ReadPacked(std::string_view hash,
                                        bool rescan) const;
  bool PackedExists(std::string_view hash, bool rescan) const;
  // Hides a packed object from this process's reads (Remove).
  void HidePacked(std::string_view hash) const;
  // Writes a packed object out as a loose one: whether it is now there.
  bool UnpackLoose(std::string_view hash) const;
  Result<std::string> ReadLoose(std::string_view hash) const;
  // Every pack file, read and checked (Usage and Prune).
  std::vector<PackUse> ScanPacks() const;

  std::string ObjectsDir() const;
  std::string TempDir() const;
  Result<std::string> PathAndDigest(std::string_view hash,
                                    std::string_view* digest) const;
  Result<platform::File> CreateTemp(std::string* path) const;
  Result<std::string> WriteTempFile(
      const std::function<Status(platform::File&)>& step) const;
  Result<Object> PutBytesWithHash(std::string_view data, std::string hash);
  // Stores data through a file without a name, named at object_path once
  // written; nothing when the file system makes no such files.
  Result<std::optional<Object>> PutUnnamed(std::string_view data,
                                           const std::string& object_path,
                                           std::string_view digest,
                                           const std::string& hash);
  Result<Object> CommitTempObject(const std::string& tmp,
                                  const std::string& object_path,
                                  std::string_view digest, std::string hash,
                                  int64_t size);
  // Puts a written object at object_path by publish (a rename or a link),
  // making its shard folder where needed and again when a prune of another
  // process removed it meanwhile; *published (when given) tells whether
  // publish did it, rather than finding the object there already.
  Result<Object> CommitObject(const std::string& object_path,
                              std::string_view digest, std::string hash,
                              int64_t size,
                              const std::function<Status()>& publish,
                              bool* published = nullptr);
  // Opens the loose object; unpack: writes a packed one out first.
  Result<platform::File> OpenWithStat(std::string_view hash,
                                      std::optional<platform::FileInfo>* info,
                                      std::string* path, bool unpack) const;
  // Makes a shard folder (and its parents when missing); one already there
  // is no error.
  Status MakeShard(const std::string& shard) const;
  // The word and bit of the shard a digest falls in, by the cache's layout:
  // its first two digits, or its first four in a two-level cache.
  std::pair<size_t, uint32_t> ShardBit(std::string_view digest) const;
  bool ShardKnown(std::string_view digest) const;
  void MarkShardKnown(std::string_view digest);
  // Removes the shard folder at rel below objects ("aa" or "aa/bb") when it
  // is empty, and forgets it: whether it is gone.
  bool RemoveShardFolder(const std::string& objects, const std::string& rel);
  // Forgets the shard folder of those leading digits (2 for a folder of the
  // first level, 4 for one of the second) when it is one of this layout's.
  void ClearShardKnown(std::string_view digits);

  std::string root_;
  std::string objects_dir_;
  std::string tmp_dir_;
  // Whether the objects stand two folder levels deep (a cache without the
  // fanout mark, made by an older vn).
  bool two_level_ = false;
  // One bit per shard folder this process has seen exist.
  std::array<std::atomic<uint32_t>, 2048> known_shards_{};
  // See TakeStartedEmpty.
  std::atomic<bool> started_empty_{false};
  // Set once the cache's file system proved to make no unnamed files.
  std::atomic<bool> no_unnamed_{false};
  // The packs this process has read.
  std::unique_ptr<PackSet> packs_;
  // Serialises Prune calls within the process.
  std::mutex prune_mu_;
  // Commits hold it shared; Prune holds it exclusively while it removes
  // emptied shard folders.
  std::shared_mutex shard_mu_;
};

// The root of a cache, empty for none.
std::string RootOf(const ObjectCache* cache);

namespace internal {
// The wall clock in nanoseconds since the Unix epoch.
int64_t NowNs();
// A lowercase hexadecimal digit, as object names and shard folders use.
bool IsHexDigit(char c);
// The touch rule: renews the file's times when its modification time is at
// least an hour old; failures are ignored.
void Touch(const std::string& path, const platform::FileInfo& info);
// Removes a cache file, making a read-only one writable (0600) when the first
// attempt is refused.
Status RemoveCacheFile(const std::string& path);
// True for the errors a commit sees when another process removed the shard
// folder: does not exist, invalid argument, permission, and the "file exists"
// of a folder removed between its mkdir and the look that confirms it.
bool IsShardDirRaceErr(const Error& e);
// Worker count of the cache walks: 1 for n <= 1, else min(n, processors)
// clamped to 4..16.
int ShardWorkers(int n);
}  // namespace internal

}  // namespace vn::cache

#endif  // VN_CLIENT_CACHE_OBJECT_CACHE_H_
