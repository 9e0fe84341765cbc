// The listing cache: full listings of a slice at a commit, kept under the
// object cache root in listings/<slice id>/<definition hash>@<commit>.pb (a
// CheckoutEntries message), so a later checkout can reuse one outright or ask
// the server only for the changes since the newest one it holds. The cache
// never makes a checkout fail: every read problem counts as nothing found and
// every write problem is dropped. The run's switch VN_LISTING_CACHE turns it
// off only when it is exactly "off"; the run marks its call context, and the
// checkout then gives these functions no cache root.
#ifndef VN_CLI_INTERNAL_WORKSPACE_LISTING_CACHE_H_
#define VN_CLI_INTERNAL_WORKSPACE_LISTING_CACHE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "proto/core/v1/common.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/slice.pb.h"

namespace vn::workspace {

using TreeEntries = std::vector<vornwell::core::v1::TreeEntry>;

// Anything that names the object cache's root directory; an absent cache or an
// empty root turns every operation into a no-op that finds nothing.
class CacheRoot {
 public:
  virtual ~CacheRoot() = default;
  virtual std::string Root() const = 0;
};

// The call-context mark of a run whose environment turns the listing cache
// off (VN_LISTING_CACHE=off), and its test.
Context WithListingCacheOff(const Context& ctx);
bool ListingCacheOff(const Context& ctx);
// Whether a variable's value turns the listing cache off.
inline bool ListingCacheOffValue(std::string_view v) { return v == "off"; }

// A cached listing found on disk, the base of a delta.
struct ListingBase {
  std::string slice_id;
  std::string commit_id;  // with "sha256:" in front when the file name's commit
                          // has no ":"
  std::string definition_hash;
  TreeEntries entries;
  std::string path;  // the listing file
  bool loaded = false;

  bool Matches(const vornwell::core::v1::Slice* slice,
               std::string_view commit_id) const;
  // The listing's entries, read from its file the first time; null when the
  // file cannot be read. The entries stay held here.
  const TreeEntries* LoadEntries();
  // The entries, handed over (read first when they were not yet): no copy of
  // a large listing stays behind.
  std::optional<TreeEntries> TakeEntries();
  void Touch() const;
  void Remove() const;
};

// The entries of a listing file's bytes, binary or JSON (whichever the first
// byte suggests is tried first); nothing when neither decodes.
std::optional<TreeEntries> DecodeListing(std::string_view data);

std::optional<TreeEntries> ReadCachedListing(
    const CacheRoot* cache, const vornwell::core::v1::Slice* slice,
    std::string_view commit_id);
// Stores the listing and keeps the 16 most recently used listings of the slice.
void WriteCachedListing(const CacheRoot* cache,
                        const vornwell::core::v1::Slice* slice,
                        std::string_view commit_id, const TreeEntries& entries);
void RememberListingRef(const CacheRoot* cache,
                        const vornwell::core::v1::SliceRef* ref,
                        const vornwell::core::v1::Slice* slice);
std::optional<ListingBase> NewestCachedListingMeta(
    const CacheRoot* cache, const vornwell::core::v1::SliceRef* ref);

// The base entries without the removed paths (a removed directory takes
// everything below it), with the changed entries put over them, sorted by path.
TreeEntries ApplyListingDelta(const TreeEntries& base,
                              const std::vector<std::string>& removed,
                              const TreeEntries& changed);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_LISTING_CACHE_H_
