#include "cli/internal/worktree/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/worktree/walk.h"
#include "core/base/discard.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/fs.h"
#include "platform/heap.h"

namespace vn::worktree {

namespace {

using Clock = std::chrono::steady_clock;

// The stat cache is written anew once more than one entry in kRewriteShare
// is out of date or stale, or the files out of date hold more than
// kRewriteBytesPerEntry bytes for each entry.
constexpr size_t kRewriteShare = 128;
constexpr int64_t kRewriteBytesPerEntry = 128;

// How the stat cache read at the scan's start stands against the files
// found. A file the cache keeps (no link, not modified within 10 ms of the
// scan's start: its hash may already be stale) is out of date in it when it
// has no entry or an entry of another stat or hash; an entry is stale when no
// such file matched it.
struct CacheStanding {
  size_t entries = 0;
  size_t matched = 0;
  size_t outdated = 0;
  int64_t outdated_bytes = 0;

  void Outdated(const Candidate& c) {
    ++outdated;
    outdated_bytes += c.size;
  }
  // False when the cache holds exactly the kept files. A large cache with a
  // few files out of date stands as it is too: the next scan hashes those
  // few again for less than writing every entry anew costs (a move between
  // two changesets rewrites a handful of files each time).
  bool NeedsRewrite() const {
    const size_t stale = entries - matched;
    if (outdated == 0 && stale == 0) return false;
    return (outdated + stale) * kRewriteShare > entries ||
           outdated_bytes >
               static_cast<int64_t>(entries) * kRewriteBytesPerEntry;
  }
};

bool KeptInCache(const Candidate& c, int64_t scan_start_ns) {
  return c.link < 0 && c.mtime_ns < scan_start_ns - 10'000'000;
}

// The stat cache's new entries: the kept files with their current stat and
// hash, written out in full, never as references to the base, so that the
// next scan, whatever base its caller compares with, reads the cache without
// decoding the workspace's snapshot for it. The entries go from the
// candidates, in path order, straight into the file.
std::unique_ptr<workspace::StatCacheWriter> StatCacheRewrite(
    const std::vector<Candidate*>& candidates,
    const std::vector<objectid::HashView>& hashes, int64_t scan_start_ns) {
  size_t count = 0;
  for (const Candidate* c : candidates) count += KeptInCache(*c, scan_start_ns);
  auto next = std::make_unique<workspace::StatCacheWriter>(count, nullptr);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = *candidates[i];
    if (KeptInCache(c, scan_start_ns))
      next->Add(c.rel_path, c.size, c.mtime_ns, c.mode, hashes[i]);
  }
  return next;
}

// Moves the candidates [from, to) into out as the scan's files.
void AddWorkingFiles(const WalkResult& walked,
                     const std::vector<objectid::HashView>& hashes, size_t from,
                     size_t to, const std::string& root_prefix,
                     WorkingFiles* out) {
  for (size_t i = from; i < to; ++i) {
    Candidate& c = *walked.candidates[i];
    std::string global = walked.GlobalPath(c);
    std::string key = global;
    std::string abs = root_prefix + c.rel_path;
    out->emplace(
        std::move(key),
        WorkingFile{std::move(global), std::move(c.rel_path),
                    hashes[i].ToText(), c.mode, c.size, std::move(abs)});
  }
}

int64_t WallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<std::vector<cache::Object>> HashWorkspaceFiles(
    const Context& ctx, const std::vector<std::string>& abs_paths, int workers,
    const HashFunc& hash) {
  std::vector<cache::Object> out(abs_paths.size());
  if (abs_paths.empty()) return out;
  if (workers < 1) workers = DefaultHashWorkers();
  workers = std::min<int>(workers, static_cast<int>(abs_paths.size()));
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<vn::Error> first;
  const int arena = platform::CurrentHeapArena();
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        platform::UseHeapArena(arena);
        for (;;) {
          if (ctx.Done()) return;
          const size_t i = next.fetch_add(1);
          if (i >= abs_paths.size()) return;
          auto r = hash(abs_paths[i]);
          if (r) {
            out[i] = std::move(*r);
            continue;
          }
          std::lock_guard l(mu);
          if (!first) {
            first = r.error().Wrap(
                fmt::format("hash workspace file {}", abs_paths[i]));
          }
        }
      });
    }
  }
  if (first) return Fail(*first);
  VN_CHECK_OK(ctx.Err());
  return out;
}

