// The stat cache's writers: the whole cache entry by entry, and the patch
// beside it for a few files written.
#include <cstdio>
#include <map>
#include <vector>

#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/workspace/stat_cache_format.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {

using namespace internal;  // the stored form's names

namespace internal {

bool WriteCacheFile(const std::string& root, const std::string& data,
                    bool patch) {
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_prefix = patch ? "stat_cache_patch-" : "stat_cache-";
  opts.temp_suffix = ".tmp";
  opts.sync = false;
  return static_cast<bool>(platform::WriteFileAtomic(
      patch ? StatCachePatchPath(root) : StatCachePath(root), data, opts));
}

}  // namespace internal

std::optional<StatCacheEntry> StatCacheEntryFor(const platform::FileInfo& info,
                                                std::string content_hash) {
  if (!info.IsRegular()) return std::nullopt;
  StatCacheEntry e;
  e.size = info.size;
  e.mtime_ns = info.mtime_ns;
  e.mode = (info.mode & 0111) != 0 ? kModeExecutable : kModeRegular;
  e.content_hash = std::move(content_hash);
  return e;
}

struct StatCacheWriter::Impl {
  // The cache's records (version 2), or else the entries in the form of
  // version 1: the patch's, and a cache that stores references to a base.
  std::optional<internal::RecordsWriter> records;
  std::optional<BaseHashes> table;
  internal::PayloadWriter w;
  std::string prev;
  int64_t prev_mtime = 0;
};

StatCacheWriter::StatCacheWriter(size_t count, const BaseSnapshotFiles* base,
                                 bool patch)
    : impl_(std::make_unique<Impl>()) {
  const bool references = base != nullptr && !base->empty();
  if (!patch && !references) {
    impl_->records.emplace(count);
    return;
  }
  if (references) impl_->table.emplace(base);
  impl_->w.Reserve(count * 24 + 16);
  impl_->w.Uvarint(count);
}

StatCacheWriter::~StatCacheWriter() = default;

void StatCacheWriter::Add(std::string_view path, int64_t size, int64_t mtime_ns,
                          uint32_t mode, std::string_view content_hash) {
  Add(path, size, mtime_ns, mode, objectid::HashView::Text(content_hash));
}

void StatCacheWriter::Add(std::string_view path, int64_t size, int64_t mtime_ns,
                          uint32_t mode, objectid::HashView content_hash) {
  Impl& m = *impl_;
  if (m.records) {
    m.records->Add(path, size, mtime_ns, mode, content_hash);
    return;
  }
  const size_t prefix = internal::SharedPrefix(m.prev, path);
  uint8_t flags = 0;
  if (mode == kModeExecutable) {
    flags |= kFlagExecutable;
  } else if (mode != kModeRegular) {
    flags |= kFlagMode;
  }
  if (m.table && !content_hash.empty()) {
    if (auto h = m.table->Find(path); h && content_hash.Is(*h)) {
      flags |= kFlagBaseHash;
    }
  }
  objectid::Digest digest;
  const char* raw = nullptr;
  if (!(flags & kFlagBaseHash)) {
    if (content_hash.raw) {
      raw = content_hash.bytes.data();
    } else if (objectid::ParseHash(content_hash.bytes, &digest)) {
      raw = reinterpret_cast<const char*>(digest.data());
    }
    if (raw != nullptr) flags |= kFlagRawHash;
  }
  m.w.Byte(flags);
  m.w.Uvarint(prefix);
  m.w.String(path.substr(prefix));
  m.w.Uvarint(static_cast<uint64_t>(size));
  m.w.Varint(static_cast<int64_t>(static_cast<uint64_t>(mtime_ns) -
                                  static_cast<uint64_t>(m.prev_mtime)));
  if (flags & kFlagMode) m.w.Uvarint(mode);
  if (raw != nullptr) {
    m.w.Raw(raw, 32);
  } else if (!(flags & kFlagBaseHash)) {
    m.w.String(content_hash.bytes);
  }
  m.prev.assign(path);
  m.prev_mtime = mtime_ns;
}

