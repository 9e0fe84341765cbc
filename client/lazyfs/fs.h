// The layered view of a lazy workspace: the base manifest of a commit with
// the local layer of edits laid over it. The layer lives in one folder: the
// journal `index` (every change is appended to it before it is applied in
// memory) and `files`, the contents of locally written files.
//
// Lock order: journal_mu_ before mu_, and mu_ before the manifest's own lock;
// the manifest's lock is never held while mu_ is taken, and directory loads
// happen with no lock held. A journal compaction runs in the thread of the
// mutation that triggered it, after that mutation's locks are released.
#ifndef VN_CLIENT_LAZYFS_FS_H_
#define VN_CLIENT_LAZYFS_FS_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/lazyfs/journal.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::lazyfs {

// A readable, closable byte stream.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Up to n bytes; 0 at the end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Status Close() = 0;
};

// Reaches contents by hash. Hashes have the form of BaseEntry::content_hash.
class Content {
 public:
  virtual ~Content() = default;
  virtual Result<std::string> HashBytes(std::string_view data) = 0;
  // A missing file gives an error recognised by platform::IsNotExist.
  virtual Result<std::string> HashFile(const std::string& path) = 0;
  virtual Result<std::unique_ptr<ReadStream>> Open(const Context& ctx,
                                                   const std::string& hash) = 0;
};

struct Options {
  // Appends and snapshots are not synced one by one; Close syncs the journal.
  bool no_sync = false;
  // Capacity of the change ring; 0 or less means 4096.
  int change_journal_capacity = 0;
  // Receives warnings, such as the folder where a damaged journal was kept.
  std::function<void(const std::string&)> warn;
};

// The status of one visible path.
struct Attr {
  Kind kind = Kind::kNone;
  uint32_t mode = 0;
  int64_t size = 0;
  uint64_t ino = 0;
  uint64_t gen = 0;
  bool local = false;
  std::string content_hash;
  std::string target;
  int64_t mod_time_ns = 0;
  std::string local_path;  // set by Stat only
};

struct DirEntry {
  std::string name;
  Attr attr;
};

// One local edit against the base.
struct Edit {
  std::string op;  // "upsert" or "delete"
  std::string path;
  std::string content_hash;
  uint32_t mode = 0;
  std::string local_path;
  bool operator==(const Edit&) const = default;
};

// The outcome of resolving one local edit in a rebase.
struct MergeResult {
  bool keep = false;
  bool theirs = false;
  bool del = false;
  bool conflict = false;
  std::string content;
  uint32_t mode = 0;
};

struct ChangeEvent {
  uint64_t seq = 0;
  int64_t time_ns = 0;  // wall clock, Unix nanoseconds
  std::string op;
  std::string path;
  std::string old_path;
};

// Whether a local edit must be merged because the base moved from old to new.
bool NeedsMerge(const Edit& edit, const Manifest& old_base,
                const Manifest& new_base);

class FS {
 public:
  static Result<std::unique_ptr<FS>> Open(const std::string& dir,
                                          std::shared_ptr<Manifest> base,
                                          std::shared_ptr<Content> content,
                                          Options opts = {});
  ~FS();
  FS(const FS&) = delete;
  FS& operator=(const FS&) = delete;

  Status Close();
  std::shared_ptr<Manifest> Base() const;
  const std::string& Dir() const { return dir_; }
  const std::string& FilesDir() const { return files_dir_path_; }

  // Reading.
  Result<Attr> Stat(std::string_view path);
  Result<std::vector<DirEntry>> ReadDir(std::string_view path);
  Result<std::string> Readlink(std::string_view path);
  Result<std::unique_ptr<ReadStream>> OpenFile(const Context& ctx,
                                               std::string_view path);
  Result<std::string> ReadFile(const Context& ctx, std::string_view path);

  // Writing; every change is one journaled mutation.
  // Writes bytes into a new content file of the layer and returns its name.
  Result<std::string> CreateLocalContent(std::string_view data);
  // Binds path to a content file written with CreateLocalContent.
  Status RecordWrite(std::string_view path, const std::string& local,
                     uint32_t mode);
  // Binds path to a content of the content store.
  Status RecordRef(std::string_view path, const std::string& hash, int64_t size,
                   uint32_t mode);
  // CreateLocalContent and RecordWrite together.
  Status WriteFile(std::string_view path, std::string_view data,
                   uint32_t mode = 0100644);
  Status Mkdir(std::string_view path);
  Status Symlink(std::string_view target, std::string_view path);
  Status Rename(std::string_view from, std::string_view to);
  Status Unlink(std::string_view path);
  Status Rmdir(std::string_view path);
  Status Remove(std::string_view path);
  // Drops the local entries at and below path, so the base shows again.
  Status Restore(std::string_view path);
  Status RestoreAll();

