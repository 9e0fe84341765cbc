#include "cli/internal/worktree/checkout.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "cli/internal/transfer/transfer.h"
#include "cli/internal/worktree/host.h"
#include "contracts/model/model.h"
#include "core/base/task_group.h"
#include "core/encoding/utf8.h"
#include "rpc/conn.h"

namespace vn::worktree {

namespace {

class CacheRootOf : public workspace::CacheRoot {
 public:
  explicit CacheRootOf(cache::ObjectCache* c) : c_(c) {}
  std::string Root() const override { return c_ ? c_->Root() : ""; }

 private:
  cache::ObjectCache* c_;
};

bool HeaderComplete(const ReceivedCheckout& r) {
  return r.slice.has_value() && r.slice->has_definition() &&
         !r.commit_id.empty();
}

// With compact set, entries received as a whole (from the listing cache or a
// delta) move into the compact form.
void Compact(ReceivedCheckout* r, bool compact) {
  if (!compact) return;
  if (!r->listed) r->listed = std::make_shared<ListedEntries>();
  // Each entry's texts are let go once copied, so the two forms of a large
  // listing are not both held whole.
  for (v1::TreeEntry& e : r->entries) {
    r->listed->Add(e);
    v1::TreeEntry().Swap(&e);
  }
  std::vector<v1::TreeEntry>().swap(r->entries);
}

Result<ReceivedCheckout> Finish(ReceivedCheckout r, bool compact) {
  if (!HeaderComplete(r))
    return Fail("checkout stream ended without its header");
  Compact(&r, compact);
  return r;
}

// The progress line of a listing being received ("listing 1200 tree
// entries"), shown by the run's progress rules while the tree streams in.
// Done on the ways out with a whole listing; any other way out (a failure,
// Ctrl-C) drops the line as cut short.
struct ListingProgress {
  std::unique_ptr<transfer::ProgressSink> sink;
  explicit ListingProgress(const Context& ctx)
      : sink(transfer::StartProgress(ctx, "listing", "tree entries", 0)) {}
  void Add(int64_t n) const {
    if (sink) sink->Add(n);
  }
  void Done() {
    if (sink) sink->Finish();
    sink.reset();
  }
};

// The inline contents of a stream stored into the object cache by a few
// workers while the stream goes on, at most a few MiB of messages waiting at
// a time. Each stored content is marked in fetched once its hash is checked.
// The small ones go into pack files, published by Wait.
class ContentStore {
 public:
  ContentStore(const Context& ctx, cache::ObjectCache* cache,
               std::unordered_map<std::string, bool>* fetched,
               CheckoutSink* sink)
      : pack_(cache->StartPack()),
        group_(ctx, kWorkers),
        fetched_(fetched),
        sink_(sink) {}

  // Blocks while the messages waiting to be stored hold a few MiB.
  void Add(std::unique_ptr<v1::CheckoutResponse> msg) {
    size_t bytes = 0;
    for (const auto& c : msg->contents().contents()) bytes += c.data().size();
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] {
        return waiting_ == 0 || waiting_ + bytes <= kWaitingBytes;
      });
      waiting_ += bytes;
    }
    // Released when the task has run or was dropped after a failure.
    auto waiting = std::make_shared<Waiting>(this, bytes);
    std::shared_ptr<v1::CheckoutResponse> owned(std::move(msg));
    group_.Go([this, owned, waiting](const Context&) mutable -> Status {
      Status stored = Store(*owned);
      owned.reset();
      waiting.reset();
      return stored;
    });
  }
  // Whether a store failed (Wait names how).
  bool Failed() const { return !group_.ctx().Err(); }
  Status Wait() {
    VN_CHECK_OK(group_.Wait());
    return pack_->Finish();
  }

 private:
  static constexpr int kWorkers = 4;
  static constexpr size_t kWaitingBytes = 4 << 20;

  struct Waiting {
    ContentStore* store;
    size_t bytes;
    Waiting(ContentStore* s, size_t b) : store(s), bytes(b) {}
    ~Waiting() {
      {
        std::lock_guard l(store->mu_);
        store->waiting_ -= bytes;
      }
      store->cv_.notify_all();
    }
  };

  Status Store(const v1::CheckoutResponse& msg) {
    for (const auto& c : msg.contents().contents()) {
      VN_TRY(obj, pack_->Put(c.data()));
      if (obj.content_hash != c.content_hash()) {
        return Fail(
            fmt::format("checkout content hash mismatch: got {}, want {}",
                        obj.content_hash, c.content_hash()));
      }
      bool counted = false;
      if (sink_ != nullptr) {
        VN_TRY(told, sink_->Stored(obj.content_hash, c.data()));
        counted = told;
      }
      // A content the sink placed needs no mark: what it counted is done.
      if (counted) continue;
      std::lock_guard l(mu_);
      (*fetched_)[obj.content_hash] = true;
    }
    return Ok();
  }

  // Declared before the workers' group, which may still run a store while
  // it is torn down.
  std::unique_ptr<cache::PackWriter> pack_;
  TaskGroup group_;
  std::unordered_map<std::string, bool>* fetched_;
  CheckoutSink* sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t waiting_ = 0;
};

