// Fetching contents from the server into the object cache.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_set>

#include "cli/internal/transfer/transfer.h"
#include "core/base/task_group.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "rpc/status.h"

namespace vn::transfer {
namespace {

using rpc::Code;

constexpr size_t kBatchFiles = 256;
constexpr int64_t kBatchBytes = 4 << 20;
constexpr int64_t kUnknownSizeWeight = 16 << 10;
constexpr int kDefaultFetchWorkers = 4;
constexpr int kDiffWorkers = 4;
constexpr size_t kDiffSingleReadsUpTo = 8;
// A diff of at most this many paths reads them beside the look-up of their
// kinds.
constexpr size_t kDiffEarlyReadsUpTo = 8;
// A folder holding at least this many of a diff's paths is listed once rather
// than each of them resolved.
constexpr size_t kDiffListFolderFrom = 16;

bool IsFallbackCode(const Error& e) {
  Code c = rpc::CodeOf(e);
  return c == Code::kNotFound || c == Code::kResourceExhausted ||
         c == Code::kUnimplemented;
}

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
  std::unordered_map<std::string_view, int> by_path;
  for (int i = 0; i < files.size(); ++i) by_path[files[i].path()] = i;
  if (same_count) {
    std::unordered_set<std::string_view> asked(paths.begin(), paths.end());
    for (const auto& e : files) {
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

// The batches of n items in order, as [begin, end) places: a batch is closed
// before an item when it already holds kBatchFiles items or the item's size
// (size(i), kUnknownSizeWeight when not above 0) would take it over
// kBatchBytes, so a single heavy item forms a batch of its own.
template <class Size>
std::vector<std::pair<size_t, size_t>> CutRuns(size_t n, Size&& size) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t begin = 0;
  int64_t weight = 0;
  for (size_t i = 0; i < n; ++i) {
    const int64_t s = size(i);
    const int64_t w = s > 0 ? s : kUnknownSizeWeight;
    if (i > begin && (i - begin == kBatchFiles || weight + w > kBatchBytes)) {
      out.emplace_back(begin, i);
      begin = i;
      weight = 0;
    }
    weight += w;
  }
  if (n > begin) out.emplace_back(begin, n);
  return out;
}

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

Result<std::optional<std::string>> ReadVerifiedCachedBytes(
    cache::ObjectCache* cache, std::string_view content_hash) {
  if (cache == nullptr || content_hash.empty() ||
      !cache->Exists(content_hash)) {
    return std::optional<std::string>();
  }
  VN_TRY(data, cache->Read(content_hash));
  const std::string got = objectid::RawContentHash(data);
  if (got != content_hash) {
    (void)cache->Remove(content_hash);
    return Fail(fmt::format("cached content hash mismatch: got {}, want {}",
                            got, content_hash));
  }
  return std::optional<std::string>(std::move(data));
}

Result<std::optional<std::string>> Manager::FetchSingleTarget(
    const Context& ctx, std::string_view commit_id,
    std::string_view root_tree_id, std::string_view path,
    std::string_view content_hash) const {
  if (blob != nullptr && !content_hash.empty()) {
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
  if (entry_hash.empty()) return Fail(resp.error());
  VN_TRY(data, ReadBlobStreamBytes(ctx, *blob, slice_ref, entry_hash, 0, 0));
  VN_CHECK_OK(PutVerifiedCachedBytes(
      cache, path, content_hash.empty() ? entry_hash : content_hash, data));
  return std::optional<std::string>(std::move(data));
}

Result<std::optional<int64_t>> Manager::StreamTargetToCache(
    const Context& ctx, const FetchRequest& req,
    const RemoteReadTarget& t) const {
  if (blob != nullptr && !t.content_hash.empty() && cache != nullptr) {
    v1::ReadBlobStreamRequest sreq;
    if (slice_ref != nullptr) *sreq.mutable_slice() = *slice_ref;
    sreq.set_content_hash(t.content_hash);
    auto stream = blob->ReadBlobStream(ctx, sreq);
    std::optional<Error> failed;
    if (stream) {
      BlobStreamReader reader(std::move(*stream));
      auto stored = cache->PutReader(reader);
      if (stored) {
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

Status Manager::FetchBatch(const Context& ctx, const FetchRequest& req,
                           const std::vector<const RemoteReadTarget*>& batch,
                           std::mutex& mu, FetchResult* result) const {
  auto record = [&](const RemoteReadTarget& t, std::string data) {
    std::lock_guard lk(mu);
    ++result->fetched_files;
    result->fetched_bytes += static_cast<int64_t>(data.size());
    if (t.content_hash.empty()) result->unhashed_data[t.path] = std::move(data);
  };
  auto singly = [&]() -> Status {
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
    VN_CHECK_OK(PutVerifiedCachedBytes(cache, t.path, t.content_hash, data));
    record(t, std::move(data));
  }
  return Ok();
}

Status Manager::FetchFilesToCache(const Context& ctx, const FetchRequest& req,
                                  FetchResult* result) const {
  *result = FetchResult();
  if ((req.commit_id.empty() && req.root_tree_id.empty()) ||
      req.targets.empty() || (repo == nullptr && blob == nullptr)) {
    return Ok();
  }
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
        if (req.verify_existing_hashes) {
          auto verified = ReadVerifiedCachedBytes(cache, t.content_hash);
          cached = verified && verified->has_value();
        }
        if (cached) continue;
      }
    }
    const bool stream =
        !t.content_hash.empty() &&
        (t.path.empty() || (t.size > kMaxWholeMessage && blob != nullptr));
    (stream ? streams : batched).push_back(&t);
  }

  for (const RemoteReadTarget* t : streams) {
    VN_TRY(n, StreamTargetToCache(ctx, req, *t));
    if (n) {
      ++result->fetched_files;
      result->fetched_bytes += *n;
    }
  }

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
  return m.FetchSingleTarget(ctx, commit_id, "", path, content_hash);
}

namespace {

struct DiffReader {
  const Context& ctx;
  const v1::RepositoryServiceClient* repo;
  const v1::BlobServiceClient* blob;
  cache::ObjectCache* cache;
  const std::string& commit_id;
  std::mutex mu;
  std::unordered_map<std::string, diffutil::File> files;

  void Put(const std::string& path, bool exists, std::string data) {
    std::lock_guard lk(mu);
    files[path] = diffutil::File{path, exists, std::move(data)};
  }

  // One ReadFiles of the chunk: each path's content, checked against the
  // hash the answer gives, or none where the answer holds no entry for it.
  Result<std::vector<std::optional<std::string>>> ReadBatch(
      const Context& c, std::span<const std::string> chunk) const {
    v1::ReadFilesRequest req;
    req.set_commit_id(commit_id);
    std::vector<std::string_view> paths;
    for (const auto& p : chunk) {
      req.add_paths(p);
      paths.push_back(p);
    }
    VN_TRY(resp, repo->ReadFiles(c, req, Gzip()));
    VN_TRY(entries, MatchEntries(paths, *resp));
    std::vector<std::optional<std::string>> out(chunk.size());
    for (size_t i = 0; i < chunk.size(); ++i) {
      if (entries[i] < 0) continue;
      v1::ReadFilesEntry* e = resp->mutable_files(entries[i]);
      // What the server says a content is, it must be.
      if (!e->content_hash().empty()) {
        const std::string got = objectid::RawContentHash(e->data());
        if (got != e->content_hash()) {
          return Fail(HashMismatch(chunk[i], got, e->content_hash()));
        }
      }
      out[i] = std::move(*e->mutable_data());
    }
    return out;
  }

  Status ReadChunk(const Context& c, std::span<const std::string> chunk) {
    if (repo == nullptr)
      return Fail(
          fmt::format("repository client cannot read {}", chunk.front()));
    auto read = ReadBatch(c, chunk);
    if (!read) {
      if (!IsFallbackCode(read.error())) return Fail(read.error());
      if (chunk.size() <= kDiffSingleReadsUpTo ||
          rpc::CodeOf(read.error()) == Code::kUnimplemented) {
        for (const auto& p : chunk) {
          VN_TRY(data, FetchSingleRemoteTarget(c, repo, blob, nullptr, cache,
                                               commit_id, p, ""));
          Put(p, data.has_value(), data ? std::move(*data) : std::string());
        }
        return Ok();
      }
      const size_t half = chunk.size() / 2;
      VN_CHECK_OK(ReadChunk(c, chunk.first(half)));
      return ReadChunk(c, chunk.subspan(half));
    }
    for (size_t i = 0; i < chunk.size(); ++i) {
      std::optional<std::string>& data = (*read)[i];
      Put(chunk[i], data.has_value(), data ? std::move(*data) : std::string());
    }
    return Ok();
  }
};

// The entries of the commit at the paths. Each path is resolved on its own,
// so that a change of a few names in a large folder costs their entries
// rather than the folder's whole listing; a folder holding kDiffListFolderFrom
// of the paths or more is listed once instead (on its own, not recursively).
// The calls go kDiffWorkers at a time. A path the commit lacks has no entry.
// Nothing when the server cannot tell, so that every path is read as a file.
Result<std::optional<std::unordered_map<std::string, v1::TreeEntry>>>
CommitEntryKinds(const Context& ctx, const v1::RepositoryServiceClient* repo,
                 const std::string& commit_id,
                 const std::vector<std::string>& paths) {
  using Kinds = std::unordered_map<std::string, v1::TreeEntry>;
  if (repo == nullptr) return std::optional<Kinds>{};
  auto parent = [](std::string_view p) {
    size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos || slash == 0
                           ? std::string_view("/")
                           : p.substr(0, slash));
  };
  std::map<std::string, std::vector<const std::string*>> by_folder;
  for (const std::string& p : paths) by_folder[parent(p)].push_back(&p);
  std::mutex mu;
  Kinds out;
  bool unknown = false;
  // A path or folder the commit lacks holds none of the paths; a server that
  // will not say leaves every kind unknown.
  auto refused = [&](const Error& err) -> Status {
    const Code code = rpc::CodeOf(err);
    if (code == Code::kNotFound || code == Code::kFailedPrecondition)
      return Ok();
    if (code == Code::kUnimplemented || code == Code::kPermissionDenied) {
      std::lock_guard l(mu);
      unknown = true;
      return Ok();
    }
    return Fail(err);
  };
  auto resolve = [&](const Context& c, const std::string& path) -> Status {
    v1::ResolvePathRequest req;
    req.set_commit_id(commit_id);
    req.set_path(path);
    auto resp = repo->ResolvePath(c, req);
    if (!resp) return refused(resp.error());
    std::lock_guard l(mu);
    out[path] = std::move(*(*resp)->mutable_entry());
    return Ok();
  };
  auto list = [&](const Context& c, const std::string& dir,
                  const std::vector<const std::string*>& names) -> Status {
    std::unordered_set<std::string_view> wanted;
    for (const std::string* n : names) wanted.insert(*n);
    v1::ListDirectoryRequest req;
    req.set_commit_id(commit_id);
    req.set_path(dir);
    req.set_page_size(10000);
    for (;;) {
      auto resp = repo->ListDirectory(c, req);
      if (!resp) return refused(resp.error());
      {
        std::lock_guard l(mu);
        for (auto& e : *(*resp)->mutable_entries()) {
          if (wanted.contains(e.path())) out[e.path()] = std::move(e);
        }
      }
      if ((*resp)->next_cursor().empty() ||
          (*resp)->next_cursor() == req.cursor())
        return Ok();
      req.set_cursor((*resp)->next_cursor());
    }
  };
  // A single look-up (a diff of one file) runs on this thread, which would
  // only wait for it.
  if (paths.size() == 1) {
    VN_CHECK_OK(resolve(ctx, paths.front()));
    if (unknown) return std::optional<Kinds>{};
    return std::optional<Kinds>(std::move(out));
  }
  TaskGroup group(ctx, kDiffWorkers);
  for (const auto& [dir, names] : by_folder) {
    if (names.size() >= kDiffListFolderFrom) {
      group.Go([&list, &dir, &names](const Context& c) {
        return list(c, dir, names);
      });
      continue;
    }
    for (const std::string* p : names) {
      group.Go([&resolve, p](const Context& c) { return resolve(c, *p); });
    }
  }
  VN_CHECK_OK(group.Wait());
  if (unknown) return std::optional<Kinds>{};
  return std::optional<Kinds>(std::move(out));
}

// The files of a diff side in one Checkout stream of the commit's root tree,
// limited to the paths: each path's entry (kind and mode) and its content
// come in one call, rather than a look-up of each path and reads after it.
// Every path maps to a File, absent where the tree has no file or link
// there. Nothing when the server will not stream the tree so, or the stream
// lacks a content it listed: the caller then looks the paths up one by one.
Result<std::optional<std::unordered_map<std::string, diffutil::File>>>
StreamCommitDiffFiles(const Context& ctx,
                      const v1::RepositoryServiceClient& repo,
                      const std::string& root_tree_id,
                      const std::vector<std::string>& paths) {
  using Files = std::unordered_map<std::string, diffutil::File>;
  auto refused = [](const Error& e) {
    const Code c = rpc::CodeOf(e);
    return c == Code::kInvalidArgument || c == Code::kUnimplemented ||
           c == Code::kPermissionDenied || c == Code::kNotFound ||
           c == Code::kFailedPrecondition || c == Code::kResourceExhausted;
  };
  v1::CheckoutRequest req;
  req.set_root_tree_id(root_tree_id);
  req.set_include_content(true);
  Files out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    req.add_paths(p);
    out.emplace(p, diffutil::File{p});
  }
  auto stream = repo.Checkout(ctx, req, Gzip());
  if (!stream) {
    if (refused(stream.error())) return std::optional<Files>{};
    return Fail(stream.error());
  }
  // The files that wait for a content, by its hash, and the contents that
  // came before their entries. A content is hashed once, however many of
  // the paths hold it.
  std::unordered_map<std::string, std::vector<diffutil::File*>> waiting;
  std::unordered_map<std::string, std::string> early;
  auto fill = [&](std::vector<diffutil::File*>& files, std::string data,
                  std::string_view hash) -> Status {
    const std::string got = objectid::RawContentHash(data);
    if (got != hash) return Fail(HashMismatch(files.front()->path, got, hash));
    for (size_t i = 0; i < files.size(); ++i) {
      files[i]->exists = true;
      files[i]->data = i + 1 < files.size() ? data : std::move(data);
    }
    return Ok();
  };
  for (bool first = true;; first = false) {
    auto msg = (*stream)->Recv();
    if (!msg) {
      // A part too large for a message can come at any point of the stream.
      if ((first || rpc::CodeOf(msg.error()) == Code::kResourceExhausted) &&
          refused(msg.error())) {
        return std::optional<Files>{};
      }
      return Fail(msg.error());
    }
    if (!*msg) break;
    v1::CheckoutResponse& r = **msg;
    if (r.has_entries()) {
      // Entries below a path that is a folder here are no files of the diff.
      for (v1::TreeEntry& e : *r.mutable_entries()->mutable_entries()) {
        auto it = out.find(e.path());
        if (it == out.end()) continue;
        diffutil::File& f = it->second;
        if (e.kind() == v1::ENTRY_KIND_SYMLINK) {
          f.exists = true;
          f.data = std::move(*e.mutable_symlink_target());
          f.mode = 0120000;
        } else if (e.kind() == v1::ENTRY_KIND_FILE) {
          f.mode = e.mode();
          waiting[e.content_hash()].push_back(&f);
        }
      }
      continue;
    }
    if (!r.has_contents()) continue;
    for (v1::CheckoutContent& c : *r.mutable_contents()->mutable_contents()) {
      auto w = waiting.find(c.content_hash());
      if (w == waiting.end()) {
        early.emplace(c.content_hash(), std::move(*c.mutable_data()));
        continue;
      }
      VN_CHECK_OK(fill(w->second, std::move(*c.mutable_data()), w->first));
      waiting.erase(w);
    }
  }
  static const std::string kEmpty = objectid::RawContentHash("");
  for (auto& [hash, files] : waiting) {
    auto e = early.find(hash);
    if (e == early.end() && hash != kEmpty) return std::optional<Files>{};
    VN_CHECK_OK(fill(
        files, e == early.end() ? std::string() : std::move(e->second), hash));
  }
  return std::optional<Files>(std::move(out));
}

// The root tree of a commit known by its id, empty when the server will not
// say: the tree of its root folder, which one read of that folder alone
// gives, else the one the commit's record names. The record is the second
// choice because it carries every path the commit changed (all of them for the
// commit that brought a tree in, often the parent of a wide change).
std::string RootTreeOf(const Context& ctx,
                       const v1::RepositoryServiceClient& repo,
                       const std::string& commit_id) {
  v1::ReadTreesRequest req;
  req.set_commit_id(commit_id);
  req.set_path("/");
  req.set_max_nodes(1);
  if (auto got = repo.ReadTrees(ctx, req);
      got && (*got)->trees_size() > 0 && (*got)->trees(0).path() == "/" &&
      !(*got)->trees(0).tree_id().empty()) {
    return (*got)->trees(0).tree_id();
  }
  v1::GetCommitRequest get;
  get.set_commit_id(commit_id);
  if (auto got = repo.GetCommit(ctx, get)) return (*got)->root_tree_id();
  return "";
}

}  // namespace

namespace {

using Files = std::unordered_map<std::string, diffutil::File>;
using EarlyRead = Result<std::vector<std::optional<std::string>>>;
using Kinds =
    Result<std::optional<std::unordered_map<std::string, v1::TreeEntry>>>;

// What a side's look-up of the kinds settles, with the early read of its
// paths (a failed one when none went out): folders and missing paths are no
// files, a link is its target, and the files the early read did not bring are
// read in batches.
Result<Files> FinishDiffSide(const Context& ctx, DiffReader& r,
                             const std::vector<std::string>& paths,
                             EarlyRead early, Kinds listed) {
  VN_TRY(kinds, std::move(listed));
  std::vector<std::string> files;
  if (kinds) {
    for (const std::string& p : paths) {
      auto it = kinds->find(p);
      if (it == kinds->end() || it->second.kind() == v1::ENTRY_KIND_DIRECTORY) {
        r.Put(p, false, "");
      } else if (it->second.kind() == v1::ENTRY_KIND_SYMLINK) {
        r.Put(p, true, it->second.symlink_target());
        r.files[p].mode = 0120000;
      } else {
        files.push_back(p);
      }
    }
  }
  if (!kinds) files = paths;
  std::span<const std::string> all(files);
  if (early) {
    std::unordered_map<std::string_view, size_t> at;
    for (size_t i = 0; i < paths.size(); ++i) at.emplace(paths[i], i);
    for (const std::string& p : files) {
      std::optional<std::string>& data = (*early)[at.at(p)];
      r.Put(p, data.has_value(), data ? std::move(*data) : std::string());
    }
    all = {};
  }
  // In batches of 256 files and 4 MiB of the sizes the look-up gave, so
  // that no answer is refused as too large.
  TaskGroup group(ctx, kDiffWorkers);
  auto size = [&](size_t i) -> int64_t {
    if (!kinds) return 0;
    auto it = kinds->find(all[i]);
    return it == kinds->end() ? 0 : it->second.size();
  };
  for (auto [begin, end] : CutRuns(all.size(), size)) {
    auto chunk = all.subspan(begin, end - begin);
    group.Go([&r, chunk](const Context& c) { return r.ReadChunk(c, chunk); });
  }
  VN_CHECK_OK(group.Wait());
  if (kinds) {
    for (const std::string& p : files) {
      auto it = kinds->find(p);
      auto f = r.files.find(p);
      if (it != kinds->end() && f != r.files.end())
        f->second.mode = it->second.mode();
    }
  }
  return std::move(r.files);
}

}  // namespace

Result<std::unordered_map<std::string, diffutil::File>>
BatchReadCommitDiffFiles(const Context& ctx,
                         const v1::RepositoryServiceClient* repo,
                         const v1::BlobServiceClient* blob,
                         cache::ObjectCache* cache, const v1::Commit* commit,
                         const std::vector<std::string>& paths) {
  if (commit == nullptr || commit->id().empty() || paths.empty()) {
    std::unordered_map<std::string, diffutil::File> out;
    for (const auto& p : paths) out[p] = diffutil::File{p, false, ""};
    return out;
  }
  // Many paths come in one stream of the commit's tree (its root tree is
  // looked up first when the caller has only the commit's id); a server that
  // will not stream them has each path looked up.
  if (repo != nullptr && paths.size() > kDiffEarlyReadsUpTo) {
    std::string root = commit->root_tree_id();
    if (root.empty()) root = RootTreeOf(ctx, *repo, commit->id());
    if (!root.empty()) {
      VN_TRY(streamed, StreamCommitDiffFiles(ctx, *repo, root, paths));
      if (streamed) return std::move(*streamed);
    }
  }
  DiffReader r{ctx, repo, blob, cache, commit->id(), {}, {}};
  // A few paths are read at once with the look-up of their kinds rather than
  // after it, so a commit of a few files costs one round trip a side. The
  // answer is taken for the paths the look-up shows as files; a read the
  // server refuses (a path this side lacks or holds as a folder, or an answer
  // too large) leaves them to the reads after the look-up, as a larger
  // diff's.
  EarlyRead early = Fail("not read");
  std::jthread early_reader;
  if (repo != nullptr && paths.size() <= kDiffEarlyReadsUpTo) {
    early_reader = std::jthread([&] { early = r.ReadBatch(ctx, paths); });
  }
  // Folders are no files of the diff and a link's side is its target text,
  // so only the paths the commit holds as files are read.
  Kinds listed = CommitEntryKinds(ctx, repo, commit->id(), paths);
  if (early_reader.joinable()) early_reader.join();
  return FinishDiffSide(ctx, r, paths, std::move(early), std::move(listed));
}

CommitDiffFiles BatchReadCommitDiffSides(
    const Context& ctx, const v1::RepositoryServiceClient* repo,
    const v1::BlobServiceClient* blob, cache::ObjectCache* cache,
    const v1::Commit* old_commit, const v1::Commit* new_commit,
    const std::vector<std::string>& paths) {
  auto known = [](const v1::Commit* c) {
    return c != nullptr && !c->id().empty();
  };
  CommitDiffFiles out{Files{}, Files{}};
  if (repo == nullptr || paths.empty() || paths.size() > kDiffEarlyReadsUpTo ||
      !known(old_commit) || !known(new_commit)) {
    // Each side waits mostly on the server: the old one on a thread of its
    // own.
    std::jthread old_side([&] {
      out.old_files =
          BatchReadCommitDiffFiles(ctx, repo, blob, cache, old_commit, paths);
    });
    out.new_files =
        BatchReadCommitDiffFiles(ctx, repo, blob, cache, new_commit, paths);
    return out;
  }
  // A few paths on both sides: the four calls (each side's read and its
  // look-up of the kinds) start from here at once, three on threads and one
  // on this one, rather than one side's pair from a thread that starts
  // another, whose start waited for its starter's.
  DiffReader old_reader{ctx, repo, blob, cache, old_commit->id(), {}, {}};
  DiffReader new_reader{ctx, repo, blob, cache, new_commit->id(), {}, {}};
  EarlyRead old_early = Fail("not read"), new_early = Fail("not read");
  Kinds old_kinds =
      std::optional<std::unordered_map<std::string, v1::TreeEntry>>{};
  Kinds new_kinds = old_kinds;
  {
    std::jthread old_read(
        [&] { old_early = old_reader.ReadBatch(ctx, paths); });
    std::jthread new_read(
        [&] { new_early = new_reader.ReadBatch(ctx, paths); });
    std::jthread old_look_up([&] {
      old_kinds = CommitEntryKinds(ctx, repo, old_commit->id(), paths);
    });
    new_kinds = CommitEntryKinds(ctx, repo, new_commit->id(), paths);
  }
  out.old_files = FinishDiffSide(ctx, old_reader, paths, std::move(old_early),
                                 std::move(old_kinds));
  out.new_files = FinishDiffSide(ctx, new_reader, paths, std::move(new_early),
                                 std::move(new_kinds));
  return out;
}

}  // namespace vn::transfer