Result<WorkingFiles> ScanFiles(const Host& host, const Config& cfg,
                               const BaseSnapshotFiles* base) {
  return ScanFilesWithStats(Context::Background(), host, cfg,
                            DefaultHashWorkers(), base, nullptr);
}

Result<WorkingFiles> ScanFilesWithStats(
    const Context& ctx, const Host& host, const Config& cfg, int workers,
    const BaseSnapshotFiles* base, ScanStats* stats, BaseSnapshot* own_base,
    const std::function<void()>& base_ready, bool omit_if_same) {
  ScanStats local_stats;
  if (stats == nullptr) stats = &local_stats;
  *stats = {};
  VN_TRY(cache, HostObjectCache(host));
  VN_TRY(root, HostWorkspaceRoot(host));
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  // Without a base from the caller, the workspace's own snapshot is read and
  // checked, and then the stat cache read, on a second thread while the tree
  // is walked. The snapshot's entries are built only for what needs them: the
  // ignore rules of a directory that has any, references in a stat cache
  // written with them, and a caller that takes the snapshot.
  workspace::LazyBaseSnapshot own;
  const bool read_base = base == nullptr;
  if (read_base) base = own.files();
  const std::function<const BaseSnapshotFiles*()> reference =
      [&]() -> const BaseSnapshotFiles* {
    return read_base ? &own.Load().files : nullptr;
  };
  std::optional<vn::Error> base_error;
  std::latch base_opened(1);
  workspace::Ignore ignore(root, {base}, cfg);
  ignore.before_tracked = [&] {
    base_opened.wait();
    if (read_base && !base_error) own.Load();
    if (!read_base && base_ready) base_ready();
  };

  const auto walk_start = Clock::now();
  const int64_t scan_start_ns = WallNowNs();
  workspace::StatCacheCursor previous;
  // With omit_if_same: for each cache entry, whether the base has it alike.
  const bool check_same = omit_if_same;
  std::vector<bool> agrees;
  const int arena = platform::CurrentHeapArena();
  std::jthread reader([&] {
    platform::UseHeapArena(arena);
    if (read_base) {
      Status st = Ok();
      if (host.read_base_snapshot) {
        auto snap = HostReadBaseSnapshot(host);
        if (snap) {
          own.Assign(std::move(*snap));
        } else {
          st = Fail(snap.error());
        }
      } else {
        st = own.Open(root);
      }
      if (!st) base_error = st.error();
    }
    base_opened.count_down();
    if (base_error) return;
    // A caller's base is not the stat cache's reference: its references
    // resolve against the workspace's own snapshot, read from disk.
    const BaseSnapshotFiles* none = nullptr;
    previous = read_base ? workspace::StatCacheCursor::Open(root, reference)
                         : workspace::StatCacheCursor::Open(root, none);
    // Whether the checkout shows the caller's base is mostly a question of
    // the cache's entries, answered here while the walk goes on.
    if (check_same) {
      if (read_base) {
        own.Load();
      } else if (base_ready) {
        base_ready();
      }
      agrees = previous.AgreeWith(*base);
    }
  });
  auto walked = WalkCheckout(ctx, &ignore, cfg, root, workers);
  reader.join();
  // Paths of the base the checkout could not hold count as the base's files
  // unchanged (see workspace/refused.h); the record is rarely there.
  const std::set<std::string> refused = workspace::RefusedPathSet(root);
  if (!refused.empty() && read_base && !base_error) own.Load();
  if (!refused.empty() && !read_base && base_ready) base_ready();
  stats->walk_duration = Clock::now() - walk_start;
  if (base_error) return Fail(*base_error);
  if (!walked) return Fail(walked.error());

  // The walk and the stat cache were the last to need the base's entries;
  // a caller that does not take the snapshot has no use for its bytes.
  if (read_base && own_base == nullptr) own.DropUnbuilt();
  std::sort(walked->nested.begin(), walked->nested.end());
  for (const std::string& n : walked->nested) {
    HostStderr(host) << "warning: skipping " << n
                     << ": it is another vn workspace (it has its own .vn); "
                        "its files are not part of this one\n";
  }

  // The candidates come in byte order of their paths, the stat cache's
  // order, so each file finds its entry by one forward pass over both.
  auto& candidates = walked->candidates;
  // A hash taken over from the cache views the cache's bytes, kept raw as
  // stored; one computed here views the object it came with.
  std::vector<objectid::HashView> hashes(candidates.size());
  CacheStanding standing;
  standing.entries = previous.size();
  // Files whose entry has their stat but is not trusted (written in the same
  // clock tick): out of date only if their hash changed.
  std::vector<std::pair<size_t, objectid::HashView>> recheck;
  std::vector<size_t> todo;
  std::vector<std::string> todo_paths;
  std::unordered_map<std::string, const std::string*> links;
  const std::string root_prefix = RootPrefix(root);
  // The checkout shows the base when every file is in the base alike: a file
  // whose cached hash is taken over and whose entry agrees with the base
  // is; the others (normally the few hashed again) are looked up.
  size_t refused_in_base = 0;
  for (const std::string& p : refused) refused_in_base += base->count(p);
  bool same =
      check_same && candidates.size() + refused_in_base == base->size();
  std::vector<size_t> look_up;
  workspace::StatCacheView entry;
  bool more = previous.Next(&entry);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = *candidates[i];
    while (more && entry.path < c.rel_path) more = previous.Next(&entry);
    const bool found = more && entry.path == c.rel_path;
    const bool kept = KeptInCache(c, scan_start_ns);
    if (found && kept) ++standing.matched;
    if (c.link >= 0) {
      links.emplace(root_prefix + c.rel_path,
                    &walked->link_targets[static_cast<size_t>(c.link)]);
    } else if (found && previous.Trusts(entry, c.size, c.mtime_ns, c.mode)) {
      hashes[i] = entry.hash;
      if (same && (c.global >= 0 || !agrees[entry.index])) look_up.push_back(i);
      continue;
    } else if (kept) {
      if (found && entry.size == c.size && entry.mtime_ns == c.mtime_ns &&
          entry.mode == c.mode) {
        recheck.emplace_back(i, entry.hash);
      } else {
        standing.Outdated(c);
      }
    }
    if (same) look_up.push_back(i);
    todo.push_back(i);
    todo_paths.push_back(root_prefix + c.rel_path);
  }

  const auto hash_start = Clock::now();
  if (!todo.empty()) {
    stats->hash_workers =
        std::min<int>(workers < 1 ? DefaultHashWorkers() : workers,
                      static_cast<int>(todo.size()));
  }
  cache::ObjectCache* oc = cache.get();
  VN_TRY(objects, HashWorkspaceFiles(ctx, todo_paths, stats->hash_workers,
                                     [&](const std::string& abs) {
                                       if (!links.empty()) {
                                         auto it = links.find(abs);
                                         if (it != links.end()) {
                                           return oc->PutBytes(*it->second);
                                         }
                                       }
                                       return oc->PutFile(abs);
                                     }));
  stats->hash_duration = Clock::now() - hash_start;
  for (size_t k = 0; k < todo.size(); ++k) {
    hashes[todo[k]] = objectid::HashView::Text(objects[k].content_hash);
  }
  for (const auto& [i, cached] : recheck) {
    if (!(hashes[i] == cached)) standing.Outdated(*candidates[i]);
  }

  for (size_t k = 0; same && k < look_up.size(); ++k) {
    const Candidate& c = *candidates[look_up[k]];
    auto it = base->find(walked->GlobalPath(c));
    same = it != base->end() && it->second.mode == c.mode &&
           hashes[look_up[k]].Is(it->second.content_hash);
  }

  // The new entries are taken from the candidates before the result takes
  // their strings; compressing and writing them is left to a thread of its
  // own while the result is built.
  std::jthread cache_writer;
  if (standing.NeedsRewrite()) {
    cache_writer = std::jthread(
        [&root, w = StatCacheRewrite(candidates, hashes, scan_start_ns)] {
          workspace::WriteStatCacheBytes(root, w->Finish());
        });
  }
  // What is left of the stat cache and the hashing is not needed for the
  // result, and the result is the scan's largest allocation.
  links = {};
  todo_paths = {};
  walked->link_targets = {};

  stats->file_count = static_cast<int>(candidates.size());
  stats->byte_count = walked->bytes;
  if (same) {
    stats->same_as_base = true;
    if (cache_writer.joinable()) cache_writer.join();
    DiscardInBackground(std::move(*walked));
    if (read_base && own_base != nullptr) *own_base = own.Take();
    return WorkingFiles{};
  }

  // The result of a large checkout is built in two halves at once, the
  // second half's entries then moved into the first map without being copied.
  WorkingFiles out;
  const size_t n = candidates.size();
  out.reserve(n);
  if (n >= 8192) {
    WorkingFiles second;
    second.reserve(n - n / 2);
    {
      std::jthread other([&] {
        platform::UseHeapArena(arena);
        AddWorkingFiles(*walked, hashes, n / 2, n, root_prefix, &second);
      });
      AddWorkingFiles(*walked, hashes, 0, n / 2, root_prefix, &out);
    }
    out.merge(second);
  } else {
    AddWorkingFiles(*walked, hashes, 0, n, root_prefix, &out);
  }
  for (const std::string& p : refused) {
    auto it = base->find(p);
    if (it == base->end() || out.contains(p)) continue;
    const BaseSnapshotFile& f = it->second;
    out[p] = WorkingFile{f.path, f.rel_path, f.content_hash,
                         NormalizeMode(f.mode), f.size, ""};
  }
  if (cache_writer.joinable()) cache_writer.join();
  if (read_base && own_base != nullptr) *own_base = own.Take();
  return out;
}