void StatCacheWriter::Remove(std::string_view path) {
  Impl& m = *impl_;
  if (m.records) return;  // the cache holds no removals: the path has no entry
  const size_t prefix = internal::SharedPrefix(m.prev, path);
  m.w.Byte(kFlagRemoved);
  m.w.Uvarint(prefix);
  m.w.String(path.substr(prefix));
  m.w.Uvarint(0);
  m.w.Varint(0);
  m.prev.assign(path);
}

std::string StatCacheWriter::Finish() {
  if (impl_->records) return impl_->records->Bytes();
  std::string out(kMagic);
  out.push_back(static_cast<char>(kVersion));
  out += internal::MetaCompress(impl_->w.data(), 0, /*raw_literals=*/true);
  return out;
}

std::string StatCacheWriter::FinishPatch() {
  std::string out(kPatchMagic);
  out.push_back(static_cast<char>(kPatchVersion));
  out += internal::MetaCompress(impl_->w.data(), 0, /*raw_literals=*/true);
  return out;
}

std::string EncodeStatCache(const StatCacheFiles& files,
                            const BaseSnapshotFiles* base) {
  StatCacheWriter w(files.size(), base);
  for (const auto& [path, e] : files)
    w.Add(path, e.size, e.mtime_ns, e.mode, e.content_hash);
  return w.Finish();
}

void WriteStatCacheWithBase(const std::string& root,
                            const StatCacheFiles& files,
                            const BaseSnapshotFiles* base) {
  WriteStatCacheBytes(root, EncodeStatCache(files, base));
}

void WriteStatCacheBytes(const std::string& root, const std::string& data) {
  if (!platform::MkdirAll(platform::Join(root, ".vn"), 0755)) return;
  if (WriteCacheFile(root, data)) {
    // The new file holds every entry; a patch left by a kill before this
    // removal still holds only entries that were true when it was written.
    std::remove(StatCachePatchPath(root).c_str());
    std::remove(platform::Join(root, ".vn/stat_cache.json").c_str());
  }
}

void WriteStatCachePatchBytes(const std::string& root,
                              const std::string& data) {
  (void)WriteCacheFile(root, data, /*patch=*/true);
}

void PatchStatCache(const std::string& root,
                    std::vector<StatCachePatchEntry> put,
                    std::vector<std::string> removed) {
  if (!platform::Stat(StatCachePath(root))) return;  // nothing to patch
  // The new records first, then the old patch's where the new ones say
  // nothing; an old entry its file's time does not vouch for is left out,
  // as the new file's later time would vouch for it.
  std::map<std::string, PatchRecord> merged;
  for (auto& p : removed) {
    PatchRecord r;
    r.path = std::move(p);
    r.removed = true;
    merged[r.path] = std::move(r);
  }
  for (auto& e : put) {
    PatchRecord r;
    r.path = std::move(e.path);
    r.size = e.entry.size;
    r.mtime_ns = e.entry.mtime_ns;
    r.mode = e.entry.mode;
    r.hash = std::move(e.entry.content_hash);
    if (r.hash.empty()) r.removed = true;
    merged[r.path] = std::move(r);
  }
  if (auto old = ReadPatch(root)) {
    for (auto& r : old->records) {
      if (!r.removed && r.mtime_ns >= old->written_at_ns) r.removed = true;
      merged.try_emplace(r.path, std::move(r));
    }
  }
  StatCacheWriter w(merged.size(), nullptr, /*patch=*/true);
  for (const auto& [path, r] : merged) {
    if (r.removed) {
      w.Remove(path);
    } else {
      w.Add(path, r.size, r.mtime_ns, r.mode,
            objectid::HashView{r.hash, r.raw});
    }
  }
  WriteStatCachePatchBytes(root, w.FinishPatch());
}

}  // namespace vn::workspace
