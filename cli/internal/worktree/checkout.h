// Checkout streams: the listing of a slice at a commit received from the
// server, with the contents inline when the object cache is empty, or as the
// changes since the newest listing the client keeps in its listing cache; a
// listing already cached for the commit ends the stream at its header.
#ifndef VN_CLI_INTERNAL_WORKTREE_CHECKOUT_H_
#define VN_CLI_INTERNAL_WORKTREE_CHECKOUT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/internal/workspace/listing_cache.h"
#include "cli/internal/worktree/listed.h"
#include "client/cache/object_cache.h"
#include "core/base/context.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

struct ReceivedCheckout {
  std::optional<v1::Slice> slice;
  std::string commit_id;
  std::vector<v1::TreeEntry> entries;
  // The listing in compact form instead of entries, from the receives that
  // ask for it (entries is then empty).
  std::shared_ptr<ListedEntries> listed;
  // Contents this stream stored from inline parts, each marked true until
  // hydration has counted it.
  std::unordered_map<std::string, bool> fetched;
  bool from_listing_cache = false;
  int delta_entries = 0;
  int delta_removed = 0;
};

// What a stream tells its caller as it goes (ReceiveCheckoutCompactAt), so that
// the caller can act on the checkout before the stream ends.
class CheckoutSink {
 public:
  virtual ~CheckoutSink() = default;
  // The header (slice and commit), before any entry or content is taken.
  virtual Status Header(const ReceivedCheckout& header) = 0;
  // A page of entries kept: listed[from, listed->size()).
  virtual Status Entries(const std::shared_ptr<ListedEntries>& listed,
                         size_t from) = 0;
  // A content stored in the object cache, its hash checked; called from the
  // store's workers, at once. True when the sink counted it as fetched (it
  // is then left out of the checkout's fetched).
  virtual Result<bool> Stored(std::string_view content_hash,
                              std::string_view data) = 0;
};

// Contents inline exactly when the cache is empty; deltas allowed.
Result<ReceivedCheckout> ReceiveCheckoutAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache);
// The same with the listing in compact form: each page of entries is kept
// as it arrives, so the protobuf form of the whole listing is never alive.
// sink (when given) is told of the header, each page of entries and each
// content stored as the stream goes; entries the stream did not receive as
// pages (a listing taken from the listing cache) are not told.
Result<ReceivedCheckout> ReceiveCheckoutCompactAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache, CheckoutSink* sink = nullptr);
Result<ReceivedCheckout> ReceiveCheckoutListingAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache);
// The slice and commit (the head of refs/global/main for a blank commit)
// without a stream.
Result<ReceivedCheckout> ReceiveCheckoutHeaderAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceServiceClient& slices, const v1::SliceRef& ref,
    std::string_view commit_id);
Result<ReceivedCheckout> ReceiveCheckoutStreamWithOptions(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache, bool include_content, bool allow_delta);

// The cached object of a listed file when its size fits the listed size (a
// listed 0 is no size, except for the empty content, which must be empty).
std::optional<cache::ObjectCache::Found> LookupCachedEntry(
    cache::ObjectCache* cache, std::string_view content_hash, int64_t size);
std::optional<cache::ObjectCache::Found> LookupCachedEntry(
    cache::ObjectCache* cache, const v1::TreeEntry& entry);
// The same lookup for a file about to be placed from the cache: an object that
// does not fit is damaged, and is dropped so that the file is fetched again
// rather than placed.
std::optional<cache::ObjectCache::Found> TakeCachedEntry(
    cache::ObjectCache* cache, std::string_view content_hash, int64_t size);

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_CHECKOUT_H_
