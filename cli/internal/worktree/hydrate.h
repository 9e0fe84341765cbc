// Hydration: the files of one commit written into a full workspace and
// recorded in its base snapshot and stat cache, so that the next scan sees
// them unchanged without hashing. Cached contents are cloned into place (copy
// on write where the file system allows); the others are fetched into the
// object cache first, small ones in batches, large ones streamed, and then
// placed the same way. The base snapshot is written only once every file is
// in place.
#ifndef VN_CLI_INTERNAL_WORKTREE_HYDRATE_H_
#define VN_CLI_INTERNAL_WORKTREE_HYDRATE_H_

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
};
// {"file_count", "cache_hits", "cache_misses", "cow_clones" (omitted when 0)};
// the refused paths are the caller's to report.
encoding::Json ToJson(const HydrateResult& r);

class Hydrator {
 public:
  // Queues the files at or below a global path (a missing path is no error).
  Status HydratePath(const Context& ctx, const std::string& path);
  // Queues files and makes directories of a listing.
  Status AddListed(const std::vector<v1::TreeEntry>& entries);
  Status MakeDirectory(const std::string& path);

 private:
  friend Result<HydrateResult> HydrateWithRoot(
      const Context&, std::shared_ptr<rpc::Conn>, const std::string&,
      std::string_view, cache::ObjectCache*, bool, const Config&,
      const std::function<Status(Hydrator&)>&,
      std::unordered_map<std::string, bool>*);

  struct Placed {
    const v1::TreeEntry* entry = nullptr;
    std::string rel;
    std::string hash;  // the content hash the snapshot records
    std::optional<workspace::StatCacheEntry> stat;
    uint32_t mode = 0;
    int64_t size = 0;
    bool cloned = false;
    // Not written: the writer refused the path (see Guard).
    std::optional<workspace::RefusedPath> refused;
  };

  Result<std::pair<std::string, uint32_t>> FileRelAndMode(
      const v1::TreeEntry& e) const;
  Status Materialize(const Context& ctx);
  // A placement as it stands, or, when the writer refused the entry's path,
  // the entry kept for the base snapshot with the refusal; any other failure
  // as it is.
  Result<Placed> Guard(const v1::TreeEntry& e, Result<Placed> placed) const;
  // The refused-path record after this run: the run's refusals, and the
  // earlier ones it did not try whose path the base still has.
  Status UpdateRefusedRecord() const;
  Result<Placed> CloneCached(const v1::TreeEntry& e, const std::string& src,
                             const platform::FileInfo& info, int64_t size);
  Result<Placed> WriteBytes(const v1::TreeEntry& e, std::string_view data);
  Result<Placed> WriteLarge(const Context& ctx, const v1::TreeEntry& e);
  // The entry's content fetched again after its cached object proved
  // damaged (removed from the cache first), then written.
  Result<Placed> RefetchDamaged(const v1::TreeEntry& e);
  Status FetchBatch(
      const Context& ctx, const std::vector<std::string>& hashes,
      const std::unordered_map<std::string, std::vector<const v1::TreeEntry*>>&
          groups);
  void Record(std::vector<Placed>* batch);
  void CountHit();
  void CountMiss();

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
  std::vector<v1::TreeEntry> pending_;
  std::set<std::string> tried_;  // every path this run placed or was refused
  workspace::StatCacheFiles stats_;
  std::unordered_map<std::string, bool>* fetched_ = nullptr;
  const Context* ctx_ = nullptr;  // the run's, for fetches of damaged objects
  std::mutex mu_;
};

using HydrateFill = std::function<Status(Hydrator&)>;

// One run; fetched (may be null) holds contents a checkout stream already
// stored.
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
Result<HydrateResult> HydrateWorkspacePaths(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view commit_id, const std::vector<std::string>& paths,
    cache::ObjectCache* cache, const Host& host, const Config& cfg);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_HYDRATE_H_