bool PlacedAsTextLink(std::string_view rel_path, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\')
    return true;
  // The folders above the link inside the workspace.
  int depth = static_cast<int>(std::count(rel_path.begin(), rel_path.end(), '/'));
  for (std::string_view seg : paths::Segments(target)) {
    if (seg.empty() || seg == ".") continue;
    depth += seg == ".." ? -1 : 1;
    if (depth < 0) return true;
  }
  return false;
}

bool SameAsBaseFile(const BaseSnapshotFile& base, const WorkingFile& w) {
  if (base.content_hash != w.content_hash) return false;
  const uint32_t bm = NormalizeMode(base.mode), wm = NormalizeMode(w.mode);
  if (bm == wm) return true;
  if (!IsSymlinkMode(bm) || wm != kModeRegular || w.abs_path.empty())
    return false;
  // The file holds the link's target (the hashes agree); it stands for the
  // link only where a link could not have been placed.
  auto text = platform::ReadFile(w.abs_path);
  if (!text) return false;
  const std::string& rel = w.rel_path.empty() ? base.rel_path : w.rel_path;
  if (PlacedAsTextLink(rel, *text)) return true;
  // A link that stays inside on its own may leave the workspace through
  // another link of the tree, and is then placed as text too.
  if (!w.abs_path.ends_with("/" + rel)) return false;
  const std::string root = w.abs_path.substr(0, w.abs_path.size() - rel.size() - 1);
  return !workspace::IsSafeRelativeSymlink(root, w.abs_path, *text);
}

}  // namespace vn::worktree
