// Hydration: the files of one commit written into a full workspace and
// recorded in its base snapshot and stat cache, so that the next scan sees
// them unchanged without hashing. Cached contents are cloned into place (copy
// on write where the file system allows); the others are fetched into the
// object cache first, small ones in batches, large ones streamed, and then
// placed the same way. The base snapshot is written only once every file is
// in place.
#ifndef VN_CLI_INTERNAL_WORKTREE_HYDRATE_H_
#define VN_CLI_INTERNAL_WORKTREE_HYDRATE_H_

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/internal/transfer/transfer.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/worktree/checkout.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/listed.h"
#include "cli/internal/worktree/working_files.h"
#include "core/encoding/json.h"
#include "proto/core/v1/blob.vnrpc.h"

namespace vn::worktree {

struct HydrateResult {
  int file_count = 0;
  int cache_hits = 0;
  int cache_misses = 0;
  int cow_clones = 0;
  bool tree_cloned = false;
  // The paths the writer refused; the base snapshot keeps them and
  // .vn/refused-paths.json names them.
  std::vector<workspace::RefusedPath> refused;
  // The paths (account-rooted) found holding other than what the caller's
  // scan read there when they were about to be written (saved while the run
  // went): left as they are, unrecorded; the caller backs them up and names
  // them.
  std::vector<std::string> saved_while_writing;
};
// {"file_count", "cache_hits", "cache_misses", "cow_clones" (omitted when 0)};
// the refused paths are the caller's to report.
encoding::Json ToJson(const HydrateResult& r);

class Hydrator {
 public:
  // Queues the files at or below a global path (a missing path is no error).
  Status HydratePath(const Context& ctx, const std::string& path);
  // Queues files and makes directories of a listing (from its entry from
  // on); the listing must outlive the run.
  Status AddListed(const ListedEntries& entries, size_t from = 0);
  // The same for entries of the hydrator's own (kept until the run ends).
  Status AddListed(const std::vector<v1::TreeEntry>& entries);
  Status MakeDirectory(const std::string& path);
  // Drops the queued files at these paths: the caller writes them itself
  // (a workspace's active changeset has other contents there than the
  // commit hydrated).
  void LeaveOut(const std::set<std::string>& paths);
  // Each path is looked at right before it is written, against what read
  // (the caller's scan of the checkout, which must outlive the run) holds
  // there; one changed since is left as it is (saved_while_writing).
  void LookBefore(const WorkingFiles* read) { read_ = read; }

  // For a listing received with its contents: queues listed[from, end) as
  // AddListed does, and keeps its plain files waiting for their contents,
  // which Stored places from the bytes in hand. The listing must outlive the
  // run; the two may be called from different threads at once.
  Status AddStreamed(const ListedEntries& listed, size_t from);
  // A content stored in the object cache with its hash checked: the files
  // waiting for it are written from data, and left out of the rest of the
  // run. True when any was (the content is then counted as fetched, and a
  // file listed later with the same content is placed from the cache).
  Result<bool> Stored(std::string_view content_hash, std::string_view data);

 private:
  friend class Hydration;

  struct Placed {
    const ListedEntry* entry = nullptr;
    std::string rel;
    std::string hash;  // the content hash the snapshot records
    std::optional<workspace::StatCacheEntry> stat;
    uint32_t mode = 0;
    int64_t size = 0;
    bool cloned = false;
    // Not written: the writer refused the path (see Guard).
    std::optional<workspace::RefusedPath> refused;
    // Not written: the path changed since the caller's scan (see Guard).
    bool saved = false;
  };
  // A placement as the run keeps it until the records are written: its
  // texts point into the listing (or into texts_ where they differ from it).
  struct Recorded {
    const ListedEntry* entry = nullptr;
    std::string_view rel;
    std::string_view hash;
    std::string_view stat_hash;
    int64_t size = 0;
    int64_t stat_size = 0;
    int64_t stat_mtime_ns = 0;
    uint32_t mode = 0;
    uint32_t stat_mode = 0;
    bool has_stat = false;
  };
  // The base snapshot's file of a record.
  static BaseSnapshotFile FileOf(const Recorded& r);
  static bool IsLink(const ListedEntry& e);
  // Placements recorded at once.
  static constexpr size_t kRecordBatch = 256;
  using Groups =
      std::unordered_map<std::string_view, std::vector<const ListedEntry*>>;