  // The local edits against the base, sorted by path.
  Result<std::vector<Edit>> Edits(const Context& ctx);
  struct EditsResult {
    std::vector<Edit> edits;
    uint64_t epoch = 0;
    std::shared_ptr<Manifest> base;
  };
  Result<EditsResult> EditsWithEpoch(const Context& ctx);

  // The change ring, oldest first, and the last sequence number handed out.
  std::vector<ChangeEvent> Changes() const;
  uint64_t JournalSeq() const;

  // Introspection for tests and tools.
  int64_t RecordsForTesting();
  uint64_t MutationEpochForTesting();
  size_t LocalEntryCountForTesting();
  std::optional<LocalEntry> LocalEntryForTesting(std::string_view path);
  uint64_t NextInoForTesting() const { return inodes_.next_ino.load(); }
  // Blocks a compaction after it staged its snapshot until the returned
  // function runs, so that tests can append meanwhile.
  void SetCompactionHookForTesting(std::function<void()> after_stage) {
    compaction_hook_ = std::move(after_stage);
  }

 private:
  struct Node {
    Kind kind = Kind::kNone;
    uint32_t mode = 0;
    int64_t size = 0;
    std::string hash;
    std::string local;
    std::string target;
    uint64_t ino = 0;
    uint64_t gen = 0;
    bool at_base_path = false;
    std::string base_path;
    bool opaque = false;
    bool from_local = false;
  };
  struct Walk {
    bool base_visible = true;
    std::string
        origin;  // mapping: base path replacing the first prefix_len bytes
    size_t prefix_len = 0;
    uint64_t floor = 0;
    std::string Map(std::string_view p) const;
  };
  struct Resolved {
    std::optional<Node> node;
    bool need_write = false;
  };

  struct LocalIndex {
    StringMap<LocalEntry> entries;
    StringMap<StringSet> tree;
    StringMap<int64_t> non_white;
    StringMap<std::string> base_origins;
    std::optional<LocalEntry> Set(const std::string& p,
                                  std::optional<LocalEntry> e);
    std::vector<std::string> EntriesUnder(std::string_view d) const;
    bool HasNonWhiteoutUnder(std::string_view d) const {
      return non_white.contains(d);
    }
    const LocalEntry* Find(std::string_view p) const {
      auto it = entries.find(p);
      return it == entries.end() ? nullptr : &it->second;
    }
  };

  struct InodeTable {
    std::atomic<uint64_t> next_ino{2};
    std::atomic<uint64_t> root_gen{1};
    std::unordered_map<uint64_t, std::string> local_by_ino;
    std::unique_ptr<StringMap<uint64_t>> base_overrides;
    std::unique_ptr<std::unordered_map<uint64_t, std::string>>
        base_override_by_ino;
    StringMap<uint64_t> path_gen;
    StringMap<uint64_t> subtree_gen;
    uint64_t gen_counter = 1;
    uint64_t AllocLocked();
    void Advance(uint64_t n);
    uint64_t SubtreeFloorLocked(std::string_view p) const;
    std::optional<uint64_t> BaseInoRLocked(std::string_view p,
                                           std::string_view b,
                                           const Manifest& m,
                                           bool shared) const;
    uint64_t BaseInoWriteLocked(const std::string& p, std::string_view b,
                                const Manifest& m, bool shared);
    void SyncLocalEntryLocked(const std::string& p,
                              const std::optional<LocalEntry>& o,
                              const std::optional<LocalEntry>& e);
    bool FinalizeReplay(StringMap<LocalEntry>& entries);
    void DropBaseSubtreeLocked(std::string_view d);
    void DropBasePathLocked(std::string_view p);
    void RaisePathGen(const std::string& p, uint64_t g);
    uint64_t PathGen(std::string_view p) const;
  };

  class ChangeRing {
   public:
    explicit ChangeRing(size_t cap) : buf_(cap) {}
    void Record(std::string op, std::string path, std::string old_path = "");
    std::vector<ChangeEvent> Events() const;
    uint64_t CurrentSeq() const;

