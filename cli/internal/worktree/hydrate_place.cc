// How a hydration places its queued entries: each from the object cache
// (cloned or copied, its object checked when it may be damaged), from bytes
// in hand, fetched in batches or streamed when large; and how a batch of
// placements is recorded.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "cli/internal/workspace/cow.h"
#include "cli/internal/worktree/hydrate.h"
#include "cli/internal/worktree/remote.h"
#include "core/base/task_group.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::worktree {

Result<std::pair<std::string, uint32_t>> Hydrator::FileRelAndMode(
    const ListedEntry& e) const {
  VN_TRY(rel, worktree::RelPath(e.path(), ws_));
  VN_CHECK_OK(EnsureNotReservedVnPath(rel));
  uint32_t mode = NormalizeMode(e.mode());
  if (e.kind() == v1::ENTRY_KIND_SYMLINK) mode = kModeSymlink;
  return std::pair{std::move(rel), mode};
}

namespace {

Result<workspace::PlacedFile> Translated(Result<workspace::PlacedFile> r) {
  if (!r) return Fail(TranslateWorkspaceError(r.error()));
  return r;
}

}  // namespace

namespace {

// Whether the cached object at path still hashes to its name.
Result<bool> CachedObjectIntact(const std::string& path,
                                std::string_view content_hash) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(fmt::format("cannot read cached object {}", path));
  int64_t n = 0;
  VN_TRY(got, objectid::RawContentHashReader(in, &n));
  return got == content_hash;
}

// Where the workspace copies rather than clones, objects up to this size are
// read in one go and their files written from the bytes read.
constexpr int64_t kInHandMax = 256 << 10;

