// Pack files of the object cache: reading and checking them, finding an
// object in the packs a process has read, and writing them (PackWriter).
#include "client/cache/pack.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "client/cache/object_cache.h"
#include "platform/fs_read_at.h"
#include "platform/fs_unnamed.h"

namespace vn::cache {
namespace {

// The trailer's fixed layout puts this 8-byte mark at 0, the index offset at 8, the object count
// at 16 and the hash at 24, 56 bytes in all.
constexpr std::string_view kTrailerMagic = "VNPKIDX1";
constexpr size_t kEntrySize = 32 + 8 + 8;
constexpr size_t kTrailerSize = 8 + 8 + 8 + 32;
// Index entries read or written at a time.
constexpr size_t kIndexStep = 4096;
// The objects' bytes a writer holds before it writes them.
constexpr size_t kFlushBytes = 64 << 10;
// One hour: TouchPack leaves a pack's times alone until its last recorded use is at least this
// old.
constexpr int64_t kTouchAfterNs = int64_t{3600} * 1000000000;

void PutU64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would otherwise
// extend its sign over the upper bits of v.
uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// Big-endian, so comparing two prefixes as numbers gives the same order as comparing the digests'
// first 8 bytes. That keeps slots, filled in digest order, sorted for the binary search in
// PackFile::Find.
uint64_t PrefixOf(const uint8_t* d) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | d[i];
  return v;
}

// Reads the index of f, count entries from index_at, kIndexStep entries at a
// time, hashing it as it goes: fn sees each entry; false when the file ends
// first or fn answers false.
bool ReadIndex(const platform::File& f, uint64_t index_at, uint64_t count,
               objectid::Sha256* hash,
               const std::function<bool(const char* entry)>& fn) {
  std::string buf;
  // The last step may be short: 5000 entries are read as 4096 and then 904. With a count of 0
  // nothing is read and the result is true.
  for (uint64_t i = 0; i < count; i += kIndexStep) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(kIndexStep, count - i));
    buf.resize(n * kEntrySize);
    auto got = platform::ReadFullAt(f, buf.data(), buf.size(),
                                    index_at + i * kEntrySize);
    if (!got || !*got) return false;
    if (hash != nullptr) hash->Update(buf);
    for (size_t k = 0; k < n; ++k) {
      if (!fn(buf.data() + k * kEntrySize)) return false;
    }
  }
  return true;
}

}  // namespace

// A hit is only a candidate, since the prefix alone is compared. Callers must confirm it,
// ReadPacked by hashing the bytes and PackedExists through Holds.
const PackFile::Slot* PackFile::Find(const objectid::Digest& d) const {
  const uint64_t prefix = PrefixOf(d.data());
  auto it =
      std::lower_bound(slots.begin(), slots.end(), prefix,
                       [](const Slot& s, uint64_t p) { return s.prefix < p; });
  if (it == slots.end() || it->prefix != prefix) return nullptr;
  return &*it;
}

bool PackFile::Holds(const Slot& slot, const objectid::Digest& d) const {
  // A slot's position in slots equals its entry's position in the index, so slot must be an
  // element of this pack's own vector. Slot 3, for example, has its digest at index_at + 144.
  const size_t at = static_cast<size_t>(&slot - slots.data());
  objectid::Digest got;
  auto read = platform::ReadFullAt(file, reinterpret_cast<char*>(got.data()),
                                   got.size(), index_at + at * kEntrySize);
  return read && *read && got == d;
}

bool PackFile::AnyDigest(
    const std::function<bool(const objectid::Digest&)>& fn) const {
  // The answer is kept apart from ReadIndex's result, which is false both for a stop at a match
  // and for a failed read.
  bool found = false;
  (void)ReadIndex(file, index_at, slots.size(), nullptr, [&](const char* e) {
    objectid::Digest d;
    std::memcpy(d.data(), e, d.size());
    found = fn(d);
    return !found;
  });
  return found;
}