  Result<std::pair<std::string, uint32_t>> FileRelAndMode(
      const ListedEntry& e) const;
  Status Materialize(const Context& ctx);
  // A placement as it stands, or, when the writer refused the entry's path,
  // the entry kept for the base snapshot with the refusal; any other failure
  // as it is.
  // A path found changed since the caller's scan read it is kept as saved.
  Result<Placed> Guard(const ListedEntry& e, Result<Placed> placed) const;
  // What the caller's scan read at rel (the entry's path), when it gave
  // one: *out is set and &*out given, else null.
  const workspace::ReadBefore* BeforeOf(const ListedEntry& e,
                                        std::string_view rel,
                                        workspace::ReadBefore* out) const;
  // The refused-path record after this run: the run's refusals, and the
  // earlier ones it did not try whose path the base still has.
  Status UpdateRefusedRecord() const;
  // verified: the object was stored by this run from bytes that hashed to
  // its name, so it is not read and hashed again.
  Result<Placed> CloneCached(const ListedEntry& e, const std::string& src,
                             const platform::FileInfo& info, int64_t size,
                             bool verified = false);
  Result<Placed> WriteBytes(const ListedEntry& e, std::string_view data);
  // A file whose object was not looked up first, placed from the cache
  // when its object is there with the listed size; nothing when it is not
  // (the caller fetches it).
  Result<std::optional<Placed>> PlaceIfCached(const ListedEntry& e);
  Result<Placed> WriteLarge(const Context& ctx, const ListedEntry& e);
  // The entry's content fetched again after its cached object proved
  // damaged (removed from the cache first), then written.
  Result<Placed> RefetchDamaged(const ListedEntry& e);
  Status FetchBatch(const Context& ctx,
                    const std::vector<std::string_view>& hashes,
                    const Groups& groups);
  void Record(std::vector<Placed>* batch);
  // Queues a listed file or link, or makes a listed folder.
  Status QueueListed(const ListedEntry& e);
  // Queues the files still waiting for their content (see AddStreamed).
  void QueueWaiting();
  void CountHit();
  void CountMiss();
  // The records in path order, one per path (the last placed).
  void SortRecorded();
  // Whether the run recorded the path (after SortRecorded).
  bool RecordedPath(std::string_view path) const;
  // The records merged into base_ and stats_, for a workspace that already
  // had files.
  void MergeRecorded();
  // The base snapshot and the stat cache of a workspace that had no files,
  // written from the records without maps.
  Status WriteRecorded(const Context& ctx, const std::string& cache_root,
                       const std::string& key) const;