rpc::CallOptions Gzip() {
  rpc::CallOptions o;
  o.compressor = "gzip";
  return o;
}

Result<ReceivedCheckout> ReceiveStream(
    const Context& parent, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache, bool include_content, bool allow_delta,
    bool compact, CheckoutSink* sink = nullptr);

}  // namespace

Result<ReceivedCheckout> ReceiveCheckoutCompactAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache, CheckoutSink* sink) {
  return ReceiveStream(ctx, repo, ref, commit_id, cache, cache->Empty(), true,
                       true, sink);
}

Result<ReceivedCheckout> ReceiveCheckoutAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache) {
  return ReceiveCheckoutStreamWithOptions(ctx, repo, ref, commit_id, cache,
                                          cache->Empty(), true);
}

Result<ReceivedCheckout> ReceiveCheckoutListingAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache) {
  return ReceiveCheckoutStreamWithOptions(ctx, repo, ref, commit_id, cache,
                                          false, true);
}

Result<ReceivedCheckout> ReceiveCheckoutHeaderAt(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceServiceClient& slices, const v1::SliceRef& ref,
    std::string_view commit_id) {
  v1::ResolveSliceRequest sreq;
  *sreq.mutable_ref() = ref;
  VN_TRY(slice, slices.ResolveSlice(ctx, sreq));
  std::string commit(encoding::TrimSpace(commit_id));
  if (commit.empty()) {
    v1::GetRefRequest rreq;
    rreq.set_ref_name(std::string(model::kMainRef));
    VN_TRY(r, repo.GetRef(ctx, rreq));
    if (r) commit = std::string(encoding::TrimSpace(r->commit_id()));
  }
  if (!slice || !slice->has_definition() || commit.empty()) {
    return Fail("resolved slice header is incomplete");
  }
  ReceivedCheckout out;
  out.slice = std::move(*slice);
  out.commit_id = std::move(commit);
  return out;
}

Result<ReceivedCheckout> ReceiveCheckoutStreamWithOptions(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::SliceRef& ref, std::string_view commit_id,
    cache::ObjectCache* cache, bool include_content, bool allow_delta) {
  return ReceiveStream(ctx, repo, ref, commit_id, cache, include_content,
                       allow_delta, false);
}

namespace {

Result<ReceivedCheckout> ReceiveStream(const Context& parent,
                                       const v1::RepositoryServiceClient& repo,
                                       const v1::SliceRef& ref,
                                       std::string_view commit_id,
                                       cache::ObjectCache* cache,
                                       bool include_content, bool allow_delta,
                                       bool compact, CheckoutSink* sink) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  struct Cancel {
    CancelFunc f;
    ~Cancel() { f(); }
  } cancel_on_exit{cancel};
  const CacheRootOf root(workspace::ListingCacheOff(parent) ? nullptr : cache);

  v1::CheckoutRequest req;
  *req.mutable_slice() = ref;
  req.set_commit_id(std::string(commit_id));
  req.set_include_content(include_content);
  std::optional<workspace::ListingBase> base;
  if (!include_content && allow_delta) {
    base = workspace::NewestCachedListingMeta(&root, &ref);
    if (base) {
      req.set_since_commit_id(base->commit_id);
      req.set_since_definition_hash(base->definition_hash);
    }
  }
  ListingProgress progress(parent);
  VN_TRY(stream, repo.Checkout(ctx, req, Gzip()));