std::shared_ptr<PackFile> OpenPack(const std::string& path) {
  auto f = platform::Open(path, platform::OpenIntent::kRead);
  if (!f) return nullptr;
  auto info = f->Info();
  // The smallest pack accepted is 8 + 56 = 64 bytes, one without objects. The unsigned size -
  // kTrailerSize below relies on this test, as it would wrap for a shorter file.
  if (!info || !info->IsRegular() ||
      info->size < static_cast<int64_t>(kPackMagic.size() + kTrailerSize)) {
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(info->size);
  char magic[kPackMagic.size()];
  char trailer[kTrailerSize];
  auto got = platform::ReadFullAt(*f, magic, sizeof magic, 0);
  if (!got || !*got || std::string_view(magic, sizeof magic) != kPackMagic)
    return nullptr;
  got = platform::ReadFullAt(*f, trailer, sizeof trailer, size - kTrailerSize);
  if (!got || !*got ||
      std::string_view(trailer, kTrailerMagic.size()) != kTrailerMagic) {
    return nullptr;
  }
  const uint64_t index_at = GetU64(trailer + 8);
  const uint64_t count = GetU64(trailer + 16);
  // The index must fill the space between index_at and the trailer exactly. With index_at 108 and
  // index_end 204, the 96 bytes are 2 entries and count must be 2. Dividing the space, rather than
  // multiplying count, keeps a huge count from overflowing.
  const uint64_t index_end = size - kTrailerSize;
  // Offsets and sizes are kept in 32 bits: a pack holds far less.
  if (index_at < kPackMagic.size() || index_at > index_end ||
      index_at > UINT32_MAX || (index_end - index_at) / kEntrySize != count ||
      (index_end - index_at) % kEntrySize != 0) {
    return nullptr;
  }
  auto p = std::make_shared<PackFile>();
  // Reserved only now that count is known to match the file's real size; a made-up count would
  // otherwise ask for any amount of memory.
  p->slots.reserve(count);
  objectid::Sha256 hash;
  std::array<char, 32> last{};
  // Every entry's bytes lie among the objects, and the digests ascend, as
  // the search needs.
  const bool read = ReadIndex(*f, index_at, count, &hash, [&](const char* e) {
    // Testing n against index_at - off avoids the overflow that off + n could have, and off >
    // index_at is ruled out first. As index_at fits in 32 bits, the casts below lose nothing.
    const uint64_t off = GetU64(e + 32), n = GetU64(e + 40);
    if (off < kPackMagic.size() || off > index_at || n > index_at - off)
      return false;
    // Equal digests are refused too, so a digest occurs once per pack. The first entry has no
    // predecessor and skips the test.
    if (!p->slots.empty() && std::memcmp(last.data(), e, 32) >= 0) return false;
    std::memcpy(last.data(), e, 32);
    p->slots.push_back({PrefixOf(reinterpret_cast<const uint8_t*>(e)),
                        static_cast<uint32_t>(off), static_cast<uint32_t>(n)});
    return true;
  });
  if (!read) return nullptr;
  // Index first, then the trailer's first 24 bytes: the same order in which WritePackTail hashes.
  // The sum does not cover the objects' bytes, which ReadPacked checks one by one.
  hash.Update(std::string_view(trailer, 24));
  const objectid::Digest sum = hash.Finish();
  if (std::memcmp(sum.data(), trailer + 24, sum.size()) != 0) return nullptr;
  p->path = path;
  p->file = std::move(*f);
  p->index_at = index_at;
  p->used_ns.store(info->mtime_ns, std::memory_order_relaxed);
  return p;
}

Status WritePackTail(std::vector<PackEntry>* entries, uint64_t index_at,
                     const std::function<Status(std::string_view)>& write,
                     objectid::Digest* sum) {
  std::sort(entries->begin(), entries->end(),
            [](const PackEntry& a, const PackEntry& b) {
              return a.digest < b.digest;
            });
  // Either duplicate may stay, since equal digests name equal bytes. The other copy's bytes remain
  // in the pack with no entry pointing to them.
  entries->erase(std::unique(entries->begin(), entries->end(),
                             [](const PackEntry& a, const PackEntry& b) {
                               return a.digest == b.digest;
                             }),
                 entries->end());
  objectid::Sha256 hash;
  std::string out;
  for (size_t i = 0; i < entries->size(); ++i) {
    const PackEntry& e = (*entries)[i];
    out.append(reinterpret_cast<const char*>(e.digest.data()), e.digest.size());
    PutU64(&out, e.offset);
    PutU64(&out, e.size);
    // The last entry forces out what is left: 5000 entries go out as 196608 and then 43392 bytes.
    // With no entries the loop is skipped and only the trailer is written.
    if (out.size() >= kIndexStep * kEntrySize || i + 1 == entries->size()) {
      hash.Update(out);
      VN_CHECK_OK(write(out));
      out.clear();
    }
  }
  out.append(kTrailerMagic);
  PutU64(&out, index_at);
  PutU64(&out, entries->size());
  // out was emptied after the last index step, so this adds just the trailer's 24 bytes. The sum
  // itself is appended after hashing.
  hash.Update(out);
  *sum = hash.Finish();
  out.append(reinterpret_cast<const char*>(sum->data()), sum->size());
  return write(out);
}

std::optional<PackSet::Hit> PackSet::FindLocked(
    const objectid::Digest& d) const {
  // Needs mu_ held, shared or exclusive. A hidden digest is refused before the search, so it is
  // hidden in every pack and not just the one that failed.
  if (hidden_.contains(d)) return std::nullopt;
  // The newest packs first: a pack made since holds the latest copy.
  for (auto it = packs_.rbegin(); it != packs_.rend(); ++it) {
    if (const PackFile::Slot* slot = (*it)->Find(d)) return Hit{*it, slot};
  }
  return std::nullopt;
}

// Needs mu_ held exclusively. Packs already open are kept and only new paths are opened; a file
// OpenPack refused is tried again at each later reading of the folder.
void PackSet::LoadLocked() {
  auto info = platform::Stat(dir_);
  const int64_t mtime = info ? info->mtime_ns : -1;
  if (loaded_ && !stale_ && mtime == dir_mtime_ns_) return;
  loaded_ = true;
  stale_ = false;
  // This time was taken before the names are listed, so a pack that arrives during the listing
  // gives the folder a newer time and a later rescan reads it again.
  dir_mtime_ns_ = mtime;
  if (!info) return;
  auto names = platform::ReadDirNames(dir_);
  if (!names) return;
  std::set<std::string> have;
  for (const auto& p : packs_) have.insert(p->path);
  // Sorting fixes the order among packs found in one reading. Those found in a later reading are
  // appended behind them and so are searched first.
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
    // Looks that need no folder reading share the lock. Without rescan, a miss is final here once
    // the folder has been loaded.
    std::shared_lock l(mu_);
    if (loaded_ && !stale_) {
      auto hit = FindLocked(d);
      if (hit || !rescan) return hit;
    }
  }
  std::unique_lock l(mu_);
  // The shared lock was released before the exclusive one was taken, so another thread may have
  // loaded the folder in between. The state is tested again, and LoadLocked returns early if
  // nothing changed.
  if (!loaded_ || stale_ || rescan) LoadLocked();
  return FindLocked(d);
}