   private:
    mutable std::mutex mu_;
    std::vector<ChangeEvent> buf_;
    uint64_t seq_ = 0;
    size_t head_ = 0;
    size_t count_ = 0;
  };

  struct MutationResult {
    RecordSet set;
    std::vector<std::string> drop_locals;
    std::function<void()> apply;  // runs with mu_ held for writing
  };
  struct CompactionJob {
    std::shared_ptr<platform::RootDir> root;
    std::string base;
    StringMap<LocalEntry> entries;
    uint64_t next_ino = 2;
    uint64_t epoch = 0;
  };
  struct HashMemo {
    int64_t size = 0;
    int64_t mod_time_ns = 0;
    std::string hash;
  };

  FS(std::string dir, std::shared_ptr<Manifest> base,
     std::shared_ptr<Content> content, Options opts);

  // Journal.
  struct ReplayResult {
    std::string base;
    int64_t records = 0;
    bool legacy = false;
  };
  // modify: cut a damaged tail (keeping it aside); otherwise only read.
  Result<ReplayResult> Replay(bool modify);
  Error SharedError() const;
  void Quarantine(platform::File& index, uint64_t good_length);
  Status RunMutation(const std::function<Result<MutationResult>()>& plan);
  Status AppendLocked(std::string_view frame);
  void AfterMutation(std::optional<CompactionJob> job,
                     const std::vector<std::string>& drop);
  void RunCompaction(CompactionJob job);
  Result<std::string> StageSnapshot(
      const std::shared_ptr<platform::RootDir>& root, const std::string& base,
      const StringMap<LocalEntry>& entries, uint64_t next_ino);
  Result<bool> CommitSnapshotLocked(const std::string& tmp,
                                    const std::vector<std::string>& tail);
  Status WriteSnapshotEntries();
  Status OpenJournalForAppend();
  Status CollectGarbage();

  // Index.
  void SetLocked(const std::string& p, std::optional<LocalEntry> e);
  void ResetLocked(const RecordSet* set);

  // Resolution, with mu_ held.
  Node RootNode() const;
  // The base entry at a base path: in place in a full manifest, else a copy
  // kept in *hold.
  const BaseEntry* BaseAt(std::string_view b,
                          std::optional<BaseEntry>* hold) const;
  Result<Walk> WalkAncestorsLocked(std::string_view op,
                                   std::string_view p) const;
  Resolved LookupAtLocked(std::string_view p, const Walk& w, bool write,
                          bool transient);
  Result<Resolved> ResolveMetaLocked(std::string_view op, std::string_view p,
                                     bool write, bool transient);
  Resolved LookupMetaLocked(std::string_view p, bool transient);
  std::optional<std::string> MappedBasePathLocked(std::string_view p) const;
  std::optional<std::string> BaseDirPathLocked(std::string_view d) const;
  bool HasChildrenLocked(std::string_view d) const;
  Resolved ResolveBaseNodeLocked(std::string_view p, std::string_view b,
                                 uint64_t floor, bool write, bool transient,
                                 const BaseEntry& e);
  static std::optional<Node> LocalEntryToNode(const LocalEntry& e);
  bool SharedLocked(std::string_view p, std::string_view b) const;
  uint64_t BaseGenLocked(std::string_view p, uint64_t floor) const;
  Result<Node> ResolveForRead(std::string_view op, const std::string& p);
  bool LocalStillBound(std::string_view path, std::string_view local);
  struct LocalStat {
    int64_t size = 0;
    int64_t mod_time_ns = 0;
  };
  static Result<LocalStat> StatLocalWithRoot(
      const std::shared_ptr<platform::RootDir>& root, std::string_view name);
  std::shared_ptr<platform::RootDir> FilesRoot() const;
  // A locally written file ReadDir listed at out[idx], its size and time
  // still to be read.
  struct ListedLocalFile {
    size_t idx;
    std::string path;
    std::string local;
  };
  // The children of a base folder no local change or inode record touches,
  // with inode numbers hashed from their paths.
  static void AddUntouchedBaseChildren(std::string_view dir,
                                       const EntrySpan& kids,
                                       std::vector<DirEntry>& out);
  // Fills in the sizes and times of the listed local files; false (when
  // may_retry) once one was rewritten meanwhile, so the listing starts over.
  Result<bool> StatListedLocalFiles(
      const std::shared_ptr<platform::RootDir>& files,
      const std::vector<ListedLocalFile>& pending, bool may_retry,
      std::vector<DirEntry>& out);
  void PreloadLazyBaseDir(const Context& ctx, std::string_view p, bool as_dir);
  Attr AttrOf(const Node& n) const;

