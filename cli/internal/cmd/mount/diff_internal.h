// The pieces the layer diffs share: the mode rules, the entries they build
// and the size table that fills in the sizes of file entries.
#ifndef VN_CLI_INTERNAL_CMD_MOUNT_DIFF_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_MOUNT_DIFF_INTERNAL_H_

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/internal/cmd/mount/internal.h"

namespace vornwell::core::v1 {
class BlobServiceClient;
}  // namespace vornwell::core::v1

namespace vn::cmd::mount {

bool IsSymlinkMode(uint32_t mode);
// The base holds the path as this regular file (an input mode of 0 compares
// as 0).
bool UnchangedFile(const std::optional<lazyfs::BaseEntry>& base,
                   std::string_view hash, uint32_t mode);
bool UnchangedLink(const std::optional<lazyfs::BaseEntry>& base,
                   std::string_view hash);
// The content from the cache, else from the server (then cached).
Result<std::string> ReadSnapshotContent(const Context& ctx,
                                        const v1::BlobServiceClient* blob,
                                        ::vn::cache::ObjectCache& cache,
                                        const v1::SliceRef& ref,
                                        std::string_view hash);

// Builds the entries of one diff and resolves the sizes of its files.
class DiffBuilder {
 public:
  DiffBuilder(const Context& ctx, Conn conn, const Deps& deps,
              const UserConfig& user, const Config& cfg, ObjectCachePtr cache);
  ~DiffBuilder();

  // A link entry, its target read from the cache or the server.
  Result<lazyfs::BaseEntry> Link(const std::string& path,
                                 const std::string& hash);
  // A file entry whose size is filled in by ResolveSizes.
  lazyfs::BaseEntry File(const std::string& path, const std::string& hash,
                         uint32_t mode);
  void KnowSize(const std::string& hash, int64_t size);
  // The sizes still missing come from the base (asked at most once), then
  // from the server.
  Status ResolveSizes(LayerDiff& diff,
                      const std::function<Result<ManifestPtr>()>& base);

 private:
  void Candidate(const std::string& hash);
  void DropKnown();

  Context ctx_;
  Conn conn_;
  const Deps& deps_;
  UserConfig user_;
  ObjectCachePtr cache_;
  v1::SliceRef ref_;
  std::unique_ptr<v1::BlobServiceClient> blob_;
  std::unordered_map<std::string, int64_t> sizes_;
  std::vector<std::string> missing_;
};

}  // namespace vn::cmd::mount

#endif  // VN_CLI_INTERNAL_CMD_MOUNT_DIFF_INTERNAL_H_
