// Pack files of the object cache: reading and checking them, finding an
// object in the packs a process has read, and writing them (PackWriter).
#include "client/cache/pack.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client/cache/object_cache.h"
#include "platform/fs_unnamed.h"

namespace vn::cache {
namespace {

constexpr std::string_view kTrailerMagic = "VNPKIDX1";
constexpr size_t kEntrySize = 32 + 8 + 8;
constexpr size_t kTrailerSize = 8 + 8 + 8 + 32;
constexpr size_t kFlushBytes = 1 << 20;
constexpr int64_t kTouchAfterNs = int64_t{3600} * 1000000000;

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

int CompareDigest(const char* a, const objectid::Digest& d) {
  return std::memcmp(a, d.data(), d.size());
}

objectid::Digest HashOfIndex(std::string_view index, std::string_view sizes) {
  objectid::Sha256 h;
  h.Update(index);
  h.Update(sizes);
  return h.Finish();
}

}  // namespace

objectid::Digest PackFile::DigestAt(size_t i) const {
  objectid::Digest d;
  std::memcpy(d.data(), bytes.view().data() + index_at + i * kEntrySize,
              d.size());
  return d;
}

std::optional<std::string_view> PackFile::Find(
    const objectid::Digest& d) const {
  const char* index = bytes.view().data() + index_at;
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const char* e = index + mid * kEntrySize;
    const int c = CompareDigest(e, d);
    if (c == 0) {
      return bytes.view().substr(GetU64(e + 32), GetU64(e + 40));
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

std::shared_ptr<PackFile> OpenPack(const std::string& path) {
  auto info = platform::Lstat(path);
  if (!info || !info->IsRegular()) return nullptr;
  auto bytes = platform::MapFile(path);
  if (!bytes) return nullptr;
  auto p = std::make_shared<PackFile>();
  p->path = path;
  p->bytes = std::move(*bytes);
  p->used_ns.store(info->mtime_ns, std::memory_order_relaxed);
  const std::string_view all = p->bytes.view();
  if (all.size() < kPackMagic.size() + kTrailerSize ||
      !all.starts_with(kPackMagic)) {
    return nullptr;
  }
  const std::string_view trailer = all.substr(all.size() - kTrailerSize);
  if (!trailer.starts_with(kTrailerMagic)) return nullptr;
  const uint64_t index_at = GetU64(trailer.data() + 8);
  const uint64_t count = GetU64(trailer.data() + 16);
  const uint64_t index_end = all.size() - kTrailerSize;
  if (index_at < kPackMagic.size() || index_at > index_end ||
      (index_end - index_at) / kEntrySize != count ||
      (index_end - index_at) % kEntrySize != 0) {
    return nullptr;
  }
  const std::string_view index = all.substr(index_at, index_end - index_at);
  const objectid::Digest sum = HashOfIndex(index, trailer.substr(0, 24));
  if (std::memcmp(sum.data(), trailer.data() + 24, sum.size()) != 0)
    return nullptr;
  // Every entry's bytes lie among the objects, and the digests ascend, as
  // the search needs.
  for (uint64_t i = 0; i < count; ++i) {
    const char* e = index.data() + i * kEntrySize;
    const uint64_t off = GetU64(e + 32), size = GetU64(e + 40);
    if (off < kPackMagic.size() || off > index_at || size > index_at - off)
      return nullptr;
    if (i > 0 && std::memcmp(e - kEntrySize, e, 32) >= 0) return nullptr;
  }
  p->index_at = index_at;
  p->count = count;
  return p;
}

std::string PackTail(std::vector<PackEntry>* entries, uint64_t index_at,
                     objectid::Digest* sum) {
  std::sort(entries->begin(), entries->end(),
            [](const PackEntry& a, const PackEntry& b) {
              return a.digest < b.digest;
            });
  std::string out;
  out.reserve(entries->size() * kEntrySize + kTrailerSize);
  for (const PackEntry& e : *entries) {
    out.append(reinterpret_cast<const char*>(e.digest.data()), e.digest.size());
    PutU64(&out, e.offset);
    PutU64(&out, e.size);
  }
  const size_t trailer_at = out.size();
  out.append(kTrailerMagic);
  PutU64(&out, index_at);
  PutU64(&out, entries->size());
  *sum = HashOfIndex(std::string_view(out).substr(0, trailer_at),
                     std::string_view(out).substr(trailer_at));
  out.append(reinterpret_cast<const char*>(sum->data()), sum->size());
  return out;
}

std::optional<PackSet::Hit> PackSet::FindLocked(
    const objectid::Digest& d) const {
  if (hidden_.contains(d)) return std::nullopt;
  // The newest packs first: a pack made since holds the latest copy.
  for (auto it = packs_.rbegin(); it != packs_.rend(); ++it) {
    if (auto data = (*it)->Find(d)) return Hit{*it, *data};
  }
  return std::nullopt;
}

void PackSet::LoadLocked() {
  auto info = platform::Stat(dir_);
  const int64_t mtime = info ? info->mtime_ns : -1;
  if (loaded_ && mtime == dir_mtime_ns_) return;
  loaded_ = true;
  dir_mtime_ns_ = mtime;
  if (!info) return;
  auto names = platform::ReadDirNames(dir_);
  if (!names) return;
  std::set<std::string> have;
  for (const auto& p : packs_) have.insert(p->path);
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    if (!name.ends_with(kPackSuffix)) continue;
    const std::string path = platform::Join(dir_, name);
    if (have.contains(path)) continue;
    if (auto pack = OpenPack(path)) packs_.push_back(std::move(pack));
  }
}

std::optional<PackSet::Hit> PackSet::Find(const objectid::Digest& d,
                                          bool rescan) {
  {
    std::shared_lock l(mu_);
    if (loaded_) {
      auto hit = FindLocked(d);
      if (hit || !rescan) return hit;
    }
  }
  std::unique_lock l(mu_);
  if (!loaded_ || rescan) LoadLocked();
  return FindLocked(d);
}

void PackSet::Add(std::shared_ptr<PackFile> pack) {
  std::unique_lock l(mu_);
  for (const auto& p : packs_) {
    if (p->path == pack->path) return;
  }
  packs_.push_back(std::move(pack));
}

void PackSet::Hide(const objectid::Digest& d) {
  std::unique_lock l(mu_);
  hidden_.insert(d);
}

void PackSet::Forget(const std::string& path) {
  std::unique_lock l(mu_);
  std::erase_if(packs_, [&](const auto& p) { return p->path == path; });
}

std::vector<PackUse> ListPacks(const std::string& dir) {
  std::vector<PackUse> out;
  auto names = platform::ReadDirNames(dir);
  if (!names) return out;
  for (const auto& name : *names) {
    if (!name.ends_with(kPackSuffix)) continue;
    PackUse u;
    u.path = platform::Join(dir, name);
    auto info = platform::Lstat(u.path);
    if (!info || !info->IsRegular()) continue;
    u.size = info->size;
    u.used_ns = info->mtime_ns;
    u.pack = OpenPack(u.path);
    out.push_back(std::move(u));
  }
  return out;
}

void TouchPack(PackFile& pack) {
  const int64_t now = internal::NowNs();
  int64_t used = pack.used_ns.load(std::memory_order_relaxed);
  if (now - used < kTouchAfterNs) return;
  if (pack.used_ns.compare_exchange_strong(used, now))
    (void)platform::SetTimes(pack.path, now, now);
}

// ---- The cache's side ----

std::string ObjectCache::PacksDir() const {
  return platform::Join(ObjectsDir(), "packs");
}

std::optional<std::string> ObjectCache::ReadPacked(std::string_view hash,
                                                   bool rescan) const {
  objectid::Digest d;
  if (!objectid::ParseHash(hash, &d)) return std::nullopt;
  auto hit = packs_->Find(d, rescan);
  if (!hit) return std::nullopt;
  // What a pack holds is served only when it hashes to its name.
  if (objectid::RawContentHash(hit->data) != hash) {
    packs_->Hide(d);
    return std::nullopt;
  }
  TouchPack(*hit->pack);
  return std::string(hit->data);
}

bool ObjectCache::PackedExists(std::string_view hash, bool rescan) const {
  objectid::Digest d;
  if (!objectid::ParseHash(hash, &d)) return false;
  auto hit = packs_->Find(d, rescan);
  if (hit) TouchPack(*hit->pack);
  return hit.has_value();
}

void ObjectCache::HidePacked(std::string_view hash) const {
  objectid::Digest d;
  if (objectid::ParseHash(hash, &d)) packs_->Hide(d);
}

bool ObjectCache::UnpackLoose(std::string_view hash) const {
  auto data = ReadPacked(hash, true);
  if (!data) return false;
  // Writing out a loose copy changes no object the caller can tell: the
  // cache is shared and written by every reader, as the touch rule does.
  auto* self = const_cast<ObjectCache*>(this);
  return self->PutBytesWithHash(*data, std::string(hash)).has_value();
}

std::vector<PackUse> ObjectCache::ScanPacks() const {
  return ListPacks(PacksDir());
}

std::unique_ptr<PackWriter> ObjectCache::StartPack() {
  return std::unique_ptr<PackWriter>(new PackWriter(this));
}

// ---- Writing ----

struct PackWriter::State {
  // The first objects, until there are enough for a pack.
  std::vector<std::pair<std::string, std::string>> held;
  bool packing = false;
  platform::File file;
  std::string tmp_path;  // a named temporary, where unnamed files fail
  uint64_t written = 0;
  std::string buf;
  std::vector<PackEntry> entries;
  std::set<objectid::Digest> seen;
};

PackWriter::PackWriter(ObjectCache* cache)
    : cache_(cache), s_(std::make_unique<State>()) {}

PackWriter::~PackWriter() {
  if (!s_->tmp_path.empty()) (void)platform::Remove(s_->tmp_path);
}

Status PackWriter::FlushLocked() {
  if (s_->buf.empty()) return Ok();
  VN_CHECK_OK(s_->file.WriteAll(s_->buf));
  s_->written += s_->buf.size();
  s_->buf.clear();
  return Ok();
}

Status PackWriter::PublishLocked() {
  State& s = *s_;
  objectid::Digest sum;
  s.buf += PackTail(&s.entries, s.written + s.buf.size(), &sum);
  VN_CHECK_OK(FlushLocked());
  const std::string dir = cache_->PacksDir();
  std::string name = "pack-" + objectid::FormatHash(sum).substr(7, 32);
  const std::string path = platform::Join(dir, name + std::string(kPackSuffix));
  if (auto made = platform::Mkdir(dir, 0700);
      !made && !platform::IsExist(made.error())) {
    VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  }
  // A pack already at the name has the same index: the same objects.
  if (s.tmp_path.empty()) {
    Status linked = platform::LinkUnnamed(s.file, path);
    if (!linked && !platform::IsExist(linked.error())) return linked;
  } else {
    VN_CHECK_OK(platform::Rename(s.tmp_path, path));
    s.tmp_path.clear();
  }
  VN_CHECK_OK(s.file.Close());
  s.entries.clear();
  s.written = 0;
  if (auto pack = OpenPack(path)) cache_->packs_->Add(std::move(pack));
  return Ok();
}

Status PackWriter::AddLocked(const std::string& hash, std::string_view data) {
  State& s = *s_;
  objectid::Digest d;
  if (!objectid::ParseHash(hash, &d) || !s.seen.insert(d).second) return Ok();
  if (!s.file.valid()) {
    const std::string tmp = cache_->TempDir();
    auto f = platform::CreateUnnamed(tmp, 0400);
    if (!f && platform::IsNotExist(f.error())) {
      VN_CHECK_OK(platform::MkdirAll(tmp, 0700));
      f = platform::CreateUnnamed(tmp, 0400);
    }
    if (!f && platform::IsUnnamedUnsupported(f.error()))
      f = cache_->CreateTemp(&s.tmp_path);
    if (!f) return Fail(f.error());
    s.file = std::move(*f);
    s.buf.assign(kPackMagic);
  }
  s.entries.push_back({d, s.written + s.buf.size(), data.size()});
  s.buf += data;
  if (s.buf.size() >= kFlushBytes) VN_CHECK_OK(FlushLocked());
  if (s.written + s.buf.size() >= kMaxPackBytes) VN_CHECK_OK(PublishLocked());
  return Ok();
}

Result<Object> PackWriter::Put(std::string_view data) {
  if (data.size() > kMaxObject) return cache_->PutBytes(data);
  std::string hash = objectid::RawContentHash(data);
  const int64_t size = static_cast<int64_t>(data.size());
  std::lock_guard l(mu_);
  State& s = *s_;
  if (!s.packing) {
    s.held.emplace_back(hash, std::string(data));
    if (s.held.size() < kMinObjects) return Object{std::move(hash), size};
    s.packing = true;
    for (const auto& [h, bytes] : s.held) VN_CHECK_OK(AddLocked(h, bytes));
    decltype(s.held)().swap(s.held);
  } else {
    VN_CHECK_OK(AddLocked(hash, data));
  }
  return Object{std::move(hash), size};
}

Status PackWriter::Finish() {
  std::lock_guard l(mu_);
  State& s = *s_;
  for (auto& [hash, bytes] : s.held)
    VN_CHECK_OK(cache_->PutBytesWithHash(bytes, hash));
  s.held.clear();
  if (s.entries.empty()) return Ok();
  return PublishLocked();
}

}  // namespace vn::cache
