// The stat cache's readers: the stored entries, the patch, the whole list
// in path order and the older JSON file.
#include "cli/internal/workspace/stat_cache.h"

#include <algorithm>
#include <functional>
#include <limits>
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

// Entries are stored as differences from the one before, so path and mtime carry state from call
// to call and must start empty and zero. After "src/main.cc", a prefix of 4 and the rest "util.cc"
// give "src/util.cc". False means the end or damage; the caller tells them apart with AtEnd. A
// caller that keeps an entry copies its path, since the next call overwrites it.
bool ReadEntry(PayloadReader& r, std::string& path, int64_t& mtime,
               RawEntry* e, bool* after) {
  if (r.AtEnd()) return false;
  auto flags = r.Byte();
  auto prefix = flags ? r.Uvarint() : Result<uint64_t>(0);
  // A prefix longer than the last path is damage: substr below would throw and resize would pad
  // the path with zero bytes. The first entry can therefore only have prefix 0.
  if (!flags || !prefix || *prefix > path.size()) return false;
  auto suffix = r.String();
  auto size = suffix ? r.Uvarint() : Result<uint64_t>(0);
  auto delta = size ? r.Varint() : Result<int64_t>(0);
  if (!suffix || !size || !delta) return false;
  // Both paths share the prefix: the rest decides their order.
  if (after != nullptr)
    *after = *suffix > std::string_view(path).substr(*prefix);
  // From here the previous path is gone, which is why the order was worked out above.
  path.resize(*prefix);
  path.append(*suffix);
  *e = RawEntry{};
  e->flags = *flags;
  e->size = static_cast<int64_t>(*size);
  // Added as unsigned numbers, so that a damaged difference wraps around where a signed overflow
  // would be undefined.
  mtime = static_cast<int64_t>(static_cast<uint64_t>(mtime) +
                               static_cast<uint64_t>(*delta));
  e->mtime_ns = mtime;
  // Path, size and time are read for a removed entry too, because the next entry's path and time
  // build on them.
  if (*flags & kFlagRemoved) {
    e->path = path;  // no mode and no hash
    return true;
  }
  // The two usual modes cost a flag or nothing; only other modes are stored as a number, bounded
  // to fit 32 bits.
  if (*flags & kFlagExecutable) {
    e->mode = kModeExecutable;
  } else if (*flags & kFlagMode) {
    auto mode = r.Uvarint(std::numeric_limits<uint32_t>::max());
    if (!mode) return false;
    e->mode = static_cast<uint32_t>(*mode);
  } else {
    e->mode = kModeRegular;
  }
  // The hash stays empty here and no bytes are read for it. DecodeList gets the text through
  // EntryHashes, while ReadPatch refuses such an entry.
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
  // The size is tested first, so that the fifth byte exists when it is read as the version. The
  // cast matters where char is signed: a version above 127 would otherwise never compare equal.
  if (data.size() < 5 || data.substr(0, 4) != magic ||
      static_cast<uint8_t>(data[4]) != version) {
    return std::nullopt;
  }
  auto payload = internal::MetaDecompress(data.substr(5), PayloadLimit);
  if (!payload) return std::nullopt;
  return std::move(*payload);
}

// All or nothing: one bad entry drops the whole patch, and ReadStatCacheListWithBase goes on with
// the cache's entries alone.
std::optional<Patch> ReadPatch(const std::string& root) {
  const std::string path = StatCachePatchPath(root);
  // The time is taken before the content. If the file is replaced by a newer one in between, the
  // older time makes fewer entries trusted, not more.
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
  // An entry takes at least one byte, so the payload's size caps the reservation and a damaged
  // count cannot ask for huge memory.
  out.records.reserve(std::min<uint64_t>(*count, payload->size()));
  std::string p;
  int64_t mtime = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    RawEntry e;
    // A PatchRecord has no way to say that its hash is the base's, so such an entry counts as
    // damage.
    if (!ReadEntry(r, p, mtime, &e) || e.from_base()) return std::nullopt;
    // Paths must rise strictly, which also rules out duplicates; the single pass of LayPatchOver
    // depends on it.
    if (!out.records.empty() && !(out.records.back().path < e.path))
      return std::nullopt;
    out.records.push_back({std::string(e.path), e.removed(), e.size,
                           e.mtime_ns, e.mode, std::string(e.hash), e.raw()});
  }
  // Bytes left after the announced entries mean that the count and the content disagree.
  if (!r.AtEnd()) return std::nullopt;
  return out;
}

}  // namespace internal

std::string StatCachePatchPath(const std::string& root) {
  return platform::Join(root, ".vn/stat_cache_patch.bin");
}

