#include "cli/internal/workspace/stat_cache.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/stat_cache_format.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {

std::string StatCachePath(const std::string& root) {
  return platform::Join(root, ".vn/stat_cache.bin");
}

namespace internal {

bool ReadEntry(PayloadReader& r, std::string& path, int64_t& mtime,
               RawEntry* e) {
  if (r.AtEnd()) return false;
  auto flags = r.Byte();
  auto prefix = flags ? r.Uvarint() : Result<uint64_t>(0);
  if (!flags || !prefix || *prefix > path.size()) return false;
  auto suffix = r.String();
  auto size = suffix ? r.Uvarint() : Result<uint64_t>(0);
  auto delta = size ? r.Varint() : Result<int64_t>(0);
  if (!suffix || !size || !delta) return false;
  path.resize(*prefix);
  path.append(*suffix);
  *e = RawEntry{};
  e->flags = *flags;
  e->size = static_cast<int64_t>(*size);
  mtime = static_cast<int64_t>(static_cast<uint64_t>(mtime) +
                               static_cast<uint64_t>(*delta));
  e->mtime_ns = mtime;
  if (*flags & kFlagRemoved) {
    e->path = path;  // no mode and no hash
    return true;
  }
  if (*flags & kFlagExecutable) {
    e->mode = kModeExecutable;
  } else if (*flags & kFlagMode) {
    auto mode = r.Uvarint(std::numeric_limits<uint32_t>::max());
    if (!mode) return false;
    e->mode = static_cast<uint32_t>(*mode);
  } else {
    e->mode = kModeRegular;
  }
  if (*flags & kFlagBaseHash) {
    // The hash is the base's.
  } else if (*flags & kFlagRawHash) {
    if (r.remaining() < 32) return false;
    e->hash = r.Raw(32);
  } else {
    auto h = r.String();
    if (!h) return false;
    e->hash = *h;
  }
  e->path = path;
  return true;
}

namespace {

// The largest entry: flags, the shared prefix's length, the path's rest of at
// most kMaxEntryPath bytes, the size, the time, the mode and a hash text.
constexpr uint64_t kMaxEntry =
    1 + 10 + (5 + kMaxEntryPath) + 10 + 10 + 5 + (5 + kMaxEntryHash);

// The payload holds its entry count and at most that many entries.
std::optional<uint64_t> PayloadLimit(std::string_view head) {
  PayloadReader r(head);
  auto count = r.Uvarint();
  if (!count) return std::nullopt;
  return BoundOf(r.pos(), *count, kMaxEntry);
}

}  // namespace

std::optional<std::string> CachePayload(std::string_view data,
                                        std::string_view magic,
                                        uint8_t version) {
  if (data.size() < 5 || data.substr(0, 4) != magic ||
      static_cast<uint8_t>(data[4]) != version) {
    return std::nullopt;
  }
  auto payload = internal::MetaDecompress(data.substr(5), PayloadLimit);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

std::optional<Patch> ReadPatch(const std::string& root) {
  const std::string path = StatCachePatchPath(root);
  auto info = platform::Stat(path);
  if (!info) return std::nullopt;
  auto data = platform::ReadFile(path);
  auto payload =
      data ? CachePayload(*data, kPatchMagic, kPatchVersion) : std::nullopt;
  if (!payload) return std::nullopt;
  PayloadReader r(*payload);
  auto count = r.Uvarint();
  if (!count) return std::nullopt;
  Patch out;
  out.written_at_ns = info->mtime_ns;
  out.records.reserve(std::min<uint64_t>(*count, payload->size()));
  std::string p;
  int64_t mtime = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    RawEntry e;
    if (!ReadEntry(r, p, mtime, &e) || e.from_base()) return std::nullopt;
    if (!out.records.empty() && !(out.records.back().path < e.path))
      return std::nullopt;
    out.records.push_back({std::string(e.path), e.removed(), e.size,
                           e.mtime_ns, e.mode, std::string(e.hash), e.raw()});
  }
  if (!r.AtEnd()) return std::nullopt;
  return out;
}

}  // namespace internal

std::string StatCachePatchPath(const std::string& root) {
  return platform::Join(root, ".vn/stat_cache_patch.bin");
}

