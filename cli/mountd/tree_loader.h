// The server-backed tree loader of lazy manifests, with a bounded cache of
// directory listings, ReadTrees with a fall-back to paged ListDirectory, and
// the helpers that fetch and keep base contents: ReadRetry (the policy of the
// one retry helper for reads of the base), CacheContent and
// FetchConcurrently.
#ifndef VN_CLI_MOUNTD_TREE_LOADER_H_
#define VN_CLI_MOUNTD_TREE_LOADER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/cache/object_cache.h"
#include "client/lazyfs/fs.h"
#include "client/lazyfs/manifest.h"
#include "core/base/context.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/retry.h"

namespace vn::mountd {

class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;
  virtual Result<std::unique_ptr<::vornwell::core::v1::ListDirectoryResponse>>
  ListDirectory(const Context& ctx,
                const ::vornwell::core::v1::ListDirectoryRequest& req) = 0;
};

class SubtreeReader {
 public:
  virtual ~SubtreeReader() = default;
  virtual Result<std::unique_ptr<::vornwell::core::v1::ReadTreesResponse>>
  ReadTrees(const Context& ctx,
            const ::vornwell::core::v1::ReadTreesRequest& req) = 0;
};

// Both, over a repository service client, with fixed call options.
class RepositoryTreeClient : public DirectoryLister, public SubtreeReader {
 public:
  RepositoryTreeClient(
      std::shared_ptr<::vornwell::core::v1::RepositoryServiceClient> client,
      rpc::CallOptions opts = {})
      : client_(std::move(client)), opts_(std::move(opts)) {}
  Result<std::unique_ptr<::vornwell::core::v1::ListDirectoryResponse>>
  ListDirectory(
      const Context& ctx,
      const ::vornwell::core::v1::ListDirectoryRequest& req) override {
    return client_->ListDirectory(ctx, req, opts_);
  }
  Result<std::unique_ptr<::vornwell::core::v1::ReadTreesResponse>> ReadTrees(
      const Context& ctx,
      const ::vornwell::core::v1::ReadTreesRequest& req) override {
    return client_->ReadTrees(ctx, req, opts_);
  }

 private:
  std::shared_ptr<::vornwell::core::v1::RepositoryServiceClient> client_;
  rpc::CallOptions opts_;
};

using Backoffs = rpc::Backoffs;
inline const Backoffs kDefaultBackoffs = {
    std::chrono::milliseconds(250), std::chrono::milliseconds(500),
    std::chrono::seconds(1), std::chrono::seconds(2)};

// How a read of the base is retried with rpc::RetryCall: again after each
// backoff while it fails Unavailable (unless the connection's interceptor
// already retried it) or ResourceExhausted. Changes are never retried.
inline rpc::RetryPolicy ReadRetry(const Backoffs& backoffs) {
  return {backoffs, {rpc::Transient::kUnavailable, rpc::Transient::kBusy}, {}};
}

struct TreeLoaderOptions {
  std::function<Result<Context>(const Context&)> auth;
  int page_size = 1000;
  std::optional<int> prefetch_depth;
  int max_nodes = 256;
  std::optional<int> cache_capacity;
  std::optional<Backoffs> backoffs;
};

class RPCTreeLoader : public lazyfs::TreeLoader {
 public:
  // The subtree reader is taken from the lister when it offers ReadTrees.
  RPCTreeLoader(std::shared_ptr<DirectoryLister> lister,
                ::vornwell::core::v1::SliceRef slice,
                TreeLoaderOptions opts = {});

  Result<std::vector<lazyfs::BaseEntry>> ListDir(
      const Context& ctx, const std::string& commit,
      const std::string& dir) override;
  void InvalidateSubtree(const std::string& commit, const std::string& dir);
  void ClearCache();
  size_t CachedDirCount();

 private:
  struct Key {
    std::string commit;
    std::string dir;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string>{}(k.commit) * 31 +
             std::hash<std::string>{}(k.dir);
    }
  };
  struct Cached {
    Key key;
    std::string tree_id;
    std::vector<lazyfs::BaseEntry> entries;
  };
  // Least recently used at the back.
  class DirCache {
   public:
    explicit DirCache(size_t capacity) : capacity_(capacity) {
      map_.reserve(std::min<size_t>(capacity, 256));
    }
    std::optional<std::vector<lazyfs::BaseEntry>> Get(const Key& k);
    void Put(const Key& k, std::string tree_id,
             std::vector<lazyfs::BaseEntry> entries);
    std::vector<std::string> DescendantTreeIDs(const std::string& commit,
                                               const std::string& dir,
                                               size_t limit);
    void InvalidateSubtree(const std::string& commit, const std::string& dir);
    void Clear();
    size_t Len();

   private:
    std::mutex mu_;
    size_t capacity_;
    std::list<Cached> list_;
    std::unordered_map<Key, std::list<Cached>::iterator, KeyHash> map_;
  };

  Result<std::optional<std::vector<lazyfs::BaseEntry>>> ViaReadTrees(
      const Context& ctx, const std::string& commit, const std::string& dir,
      const Backoffs& backoffs);
  Result<std::vector<lazyfs::BaseEntry>> ViaListDirectory(
      const Context& ctx, const std::string& commit, const std::string& dir,
      const Backoffs& backoffs);

  std::shared_ptr<DirectoryLister> lister_;
  SubtreeReader* reader_ = nullptr;
  ::vornwell::core::v1::SliceRef slice_;
  TreeLoaderOptions opts_;
  int page_size_;
  int depth_;
  int max_nodes_;
  std::unique_ptr<DirCache> cache_;
  std::atomic<bool> read_trees_unsupported_{false};
};

// Validates and cleans a directory path for the loader.
Result<std::string> ValidateTreeLoaderDirPath(std::string_view p);

// The lazy layer's content store over the object cache: hashing stores.
class CacheContent : public lazyfs::Content {
 public:
  explicit CacheContent(std::shared_ptr<cache::ObjectCache> c)
      : cache_(std::move(c)) {}
  Result<std::string> HashBytes(std::string_view data) override;
  Result<std::string> HashFile(const std::string& path) override;
  Result<std::unique_ptr<lazyfs::ReadStream>> Open(
      const Context& ctx, const std::string& hash) override;

 private:
  std::shared_ptr<cache::ObjectCache> cache_;
};

struct FetchTotals {
  int64_t files = 0;
  int64_t bytes = 0;
};
// Runs fetch over up to 4 consecutive chunks of the entries at once; every
// chunk runs to its end; gives the totals and the first error to finish.
Result<FetchTotals> FetchConcurrently(
    const Context& ctx, const std::vector<lazyfs::BaseEntry>& entries,
    const std::function<Result<FetchTotals>(
        const Context&, std::span<const lazyfs::BaseEntry>)>& fetch,
    FetchTotals* partial = nullptr);

}  // namespace vn::mountd

#endif  // VN_CLI_MOUNTD_TREE_LOADER_H_