  std::string root_;
  Config ws_;
  workspace::ConfinedWriter* writer_ = nullptr;
  const v1::RepositoryServiceClient* repo_ = nullptr;
  const v1::BlobServiceClient* blob_ = nullptr;
  cache::ObjectCache* cache_ = nullptr;
  std::string commit_id_;
  BaseSnapshot base_;
  HydrateResult result_;
  transfer::ProgressSink* progress_ = nullptr;
  ListedEntries own_;  // what HydratePath listed
  std::vector<const ListedEntry*> pending_;
  std::vector<const ListedEntry*> queue_;  // every entry this run tried
  // In blocks rather than one array: a first checkout records its files as
  // their contents arrive, with no count to reserve for, and an array grown
  // by doubling held its old and its new copy at once (at 65,536 records of
  // a 100,000-file checkout: 18 MiB, the run's peak).
  std::deque<Recorded> recorded_;
  TextArena texts_;
  workspace::StatCacheFiles stats_;
  std::unordered_map<std::string, bool>* fetched_ = nullptr;
  // Files AddStreamed keeps waiting for their content, by content hash, and
  // those Stored placed.
  std::unordered_multimap<std::string_view, const ListedEntry*> waiting_;
  std::vector<const ListedEntry*> placed_in_hand_;
  const Context* ctx_ = nullptr;  // the run's, for fetches of damaged objects
  const WorkingFiles* read_ = nullptr;  // see LookBefore
  std::mutex mu_;
};

using HydrateFill = std::function<Status(Hydrator&)>;

// One run in steps, for a caller that fills the hydrator while it receives
// what to place (a checkout stream): Start, the fill through hydrator(),
// Finish. fetched is as for HydrateWithRoot.
class Hydration {
 public:
  static Result<std::unique_ptr<Hydration>> Start(
      const Context& ctx, std::shared_ptr<rpc::Conn> conn,
      const std::string& root, std::string_view commit_id,
      cache::ObjectCache* cache, bool fresh, const Config& cfg,
      std::unordered_map<std::string, bool>* fetched = nullptr);
  ~Hydration();
  Hydration(const Hydration&) = delete;
  Hydration& operator=(const Hydration&) = delete;

  Hydrator& hydrator() { return h_; }
  // Places what is queued and writes the records; fetched (when given) holds
  // the contents a checkout stream stored, as for HydrateWithRoot.
  Result<HydrateResult> Finish(
      const Context& ctx,
      std::unordered_map<std::string, bool>* fetched = nullptr);

 private:
  Hydration() = default;

  std::string root_;
  Config cfg_;
  cache::ObjectCache* cache_ = nullptr;
  bool fresh_ = false;
  bool had_files_ = false;
  std::unique_ptr<workspace::ConfinedWriter> writer_;
  std::unique_ptr<v1::RepositoryServiceClient> repo_;
  std::unique_ptr<v1::BlobServiceClient> blob_;
  std::unique_ptr<transfer::ProgressSink> noop_;
  std::unique_ptr<transfer::ProgressSink> progress_;
  Hydrator h_;
};

// One run; fetched (may be null) holds contents a checkout stream already
// stored, and is used up by the run (emptied once the files to place are
// sorted).
Result<HydrateResult> HydrateWithRoot(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const std::string& root, std::string_view commit_id,
    cache::ObjectCache* cache, bool fresh, const Config& cfg,
    const HydrateFill& fill,
    std::unordered_map<std::string, bool>* fetched = nullptr);
Result<HydrateResult> HydrateWith(const Context& ctx,
                                  std::shared_ptr<rpc::Conn> conn,
                                  std::string_view commit_id,
                                  cache::ObjectCache* cache,
                                  const HydrateFill& fill, const Host& host,
                                  const Config& cfg);
// The whole received listing, as a fresh hydration.
Result<HydrateResult> HydrateListing(const Context& ctx,
                                     std::shared_ptr<rpc::Conn> conn,
                                     const std::string& root,
                                     ReceivedCheckout* checkout,
                                     cache::ObjectCache* cache,
                                     const Config& cfg);
// What a hydration of a received listing queues: the folders of the
// included paths, and the listing's entries but for the first told, which
// the hydrator was given as they came (Hydrator::AddStreamed).
Status AddReceivedListing(Hydrator& h, const ReceivedCheckout& checkout,
                          const Config& cfg, size_t told);
// The files at or below the typed paths as the commit has them, but for the
// paths of left_out, which the caller writes itself; read (may be null) is
// the caller's scan, against which each path is looked at before it is
// written (see Hydrator::LookBefore).
Result<HydrateResult> HydrateWorkspacePaths(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view commit_id, const std::vector<std::string>& paths,
    cache::ObjectCache* cache, const Host& host, const Config& cfg,
    const std::set<std::string>& left_out = {},
    const WorkingFiles* read = nullptr);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_HYDRATE_H_