// The first size bytes of the object at path, read without a look at its
// length; nothing when it holds fewer.
Result<std::optional<std::string>> ReadObjectPrefix(const std::string& path,
                                                    int64_t size) {
  VN_TRY(f, platform::Open(path, platform::OpenIntent::kRead));
  std::string out(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    VN_TRY(n, f.Read(out.data() + got, out.size() - got));
    if (n == 0) break;
    got += n;
  }
  (void)f.Close();
  if (got != out.size()) return std::nullopt;
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<Hydrator::Placed> Hydrator::RefetchDamaged(const ListedEntry& e) {
  if (ctx_ == nullptr || blob_ == nullptr) {
    return Fail(fmt::format("the cached object {} of {} is damaged",
                            e.content_hash(), e.path()));
  }
  (void)cache_->Remove(e.content_hash());
  v1::ReadBlobStreamRequest req;
  req.mutable_slice()->set_account(ws_.account);
  req.mutable_slice()->set_slice(ws_.slice);
  req.set_content_hash(std::string(e.content_hash()));
  VN_TRY(stream, blob_->ReadBlobStream(*ctx_, req));
  transfer::BlobStreamReader reader(std::move(stream));
  VN_TRY(obj, cache_->PutReader(reader));
  if (obj.content_hash != e.content_hash()) {
    return Fail(
        fmt::format("hydrated content hash mismatch for {}: got {}, "
                    "want {}",
                    e.path(), obj.content_hash, e.content_hash()));
  }
  VN_TRY(data, cache_->Read(e.content_hash()));
  return WriteBytes(e, data);
}

Result<Hydrator::Placed> Hydrator::CloneCached(const ListedEntry& e,
                                               const std::string& src,
                                               const platform::FileInfo& info,
                                               int64_t size, bool verified) {
  VN_TRY(rm, FileRelAndMode(e));
  // An object of the right size may still hold other bytes: each one is
  // hashed as it goes into a checkout (but for one this run stored itself),
  // and a damaged one is fetched again. A small one the writer would copy
  // is read once, for its check and for its file.
  const bool check = !verified && !e.content_hash().empty();
  if (writer_->CowUnsupported() && !IsSymlinkMode(rm.second) && size >= 0 &&
      size <= kInHandMax) {
    VN_TRY(data, ReadObjectPrefix(src, size));
    if (!data || (check && objectid::RawContentHash(*data) != e.content_hash()))
      return RefetchDamaged(e);
    return WriteBytes(e, *data);
  }
  if (check && !IsSymlinkMode(rm.second)) {
    VN_TRY(intact, CachedObjectIntact(src, e.content_hash()));
    if (!intact) return RefetchDamaged(e);
  }
  workspace::ReadBefore read;
  VN_TRY(placed,
         Translated(writer_->CloneFromFileWithInfo(
             rm.first, rm.second, src, &info, BeforeOf(e, rm.first, &read))));
  Placed p{&e,           std::move(rm.first), std::string(e.content_hash()),
           std::nullopt, rm.second,           size,
           placed.cloned};
  platform::FileInfo dst = placed.info;
  if (dst.mode == 0) {
    VN_TRY(st, platform::Lstat(placed.abs_path));
    dst = st;
  }
  if (dst.IsRegular()) {
    p.size = dst.size;
    // A damaged cache object must not land in the workspace unnoticed.
    if (e.size() > 0 && dst.size != e.size()) {
      return Fail(fmt::format(
          "hydrated {} has {} bytes, the listing says {}; the cached object "
          "{} is damaged",
          e.path(), dst.size, e.size(), e.content_hash()));
    }
  }
  p.stat = workspace::StatCacheEntryFor(dst, std::string(e.content_hash()));
  return p;
}

Result<std::optional<Hydrator::Placed>> Hydrator::PlaceIfCached(
    const ListedEntry& e) {
  VN_TRY(rm, FileRelAndMode(e));
  const int64_t size = e.size();
  if (!writer_->CowUnsupported() || IsSymlinkMode(rm.second) || size <= 0 ||
      size > kInHandMax) {
    auto found = TakeCachedEntry(cache_, e.content_hash(), size);
    if (!found) return std::optional<Placed>{};
    platform::FileInfo info;
    info.size = found->info.size;
    VN_TRY(p, CloneCached(e, found->path, info, found->info.size));
    return std::optional<Placed>(std::move(p));
  }
  // The read is the look: a file the cache lacks is fetched with the
  // others. An object of another size is removed and fetched again, as a
  // look-up would have had it; one of the listed size that does not hash to
  // its name is fetched again at once.
  VN_TRY(data, cache_->ReadIfPresent(e.content_hash()));
  if (!data) return std::optional<Placed>{};
  if (data->size() != static_cast<size_t>(size)) {
    (void)cache_->Remove(e.content_hash());
    return std::optional<Placed>{};
  }
  if (objectid::RawContentHash(*data) != e.content_hash()) {
    VN_TRY(p, RefetchDamaged(e));
    return std::optional<Placed>(std::move(p));
  }
  VN_TRY(p, WriteBytes(e, *data));
  return std::optional<Placed>(std::move(p));
}

Result<Hydrator::Placed> Hydrator::WriteBytes(const ListedEntry& e,
                                              std::string_view data) {
  VN_TRY(rm, FileRelAndMode(e));
  workspace::ReadBefore read;
  VN_TRY(placed, Translated(writer_->WriteFromReader(
                     rm.first, rm.second, workspace::ReaderOf(data),
                     BeforeOf(e, rm.first, &read))));
  Placed p{&e,           std::move(rm.first), std::string(e.content_hash()),
           std::nullopt, rm.second,           static_cast<int64_t>(data.size()),
           false};
  if (p.hash.empty()) p.hash = objectid::RawContentHash(data);
  platform::FileInfo dst = placed.info;
  if (dst.mode == 0) {
    VN_TRY(st, platform::Lstat(placed.abs_path));
    dst = st;
  }
  p.stat = workspace::StatCacheEntryFor(dst, p.hash);
  return p;
}

Result<Hydrator::Placed> Hydrator::WriteLarge(const Context& ctx,
                                              const ListedEntry& e) {
  if (auto found = cache_->Lookup(e.content_hash())) {
    CountHit();
    return CloneCached(e, found->path, found->info, found->info.size);
  }
  v1::ReadBlobStreamRequest req;
  req.mutable_slice()->set_account(ws_.account);
  req.mutable_slice()->set_slice(ws_.slice);
  req.set_content_hash(std::string(e.content_hash()));
  VN_TRY(stream, blob_->ReadBlobStream(ctx, req));
  transfer::BlobStreamReader reader(std::move(stream));
  VN_TRY(obj, cache_->PutReader(reader));
  if (obj.content_hash != e.content_hash()) {
    return Fail(
        fmt::format("hydrated content hash mismatch for {}: got {}, "
                    "want {}",
                    e.path(), obj.content_hash, e.content_hash()));
  }
  CountMiss();
  if (auto found = cache_->Lookup(e.content_hash())) {
    return CloneCached(e, found->path, found->info, obj.size);
  }
  VN_TRY(data, cache_->Read(e.content_hash()));
  return WriteBytes(e, data);
}

Status Hydrator::AddStreamed(const ListedEntries& listed, size_t from) {
  for (size_t i = from; i < listed.size(); ++i) {
    const ListedEntry& e = listed[i];
    if (e.kind() != v1::ENTRY_KIND_FILE || IsLink(e) ||
        e.content_hash().empty()) {
      VN_CHECK_OK(QueueListed(e));
      continue;
    }
    std::lock_guard l(mu_);
    waiting_.emplace(e.content_hash(), &e);
  }
  return Ok();
}

Result<bool> Hydrator::Stored(std::string_view content_hash,
                              std::string_view data) {
  std::vector<const ListedEntry*> files;
  {
    std::lock_guard l(mu_);
    auto [from, to] = waiting_.equal_range(content_hash);
    for (auto it = from; it != to; ++it) {
      files.push_back(it->second);
      placed_in_hand_.push_back(it->second);
    }
    waiting_.erase(from, to);
    if (!files.empty()) ++result_.cache_misses;
  }
  // The bytes are those that hashed to the content's name as they were
  // stored: the files are written from them, with no read of the object.
  std::vector<Placed> batch;
  for (const ListedEntry* e : files) {
    VN_TRY(p, Guard(*e, WriteBytes(*e, data)));
    batch.push_back(std::move(p));
  }
  Record(&batch);
  return !files.empty();
}

void Hydrator::QueueWaiting() {
  for (const auto& [hash, e] : waiting_) pending_.push_back(e);
  decltype(waiting_)().swap(waiting_);
}

const workspace::ReadBefore* Hydrator::BeforeOf(
    const ListedEntry& e, std::string_view rel,
    workspace::ReadBefore* out) const {
  if (read_ == nullptr) return nullptr;
  *out = AsPlaced(ReadBeforeOf(*read_, e.path()), root_, rel);
  return out;
}

Result<Hydrator::Placed> Hydrator::Guard(const ListedEntry& e,
                                         Result<Placed> placed) const {
  if (placed) return placed;
  Placed p;
  p.entry = &e;
  p.saved = placed.error().Is(workspace::kErrChangedSinceRead);
  if (!p.saved && !workspace::IsRefusedPathError(placed.error())) return placed;
  if (auto rel = worktree::RelPath(e.path(), ws_)) p.rel = *rel;
  p.hash = std::string(e.content_hash());
  p.mode = NormalizeMode(e.mode());
  if (IsLink(e)) p.mode = kModeSymlink;
  p.size = e.size();
  // A file saved at the path stays the user's edit over the listed one.
  if (p.saved) return p;
  p.refused = workspace::RefusalOf(
      std::string(e.path()), placed.error(),
      p.rel.empty() ? std::string() : platform::Join(root_, p.rel));
  return p;
}

Status Hydrator::UpdateRefusedRecord() const {
  const std::vector<workspace::RefusedPath> before =
      workspace::ReadRefusedPaths(root_);
  if (before.empty() && result_.refused.empty()) return Ok();
  std::set<std::string> tried;
  for (const ListedEntry* e : queue_) tried.emplace(e->path());
  return workspace::WriteRefusedPaths(
      root_, workspace::UpdatedRefusals(
                 before, tried, result_.refused, [&](const std::string& p) {
                   return base_.files.contains(p) || RecordedPath(p);
                 }));
}

void Hydrator::CountHit() {
  std::lock_guard l(mu_);
  ++result_.cache_hits;
}
void Hydrator::CountMiss() {
  std::lock_guard l(mu_);
  ++result_.cache_misses;
}

void Hydrator::Record(std::vector<Placed>* batch) {
  if (batch->empty()) return;
  {
    std::lock_guard l(mu_);
    for (Placed& p : *batch) {
      const std::string_view path = p.entry->path();
      // A path saved at while it was being written is kept in the records
      // as listed (with no stat, so that the save reads as an edit).
      if (p.saved) result_.saved_while_writing.emplace_back(path);
      Recorded r;
      r.entry = p.entry;
      r.rel = path.size() == p.rel.size() + 1 && path.substr(1) == p.rel
                  ? path.substr(1)
                  : texts_.Keep(p.rel);
      r.hash = p.hash == p.entry->content_hash() ? p.entry->content_hash()
                                                 : texts_.Keep(p.hash);
      r.mode = p.mode;
      r.size = p.size;
      if (p.stat) {
        r.has_stat = true;
        r.stat_hash = p.stat->content_hash == r.hash
                          ? r.hash
                          : texts_.Keep(p.stat->content_hash);
        r.stat_size = p.stat->size;
        r.stat_mtime_ns = p.stat->mtime_ns;
        r.stat_mode = p.stat->mode;
      }
      recorded_.push_back(r);
      if (p.saved) continue;
      if (p.refused) {
        result_.refused.push_back(std::move(*p.refused));
        continue;
      }
      ++result_.file_count;
      if (p.cloned) ++result_.cow_clones;
    }
  }
  progress_->Add(static_cast<int64_t>(batch->size()));
  batch->clear();
}

Status Hydrator::FetchBatch(const Context& ctx,
                            const std::vector<std::string_view>& hashes,
                            const Groups& groups) {
  transfer::FetchRequest req;
  req.commit_id = commit_id_;
  req.skip_existing_check = true;
  req.verify_existing_hashes = false;
  req.workers = 1;
  for (const auto& h : hashes) {
    const ListedEntry* first = groups.at(h).front();
    req.targets.push_back(
        {std::string(first->path()), std::string(h), first->size()});
  }
  transfer::Manager m{repo_, nullptr, nullptr, cache_};
  transfer::FetchResult fr;
  VN_CHECK_OK(m.FetchFilesToCache(ctx, req, &fr));
  std::vector<Placed> batch;
  for (const auto& h : hashes) {
    CountMiss();
    const auto& group = groups.at(h);
    if (auto found = cache_->Lookup(h)) {
      for (const ListedEntry* e : group) {
        VN_TRY(p, Guard(*e, CloneCached(*e, found->path, found->info,
                                        found->info.size)));
        batch.push_back(std::move(p));
      }
    } else {
      VN_TRY(data, cache_->Read(h));
      for (const ListedEntry* e : group) {
        VN_TRY(p, Guard(*e, WriteBytes(*e, data)));
        batch.push_back(std::move(p));
      }
    }
    if (batch.size() >= kRecordBatch) Record(&batch);
  }
  Record(&batch);
  return Ok();
}

// ---- Placing the queued entries ----

namespace {

// A fetch batch's bounds: files up to 4 MiB are fetched in batches of at
// most this many files and bytes; larger ones are streamed alone.
constexpr int64_t kBatchBytes = 4 << 20;
constexpr size_t kBatchFiles = 256;

}  // namespace

Status Hydrator::Materialize(const Context& ctx) {
  ctx_ = &ctx;
  // A file placed from the cache: its object's path is made again when it
  // is placed, so that a large tree's jobs stay small.
  struct Job {
    const ListedEntry* entry;
    int64_t size;
    bool verified;
    // Not looked up here: the placing opens the object, and one that is not
    // there is fetched after the cached files are placed.
    bool probe = false;
  };
  std::vector<Job> cached;
  std::vector<const ListedEntry*> links;
  std::vector<std::string_view> to_fetch;
  Groups groups;
  std::vector<const ListedEntry*> large;
  // A file the cache does not hold goes to the stream when large, else to
  // the batch fetch of its content.
  const auto to_fetch_entry = [&](const ListedEntry& e) {
    if (e.size() > kBatchBytes) {
      large.push_back(&e);
      return;
    }
    auto& g = groups[e.content_hash()];
    if (g.empty()) to_fetch.push_back(e.content_hash());
    g.push_back(&e);
  };
  queue_ = std::move(pending_);
  pending_.clear();
  for (const ListedEntry* ep : queue_) {
    const ListedEntry& e = *ep;
    if (IsLink(e) && !e.symlink_target().empty()) {
      links.push_back(&e);
      continue;
    }
    if (e.content_hash().empty()) {
      return Fail(fmt::format("file {} has no content hash", e.path()));
    }
    // What this run's stream stored (its hash checked as it was written, so
    // its size is the listing's, which the placement checks again) is not
    // looked up a second time; anything else is taken from the cache when
    // its object is there and of the listed size.
    auto it = fetched_ != nullptr
                  ? fetched_->find(std::string(e.content_hash()))
                  : decltype(fetched_->begin()){};
    const bool stored = fetched_ != nullptr && it != fetched_->end();
    std::optional<int64_t> cached_size;
    if (!stored && cache_ != nullptr && e.size() > 0) {
      // A look at each object's path here, one file after the other, would
      // hold the placing workers back on a large tree.
      cached.push_back({&e, e.size(), false, true});
      continue;
    }
    if (stored) {
      cached_size = e.size();
    } else if (auto found =
                   TakeCachedEntry(cache_, e.content_hash(), e.size())) {
      cached_size = found->info.size;
    }
    if (cached_size) {
      if (!stored) {
        ++result_.cache_hits;
      } else if (it->second) {
        ++result_.cache_misses;
        it->second = false;
      }
      cached.push_back({&e, *cached_size, stored});
      continue;
    }
    to_fetch_entry(e);
  }

  // Every file is sorted: what the stream stored is no longer looked up, and
  // its map goes before the files are placed (on a large tree it is one of
  // the larger things the run holds).
  if (fetched_ != nullptr)
    std::unordered_map<std::string, bool>().swap(*fetched_);

  std::vector<Placed> batch;
  std::sort(cached.begin(), cached.end(), [](const Job& a, const Job& b) {
    return a.entry->path() < b.entry->path();
  });
  // The probed files the cache did not hold, and how many it did.
  std::mutex missed_mu;
  std::vector<const ListedEntry*> missed;
  std::atomic<int> probe_hits{0};
  // A placement, or nothing for a probed file the cache lacks (noted).
  const auto place = [&](const Job& j) -> Result<std::optional<Placed>> {
    Result<Placed> placed = Fail("not placed");
    if (j.probe) {
      auto got = PlaceIfCached(*j.entry);
      if (got && !*got) {
        std::lock_guard l(missed_mu);
        missed.push_back(j.entry);
        return std::optional<Placed>{};
      }
      if (got) {
        probe_hits.fetch_add(1, std::memory_order_relaxed);
        placed = std::move(**got);
      } else {
        placed = Fail(got.error());
      }
    } else {
      VN_TRY(src, cache_->Path(j.entry->content_hash()));
      platform::FileInfo info;
      info.size = j.size;
      placed = CloneCached(*j.entry, src, info, j.size, j.verified);
    }
    VN_TRY(p, Guard(*j.entry, std::move(placed)));
    return std::optional<Placed>(std::move(p));
  };
  if (!cached.empty()) {
    VN_TRY(p, place(cached.front()));
    if (p) batch.push_back(std::move(*p));
    Record(&batch);
  }
  if (cached.size() > 1) {
    const size_t jobs = cached.size() - 1;
    const size_t n = std::min<size_t>(jobs, DefaultCloneWorkers());
    TaskGroup group(ctx, static_cast<int>(n));
    for (size_t m = 0; m < n; ++m) {
      const size_t from = 1 + m * jobs / n;
      const size_t to = 1 + (m + 1) * jobs / n;
      if (from == to) continue;
      group.Go([this, &cached, &place, from, to](const Context& c) -> Status {
        std::vector<Placed> mine;
        for (size_t i = from; i < to; ++i) {
          VN_CHECK_OK(c.Err());
          VN_TRY(p, place(cached[i]));
          if (p) mine.push_back(std::move(*p));
          if (mine.size() >= kRecordBatch) Record(&mine);
        }
        Record(&mine);
        return Ok();
      });
    }
    VN_CHECK_OK(group.Wait());
  }
  result_.cache_hits += probe_hits.load();
  // In path order, so that a fetch batch holds neighbouring files.
  std::sort(missed.begin(), missed.end(),
            [](const ListedEntry* a, const ListedEntry* b) {
              return a->path() < b->path();
            });
  for (const ListedEntry* e : missed) to_fetch_entry(*e);

  for (const ListedEntry* e : large) {
    VN_TRY(p, Guard(*e, WriteLarge(ctx, *e)));
    batch.push_back(std::move(p));
    Record(&batch);
  }

  std::vector<std::vector<std::string_view>> batches;
  int64_t bytes = 0;
  for (const auto& h : to_fetch) {
    const int64_t size = groups.at(h).front()->size();
    if (!batches.empty() && !batches.back().empty() &&
        (batches.back().size() >= kBatchFiles || bytes + size > kBatchBytes)) {
      batches.emplace_back();
      bytes = 0;
    }
    if (batches.empty()) batches.emplace_back();
    batches.back().push_back(h);
    bytes += size;
  }
  TaskGroup fetchers(ctx, 4);
  for (const auto& b : batches) {
    fetchers.Go([this, &b, &groups](const Context& c) {
      return FetchBatch(c, b, groups);
    });
  }
  VN_CHECK_OK(fetchers.Wait());

  // Links carry their target in the listing. They are placed once every
  // regular file is, since a link is judged on disk through the links it
  // meets: placed before the file its chain ends at, a link to a link would
  // be refused as dangling and written as a file holding its target.
  std::vector<std::string> link_rels;
  std::vector<workspace::LinkToPlace> as_text;
  for (const ListedEntry* e : links) {
    VN_TRY(p, Guard(*e, WriteBytes(*e, e->symlink_target())));
    if (!p.refused && !p.saved) {
      link_rels.push_back(p.rel);
      if (p.stat && !IsSymlinkMode(p.stat->mode))
        as_text.push_back({p.rel, std::string(e->symlink_target())});
    }
    batch.push_back(std::move(p));
  }
  Record(&batch);
  // Every link is judged again once the whole tree is in place: one can
  // still have met a link of its chain placed after it, and a chain of links
  // can leave the root although each link alone stayed inside.
  auto settled = workspace::SettleConfinedLinks(root_, as_text, link_rels);
  if (!settled) return Fail(TranslateWorkspaceError(settled.error()));
  return Ok();
}

}  // namespace vn::worktree