namespace {

using namespace internal;  // the stored form's names

// Relative path -> content hash of a base snapshot; views into the snapshot's
// map.
using HashTable = std::unordered_map<std::string_view, std::string_view>;

HashTable BuildTable(const BaseSnapshotFiles& base) {
  HashTable t;
  t.reserve(base.size());
  for (const auto& [key, f] : base) {
    if (!f.rel_path.empty()) t[f.rel_path] = f.content_hash;
  }
  return t;
}

// The base snapshot's hash of a relative path. A snapshot whose every key is
// "/" + its relative path (the normal case) lists the relative paths in byte
// order, so lookups in that order walk its map once; any other snapshot, or a
// lookup out of order, goes through a table built on first need.
class BaseHashes {
 public:
  explicit BaseHashes(const BaseSnapshotFiles* base) : base_(base) {
    if (base_ == nullptr) return;
    it_ = base_->begin();
    ordered_ = std::all_of(base_->begin(), base_->end(), [](const auto& kv) {
      const std::string& key = kv.first;
      const std::string& rel = kv.second.rel_path;
      return key.size() == rel.size() + 1 && key.front() == '/' &&
             !rel.empty() && key.compare(1, rel.size(), rel) == 0;
    });
  }

  std::optional<std::string_view> Find(std::string_view rel) {
    if (base_ == nullptr) return std::nullopt;
    if (ordered_) {
      bool forward = true;
      if (it_ != base_->begin()) {
        const BaseSnapshotFile& last = std::prev(it_)->second;
        const int c = rel.compare(last.rel_path);
        if (c == 0) return last.content_hash;
        forward = c > 0;
      }
      if (forward) {
        while (it_ != base_->end() && it_->second.rel_path < rel) ++it_;
        if (it_ != base_->end() && it_->second.rel_path == rel)
          return it_->second.content_hash;
        return std::nullopt;
      }
    }
    if (!table_) table_ = BuildTable(*base_);
    auto it = table_->find(rel);
    if (it == table_->end()) return std::nullopt;
    return it->second;
  }

 private:
  const BaseSnapshotFiles* base_;
  bool ordered_ = false;
  BaseSnapshotFiles::const_iterator it_;
  std::optional<HashTable> table_;
};

struct Decoded {
  std::string path;
  StatCacheEntry entry;
  bool from_base = false;  // stored as a reference to the base's hash
};

// The hash of an entry in its text form; a reference is resolved through t
// (which may be null: no hash).
std::string ContentHashOf(const RawEntry& e, BaseHashes* t) {
  if (e.from_base()) {
    if (t == nullptr) return {};
    auto h = t->Find(e.path);
    return h ? std::string(*h) : std::string();
  }
  if (e.raw()) {
    objectid::Digest dg;
    std::copy(e.hash.begin(), e.hash.end(), dg.begin());
    return objectid::FormatHash(dg);
  }
  return std::string(e.hash);
}

// Calls each(entry) for every entry of the cache file's bytes, in stored
// order; false when the data is damaged anywhere (each may have been called
// for the entries before the damage).
// count(n) is told the number of entries first.
template <class Count, class Each>
bool ForEachEntry(std::string_view data, Count&& count_of, Each&& each) {
  auto payload = CachePayload(data);
  if (!payload) return false;
  internal::PayloadReader r(*payload);
  auto count = r.Uvarint();
  if (!count) return false;
  count_of(std::min<uint64_t>(*count, payload->size()));
  std::string path;
  int64_t mtime = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    RawEntry e;
    if (!ReadEntry(r, path, mtime, &e)) return false;
    each(e);
  }
  return true;
}

// The text hash of entries, the base asked for on the first entry stored by
// reference only.
class EntryHashes {
 public:
  explicit EntryHashes(const std::function<BaseHashes*()>& table)
      : table_(table) {}
  std::string Of(const RawEntry& e) {
    if (e.from_base() && !asked_) {
      base_ = table_();
      asked_ = true;
    }
    return ContentHashOf(e, base_);
  }

 private:
  const std::function<BaseHashes*()>& table_;
  BaseHashes* base_ = nullptr;
  bool asked_ = false;
};

// Decodes every entry, including those whose hash is empty.
std::optional<std::vector<Decoded>> DecodeAll(
    std::string_view data, const std::function<BaseHashes*()>& table) {
  std::vector<Decoded> out;
  EntryHashes hashes(table);
  const bool ok = ForEachEntry(
      data, [&](uint64_t n) { out.reserve(n); },
      [&](const RawEntry& e) {
        Decoded d;
        d.path = std::string(e.path);
        d.entry = {e.size, e.mtime_ns, e.mode, hashes.Of(e)};
        d.from_base = e.from_base();
        out.push_back(std::move(d));
      });
  if (!ok) return std::nullopt;
  return out;
}

