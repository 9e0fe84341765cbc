#include "cli/internal/workspace/stat_cache.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

#include "cli/internal/workspace/meta_codec.h"
#include "cli/internal/workspace/metadata.h"
#include "core/objectid/objectid.h"

namespace vn::workspace {
namespace {

constexpr std::string_view kMagic = "VNSC";
constexpr uint8_t kVersion = 1;

constexpr uint8_t kFlagExecutable = 1;
constexpr uint8_t kFlagBaseHash = 2;
constexpr uint8_t kFlagRawHash = 4;
constexpr uint8_t kFlagMode = 8;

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

// Decodes every entry, including those whose hash is empty. The base is asked
// for on the first reference only.
std::optional<std::vector<Decoded>> DecodeAll(
    std::string_view data, const std::function<BaseHashes*()>& table) {
  if (data.size() < 5 || data.substr(0, 4) != kMagic ||
      static_cast<uint8_t>(data[4]) != kVersion) {
    return std::nullopt;
  }
  auto payload = internal::MetaDecompress(data.substr(5));
  if (!payload) return std::nullopt;
  internal::PayloadReader r(*payload);
  auto count = r.Uvarint();
  if (!count) return std::nullopt;
  std::vector<Decoded> out;
  out.reserve(std::min<uint64_t>(*count, payload->size()));
  BaseHashes* t = nullptr;
  int64_t mtime = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    if (r.AtEnd()) return std::nullopt;
    std::string_view prev =
        out.empty() ? std::string_view() : std::string_view(out.back().path);
    auto flags = r.Byte();
    auto prefix = r.Uvarint();
    if (!flags || !prefix || *prefix > prev.size()) return std::nullopt;
    auto suffix = r.String();
    auto size = suffix ? r.Uvarint() : Result<uint64_t>(0);
    auto delta = size ? r.Varint() : Result<int64_t>(0);
    if (!suffix || !size || !delta) return std::nullopt;
    Decoded d;
    d.path.reserve(*prefix + suffix->size());
    d.path.append(prev.substr(0, *prefix));
    d.path.append(*suffix);
    d.entry.size = static_cast<int64_t>(*size);
    mtime = static_cast<int64_t>(static_cast<uint64_t>(mtime) +
                                 static_cast<uint64_t>(*delta));
    d.entry.mtime_ns = mtime;
    if (*flags & kFlagExecutable) {
      d.entry.mode = kModeExecutable;
    } else if (*flags & kFlagMode) {
      auto mode = r.Uvarint(std::numeric_limits<uint32_t>::max());
      if (!mode) return std::nullopt;
      d.entry.mode = static_cast<uint32_t>(*mode);
    } else {
      d.entry.mode = kModeRegular;
    }
    if (*flags & kFlagBaseHash) {
      d.from_base = true;
      if (t == nullptr) t = table();
      if (t != nullptr) {
        if (auto h = t->Find(d.path)) d.entry.content_hash = std::string(*h);
      }
    } else if (*flags & kFlagRawHash) {
      if (r.remaining() < 32) return std::nullopt;
      std::string_view raw = r.Raw(32);
      objectid::Digest dg;
      std::copy(raw.begin(), raw.end(), dg.begin());
      d.entry.content_hash = objectid::FormatHash(dg);
    } else {
      auto h = r.String();
      if (!h) return std::nullopt;
      d.entry.content_hash = std::string(*h);
    }
    out.push_back(std::move(d));
  }
  return out;
}

// The entries that hold a hash, in path order; of a path stored more than
// once the last entry counts.
std::vector<std::pair<std::string, StatCacheEntry>> KeepSorted(
    std::vector<Decoded>&& all) {
  std::vector<std::pair<std::string, StatCacheEntry>> out;
  out.reserve(all.size());
  bool sorted = true;
  for (auto& d : all) {
    if (d.entry.content_hash.empty()) continue;
    if (!out.empty() && !(out.back().first < d.path)) sorted = false;
    out.emplace_back(std::move(d.path), std::move(d.entry));
  }
  if (sorted) return out;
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

StatCacheFiles ToMap(std::vector<std::pair<std::string, StatCacheEntry>>&& l) {
  StatCacheFiles files;
  for (auto& [path, e] : l)
    files.emplace_hint(files.end(), std::move(path), std::move(e));
  return files;
}

StatCacheFiles Keep(std::vector<Decoded>&& all) {
  return ToMap(KeepSorted(std::move(all)));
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
bool WriteFile(const std::string& root, const std::string& data) {
  platform::AtomicWriteOptions opts;
  opts.mode = 0600;
  opts.temp_prefix = "stat_cache-";
  opts.temp_suffix = ".tmp";
  opts.sync = false;
  return static_cast<bool>(
      platform::WriteFileAtomic(StatCachePath(root), data, opts));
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

std::string EncodeStatCache(const StatCacheFiles& files,
                            const BaseSnapshotFiles* base) {
  std::optional<BaseHashes> table;
  if (base != nullptr && !base->empty()) table.emplace(base);
  internal::PayloadWriter w;
  w.Reserve(files.size() * 24 + 16);
  w.Uvarint(files.size());
  std::string_view prev;
  int64_t prev_mtime = 0;
  for (const auto& [path, e] : files) {
    size_t prefix = internal::SharedPrefix(prev, path);
    uint8_t flags = 0;
    if (e.mode == kModeExecutable) {
      flags |= kFlagExecutable;
    } else if (e.mode != kModeRegular) {
      flags |= kFlagMode;
    }
    objectid::Digest digest;
    bool raw = false;
    if (table && !e.content_hash.empty()) {
      if (auto h = table->Find(path); h && *h == e.content_hash) {
        flags |= kFlagBaseHash;
      }
    }
    if (!(flags & kFlagBaseHash) &&
        objectid::ParseHash(e.content_hash, &digest)) {
      flags |= kFlagRawHash;
      raw = true;
    }
    w.Byte(flags);
    w.Uvarint(prefix);
    w.String(std::string_view(path).substr(prefix));
    w.Uvarint(static_cast<uint64_t>(e.size));
    w.Varint(static_cast<int64_t>(static_cast<uint64_t>(e.mtime_ns) -
                                  static_cast<uint64_t>(prev_mtime)));
    if (flags & kFlagMode) w.Uvarint(e.mode);
    if (raw) {
      w.Raw(digest.data(), digest.size());
    } else if (!(flags & kFlagBaseHash)) {
      w.String(e.content_hash);
    }
    prev = path;
    prev_mtime = e.mtime_ns;
  }
  std::string out(kMagic);
  out.push_back(static_cast<char>(kVersion));
  out += internal::MetaCompress(w.data());
  return out;
}

std::optional<StatCacheFiles> DecodeStatCache(std::string_view data,
                                              const BaseSnapshotFiles* base) {
  BaseHashes t(base);
  auto all = DecodeAll(data, [&] { return &t; });
  if (!all) return std::nullopt;
  return Keep(std::move(*all));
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
  auto all = DecodeAll(*data, table);
  if (!all) return {};
  StatCacheList out;
  out.entries = KeepSorted(std::move(*all));
  out.written_at_ns = info->mtime_ns;
  return out;
}

StatCacheList ReadStatCacheListWithBase(const std::string& root,
                                        const BaseSnapshotFiles* base) {
  // The hashes come from the caller's base, or from the workspace's own
  // snapshot when the caller gave none and the file refers to it.
  std::optional<BaseSnapshot> own;
  return ReadStatCacheListWithBase(root, [&]() -> const BaseSnapshotFiles* {
    if (base != nullptr) return base;
    if (auto snap = ReadBaseSnapshot(root)) {
      own = std::move(*snap);
      return &own->files;
    }
    return nullptr;
  });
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
  if (!platform::MkdirAll(platform::Join(root, ".vn"), 0755)) return;
  if (WriteFile(root, EncodeStatCache(files, base))) {
    std::remove(platform::Join(root, ".vn/stat_cache.json").c_str());
  }
}

namespace internal {

void RebaseStatCache(const std::string& root,
                     const std::function<const BaseSnapshotFiles*()>& old_base,
                     const BaseSnapshotFiles& new_base) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  auto data =
      info ? platform::ReadFile(path) : Result<std::string>(std::string());
  if (!info || !data) return;
  BaseHashes next(&new_base);
  auto all = DecodeAll(*data, [&] { return &next; });
  if (!all) return;  // a damaged cache is already ignored by every reader
  // Fresh lookups for the pass below, in path order again. The old base is
  // read only for a cache holding entries stored by reference.
  const BaseSnapshotFiles* old_files = nullptr;
  std::optional<BaseHashes> prev;
  BaseHashes now(&new_base);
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