void PackSet::Published() {
  std::unique_lock l(mu_);
  stale_ = true;
}

void PackSet::Hide(const objectid::Digest& d) {
  std::unique_lock l(mu_);
  // Nothing takes a digest out again: it stays hidden for the life of this set, also from packs
  // loaded later.
  hidden_.insert(d);
}

void PackSet::Forget(const std::string& path) {
  std::unique_lock l(mu_);
  // A Hit already handed out shares ownership of its pack, so its file and slot stay usable after
  // this.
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
    // Opened afresh, apart from the packs a PackSet holds. A file that fails the checks is still
    // listed, with a null pack, so its size can be counted.
    u.pack = OpenPack(u.path);
    out.push_back(std::move(u));
  }
  return out;
}

void TouchPack(PackFile& pack) {
  const int64_t now = internal::NowNs();
  int64_t used = pack.used_ns.load(std::memory_order_relaxed);
  if (now - used < kTouchAfterNs) return;
  // When several threads see the hour pass at once, the exchange succeeds for one and only that
  // one sets the file's times.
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
  std::string out;
  bool whole = false;
  const size_t size = hit->slot->size;
  // Skips zero-filling a buffer that is about to be overwritten. A failed read leaves out empty,
  // which an object of size 0 does as well, so whole carries the outcome.
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    auto got =
        platform::ReadFullAt(hit->pack->file, buf, size, hit->slot->offset);
    whole = got && *got;
    return whole ? size : 0;
  });
  // What a pack holds is served only when it hashes to its name.
  if (!whole || objectid::RawContentHash(out) != hash) {
    // Covers a failed read, damaged bytes and another object with the same prefix. Later looks for
    // this digest then miss at once instead of reading the bytes again.
    packs_->Hide(d);
    return std::nullopt;
  }
  TouchPack(*hit->pack);
  return out;
}

bool ObjectCache::PackedExists(std::string_view hash, bool rescan) const {
  objectid::Digest d;
  if (!objectid::ParseHash(hash, &d)) return false;
  auto hit = packs_->Find(d, rescan);
  // Reads just the 32 digest bytes of the index entry, so true means the pack lists the object,
  // not that its bytes were checked.
  if (!hit || !hit->pack->Holds(*hit->slot, d)) return false;
  TouchPack(*hit->pack);
  return true;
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
  // Set once kMinObjects objects have come in and not reset, so later objects go straight to a
  // pack, even after one was published.
  bool packing = false;
  platform::File file;
  std::string tmp_path;  // a named temporary, where unnamed files fail
  // Bytes already in the file. The next object's offset is this plus buf.size().
  uint64_t written = 0;
  std::string buf;
  std::vector<PackEntry> entries;
};

