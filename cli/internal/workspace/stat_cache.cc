#include "cli/internal/workspace/stat_cache.h"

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

struct Decoded {
  std::string path;
  StatCacheEntry entry;
  bool from_base = false;  // stored as a reference to the base's hash
};

// Decodes every entry, including those whose hash is empty. The table is asked
// for on the first reference only.
std::optional<std::vector<Decoded>> DecodeAll(
    std::string_view data, const std::function<const HashTable*()>& table) {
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
  const HashTable* t = nullptr;
  std::string prev;
  int64_t mtime = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    if (r.AtEnd()) return std::nullopt;
    auto flags = r.Byte();
    auto prefix = r.Uvarint();
    if (!flags || !prefix || *prefix > prev.size()) return std::nullopt;
    auto suffix = r.String();
    auto size = suffix ? r.Uvarint() : Result<uint64_t>(0);
    auto delta = size ? r.Varint() : Result<int64_t>(0);
    if (!suffix || !size || !delta) return std::nullopt;
    Decoded d;
    d.path = prev.substr(0, *prefix);
    d.path += *suffix;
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
        if (auto it = t->find(d.path); it != t->end())
          d.entry.content_hash = std::string(it->second);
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
    prev = d.path;
    out.push_back(std::move(d));
  }
  return out;
}

StatCacheFiles Keep(std::vector<Decoded>&& all) {
  StatCacheFiles files;
  for (auto& d : all) {
    if (!d.entry.content_hash.empty())
      files[std::move(d.path)] = std::move(d.entry);
  }
  return files;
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

std::optional<std::string> StatCache::Hash(std::string_view rel, int64_t size,
                                           int64_t mtime_ns,
                                           uint32_t mode) const {
  auto it = files.find(std::string(rel));
  if (it == files.end()) return std::nullopt;
  const StatCacheEntry& e = it->second;
  if (e.size != size || e.mtime_ns != mtime_ns || e.mode != mode ||
      e.content_hash.empty()) {
    return std::nullopt;
  }
  if (!written_at_ns || mtime_ns >= *written_at_ns) return std::nullopt;
  return e.content_hash;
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
  std::optional<HashTable> table;
  if (base != nullptr && !base->empty()) table = BuildTable(*base);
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
      if (auto it = table->find(path);
          it != table->end() && it->second == e.content_hash) {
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
  HashTable t;
  if (base != nullptr) t = BuildTable(*base);
  auto all = DecodeAll(data, [&] { return &t; });
  if (!all) return std::nullopt;
  return Keep(std::move(*all));
}

StatCache ReadStatCacheWithBase(const std::string& root,
                                const BaseSnapshotFiles* base) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  if (!info) {
    if (auto legacy = ReadLegacyJSON(root)) return std::move(*legacy);
    return {};
  }
  auto data = platform::ReadFile(path);
  if (!data) return {};
  // The table comes from the caller's base, or from the workspace's own
  // snapshot when the caller gave none and the file refers to it.
  std::optional<BaseSnapshot> own;
  HashTable t;
  auto table = [&]() -> const HashTable* {
    if (base != nullptr) {
      t = BuildTable(*base);
    } else if (auto snap = ReadBaseSnapshot(root)) {
      own = std::move(*snap);
      t = BuildTable(own->files);
    }
    return &t;
  };
  auto all = DecodeAll(*data, table);
  if (!all) return {};
  StatCache out;
  out.files = Keep(std::move(*all));
  out.written_at_ns = info->mtime_ns;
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

void RebaseStatCache(const std::string& root, const BaseSnapshotFiles* old_base,
                     const BaseSnapshotFiles& new_base) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  auto data =
      info ? platform::ReadFile(path) : Result<std::string>(std::string());
  if (!info || !data) return;
  const HashTable next = BuildTable(new_base);
  auto all = DecodeAll(*data, [&] { return &next; });
  if (!all) return;  // a damaged cache is already ignored by every reader
  HashTable prev;
  if (old_base != nullptr) prev = BuildTable(*old_base);
  StatCacheFiles kept;
  size_t dropped = 0;
  for (auto& d : *all) {
    if (d.from_base) {
      // The entry stood for the old base's hash of its path (or, when written
      // against the new base already, for that one). Only where both agree is
      // it certain which content it names.
      auto o = prev.find(d.path);
      auto n = next.find(d.path);
      if (old_base == nullptr || o == prev.end() || n == next.end() ||
          o->second != n->second) {
        ++dropped;
        continue;
      }
    }
    if (d.entry.content_hash.empty()) continue;
    kept[std::move(d.path)] = std::move(d.entry);
  }
  if (dropped == 0) return;
  if (!WriteFile(root, EncodeStatCache(kept, &new_base))) {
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
