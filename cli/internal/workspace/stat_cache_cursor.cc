// The stat cache read in one pass: entries decoded as the pass comes to
// them, or the whole list decoded first when the file cannot be read so.
#include <string>
#include <vector>

#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/workspace/stat_cache_format.h"
#include "platform/fs.h"

namespace vn::workspace {

using internal::CachePayload;
using internal::RawEntry;
using internal::ReadEntry;

namespace {

// Whether a payload can be read entry by entry in one pass: undamaged, no
// entry stored by reference, and its paths strictly in byte order. *with_hash
// is the number of entries that hold a hash, *total that of all.
bool Streamable(std::string_view payload, size_t* with_hash, uint64_t* total) {
  internal::PayloadReader r(payload);
  auto count = r.Uvarint();
  if (!count) return false;
  std::string path, prev;
  int64_t mtime = 0;
  size_t hashed = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    prev.assign(path);
    RawEntry e;
    if (!ReadEntry(r, path, mtime, &e) || e.from_base()) return false;
    if (i > 0 && !(prev < path)) return false;
    if (!e.hash.empty()) ++hashed;
  }
  *with_hash = hashed;
  *total = *count;
  return true;
}

}  // namespace

struct StatCacheCursor::Impl {
  // Read as it comes: the file's payload and the place in it.
  bool streamed = false;
  std::string payload;
  internal::PayloadReader reader{std::string_view()};
  uint64_t total = 0;
  uint64_t left = 0;
  std::string path;
  int64_t mtime = 0;
  // Decoded whole.
  std::vector<std::pair<std::string, StatCacheEntry>> entries;
  size_t next = 0;

  size_t count = 0;
  size_t index = 0;  // of the next entry
  std::optional<int64_t> written_at_ns;
};

StatCacheCursor::StatCacheCursor() : impl_(std::make_unique<Impl>()) {}
StatCacheCursor::~StatCacheCursor() = default;
StatCacheCursor::StatCacheCursor(StatCacheCursor&&) noexcept = default;
StatCacheCursor& StatCacheCursor::operator=(StatCacheCursor&&) noexcept =
    default;

StatCacheCursor StatCacheCursor::Open(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& base) {
  StatCacheCursor out;
  Impl& m = *out.impl_;
  const std::string path = StatCachePath(root);
  if (auto info = platform::Stat(path)) {
    auto data = platform::ReadFile(path);
    auto payload = data ? CachePayload(*data) : std::nullopt;
    if (payload && Streamable(*payload, &m.count, &m.left)) {
      m.streamed = true;
      m.payload = std::move(*payload);
      m.reader = internal::PayloadReader(m.payload);
      (void)m.reader.Uvarint();  // the count, read above
      m.total = m.left;
      m.written_at_ns = info->mtime_ns;
      return out;
    }
  }
  // The legacy file, references, paths out of order and damage all go
  // through the reader of the whole list.
  StatCacheList list = ReadStatCacheListWithBase(root, base);
  m.entries = std::move(list.entries);
  m.count = m.entries.size();
  m.written_at_ns = list.written_at_ns;
  return out;
}

StatCacheCursor StatCacheCursor::Open(const std::string& root,
                                      const BaseSnapshotFiles* base) {
  std::optional<BaseSnapshot> own;
  return Open(root, internal::OwnBaseUnlessGiven(root, base, &own));
}

size_t StatCacheCursor::size() const { return impl_->count; }

bool StatCacheCursor::streamed() const { return impl_->streamed; }

bool StatCacheCursor::Next(StatCacheView* out) {
  Impl& m = *impl_;
  if (!m.streamed) {
    if (m.next >= m.entries.size()) return false;
    const auto& [path, e] = m.entries[m.next++];
    *out = {path,
            e.size,
            e.mtime_ns,
            e.mode,
            objectid::HashView::Text(e.content_hash),
            m.index++};
    return true;
  }
  while (m.left > 0) {
    --m.left;
    RawEntry e;
    // The payload was read through once when opened.
    if (!ReadEntry(m.reader, m.path, m.mtime, &e)) {
      m.left = 0;
      return false;
    }
    if (e.hash.empty()) continue;
    *out = {e.path, e.size, e.mtime_ns, e.mode, {e.hash, e.raw()}, m.index++};
    return true;
  }
  return false;
}

std::vector<bool> StatCacheCursor::AgreeWith(const BaseFilesRef& base) const {
  const Impl& m = *impl_;
  std::vector<bool> out;
  out.reserve(m.count);
  // Both sides in path order: the base's keys are "/" and the paths.
  BaseFilesRef::Cursor b(base);
  std::string key;
  auto agrees = [&](std::string_view path, uint32_t mode,
                    objectid::HashView hash) {
    key.assign(1, '/');
    key += path;
    while (b.Valid() && b.Get().path < key) b.Next();
    if (!b.Valid()) {
      out.push_back(false);
      return;
    }
    const BaseFileView v = b.Get();
    out.push_back(v.path == key && v.mode == mode && hash == v.hash);
  };
  if (!m.streamed) {
    for (const auto& [path, e] : m.entries)
      agrees(path, e.mode, objectid::HashView::Text(e.content_hash));
    return out;
  }
  internal::PayloadReader r(m.payload);
  (void)r.Uvarint();  // the count
  std::string path;
  int64_t mtime = 0;
  RawEntry e;
  for (uint64_t i = 0; i < m.total && ReadEntry(r, path, mtime, &e); ++i) {
    if (!e.hash.empty()) agrees(e.path, e.mode, {e.hash, e.raw()});
  }
  return out;
}

bool StatCacheCursor::Trusts(const StatCacheView& e, int64_t size,
                             int64_t mtime_ns, uint32_t mode) const {
  if (e.size != size || e.mtime_ns != mtime_ns || e.mode != mode ||
      e.hash.empty()) {
    return false;
  }
  return impl_->written_at_ns && mtime_ns < *impl_->written_at_ns;
}

}  // namespace vn::workspace