  // Writing.
  Status RemovePath(std::string_view op, std::string_view path, int want);
  MutationResult RemovalLocked(const std::string& p, const Walk& w, uint64_t g);
  uint64_t NextGenLocked(std::string_view p, uint64_t node_gen) const;
  Status PutEntry(std::string_view op, std::string_view path, LocalEntry e);

  // Edits.
  struct PendingHash {
    std::string path;
    std::string local;
    std::string base_hash;
    uint32_t base_mode = 0;
    uint32_t mode = 0;
    bool in_base = false;
    std::optional<HashMemo> memo;
  };
  // The stat of one locally written file, and its hash once known.
  struct PendingStat {
    int64_t size = 0;
    int64_t mtime = 0;
    std::string hash;
    bool cached = false;
    bool stale = false;
    std::optional<Error> err;
  };
  struct HashedFile {
    std::string hash;
    bool cacheable = false;
    bool stale = false;
    std::optional<Error> err;
  };
  Status PreloadEditSubtrees(const Context& ctx);
  Result<std::vector<std::string>> CandidateEditPathsLocked(const Context& ctx);
  // One consistent pass under the state lock: the epoch, the base and the
  // edits decided there; locally written files are left to hash in pending.
  Status ListEditsLocked(const Context& ctx, EditsResult& res,
                         std::vector<PendingHash>& pending,
                         std::shared_ptr<platform::RootDir>& files);
  // Stats of the pending files, with the memoized hash where the stat still
  // matches; false when one was rewritten meanwhile.
  Result<bool> StatPending(const std::shared_ptr<platform::RootDir>& files,
                           const std::vector<PendingHash>& pending,
                           std::vector<PendingStat>& stats);
  // Hashes the pending files no memo answers and memoizes what stayed
  // unchanged while hashed; false when the layer changed meanwhile.
  Result<bool> HashPending(const std::shared_ptr<platform::RootDir>& files,
                           const std::vector<PendingHash>& pending,
                           std::vector<PendingStat>& stats);
  // Takes the hashes memoized since the stats for the jobs, leaving in jobs
  // those still to hash; false when a job's file was rebound meanwhile.
  bool TakeMemoizedHashesLocked(const std::vector<PendingHash>& pending,
                                std::vector<PendingStat>& stats,
                                std::vector<size_t>& jobs);
  std::vector<HashedFile> HashFiles(
      const std::shared_ptr<platform::RootDir>& files,
      const std::vector<PendingHash>& pending,
      const std::vector<PendingStat>& stats, const std::vector<size_t>& jobs);
  void MemoizeHashes(const std::vector<PendingHash>& pending,
                     const std::vector<PendingStat>& stats,
                     const std::vector<size_t>& jobs,
                     const std::vector<HashedFile>& hashed);

  const std::string dir_;
  const std::string files_dir_path_;
  const std::string files_dir_prefix_;
  std::shared_ptr<platform::RootDir> dir_root_;
  std::shared_ptr<platform::RootDir> files_root_;
  platform::File lock_file_;
  std::shared_ptr<Content> content_;
  const Options opts_;
  std::atomic<bool> is_lazy_{false};

  std::mutex journal_mu_;
  mutable std::shared_mutex mu_;
  std::mutex hash_mu_;

  std::shared_ptr<Manifest> base_;
  LocalIndex index_;
  uint64_t mutation_epoch_ = 0;
  StringMap<HashMemo> hashes_;
  InodeTable inodes_;
  ChangeRing changes_;

  platform::File journal_;
  uint64_t journal_end_ = 0;  // the end of the last good frame
  int64_t records_ = 0;
  bool compacting_ = false;
  std::vector<std::string> compaction_tail_;
  uint64_t compact_epoch_ = 0;
  std::mutex wg_mu_;
  std::condition_variable wg_cv_;
  int compact_running_ = 0;
  bool closing_ = false;
  // Another process held the layer at open: this view does not change it.
  bool shared_ = false;
  std::function<void()> compaction_hook_;
};

}  // namespace vn::lazyfs

#endif  // VN_CLIENT_LAZYFS_FS_H_