// Puts entries in path order, each path once: of a path stored more than once
// the last entry counts.
std::vector<std::pair<std::string, StatCacheEntry>> SortUnique(
    std::vector<std::pair<std::string, StatCacheEntry>>&& out) {
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::pair<std::string, StatCacheEntry>> unique;
  unique.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1].first == out[i].first) continue;
    unique.push_back(std::move(out[i]));
  }
  return unique;
}

// The entries that hold a hash, in path order, each path once; nothing when
// the data is damaged. Built as the file is read, with no copy in between:
// the list holds one entry per file of a large checkout.
std::optional<std::vector<std::pair<std::string, StatCacheEntry>>> DecodeList(
    std::string_view data, const std::function<BaseHashes*()>& table) {
  std::vector<std::pair<std::string, StatCacheEntry>> out;
  EntryHashes hashes(table);
  bool sorted = true;
  const bool ok = ForEachEntry(
      data, [&](uint64_t n) { out.reserve(n); },
      [&](const RawEntry& e) {
        std::string hash = hashes.Of(e);
        if (hash.empty()) return;
        if (!out.empty() && !(out.back().first < e.path)) sorted = false;
        out.emplace_back(
            std::string(e.path),
            StatCacheEntry{e.size, e.mtime_ns, e.mode, std::move(hash)});
      });
  if (!ok) return std::nullopt;
  if (sorted) return out;
  return SortUnique(std::move(out));
}

StatCacheFiles ToMap(std::vector<std::pair<std::string, StatCacheEntry>>&& l) {
  StatCacheFiles files;
  for (auto& [path, e] : l)
    files.emplace_hint(files.end(), std::move(path), std::move(e));
  return files;
}

// The text of a hash as the patch holds it.
std::string HashText(const PatchRecord& r) {
  if (!r.raw) return r.hash;
  objectid::Digest dg;
  std::copy(r.hash.begin(), r.hash.end(), dg.begin());
  return objectid::FormatHash(dg);
}

// The list with the patch's entries in place of the cache's. A list has one
// written time, the later of the two files': every entry the time of its
// own file would not vouch for is left out, so none is trusted that was not.
void LayPatchOver(const Patch& patch, StatCacheList* list) {
  auto trusted = [](const std::optional<int64_t>& at, int64_t mtime) {
    return at && mtime < *at;
  };
  std::vector<std::pair<std::string, StatCacheEntry>> out;
  out.reserve(list->entries.size() + patch.records.size());
  size_t pi = 0;
  const auto& records = patch.records;
  auto add_record = [&](const PatchRecord& r) {
    if (r.removed || r.hash.empty() ||
        !trusted(patch.written_at_ns, r.mtime_ns))
      return;
    out.emplace_back(r.path,
                     StatCacheEntry{r.size, r.mtime_ns, r.mode, HashText(r)});
  };
  for (auto& [path, e] : list->entries) {
    while (pi < records.size() && records[pi].path < path)
      add_record(records[pi++]);
    if (pi < records.size() && records[pi].path == path) {
      add_record(records[pi++]);
      continue;
    }
    if (trusted(list->written_at_ns, e.mtime_ns))
      out.emplace_back(std::move(path), std::move(e));
  }
  while (pi < records.size()) add_record(records[pi++]);
  list->entries = std::move(out);
  list->written_at_ns = std::max(list->written_at_ns.value_or(patch.written_at_ns),
                                 patch.written_at_ns);
}