namespace {

using namespace internal;  // the stored form's names

// Puts entries in path order, each path once: of a path stored more than once
// the last entry counts.
std::vector<std::pair<std::string, StatCacheEntry>> SortUnique(
    std::vector<std::pair<std::string, StatCacheEntry>>&& out) {
  // Stable, so that entries of one path keep their stored order and the last of a run is the one
  // stored last.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  std::vector<std::pair<std::string, StatCacheEntry>> unique;
  unique.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // Skips an entry whose successor has the same path: a(1), a(2), b becomes a(2), b.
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
        // An entry without a hash could answer nothing, so it is left out.
        if (hash.empty()) return;
        // The test is strict, so a repeated path also clears sorted and sends the list through
        // SortUnique. A list already in order is returned without sorting.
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
  // The list is in path order, so the hint at the end makes each insertion cheap; a wrong hint
  // would cost time, not correctness.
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
  // Without a written time nothing is trusted, and equal times are not enough, as in TrustsEntry.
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
    // Both lists are in path order with each path once, so one pass merges them. Cache a, b, d
    // with a patch that removes b and adds c gives a, c, d, provided the times are trusted.
    while (pi < records.size() && records[pi].path < path)
      add_record(records[pi++]);
    if (pi < records.size() && records[pi].path == path) {
      add_record(records[pi++]);
      // The cache's entry is dropped even when add_record added nothing: the patch has replaced
      // it, and the path is left without a known hash.
      continue;
    }
    // With the cache written at 100 and the patch at 200, a cache entry of time 150 is not trusted
    // now but would pass against the joint time of 200, so it has to go here.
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
      // An entry that is not an object is skipped, whereas a bad number below rejects the whole
      // file.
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
      // A missing hash becomes empty, which TrustsEntry never trusts; one of the wrong type throws
      // and ends in the catch below.
      entry.content_hash = e.value("content_hash", "");
      out.files[rel] = std::move(entry);
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  out.written_at_ns = info->mtime_ns;
  return out;
}

bool TrustsEntry(const std::optional<int64_t>& written_at_ns,
                 const StatCacheEntry& e, int64_t size, int64_t mtime_ns,
                 uint32_t mode) {
  if (e.size != size || e.mtime_ns != mtime_ns || e.mode != mode ||
      e.content_hash.empty()) {
    return false;
  }
  // The file must be strictly older than the cache. One changed at the very time of writing could
  // have changed again after it was hashed, with the same size and time, and the old hash would
  // pass for the new content.
  return written_at_ns && mtime_ns < *written_at_ns;
}
}  // namespace

// Nothing means that the content is unknown and has to be hashed, not that the file has changed.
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

std::optional<StatCacheFiles> DecodeStatCache(std::string_view data,
                                              const BaseSnapshotFiles* base) {
  BaseHashes t(base);
  // The table is a local that outlives the decoding, and the entries hold their own copies of the
  // hash texts.
  auto list = DecodeList(data, [&] { return &t; });
  if (!list) return std::nullopt;
  return ToMap(std::move(*list));
}

StatCacheList ReadStatCacheListWithBase(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& base) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  // The JSON file is read only when the binary one is not there, and no patch is laid over it. A
  // damaged binary file gives an empty list without a written time, so every file is hashed again.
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
    // base() runs when the table is asked for, not before, since it may have to read a whole
    // snapshot. The table is kept in t because DecodeList works with a pointer to it.
    t.emplace(base());
    return &*t;
  };
  auto list = DecodeList(*data, table);
  if (!list) return {};
  StatCacheList out;
  out.entries = std::move(*list);
  out.written_at_ns = info->mtime_ns;
  // Laid over last, once the list has its own written time, which LayPatchOver needs to judge the
  // cache's entries.
  if (auto patch = ReadPatch(root)) LayPatchOver(*patch, &out);
  return out;
}

namespace internal {

std::function<const BaseSnapshotFiles*()> OwnBaseUnlessGiven(
    const std::string& root, const BaseSnapshotFiles* base,
    std::optional<BaseSnapshot>* own) {
  // The function holds root by reference and own as a pointer, so both must outlive it. The
  // snapshot is read at the call, and the pointer returned then leads into *own.
  return [&root, base, own]() -> const BaseSnapshotFiles* {
    if (base != nullptr) return base;
    // Every call without a given base reads the snapshot again and overwrites *own. If it cannot
    // be read, the result is null.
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
  // Declared here so that a snapshot read on demand lives until the list is decoded; the list does
  // not refer to it afterwards.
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

}  // namespace vn::workspace
