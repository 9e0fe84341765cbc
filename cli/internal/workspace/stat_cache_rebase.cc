// The stat cache kept true across a change of the base snapshot: entries
// stored by reference to the base are dropped where the base's hash moved.
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/workspace/stat_cache_format.h"

namespace vn::workspace {

namespace internal {

namespace {

struct Decoded {
  std::string path;
  StatCacheEntry entry;
  bool from_base = false;  // stored as a reference to the base's hash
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

}  // namespace

void RebaseStatCache(
    const std::string& root,
    const std::function<const BaseSnapshotFiles*()>& old_base,
    const std::function<const BaseSnapshotFiles*()>& new_base_of) {
  const std::string path = StatCachePath(root);
  auto info = platform::Stat(path);
  auto data = info ? platform::MapFile(path)
                   : Result<platform::FileBytes>(platform::FileBytes());
  if (!info || !data) return;
  // Records hold every hash in full.
  if (IsRecordsForm(data->view())) return;
  // Only entries stored by reference can be wrong after a base change, and
  // the writers of this version store none: a look at the entries' flags,
  // building nothing, settles most calls.
  bool references = false;
  const bool readable = ForEachEntry(
      data->view(), [](uint64_t) {},
      [&](const RawEntry& e) { references = references || e.from_base(); });
  if (!readable || !references) return;
  const BaseSnapshotFiles* new_base = new_base_of();
  BaseHashes next(new_base);
  auto all = DecodeAll(data->view(), [&] { return &next; });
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
  if (!WriteCacheFile(root, EncodeStatCache(kept, nullptr))) {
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
