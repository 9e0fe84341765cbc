// How a hydration places one listed entry: from the object cache (cloned or
// copied, its object checked when it may be damaged), from bytes in hand, or
// streamed when large; and how a batch of placements is recorded.
#include <fmt/format.h>

#include <fstream>

#include "cli/internal/workspace/cow.h"
#include "cli/internal/worktree/hydrate.h"
#include "cli/internal/worktree/remote.h"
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
  // The open answers whether the object is there, its descriptor's stat
  // what its size is: no look at its path first. An object of another size
  // is removed and fetched again, as a look-up would have had it.
  std::optional<platform::FileInfo> info;
  auto f = cache_->OpenWithStat(e.content_hash(), &info, nullptr);
  if (!f) {
    const int err = platform::ErrnoOf(f.error());
    if (platform::IsNotExist(f.error()) || err == ENOTDIR || err == ELOOP)
      return std::optional<Placed>{};
    return Fail(f.error());
  }
  if (!info || !info->IsRegular() || info->size != size) {
    (void)f->Close();
    (void)cache_->Remove(e.content_hash());
    return std::optional<Placed>{};
  }
  std::string data;
  std::optional<Error> failed;
  // The size is ours, not the second argument: this standard library
  // passes the buffer's whole capacity there.
  data.resize_and_overwrite(static_cast<size_t>(size), [&](char* buf, size_t) {
    size_t got = 0;
    while (got < static_cast<size_t>(size)) {
      auto n = f->Read(buf + got, static_cast<size_t>(size) - got);
      if (!n) failed = n.error();
      if (!n || *n == 0) break;
      got += *n;
    }
    return got;
  });
  (void)f->Close();
  if (failed) return Fail(*failed);
  if (data.size() != static_cast<size_t>(size) ||
      objectid::RawContentHash(data) != e.content_hash()) {
    VN_TRY(p, RefetchDamaged(e));
    return std::optional<Placed>(std::move(p));
  }
  VN_TRY(p, WriteBytes(e, data));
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
  if (placed.error().Is(workspace::kErrChangedSinceRead)) {
    p.saved = true;
    return p;
  }
  if (!workspace::IsRefusedPathError(placed.error())) return placed;
  if (auto rel = worktree::RelPath(e.path(), ws_)) p.rel = *rel;
  p.hash = std::string(e.content_hash());
  p.mode = NormalizeMode(e.mode());
  if (IsLink(e)) p.mode = kModeSymlink;
  p.size = e.size();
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
      if (p.saved) {
        result_.saved_while_writing.emplace_back(path);
        continue;
      }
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

}  // namespace vn::worktree
