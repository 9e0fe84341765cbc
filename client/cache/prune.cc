// Usage counting and least-recently-used pruning of the object cache. The
// walks run on several workers that share one atomic index; each worker keeps
// its own counters and lists, joined on the calling thread at the end.
#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "client/cache/object_cache.h"
#include "client/cache/pack.h"

namespace vn::cache {
namespace {

constexpr auto kMinAgeFloor = std::chrono::hours(2);
constexpr auto kStaleTempAge = std::chrono::hours(24);

bool IsHexName(std::string_view name, size_t len) {
  if (name.size() != len) return false;
  for (char c : name) {
    if (!internal::IsHexDigit(c)) return false;
  }
  return true;
}

// Runs step(worker, index) for every index below count, spread over workers
// threads that take indexes from one shared counter.
void RunParallel(size_t count, int workers,
                 const std::function<void(int, size_t)>& step) {
  if (count == 0) return;
  if (workers <= 1) {
    for (size_t i = 0; i < count; ++i) step(0, i);
    return;
  }
  std::atomic<size_t> next{0};
  std::vector<std::jthread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
        step(w, i);
    });
  }
}

// The first-level shard names, in the order read; a missing objects folder
// has none.
Result<std::vector<std::string>> ListTopShards(const std::string& objects) {
  auto names = platform::ReadDirNames(objects);
  if (!names) {
    if (platform::IsNotExist(names.error())) return std::vector<std::string>();
    return Fail(names.error());
  }
  std::vector<std::string> out;
  for (auto& n : *names) {
    if (IsHexName(n, 2)) out.push_back(std::move(n));
  }
  return out;
}

// Where an object stands below the objects folder: its first-level folder,
// and its second-level one in a cache of two levels.
std::string ObjectRel(std::string_view digest, bool nested) {
  std::string rel(digest.substr(0, 2));
  if (nested) rel.append("/").append(digest.substr(2, 2));
  return rel;
}

using Visit = std::function<void(const std::string& name,
                                 const platform::FileInfo&, bool nested)>;

// Visits the object files of one folder whose names fit it (they begin with
// the folder's digits), nested telling whether it is a second-level one.
void WalkObjects(const std::string& dir, std::string_view digits, bool nested,
                 const Visit& visit) {
  auto names = platform::ReadDirNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (name.size() != 64 || name.compare(0, digits.size(), digits) != 0)
      continue;
    auto st = platform::Lstat(platform::Join(dir, name));
    if (!st || st->IsDir()) continue;
    visit(name, *st, nested);
  }
}

// Visits every object file below one first-level shard whose name fits its
// folders: objects of one level in it, and those of two levels in its
// second-level folders (a cache an older vn made, or wrote into); unreadable
// folders and files are passed over.
void WalkShard(const std::string& objects, const std::string& top,
               const Visit& visit) {
  const std::string top_dir = platform::Join(objects, top);
  WalkObjects(top_dir, top, false, visit);
  auto seconds = platform::ReadDirNames(top_dir);
  if (!seconds) return;
  for (const auto& second : *seconds) {
    if (!IsHexName(second, 2)) continue;
    WalkObjects(platform::Join(top_dir, second), top + second, true, visit);
  }
}

struct alignas(64) WorkerCount {
  int64_t objects = 0;
  int64_t bytes = 0;
};

struct PruneCandidate {
  std::string digest;
  int64_t size = 0;
  int64_t used_ns = 0;
  bool nested = false;            // two folder levels deep
  const PackUse* pack = nullptr;  // a pack, removed whole
};

// The objects a pack counts for: none for a file that is no whole pack.
int64_t PackObjects(const PackUse& u) {
  return u.pack == nullptr ? 0 : static_cast<int64_t>(u.pack->slots.size());
}

// Whether a pin keeps one of the pack's objects, and so the pack.
bool PackPinned(const PackUse& u, const PruneOptions& opts) {
  if (!opts.keep || u.pack == nullptr) return false;
  return u.pack->AnyDigest([&](const objectid::Digest& d) {
    return opts.keep(objectid::FormatHash(d));
  });
}

struct WorkerScan {
  int64_t objects = 0;
  int64_t bytes = 0;
  std::vector<PruneCandidate> candidates;
};

struct WorkerRemove {
  int64_t removed = 0;
  int64_t removed_bytes = 0;
  // "aa" and "aa/bb" of the shard folders that lost objects.
  std::set<std::string> dirty;
};

// Removes whatever in tmp was last modified more than 24 hours ago: files a
// crashed writer left behind.
void RemoveStaleTemp(const std::string& tmp) {
  auto names = platform::ReadDirNames(tmp);
  if (!names) return;
  const int64_t cutoff =
      internal::NowNs() - std::chrono::nanoseconds(kStaleTempAge).count();
  for (const auto& name : *names) {
    const std::string p = platform::Join(tmp, name);
    auto st = platform::Lstat(p);
    if (st && st->mtime_ns < cutoff) (void)internal::RemoveCacheFile(p);
  }
}

}  // namespace

bool ObjectCache::RemoveShardFolder(const std::string& objects,
                                    const std::string& rel) {
  auto s = platform::Remove(platform::Join(objects, rel));
  if (!s && !platform::IsNotExist(s.error())) return false;
  std::string digits = rel;
  std::erase(digits, '/');
  ClearShardKnown(digits);
  return true;
}