std::optional<StatCache> ReadLegacyJSON(const std::string& root) {
  const std::string path = platform::Join(root, ".vn/stat_cache.json");
  auto data = platform::ReadFile(path);
  auto info = platform::Stat(path);
  if (!data || !info) return std::nullopt;
  nlohmann::json j;
  if (!ReadJSONBytes(*data, &j) || !j.is_object()) return std::nullopt;
  auto it = j.find("files");
  if (it == j.end() || !it->is_object()) return std::nullopt;
  StatCache out;
  try {
    for (const auto& [rel, e] : it->items()) {
      if (!e.is_object()) continue;
      StatCacheEntry entry;
      constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
      auto size = JsonIntField(e, "size", -kMax - 1, kMax);
      auto mtime = JsonIntField(e, "mtime_ns", -kMax - 1, kMax);
      auto mode =
          JsonIntField(e, "mode", 0, std::numeric_limits<uint32_t>::max());
      if (!size || !mtime || !mode) return std::nullopt;
      entry.size = *size;
      entry.mtime_ns = *mtime;
      entry.mode = static_cast<uint32_t>(*mode);
      entry.content_hash = e.value("content_hash", "");
      out.files[rel] = std::move(entry);
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  out.written_at_ns = info->mtime_ns;
  return out;
}

// Replaces the cache file; a lost cache only costs time, so the write is not
// flushed.
bool WriteFile(const std::string& root, const std::string& data,
               bool patch = false) {
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_prefix = patch ? "stat_cache_patch-" : "stat_cache-";
  opts.temp_suffix = ".tmp";
  opts.sync = false;
  return static_cast<bool>(platform::WriteFileAtomic(
      patch ? StatCachePatchPath(root) : StatCachePath(root), data, opts));
}

}  // namespace

namespace {
bool TrustsEntry(const std::optional<int64_t>& written_at_ns,
                 const StatCacheEntry& e, int64_t size, int64_t mtime_ns,
                 uint32_t mode) {
  if (e.size != size || e.mtime_ns != mtime_ns || e.mode != mode ||
      e.content_hash.empty()) {
    return false;
  }
  return written_at_ns && mtime_ns < *written_at_ns;
}
}  // namespace

std::optional<std::string> StatCache::Hash(std::string_view rel, int64_t size,
                                           int64_t mtime_ns,
                                           uint32_t mode) const {
  auto it = files.find(std::string(rel));
  if (it == files.end()) return std::nullopt;
  if (!TrustsEntry(written_at_ns, it->second, size, mtime_ns, mode))
    return std::nullopt;
  return it->second.content_hash;
}

bool StatCacheList::Trusts(const StatCacheEntry& e, int64_t size,
                           int64_t mtime_ns, uint32_t mode) const {
  return TrustsEntry(written_at_ns, e, size, mtime_ns, mode);
}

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
  std::optional<BaseHashes> table;
  internal::PayloadWriter w;
  std::string prev;
  int64_t prev_mtime = 0;
};

StatCacheWriter::StatCacheWriter(size_t count, const BaseSnapshotFiles* base)
    : impl_(std::make_unique<Impl>()) {
  if (base != nullptr && !base->empty()) impl_->table.emplace(base);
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
  const size_t prefix = internal::SharedPrefix(m.prev, path);
  m.w.Byte(kFlagRemoved);
  m.w.Uvarint(prefix);
  m.w.String(path.substr(prefix));
  m.w.Uvarint(0);
  m.w.Varint(0);
  m.prev.assign(path);
}

std::string StatCacheWriter::Finish() {
  std::string out(kMagic);
  out.push_back(static_cast<char>(kVersion));
  out += internal::MetaCompress(impl_->w.data());
  return out;
}

std::string StatCacheWriter::FinishPatch() {
  std::string out(kPatchMagic);
  out.push_back(static_cast<char>(kPatchVersion));
  out += internal::MetaCompress(impl_->w.data());
  return out;
}

std::string EncodeStatCache(const StatCacheFiles& files,
                            const BaseSnapshotFiles* base) {
  StatCacheWriter w(files.size(), base);
  for (const auto& [path, e] : files)
    w.Add(path, e.size, e.mtime_ns, e.mode, e.content_hash);
  return w.Finish();
}

std::optional<StatCacheFiles> DecodeStatCache(std::string_view data,
                                              const BaseSnapshotFiles* base) {
  BaseHashes t(base);
  auto list = DecodeList(data, [&] { return &t; });
  if (!list) return std::nullopt;
  return ToMap(std::move(*list));
}

StatCacheList ReadStatCacheListWithBase(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& base) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  if (!info) {
    StatCacheList out;
    if (auto legacy = ReadLegacyJSON(root)) {
      out.written_at_ns = legacy->written_at_ns;
      out.entries.reserve(legacy->files.size());
      for (auto& [rel, e] : legacy->files)
        out.entries.emplace_back(rel, std::move(e));
    }
    return out;
  }
  auto data = platform::ReadFile(path);
  if (!data) return {};
  std::optional<BaseHashes> t;
  auto table = [&]() -> BaseHashes* {
    t.emplace(base());
    return &*t;
  };
  auto list = DecodeList(*data, table);
  if (!list) return {};
  StatCacheList out;
  out.entries = std::move(*list);
  out.written_at_ns = info->mtime_ns;
  if (auto patch = ReadPatch(root)) LayPatchOver(*patch, &out);
  return out;
}