PackWriter::PackWriter(ObjectCache* cache)
    : cache_(cache), s_(std::make_unique<State>()) {}

// Writes nothing out: objects still held or in an unpublished pack are lost unless Finish ran. A
// published pack is not touched, as PublishLocked clears tmp_path after the rename.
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
  // The flush must come first: it empties buf, so written is then the end of the objects and the
  // right index_at for the tail.
  VN_CHECK_OK(FlushLocked());
  VN_CHECK_OK(WritePackTail(
      &s.entries, s.written,
      [&](std::string_view bytes) { return s.file.WriteAll(bytes); }, &sum));
  // The swap gives the memory back, where clear() would keep the capacity. It also leaves entries
  // empty for the next pack.
  decltype(s.entries)().swap(s.entries);
  const std::string dir = cache_->PacksDir();
  std::string name = "pack-" + objectid::FormatHash(sum).substr(7, 32);
  const std::string path = platform::Join(dir, name + std::string(kPackSuffix));
  if (auto made = platform::Mkdir(dir, 0700);
      !made && !platform::IsExist(made.error())) {
    VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  }
  // A pack already at the name has the same index: the same objects.
  if (s.tmp_path.empty()) {
    // The file gets its name only after its tail is written, so readers of the folder do not meet
    // a half-written pack.
    Status linked = platform::LinkUnnamed(s.file, path);
    if (!linked && !platform::IsExist(linked.error())) return linked;
  } else {
    VN_CHECK_OK(platform::Rename(s.tmp_path, path));
    s.tmp_path.clear();
  }
  VN_CHECK_OK(s.file.Close());
  s.written = 0;
  // Comes after the link or rename, so that the reading it triggers finds the new pack.
  cache_->packs_->Published();
  return Ok();
}

Status PackWriter::AddLocked(const std::string& hash, std::string_view data) {
  State& s = *s_;
  objectid::Digest d;
  if (!objectid::ParseHash(hash, &d)) return Ok();
  if (!s.file.valid()) {
    const std::string tmp = cache_->TempDir();
    auto f = platform::CreateUnnamed(tmp, 0400);
    if (!f && platform::IsNotExist(f.error())) {
      VN_CHECK_OK(platform::MkdirAll(tmp, 0700));
      f = platform::CreateUnnamed(tmp, 0400);
    }
    // CreateTemp fills tmp_path, which later makes PublishLocked rename the file instead of
    // linking it.
    if (!f && platform::IsUnnamedUnsupported(f.error()))
      f = cache_->CreateTemp(&s.tmp_path);
    if (!f) return Fail(f.error());
    s.file = std::move(*f);
    // The magic goes through the buffer and so counts in the offsets: the first object lies at 8,
    // and after one of 100 bytes the next lies at 108.
    s.buf.assign(kPackMagic);
  }
  s.entries.push_back({d, static_cast<uint32_t>(s.written + s.buf.size()),
                       static_cast<uint32_t>(data.size())});
  s.buf += data;
  if (s.buf.size() >= kFlushBytes) VN_CHECK_OK(FlushLocked());
  // Tested after the object is added, so a pack may pass kMaxPackBytes by part of its last object.
  // The next object then opens a new file.
  if (s.written + s.buf.size() >= kMaxPackBytes ||
      s.entries.size() >= kMaxPackObjects) {
    VN_CHECK_OK(PublishLocked());
  }
  return Ok();
}

Result<Object> PackWriter::Put(std::string_view data) {
  if (data.size() > kMaxObject) return cache_->PutBytes(data);
  // Hashed before the lock is taken, so threads calling Put at the same time hash in parallel.
  std::string hash = objectid::RawContentHash(data);
  const int64_t size = static_cast<int64_t>(data.size());
  std::lock_guard l(mu_);
  State& s = *s_;
  if (!s.packing) {
    s.held.emplace_back(hash, std::string(data));
    // Success here means the object is held in memory; it reaches the disk when a pack is written
    // or in Finish.
    if (s.held.size() < kMinObjects) return Object{std::move(hash), size};
    s.packing = true;
    // held includes the object just passed in, so it must not be added a second time.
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
  // Objects are still held here only when fewer than kMinObjects came in; they are stored one by
  // one instead of as a tiny pack.
  for (auto& [hash, bytes] : s.held)
    VN_CHECK_OK(cache_->PutBytesWithHash(bytes, hash));
  s.held.clear();
  // Also the case when the last Put filled a pack and AddLocked published it, leaving nothing to
  // write.
  if (s.entries.empty()) return Ok();
  return PublishLocked();
}

}  // namespace vn::cache