Result<UsageResult> ObjectCache::Usage() const {
  const std::string objects = ObjectsDir();
  VN_TRY(tops, ListTopShards(objects));
  UsageResult out;
  for (const PackUse& u : ScanPacks()) {
    out.objects += PackObjects(u);
    out.bytes += u.size;
  }
  if (tops.empty()) return out;
  const int workers = internal::ShardWorkers(static_cast<int>(tops.size()));
  std::vector<WorkerCount> counts(static_cast<size_t>(workers));
  RunParallel(tops.size(), workers, [&](int w, size_t i) {
    auto& c = counts[static_cast<size_t>(w)];
    WalkShard(objects, tops[i],
              [&](const std::string&, const platform::FileInfo& info, bool) {
                ++c.objects;
                c.bytes += info.size;
              });
  });
  for (const auto& c : counts) {
    out.objects += c.objects;
    out.bytes += c.bytes;
  }
  return out;
}

Result<PruneResult> ObjectCache::Prune(const PruneOptions& opts) {
  std::lock_guard prune_lock(prune_mu_);
  const std::string objects = ObjectsDir();
  VN_TRY(tops, ListTopShards(objects));
  PruneResult result;
  const int64_t cutoff =
      internal::NowNs() -
      std::max<std::chrono::nanoseconds>(opts.min_age, kMinAgeFloor).count();

  std::vector<WorkerScan> scans;
  if (!tops.empty()) {
    const int workers = internal::ShardWorkers(static_cast<int>(tops.size()));
    scans.resize(static_cast<size_t>(workers));
    RunParallel(tops.size(), workers, [&](int w, size_t i) {
      auto& s = scans[static_cast<size_t>(w)];
      WalkShard(
          objects, tops[i],
          [&](const std::string& name, const platform::FileInfo& info,
              bool nested) {
            ++s.objects;
            s.bytes += info.size;
            if (opts.max_bytes > 0 && info.mtime_ns < cutoff) {
              s.candidates.push_back({name, info.size, info.mtime_ns, nested});
            }
          });
    });
  }
  const std::vector<PackUse> packs = ScanPacks();
  size_t candidate_count = 0;
  for (const PackUse& u : packs) {
    result.objects += PackObjects(u);
    result.bytes += u.size;
    if (opts.max_bytes > 0 && u.used_ns < cutoff) {
      if (scans.empty()) scans.resize(1);
      scans[0].candidates.push_back({"", u.size, u.used_ns, false, &u});
    }
  }
  for (const auto& s : scans) {
    result.objects += s.objects;
    result.bytes += s.bytes;
    candidate_count += s.candidates.size();
  }

  RemoveStaleTemp(TempDir());

  if (opts.max_bytes <= 0 || result.bytes <= opts.max_bytes ||
      candidate_count == 0) {
    return result;
  }
  const int64_t target =
      opts.target_bytes > 0 && opts.target_bytes <= opts.max_bytes
          ? opts.target_bytes
          : opts.max_bytes / 5 * 4;
  std::vector<PruneCandidate> candidates;
  candidates.reserve(candidate_count);
  for (auto& s : scans) {
    std::move(s.candidates.begin(), s.candidates.end(),
              std::back_inserter(candidates));
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const PruneCandidate& a, const PruneCandidate& b) {
              return a.used_ns < b.used_ns;
            });

  std::vector<const PruneCandidate*> removals;
  removals.reserve(std::min<size_t>(candidates.size(), 256));
  int64_t remaining = result.bytes;
  for (const auto& c : candidates) {
    if (remaining <= target) break;
    if (c.pack != nullptr ? PackPinned(*c.pack, opts)
                          : opts.keep && opts.keep("sha256:" + c.digest)) {
      ++result.kept;
      continue;
    }
    remaining -= c.size;
    if (c.pack != nullptr && !opts.dry_run) {
      // A reader that mapped the pack keeps reading it.
      auto s = internal::RemoveCacheFile(c.pack->path);
      if (!s && !platform::IsNotExist(s.error())) continue;
      packs_->Forget(c.pack->path);
    }
    if (opts.dry_run || c.pack != nullptr) {
      result.removed += c.pack != nullptr ? PackObjects(*c.pack) : 1;
      result.removed_bytes += c.size;
    } else {
      removals.push_back(&c);
    }
  }
  if (removals.empty()) return result;

  const int workers =
      removals.size() < 8
          ? 1
          : internal::ShardWorkers(static_cast<int>(removals.size()));
  std::vector<WorkerRemove> removed(static_cast<size_t>(workers));
  RunParallel(removals.size(), workers, [&](int w, size_t i) {
    const PruneCandidate& c = *removals[i];
    const std::string rel = ObjectRel(c.digest, c.nested);
    auto s = internal::RemoveCacheFile(objects + "/" + rel + "/" + c.digest);
    if (!s && !platform::IsNotExist(s.error())) return;
    auto& r = removed[static_cast<size_t>(w)];
    ++r.removed;
    r.removed_bytes += c.size;
    r.dirty.insert(rel);
  });
  std::set<std::string> dirty;
  for (auto& r : removed) {
    result.removed += r.removed;
    result.removed_bytes += r.removed_bytes;
    dirty.merge(r.dirty);
  }
  if (!dirty.empty()) {
    std::unique_lock shard_lock(shard_mu_);
    // The second-level folders first, then the first-level ones that lost
    // objects or that those may have emptied.
    std::set<std::string> firsts;
    for (const auto& rel : dirty) {
      if (rel.size() == 2) {
        firsts.insert(rel);
      } else if (RemoveShardFolder(objects, rel)) {
        firsts.insert(rel.substr(0, 2));
      }
    }
    for (const auto& aa : firsts) (void)RemoveShardFolder(objects, aa);
  }
  return result;
}

}  // namespace vn::cache
