/*
 * Loads directory listings of a commit over RPC and opens file contents from the client cache.
 * ListDir tries its directory cache, then ReadTrees, which can bring several levels at once and
 * fills the cache, and falls back on paged ListDirectory calls. Paths are validated and cleaned
 * before they become cache keys, so one directory has one key per commit. FetchConcurrently is
 * separate: it spreads a caller's fetch function over a few threads.
 */
#include "cli/mountd/tree_loader.h"

#include <algorithm>
#include <set>
#include <thread>

#include "cli/mountd/records.h"
#include "cli/mountd/served.h"
#include "client/lazyfs/errors.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "rpc/status.h"

namespace vn::mountd {
namespace pb = ::vornwell::core::v1;

namespace {

// Wraps NotExist so that callers can recognise a missing directory by kind, not by its text.
vn::Error NotFoundAt(const std::string& dir, const std::string& commit) {
  return lazyfs::NotExist().Wrap("directory " + dir + " not found at commit " +
                                 commit);
}

std::vector<lazyfs::BaseEntry> ConvertDirEntries(
    const std::string& dir,
    const google::protobuf::RepeatedPtrField<pb::TreeEntry>& entries) {
  std::vector<lazyfs::BaseEntry> out;
  for (lazyfs::BaseEntry& e : ManifestEntries(entries)) {
    // An entry may carry a rooted path or a bare name; the latter is placed below dir.
    std::string p =
        e.path.starts_with("/") ? e.path : lazyfs::ChildPath(dir, e.path);
    p = paths::Clean(p);
    // A name the workspace may not hold is left out of what it serves.
    if (!CheckServedPath(p)) continue;
    e.path = std::move(p);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// Returns the cleaned path, which callers use as the cache key, so "/a/b" and "/a/b/" meet in one
// entry.
Result<std::string> ValidateTreeLoaderDirPath(std::string_view p) {
  const std::string q = encoding::Quote(p);
  auto invalid = [](std::string msg) {
    return lazyfs::Invalid(std::move(msg));
  };
  if (p.empty() || p[0] != '/')
    return Fail(invalid("tree loader path " + q + " must be absolute"));
  if (p.find('\0') != std::string_view::npos) {
    return Fail(invalid("tree loader path " + q + " contains NUL byte"));
  }
  // This looks at the path as given, because cleaning would fold "/a/../b" into "/b" and the ".."
  // would go unnoticed.
  for (auto seg : paths::Segments(p)) {
    if (seg == "..")
      return Fail(
          invalid("tree loader path " + q + " contains parent traversal"));
  }
  std::string clean = paths::Clean(p);
  if (lazyfs::HasReservedVnSegment(clean)) {
    return Fail(
        invalid("tree loader path " + q + " uses reserved .vn segment"));
  }
  return clean;
}

// ---- Directory cache ----

std::optional<std::vector<lazyfs::BaseEntry>> RPCTreeLoader::DirCache::Get(
    const Key& k) {
  std::lock_guard l(mu_);
  auto it = map_.find(k);
  if (it == map_.end()) return std::nullopt;
  // splice moves the node to the front without invalidating the iterator stored in map_. The front
  // is the most recently used entry.
  list_.splice(list_.begin(), list_, it->second);
  // The entries are copied out under the lock, so a later eviction does not affect the caller.
  return it->second->entries;
}

// Replaces an existing entry or adds one at the front, then evicts from the back, the least
// recently used end. map_ and list_ must change together, as map_ holds iterators into the list.
void RPCTreeLoader::DirCache::Put(const Key& k, std::string tree_id,
                                  std::vector<lazyfs::BaseEntry> entries) {
  std::lock_guard l(mu_);
  if (auto it = map_.find(k); it != map_.end()) {
    list_.splice(list_.begin(), list_, it->second);
    it->second->tree_id = std::move(tree_id);
    it->second->entries = std::move(entries);
    return;
  }
  list_.push_front(Cached{k, std::move(tree_id), std::move(entries)});
  map_[k] = list_.begin();
  while (list_.size() > capacity_) {
    // The key lives in the list node, so the map entry goes first.
    map_.erase(list_.back().key);
    list_.pop_back();
  }
}

std::vector<std::string> RPCTreeLoader::DirCache::DescendantTreeIDs(
    const std::string& commit, const std::string& dir, size_t limit) {
  std::vector<std::string> out;
  // The limit is tested after an id is added, so a limit of 0 has to be handled here.
  if (limit == 0) return out;
  // The closing slash keeps "/ab" from counting as below "/a"; the root already ends in one.
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  std::set<std::string> seen;
  std::lock_guard l(mu_);
  for (const Cached& c : list_) {
    if (c.key.commit != commit || c.tree_id.empty() || c.key.dir == dir ||
        !c.key.dir.starts_with(prefix)) {
      continue;
    }
    // Equal directories share one tree id, so an id is listed once and duplicates do not use up
    // the limit. Recently used trees come first.
    if (!seen.insert(c.tree_id).second) continue;
    out.push_back(c.tree_id);
    if (out.size() >= limit) break;
  }
  return out;
}

void RPCTreeLoader::DirCache::InvalidateSubtree(const std::string& commit,
                                                const std::string& dir) {
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  std::lock_guard l(mu_);
  for (auto it = list_.begin(); it != list_.end();) {
    // An empty commit matches every commit. The directory itself goes along with all below it.
    if ((commit.empty() || it->key.commit == commit) &&
        (it->key.dir == dir || it->key.dir.starts_with(prefix))) {
      map_.erase(it->key);
      it = list_.erase(it);
    } else {
      ++it;
    }
  }
}

void RPCTreeLoader::DirCache::Clear() {
  std::lock_guard l(mu_);
  map_.clear();
  list_.clear();
}

size_t RPCTreeLoader::DirCache::Len() {
  std::lock_guard l(mu_);
  return map_.size();
}

// ---- Loader ----

RPCTreeLoader::RPCTreeLoader(std::shared_ptr<DirectoryLister> lister,
                             pb::SliceRef slice, TreeLoaderOptions opts)
    : lister_(std::move(lister)),
      slice_(std::move(slice)),
      opts_(std::move(opts)) {
  // Null when the lister cannot read subtrees, and ListDir then goes straight to ListDirectory.
  // The pointer is not owned; lister_ keeps the object alive.
  reader_ = dynamic_cast<SubtreeReader*>(lister_.get());
  page_size_ = opts_.page_size > 0 ? opts_.page_size : 1000;
  // The depth is optional, so an explicit 0 is kept and only an unset value becomes 2. For the
  // page size and node limit, 0 means the default.
  depth_ = opts_.prefetch_depth.value_or(2);
  max_nodes_ = opts_.max_nodes > 0 ? opts_.max_nodes : 256;
  // Unset gives 4096 directories, while 0 or less turns the cache off and leaves cache_ null,
  // which later uses must test for.
  int capacity = opts_.cache_capacity.value_or(4096);
  if (capacity > 0)
    cache_ = std::make_unique<DirCache>(static_cast<size_t>(capacity));
}

Result<std::vector<lazyfs::BaseEntry>> RPCTreeLoader::ListDir(
    const Context& ctx, const std::string& commit, const std::string& dir_in) {
  if (!lister_) return Fail("tree loader client is not configured");
  VN_CHECK_OK(ctx.Err());
  VN_TRY(dir, ValidateTreeLoaderDirPath(dir_in));
  // A hit returns before credentials are requested or any call is made.
  if (cache_) {
    if (auto hit = cache_->Get(Key{commit, dir})) return std::move(*hit);
  }
  Context call = ctx;
  if (opts_.auth) {
    VN_TRY(c, opts_.auth(ctx));
    call = c;
  }
  const Backoffs& backoffs =
      opts_.backoffs ? *opts_.backoffs : kDefaultBackoffs;
  // An empty result means ReadTrees gave no usable listing and the paged call must answer. A real
  // error, such as a missing directory, is returned without that second attempt.
  if (reader_ != nullptr && !read_trees_unsupported_.load()) {
    VN_TRY(found, ViaReadTrees(call, commit, dir, backoffs));
    if (found) return std::move(*found);
  }
  return ViaListDirectory(call, commit, dir, backoffs);
}

Result<std::optional<std::vector<lazyfs::BaseEntry>>>
RPCTreeLoader::ViaReadTrees(const Context& ctx, const std::string& commit,
                            const std::string& dir, const Backoffs& backoffs) {
  pb::ReadTreesRequest req;
  *req.mutable_slice() = slice_;
  req.set_commit_id(commit);
  req.set_path(dir);
  req.set_max_depth(depth_);
  req.set_max_nodes(max_nodes_);
  if (cache_) {
    // Names up to 256 cached trees below dir so that the reply need not carry them again. The tree
    // of dir itself is not among them, as its listing is what is wanted.
    for (auto& id : cache_->DescendantTreeIDs(commit, dir, 256))
      req.add_exclude_tree_ids(id);
  }
  std::unique_ptr<pb::ReadTreesResponse> resp;
  Status st = rpc::RetryCall(ctx, ReadRetry(backoffs), [&]() -> Status {
    auto r = reader_->ReadTrees(ctx, req);
    if (!r) return Fail(r.error());
    resp = std::move(*r);
    return Ok();
  });
  if (!st) {
    rpc::Code code = rpc::CodeOf(st.error());
    if (code == rpc::Code::kNotFound) return Fail(NotFoundAt(dir, commit));
    if (code == rpc::Code::kUnimplemented) {
      // Remembered for the loader's lifetime, so later listings skip the futile call. The flag is
      // atomic because listings may run in parallel.
      read_trees_unsupported_.store(true);
      return std::optional<std::vector<lazyfs::BaseEntry>>();
    }
    return Fail(st.error());
  }
  std::optional<std::vector<lazyfs::BaseEntry>> answer;
  for (const pb::TreeSnapshot& t : resp->trees()) {
    // A truncated listing would look complete once cached. If it is the requested directory,
    // answer stays empty and ListDir reads it page by page.
    if (t.truncated()) continue;
    auto path = ValidateTreeLoaderDirPath(t.path());
    if (!path) continue;
    auto entries = ConvertDirEntries(*path, t.entries());
    // Put takes its own copy, so it must come before the move into answer on the next line.
    if (cache_) cache_->Put(Key{commit, *path}, t.tree_id(), entries);
    if (*path == dir) answer = std::move(entries);
  }
  return answer;
}

Result<std::vector<lazyfs::BaseEntry>> RPCTreeLoader::ViaListDirectory(
    const Context& ctx, const std::string& commit, const std::string& dir,
    const Backoffs& backoffs) {
  google::protobuf::RepeatedPtrField<pb::TreeEntry> all;
  std::string cursor;
  while (true) {
    // Checked for each page, so a cancelled caller does not wait for the rest of a large
    // directory.
    VN_CHECK_OK(ctx.Err());
    pb::ListDirectoryRequest req;
    req.set_commit_id(commit);
    req.set_path(dir);
    req.set_cursor(cursor);
    req.set_page_size(page_size_);
    *req.mutable_slice() = slice_;
    req.set_recursive(false);
    std::unique_ptr<pb::ListDirectoryResponse> resp;
    Status st =
        rpc::RetryCall(ctx, ReadRetry(backoffs), [&]() -> Status {
          auto r = lister_->ListDirectory(ctx, req);
          if (!r) return Fail(r.error());
          resp = std::move(*r);
          return Ok();
        });
    if (!st) {
      if (rpc::CodeOf(st.error()) == rpc::Code::kNotFound)
        return Fail(NotFoundAt(dir, commit));
      return Fail(st.error());
    }
    for (const auto& e : resp->entries()) *all.Add() = e;
    std::string next = strings::Trim(resp->next_cursor());
    // Entries are converted once the last page is in, so a failure midway returns an error and
    // never a partial listing. A blank cursor marks the end.
    if (next.empty()) return ConvertDirEntries(dir, all);
    // A cursor that repeats would fetch the same page forever.
    if (next == cursor) {
      return Fail("directory pagination did not advance for " + dir +
                  " (cursor " + encoding::Quote(cursor) + ")");
    }
    cursor = next;
  }
}

void RPCTreeLoader::InvalidateSubtree(const std::string& commit,
                                      const std::string& dir) {
  if (!cache_) return;
  auto d = ValidateTreeLoaderDirPath(dir);
  // An invalid path can be ignored, since only validated paths are used as cache keys.
  if (!d) return;
  cache_->InvalidateSubtree(commit, *d);
}

void RPCTreeLoader::ClearCache() {
  if (cache_) cache_->Clear();
}

size_t RPCTreeLoader::CachedDirCount() { return cache_ ? cache_->Len() : 0; }

// ---- Contents ----

namespace {

// Owns the open cache file and reads it through the stream interface.
class CacheStream : public lazyfs::ReadStream {
 public:
  explicit CacheStream(platform::File f) : f_(std::move(f)) {}
  Result<size_t> Read(char* buf, size_t n) override { return f_.Read(buf, n); }
  Status Close() override { return f_.Close(); }

 private:
  platform::File f_;
};

}  // namespace

// Also stores the bytes in the cache; the hash comes from the stored object.
Result<std::string> CacheContent::HashBytes(std::string_view data) {
  VN_TRY(obj, cache_->PutBytes(data));
  return obj.content_hash;
}

Result<std::string> CacheContent::HashFile(const std::string& path) {
  VN_TRY(obj, cache_->PutFile(path));
  return obj.content_hash;
}

Result<std::unique_ptr<lazyfs::ReadStream>> CacheContent::Open(
    const Context&, const std::string& hash) {
  auto f = cache_->Open(hash);
  if (!f) {
    // A missing object is turned into the file system's own NotExist error, so callers can tell it
    // from a failed read.
    if (platform::IsNotExist(f.error())) {
      return Fail(lazyfs::NotExist().Wrap("content " + hash +
                                          " is not in the client cache"));
    }
    return Fail(f.error());
  }
  return std::unique_ptr<lazyfs::ReadStream>(new CacheStream(std::move(*f)));
}

// Splits the entries into at most four parts and runs fetch on each in its own thread, so fetch
// must bear concurrent calls. One part's failure does not stop the others. With no entries it
// returns at once and leaves partial untouched.
Result<FetchTotals> FetchConcurrently(
    const Context& ctx, const std::vector<lazyfs::BaseEntry>& entries,
    const std::function<Result<FetchTotals>(
        const Context&, std::span<const lazyfs::BaseEntry>)>& fetch,
    FetchTotals* partial) {
  FetchTotals totals;
  if (entries.empty()) return totals;
  const size_t n = entries.size();
  const size_t workers = std::min<size_t>(n, 4);
  // Rounded up, so 10 entries give chunks of 3, 3, 3 and 1, while 5 give 2, 2 and 1 and start only
  // three threads.
  const size_t chunk = (n + workers - 1) / workers;
  std::mutex mu;
  std::optional<vn::Error> first;
  {
    // jthread joins when destroyed, so the end of this block waits for all tasks. That is why
    // totals and first can be read afterwards without the lock.
    std::vector<std::jthread> tasks;
    for (size_t start = 0; start < n; start += chunk) {
      std::span<const lazyfs::BaseEntry> part(entries.data() + start,
                                              std::min(chunk, n - start));
      // part is captured by value because it changes with each turn of the loop; the rest outlives
      // the threads.
      tasks.emplace_back([&, part] {
        auto r = fetch(ctx, part);
        std::lock_guard l(mu);
        if (r) {
          totals.files += r->files;
          totals.bytes += r->bytes;
        } else if (!first) {
          first = r.error();
        }
      });
    }
  }
  // Set before the error is returned, so the caller learns what the successful parts fetched even
  // when another failed. The error kept is the first to be reported, not that of the first part.
  if (partial != nullptr) *partial = totals;
  if (first) return Fail(*first);
  return totals;
}

}  // namespace vn::mountd