  ReceivedCheckout out;
  std::vector<std::string> removed;
  bool delta = false;
  // Declared after out: every store has ended before out is given back.
  std::optional<ContentStore> store;
  for (;;) {
    VN_TRY(msg, stream->Recv());
    if (!msg) break;
    switch (msg->part_case()) {
      case v1::CheckoutResponse::kHeader: {
        const auto& h = msg->header();
        out.slice = h.slice();
        out.commit_id = h.commit_id();
        if (h.delta() && !base) {
          return Fail(
              "checkout sent changes since a listing this client did not "
              "name");
        }
        const bool is_delta = h.delta() && base.has_value();
        if (sink != nullptr) {
          if (!HeaderComplete(out))
            return Fail("checkout stream began without its header");
          VN_CHECK_OK(sink->Header(out));
        }
        workspace::RememberListingRef(&root, &ref, &*out.slice);
        if (!include_content) {
          if (base && base->Matches(&*out.slice, out.commit_id)) {
            if (auto entries = base->TakeEntries()) {
              base->Touch();
              out.entries = std::move(*entries);
              out.from_listing_cache = true;
              progress.Done();
              return Finish(std::move(out), compact);
            }
            base->Remove();
          }
          if (auto cached = workspace::ReadCachedListing(&root, &*out.slice,
                                                         out.commit_id)) {
            out.entries = std::move(*cached);
            out.from_listing_cache = true;
            progress.Done();
            return Finish(std::move(out), compact);
          }
          if (is_delta && base->LoadEntries() == nullptr) {
            base->Remove();
            cancel();
            progress.Done();
            return ReceiveStream(parent, repo, ref, commit_id, cache, false,
                                 false, compact, sink);
          }
        }
        delta = is_delta;
        break;
      }
      case v1::CheckoutResponse::kEntries:
        if (compact && include_content) {
          // No delta and no listing cache to write: the page is kept compact
          // at once.
          if (!out.listed) out.listed = std::make_shared<ListedEntries>();
          const size_t from = out.listed->size();
          for (const auto& e : msg->entries().entries()) out.listed->Add(e);
          if (sink != nullptr) VN_CHECK_OK(sink->Entries(out.listed, from));
        } else {
          for (auto& e : *msg->mutable_entries()->mutable_entries()) {
            out.entries.push_back(std::move(e));
          }
        }
        progress.Add(msg->entries().entries_size());
        break;
      case v1::CheckoutResponse::kContents:
        if (!store) {
          // A first checkout on this machine stores every content without
          // looking for it first.
          (void)cache->TakeStartedEmpty();
          store.emplace(ctx, cache, &out.fetched, sink);
        }
        if (store->Failed()) {
          Status stored = store->Wait();
          if (!stored) return Fail(stored.error());
        }
        store->Add(std::move(msg));
        break;
      case v1::CheckoutResponse::kRemoved:
        if (!delta) return Fail("checkout sent removed paths outside a delta");
        for (const auto& p : msg->removed().paths()) removed.push_back(p);
        break;
      default:
        break;
    }
  }
  if (store) VN_CHECK_OK(store->Wait());
  if (!HeaderComplete(out)) {
    return Fail("checkout stream ended without its header");
  }
  if (delta) {
    out.delta_entries = static_cast<int>(out.entries.size());
    out.delta_removed = static_cast<int>(removed.size());
    const workspace::TreeEntries* base_entries = base->LoadEntries();
    out.entries = workspace::ApplyListingDelta(
        base_entries != nullptr ? *base_entries : workspace::TreeEntries{},
        removed, out.entries);
    base.reset();
  }
  if (!include_content) {
    workspace::WriteCachedListing(&root, &*out.slice, out.commit_id,
                                  out.entries);
  }
  progress.Done();
  Compact(&out, compact);
  return out;
}

}  // namespace

std::optional<cache::ObjectCache::Found> LookupCachedEntry(
    cache::ObjectCache* cache, std::string_view content_hash, int64_t size) {
  if (cache == nullptr || content_hash.empty()) return std::nullopt;
  auto found = cache->Lookup(content_hash);
  if (!found) return std::nullopt;
  if (size > 0) {
    if (found->info.size != size) return std::nullopt;
  } else if (content_hash == EmptyContentHash() && found->info.size != 0) {
    return std::nullopt;
  }
  return found;
}

std::optional<cache::ObjectCache::Found> LookupCachedEntry(
    cache::ObjectCache* cache, const v1::TreeEntry& entry) {
  return LookupCachedEntry(cache, entry.content_hash(), entry.size());
}

std::optional<cache::ObjectCache::Found> TakeCachedEntry(
    cache::ObjectCache* cache, std::string_view content_hash, int64_t size) {
  auto found = LookupCachedEntry(cache, content_hash, size);
  if (!found && cache != nullptr && !content_hash.empty() &&
      cache->Lookup(content_hash)) {
    // A failed removal leaves the object for the content hash check of the
    // read that follows.
    (void)cache->Remove(content_hash);
  }
  return found;
}

}  // namespace vn::worktree
