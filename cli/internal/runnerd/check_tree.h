// The tree a check runs on: normalised logical paths ("/" or a clean relative
// path without "..", "." or ".vn" segments) and their local places strictly
// inside a destination; the repository client that presents one account's
// folder as a tree of its own; paged listings, the lookup of one entry, the
// one-call checkout stream; and the materialisation that writes the tree, or
// some of its paths, into a check's private workspace.
#ifndef VN_CLI_INTERNAL_RUNNERD_CHECK_TREE_H_
#define VN_CLI_INTERNAL_RUNNERD_CHECK_TREE_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/runnerd/check_tree_writer.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cache {
class ObjectCache;
}

namespace vn::runnerd {

namespace pbr = ::vornwell::core::v1;

// The stream cannot serve this tree: materialisation walks listings instead.
inline constexpr ErrorKind kErrCheckTreeStreamUnavailable{
    "the server cannot check out a tree in one call"};

// What materialisation reads the tree with.
class RepoClient {
 public:
  virtual ~RepoClient() = default;
  virtual Result<std::unique_ptr<pbr::ListDirectoryResponse>> ListDirectory(
      const Context& ctx, const pbr::ListDirectoryRequest& req) const = 0;
  virtual Result<std::unique_ptr<pbr::ReadFileResponse>> ReadFile(
      const Context& ctx, const pbr::ReadFileRequest& req) const = 0;
  // Batched reads and the checkout stream are optional.
  virtual bool CanReadFiles() const { return false; }
  virtual Result<std::unique_ptr<pbr::ReadFilesResponse>> ReadFiles(
      const Context& ctx, const pbr::ReadFilesRequest& req) const;
  virtual bool CanCheckout() const { return false; }
  virtual Result<std::unique_ptr<pbr::RepositoryService_CheckoutClient>>
  Checkout(const Context& ctx, const pbr::CheckoutRequest& req) const;
};

// The repository service of one connection as a RepoClient.
std::shared_ptr<RepoClient> RepositoryRepoClient(
    std::shared_ptr<rpc::Conn> conn);

// One account's folder of the repository as a tree of its own: logical paths
// map to "/<account>/<path>" on the server and back.
class CheckTreeRepoClient : public RepoClient {
 public:
  CheckTreeRepoClient(std::shared_ptr<const RepoClient> inner,
                      std::string account);
  std::string StoragePath(std::string_view path) const;
  std::string LogicalPath(std::string_view path) const;
  const RepoClient& inner() const { return *inner_; }
  const std::string& account() const { return account_; }

  Result<std::unique_ptr<pbr::ListDirectoryResponse>> ListDirectory(
      const Context& ctx, const pbr::ListDirectoryRequest& req) const override;
  Result<std::unique_ptr<pbr::ReadFileResponse>> ReadFile(
      const Context& ctx, const pbr::ReadFileRequest& req) const override;
  bool CanReadFiles() const override { return true; }
  Result<std::unique_ptr<pbr::ReadFilesResponse>> ReadFiles(
      const Context& ctx, const pbr::ReadFilesRequest& req) const override;

 private:
  std::shared_ptr<const RepoClient> inner_;
  std::string account_;
};

// Path rules.
Result<std::string> NormalizeCheckMaterializePath(std::string_view path);
Result<std::vector<std::string>> NormalizeCheckMaterializePrefixes(
    const std::vector<std::string>& paths);
Status EnsureNotReservedVnPath(std::string_view path);
std::string CheckMaterializeParentDir(std::string_view normalized);
std::string LogicalAbsPath(std::string_view path);
Result<std::string> CheckTreeLocalPath(std::string_view dest,
                                       std::string_view logical);
Result<std::string> CheckTreeTarget(std::string_view dest,
                                    std::string_view logical);
Status EnsureCheckLocalPathInside(std::string_view base,
                                  std::string_view target);
Result<std::string> EntryLogicalPath(const pbr::TreeEntry* e);
std::string EntryKindName(pbr::EntryKind k);
// The depth of a normalised path: 0 for "/", else its number of segments.
int CheckTreeDepth(std::string_view normalised);

// What a listing walk of a check tree takes from the server at most: a server
// that lists a folder inside itself, or folders without end, fails the
// materialisation instead of keeping its walkers busy for as long as it
// answers.
struct CheckTreeLimits {
  int depth = 256;            // folder levels below the root
  int64_t entries = 1000000;  // entries listed, over all folders and pages
};

// Every entry of one directory over all its pages; fails once the pages hold
// more than max_entries.
Result<std::vector<pbr::TreeEntry>> ListCheckDirectoryAll(
    const Context& ctx, const RepoClient& client,
    const pbr::ListDirectoryRequest& req,
    int64_t max_entries = CheckTreeLimits{}.entries);
Result<pbr::TreeEntry> LookupCheckTreeEntry(const Context& ctx,
                                            const RepoClient& client,
                                            std::string_view root_tree_id,
                                            std::string_view path);

// What to write: directories and files by normalised logical path.
class CheckMaterializePlan {
 public:
  Status AddDir(std::string_view path);
  Status AddFile(const pbr::TreeEntry& e);
  std::vector<std::string> SortedDirs() const;
  std::vector<pbr::TreeEntry> SortedFiles() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> dirs_;
  std::map<std::string, pbr::TreeEntry> files_;
};

// Fills the plan and the cache from one checkout stream of the prefixes;
// kErrCheckTreeStreamUnavailable when the server cannot serve it.
Status StreamTree(const Context& ctx, const RepoClient& inner,
                  std::string_view account, std::string_view root_tree_id,
                  const std::vector<std::string>& prefixes,
                  CheckMaterializePlan& plan, cache::ObjectCache* cache);

struct BatchReadTarget {
  std::string Path;
  std::string ContentHash;
  int64_t Size = 0;
};
// Brings the targets' contents into the cache under their content hashes.
using BatchFetcherFunc = std::function<Status(
    const Context&, const RepoClient& client, cache::ObjectCache& cache,
    std::string_view root_tree_id, const std::vector<BatchReadTarget>& targets,
    int parallelism)>;

// Writes the tree root_tree_id (or only the prefixes) into dest. The cache,
// the fetcher and either writer may be absent.
Status MaterializeCheckTree(
    const Context& ctx, const RepoClient* client, cache::ObjectCache* cache,
    const BatchFetcherFunc& fetch, const CheckTreeWriter& writer,
    std::string_view root_tree_id, const std::vector<std::string>& prefixes,
    std::string_view dest, const CheckTreeLimits& limits = {});

// The writers used when the host lends none.
Result<std::string> DefaultEnsureConfinedDir(const std::string& dest,
                                             std::string_view rel);
Result<WrittenFile> DefaultWriteConfinedFile(const std::string& dest,
                                             std::string_view rel,
                                             uint32_t mode,
                                             std::string_view content);

}  // namespace vn::runnerd

#endif  // VN_CLI_INTERNAL_RUNNERD_CHECK_TREE_H_