namespace internal {

std::function<const BaseSnapshotFiles*()> OwnBaseUnlessGiven(
    const std::string& root, const BaseSnapshotFiles* base,
    std::optional<BaseSnapshot>* own) {
  return [&root, base, own]() -> const BaseSnapshotFiles* {
    if (base != nullptr) return base;
    if (auto snap = ReadBaseSnapshot(root)) {
      *own = std::move(*snap);
      return &(*own)->files;
    }
    return nullptr;
  };
}

}  // namespace internal

StatCacheList ReadStatCacheListWithBase(const std::string& root,
                                        const BaseSnapshotFiles* base) {
  std::optional<BaseSnapshot> own;
  return ReadStatCacheListWithBase(
      root, internal::OwnBaseUnlessGiven(root, base, &own));
}

StatCache ReadStatCacheWithBase(const std::string& root,
                                const BaseSnapshotFiles* base) {
  StatCacheList l = ReadStatCacheListWithBase(root, base);
  StatCache out;
  out.files = ToMap(std::move(l.entries));
  out.written_at_ns = l.written_at_ns;
  return out;
}

void WriteStatCacheWithBase(const std::string& root,
                            const StatCacheFiles& files,
                            const BaseSnapshotFiles* base) {
  WriteStatCacheBytes(root, EncodeStatCache(files, base));
}

void WriteStatCacheBytes(const std::string& root, const std::string& data) {
  if (!platform::MkdirAll(platform::Join(root, ".vn"), 0755)) return;
  if (WriteFile(root, data)) {
    // The new file holds every entry; a patch left by a kill before this
    // removal still holds only entries that were true when it was written.
    std::remove(StatCachePatchPath(root).c_str());
    std::remove(platform::Join(root, ".vn/stat_cache.json").c_str());
  }
}

void WriteStatCachePatchBytes(const std::string& root,
                              const std::string& data) {
  (void)WriteFile(root, data, /*patch=*/true);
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
  StatCacheWriter w(merged.size(), nullptr);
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

namespace internal {

void RebaseStatCache(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& old_base,
    const std::function<const BaseSnapshotFiles*()>& new_base_of) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  auto data =
      info ? platform::ReadFile(path) : Result<std::string>(std::string());
  if (!info || !data) return;
  // Only entries stored by reference can be wrong after a base change, and
  // the writers of this version store none: a look at the entries' flags,
  // building nothing, settles most calls.
  bool references = false;
  const bool readable = ForEachEntry(
      *data, [](uint64_t) {},
      [&](const RawEntry& e) { references = references || e.from_base(); });
  if (!readable || !references) return;
  const BaseSnapshotFiles* new_base = new_base_of();
  BaseHashes next(new_base);
  auto all = DecodeAll(*data, [&] { return &next; });
  if (!all) return;  // a damaged cache is already ignored by every reader
  // Fresh lookups for the pass below, in path order again. The old base is
  // read only for a cache holding entries stored by reference.
  const BaseSnapshotFiles* old_files = nullptr;
  std::optional<BaseHashes> prev;
  BaseHashes now(new_base);
  StatCacheFiles kept;
  size_t dropped = 0;
  for (auto& d : *all) {
    if (d.from_base) {
      if (!prev) {
        old_files = old_base();
        prev.emplace(old_files);
      }
      // The entry stood for the old base's hash of its path (or, when written
      // against the new base already, for that one). Only where both agree is
      // it certain which content it names.
      auto o = prev->Find(d.path);
      auto n = now.Find(d.path);
      if (old_files == nullptr || !o || !n || *o != *n) {
        ++dropped;
        continue;
      }
    }
    if (d.entry.content_hash.empty()) continue;
    kept[std::move(d.path)] = std::move(d.entry);
  }
  if (dropped == 0) return;
  if (!WriteFile(root, EncodeStatCache(kept, nullptr))) {
    std::remove(path.c_str());  // better no cache than one that lies
    return;
  }
  // The entries were hashed when the cache was first written; keeping its time
  // keeps files changed in that same clock tick untrusted.
  if (!platform::SetTimes(path, info->mtime_ns, info->mtime_ns))
    std::remove(path.c_str());
}

}  // namespace internal
}  // namespace vn::workspace
