// Fetching contents from the server into the object cache.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_set>

#include "cli/internal/transfer/fetch_internal.h"
#include "cli/internal/transfer/transfer.h"
#include "core/base/task_group.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "rpc/status.h"

namespace vn::transfer {
namespace {

using internal::CutRuns;
using internal::Gzip;
using internal::HashMismatch;
using internal::IsFallbackCode;
using internal::IsNotFoundOrUnimplemented;
using internal::MatchEntries;
using rpc::Code;

// Used when a request gives zero or a negative number of workers.
constexpr int kDefaultFetchWorkers = 4;

// Turns index ranges into lists of pointers: the range (0, 3) becomes targets 0, 1 and 2, since
// the end is exclusive. The targets are not copied, so the request that owns them must outlive the
// batches.
std::vector<std::vector<const RemoteReadTarget*>> CutBatches(
    const std::vector<const RemoteReadTarget*>& targets) {
  std::vector<std::vector<const RemoteReadTarget*>> out;
  for (auto [begin, end] :
       CutRuns(targets.size(), [&](size_t i) { return targets[i]->size; })) {
    out.emplace_back(targets.begin() + static_cast<std::ptrdiff_t>(begin),
                     targets.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace

namespace internal {

// The codes after which a failed batch is worth retrying file by file. Resource exhaustion is
// among them because files too large together may still fit one at a time.
bool IsFallbackCode(const Error& e) {
  Code c = rpc::CodeOf(e);
  return c == Code::kNotFound || c == Code::kResourceExhausted ||
         c == Code::kUnimplemented;
}

// The narrower test for a blob read by hash: the server lacks the blob or the call, so reading by
// path may still work. Other errors are passed on.
bool IsNotFoundOrUnimplemented(const Error& e) {
  Code c = rpc::CodeOf(e);
  return c == Code::kNotFound || c == Code::kUnimplemented;
}

rpc::CallOptions Gzip() {
  rpc::CallOptions o;
  o.compressor = "gzip";
  return o;
}

Error HashMismatch(std::string_view what, std::string_view got,
                   std::string_view want) {
  return Error(fmt::format("content hash mismatch for {}: got {}, want {}",
                           what, got, want));
}

// Pairs the requested paths with the entries of a ReadFiles answer: by
// position when the answer has one entry per path and each names its own path
// or none, else by path (a later entry of a path wins). Gives each path's
// entry index, -1 for a path without one. An answer with one entry per path
// that names a path not asked for is an error rather than content for another
// file.
Result<std::vector<int>> MatchEntries(
    const std::vector<std::string_view>& paths,
    const v1::ReadFilesResponse& resp) {
  const auto& files = resp.files();
  std::vector<int> out(paths.size(), -1);
  const bool same_count = static_cast<size_t>(files.size()) == paths.size();
  if (same_count) {
    // An entry without a path counts as matching its position, so an answer that names no paths at
    // all is still paired in request order.
    bool positional = true;
    for (size_t i = 0; i < paths.size() && positional; ++i) {
      const std::string& p = files[static_cast<int>(i)].path();
      positional = p.empty() || p == paths[i];
    }
    if (positional) {
      for (size_t i = 0; i < paths.size(); ++i) out[i] = static_cast<int>(i);
      return out;
    }
  }
  // For paths a, b and the answer b, a, the map holds b at 0 and a at 1, and the result is {1, 0}.
  // The keys are views into the response, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, int> by_path;
  for (int i = 0; i < files.size(); ++i) by_path[files[i].path()] = i;
  if (same_count) {
    std::unordered_set<std::string_view> asked(paths.begin(), paths.end());
    for (const auto& e : files) {
      // Unnamed entries pass this test but can't be paired by path. For paths a, b and an answer
      // of one unnamed entry followed by a, the result is {1, -1}, and FetchBatch then reports b
      // as omitted.
      if (!e.path().empty() && !asked.contains(e.path())) {
        return Fail(fmt::format(
            "server returned unrequested file {} in ReadFiles response",
            e.path()));
      }
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    auto it = by_path.find(paths[i]);
    if (it != by_path.end()) out[i] = it->second;
  }
  return out;
}

}  // namespace internal

// With a cache, the bytes are stored first and the hash the cache returns is compared, which saves
// hashing them twice. Without one, they are hashed only if there is a hash to compare. An empty
// expected hash accepts any content.
Status PutVerifiedCachedBytes(cache::ObjectCache* cache, std::string_view path,
                              std::string_view expected_hash,
                              std::string_view data) {
  std::string got;
  if (cache != nullptr) {
    VN_TRY(o, cache->PutBytes(data));
    got = std::move(o.content_hash);
  } else if (!expected_hash.empty()) {
    got = objectid::RawContentHash(data);
  }
  if (!expected_hash.empty() && got != expected_hash) {
    return Fail(HashMismatch(path, got, expected_hash));
  }
  return Ok();
}

// Has three outcomes: the bytes, an empty optional when there is no cache, no hash or no such
// object, and an error when the stored bytes don't match their hash.
Result<std::optional<std::string>> ReadVerifiedCachedBytes(
    cache::ObjectCache* cache, std::string_view content_hash) {
  if (cache == nullptr || content_hash.empty()) {
    return std::optional<std::string>();
  }
  VN_TRY(read, cache->ReadIfPresent(content_hash));
  if (!read) return std::optional<std::string>();
  std::string data = std::move(*read);
  const std::string got = objectid::RawContentHash(data);
  // The damaged object is removed before the error is returned, so that a later existence check
  // doesn't take it for usable. FetchFilesToCache treats this error as a miss and fetches the
  // content again.
  if (got != content_hash) {
    (void)cache->Remove(content_hash);
    return Fail(fmt::format("cached content hash mismatch: got {}, want {}",
                            got, content_hash));
  }
  return std::optional<std::string>(std::move(data));
}

// Tries the cheapest exact route first: the blob by its hash, then the file by its path, then the
// path's resolved blob if the file is too large for one answer. An empty optional means that the
// server doesn't know the path, which is not an error here.
Result<std::optional<std::string>> Manager::FetchSingleTarget(
    const Context& ctx, std::string_view commit_id,
    std::string_view root_tree_id, std::string_view path,
    std::string_view content_hash) const {
  if (blob != nullptr && !content_hash.empty()) {
    // The result is kept whole instead of returned on failure, because the kind of error decides
    // whether the read by path gets its turn.
    auto data = ReadBlobStreamBytes(ctx, *blob, slice_ref, content_hash, 0, 0);
    if (data) {
      VN_CHECK_OK(PutVerifiedCachedBytes(cache, path, content_hash, *data));
      return std::optional<std::string>(std::move(*data));
    }
    if (!IsNotFoundOrUnimplemented(data.error())) return Fail(data.error());
  }
  if (repo == nullptr) {
    return Fail(fmt::format("repository client cannot read {}", path));
  }
  v1::ReadFileRequest req;
  req.set_commit_id(std::string(commit_id));
  req.set_root_tree_id(std::string(root_tree_id));
  req.set_path(std::string(path));
  if (slice_ref != nullptr) *req.mutable_slice() = *slice_ref;
  auto resp = repo->ReadFile(ctx, req, Gzip());
  if (resp) {
    VN_CHECK_OK(
        PutVerifiedCachedBytes(cache, path, content_hash, (*resp)->data()));
    return std::optional<std::string>(std::move(*(*resp)->mutable_data()));
  }
  const Code code = rpc::CodeOf(resp.error());
  if (code == Code::kNotFound) return std::optional<std::string>();
  // Only an answer that was too large goes on to the blob route, and that route needs a blob
  // client. Any other failure is final.
  if (code != Code::kResourceExhausted || blob == nullptr)
    return Fail(resp.error());
  // Too large for one answer: find the path's blob and stream it.
  v1::ResolvePathRequest rreq;
  rreq.set_commit_id(std::string(commit_id));
  rreq.set_path(std::string(path));
  if (slice_ref != nullptr) *rreq.mutable_slice() = *slice_ref;
  auto entry = repo->ResolvePath(ctx, rreq);
  if (!entry) {
    if (rpc::CodeOf(entry.error()) == Code::kNotFound)
      return std::optional<std::string>();
    return Fail(entry.error());
  }
  const std::string& entry_hash = (*entry)->entry().content_hash();
  // Without a hash there is nothing to stream by, so the caller gets the first error, the one that
  // says why the plain read failed.
  if (entry_hash.empty()) return Fail(resp.error());
  VN_TRY(data, ReadBlobStreamBytes(ctx, *blob, slice_ref, entry_hash, 0, 0));
  // The hash the caller asked for takes precedence over the resolved one. If the path now resolves
  // to other content, this fails instead of returning bytes the caller didn't expect.
  VN_CHECK_OK(PutVerifiedCachedBytes(
      cache, path, content_hash.empty() ? entry_hash : content_hash, data));
  return std::optional<std::string>(std::move(data));
}

// Returns the size stored, or an empty optional when the path is unknown to the server. The direct
// route goes from stream to cache without holding the content in one string; the fallback through
// FetchSingleTarget does hold it.
Result<std::optional<int64_t>> Manager::StreamTargetToCache(
    const Context& ctx, const FetchRequest& req,
    const RemoteReadTarget& t) const {
  if (blob != nullptr && !t.content_hash.empty() && cache != nullptr) {
    v1::ReadBlobStreamRequest sreq;
    if (slice_ref != nullptr) *sreq.mutable_slice() = *slice_ref;
    sreq.set_content_hash(t.content_hash);
    auto stream = blob->ReadBlobStream(ctx, sreq);
    // Collects the error from either place it can appear, since the stream may open and then fail
    // on its first receive, inside PutReader. Both cases then share one fallback decision.
    std::optional<Error> failed;
    if (stream) {
      BlobStreamReader reader(std::move(*stream));
      auto stored = cache->PutReader(reader);
      if (stored) {
        // A wrong hash ends the fetch without trying the path, because the server did answer, only
        // with other content. The message names the hash when the path is blank.
        if (stored->content_hash == t.content_hash)
          return std::optional<int64_t>(stored->size);
        const bool blank = encoding::TrimSpace(t.path).empty();
        return Fail(HashMismatch(blank ? t.content_hash : t.path,
                                 stored->content_hash, t.content_hash));
      }
      failed = stored.error();
    } else {
      failed = stream.error();
    }
    if (!IsNotFoundOrUnimplemented(*failed) || t.path.empty())
      return Fail(*failed);
  }
  if (!t.path.empty()) {
    VN_TRY(data, FetchSingleTarget(ctx, req.commit_id, req.root_tree_id, t.path,
                                   t.content_hash));
    if (!data) return std::optional<int64_t>();
    return std::optional<int64_t>(static_cast<int64_t>(data->size()));
  }
  return Fail(
      fmt::format("cannot fetch hash-only target {} without BlobServiceClient",
                  t.content_hash));
}

// Runs on several workers at once, all sharing one result. The mutex is held only while a file is
// recorded, never during a call to the server.
Status Manager::FetchBatch(const Context& ctx, const FetchRequest& req,
                           const std::vector<const RemoteReadTarget*>& batch,
                           std::mutex& mu, FetchResult* result) const {
  auto record = [&](const RemoteReadTarget& t, std::string data) {
    std::lock_guard lk(mu);
    ++result->fetched_files;
    // The size has to be added before the next line moves the data away. Content without a known
    // hash is handed back by path, because the caller has no key for finding it in the cache.
    result->fetched_bytes += static_cast<int64_t>(data.size());
    if (t.content_hash.empty()) result->unhashed_data[t.path] = std::move(data);
  };
  auto singly = [&]() -> Status {
    // A path the server doesn't know is skipped here without being counted, whereas a path left
    // out of a ReadFiles answer fails the batch.
    for (const RemoteReadTarget* t : batch) {
      VN_TRY(data, FetchSingleTarget(ctx, req.commit_id, req.root_tree_id,
                                     t->path, t->content_hash));
      if (data) record(*t, std::move(*data));
    }
    return Ok();
  };
  if (repo == nullptr) return singly();

  v1::ReadFilesRequest freq;
  freq.set_commit_id(req.commit_id);
  freq.set_root_tree_id(req.root_tree_id);
  std::vector<std::string_view> paths;
  for (const RemoteReadTarget* t : batch) {
    freq.add_paths(t->path);
    paths.push_back(t->path);
  }
  if (slice_ref != nullptr) *freq.mutable_slice() = *slice_ref;
  auto resp = repo->ReadFiles(ctx, freq, Gzip());
  if (!resp) {
    // A path the server refuses to read in a batch (a folder, a link of an
    // older server) must not sink the others: they are read one by one, and
    // only the refused one fails.
    if (IsFallbackCode(resp.error()) ||
        (batch.size() > 1 &&
         rpc::CodeOf(resp.error()) == Code::kFailedPrecondition))
      return singly();
    return Fail(resp.error());
  }
  VN_TRY(entries, MatchEntries(paths, **resp));
  for (size_t i = 0; i < batch.size(); ++i) {
    const RemoteReadTarget& t = *batch[i];
    if (entries[i] < 0) {
      return Fail(fmt::format(
          "server omitted requested file {} from ReadFiles response", t.path));
    }
    std::string data =
        std::move(*(*resp)->mutable_files(entries[i])->mutable_data());
    // Checked before it is recorded, so a mismatch adds nothing to the counts. Files recorded
    // earlier in the batch stay in the result.
    VN_CHECK_OK(PutVerifiedCachedBytes(cache, t.path, t.content_hash, data));
    record(t, std::move(data));
  }
  return Ok();
}

// Sorts the targets into single streams and batches, after dropping repeats and contents already
// cached. The result is reset first and filled along the way, so after a failure it may hold part
// of the work. A request without a commit and root tree id succeeds with an empty result, even if
// its targets have hashes.
Status Manager::FetchFilesToCache(const Context& ctx, const FetchRequest& req,
                                  FetchResult* result) const {
  *result = FetchResult();
  if ((req.commit_id.empty() && req.root_tree_id.empty()) ||
      req.targets.empty() || (repo == nullptr && blob == nullptr)) {
    return Ok();
  }
  // Targets with a hash are told apart by hash alone: a.go and b.go with the same hash are fetched
  // once and count as one file. The views point into the request's targets.
  std::unordered_set<std::string_view> seen_paths, seen_hashes;
  std::vector<const RemoteReadTarget*> streams, batched;
  for (const RemoteReadTarget& t : req.targets) {
    if (t.path.empty() && t.content_hash.empty()) continue;
    if (t.content_hash.empty()) {
      if (!seen_paths.insert(t.path).second) continue;
    } else {
      if (!seen_hashes.insert(t.content_hash).second) continue;
      if (!req.skip_existing_check && cache != nullptr &&
          cache->Exists(t.content_hash)) {
        bool cached = true;
        // Existence alone doesn't prove that the bytes are intact. With this option they are read
        // and hashed, and a damaged or vanished object counts as missing.
        if (req.verify_existing_hashes) {
          auto verified = ReadVerifiedCachedBytes(cache, t.content_hash);
          cached = verified && verified->has_value();
        }
        if (cached) continue;
      }
    }
    // A target without a path can't go into a ReadFiles request, so it is always streamed. A large
    // file is streamed only if there is a blob client; without one it joins the batches.
    const bool stream =
        !t.content_hash.empty() &&
        (t.path.empty() || (t.size > kMaxWholeMessage && blob != nullptr));
    (stream ? streams : batched).push_back(&t);
  }

  // Streams run one after another before any batch starts, so the counts need no lock here, and a
  // failure returns before the batches begin.
  for (const RemoteReadTarget* t : streams) {
    VN_TRY(n, StreamTargetToCache(ctx, req, *t));
    if (n) {
      ++result->fetched_files;
      result->fetched_bytes += *n;
    }
  }

  // Declared before the group because its tasks use the mutex by reference. They also refer to the
  // request and the result, so the function must not return before Wait.
  std::mutex mu;
  TaskGroup group(ctx, req.workers > 0 ? req.workers : kDefaultFetchWorkers);
  for (auto& batch : CutBatches(batched)) {
    group.Go(
        [this, &req, &mu, result, batch = std::move(batch)](const Context& c) {
          return FetchBatch(c, req, batch, mu, result);
        });
  }
  return group.Wait();
}

// Returns only the contents of targets without a hash, keyed by path; the others are to be read
// from the cache. Cached objects are verified first, so a damaged one is fetched anew. Without a
// repository client the map is empty, even if a blob client is given.
Result<std::unordered_map<std::string, std::string>> PrefetchRemoteFilesToCache(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice_ref,
    cache::ObjectCache* cache, std::string_view commit_id,
    const std::vector<RemoteReadTarget>& targets) {
  if (repo == nullptr) return std::unordered_map<std::string, std::string>();
  Manager m{repo, blob, slice_ref, cache};
  FetchRequest req;
  req.commit_id = std::string(commit_id);
  req.targets = targets;
  req.verify_existing_hashes = true;
  FetchResult result;
  VN_CHECK_OK(m.FetchFilesToCache(ctx, req, &result));
  return std::move(result.unhashed_data);
}

Result<std::optional<std::string>> FetchSingleRemoteTarget(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, const v1::SliceRef* slice_ref,
    cache::ObjectCache* cache, std::string_view commit_id,
    std::string_view path, std::string_view content_hash) {
  Manager m{repo, blob, slice_ref, cache};
  // The root tree id is left empty, so the file is looked up by commit and path.
  return m.FetchSingleTarget(ctx, commit_id, "", path, content_hash);
}

}  // namespace vn::transfer
