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
#include <type_traits>
#include <unordered_set>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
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

// How the stat cache read at the scan's start stands against the files
// found. A file the cache keeps (no link, not modified within 10 ms of the
// scan's start: its hash may already be stale) is out of date in it when it
// has no entry or an entry of another stat or hash, and racy when its entry
// has its stat but was written in the same clock tick as the file (so it is
// hashed again each time); an entry is stale when no such file matched it.
// A few files out of date go to the cache's patch, and the cache is written
// anew once its patch would hold more than one entry in kPatchShare.
constexpr size_t kPatchShare = 32;

// The files a thread of the match with the stat cache takes, at least:
// fewer files are matched in one pass, as a thread costs more than it would
// save. Each thread takes kPartsPerThread parts in turn. A test sets a
// smaller size, and the number of parts.
constexpr size_t kPartFiles = 16384;
constexpr size_t kPartsPerThread = 4;
std::atomic<size_t> g_part_files{kPartFiles};
std::atomic<int> g_parts{0};

// A hash for each candidate, in the candidates' order. Its room is taken
// unwritten: each part of the match sets its own files' hashes, so that the
// parts fault in and clear their share at once rather than one thread
// zeroing every one before they start.
class HashViews {
 public:
  HashViews() = default;
  explicit HashViews(size_t n)
      : v_(n == 0 ? nullptr
                  : static_cast<objectid::HashView*>(
                        ::operator new(n * sizeof(objectid::HashView)))) {}
  // Sets [from, to) to no hash; every place is set so before it is read.
  void Clear(size_t from, size_t to) {
    std::uninitialized_value_construct(v_.get() + from, v_.get() + to);
  }
  objectid::HashView& operator[](size_t i) { return v_[i]; }
  const objectid::HashView& operator[](size_t i) const { return v_[i]; }

 private:
  static_assert(std::is_trivially_destructible_v<objectid::HashView>);
  struct Free {
    void operator()(objectid::HashView* p) const { ::operator delete(p); }
  };
  std::unique_ptr<objectid::HashView[], Free> v_;
};

struct CacheStanding {
  size_t entries = 0;
  size_t matched = 0;
  size_t outdated = 0;
  size_t racy = 0;

  void Outdated(const Candidate&) { ++outdated; }
  // False when the cache holds exactly the kept files, each trusted. Any
  // file hashed again because of its entry gets the cache written anew, as
  // git writes its refreshed index: else every later scan would read and
  // hash it again.
  bool NeedsRewrite() const {
    return outdated != 0 || racy != 0 || entries != matched;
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
    const HashViews& hashes, int64_t scan_start_ns) {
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
                     const HashViews& hashes, size_t from,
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

namespace {

// What the thread beside the walk reads: the workspace's own base snapshot
// (when the scan reads it), then the stat cache, and, for a scan asked whether
// the checkout shows its base, which cache entries the base has alike.
struct BesideWalk {
  std::latch base_opened{1};
  std::optional<vn::Error> base_error;
  workspace::StatCacheCursor previous;
  std::vector<bool> agrees;  // by cache entry, with omit_if_same
};

// The base snapshot is read into own when read_base (through the host's
// reader when it has one, else from the workspace's file into the compact
// index); a caller's base is waited for through base_ready before it is
// first read.
void ReadBesideWalk(const Host& host, const std::string& root, bool read_base,
                    workspace::LazyBaseSnapshot& own,
                    const workspace::BaseFilesRef& files,
                    const std::function<void()>& base_ready, bool check_same,
                    BesideWalk* out) {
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
    if (!st) out->base_error = st.error();
  }
  out->base_opened.count_down();
  if (out->base_error) return;
  // A caller's base is not the stat cache's reference: its references
  // resolve against the workspace's own snapshot, read from disk. Only a
  // cache written by an older version holds references; the editable map
  // is built for them.
  if (read_base) {
    out->previous = workspace::StatCacheCursor::Open(
        root, std::function<const BaseSnapshotFiles*()>(
                  [&own]() -> const BaseSnapshotFiles* {
                    return &own.Load().files;
                  }));
  } else {
    const BaseSnapshotFiles* none = nullptr;
    out->previous = workspace::StatCacheCursor::Open(root, none);
  }
  // Whether the checkout shows the base is mostly a question of the cache's
  // entries, answered here while the walk goes on.
  if (check_same) {
    if (!read_base && base_ready) base_ready();
    out->agrees = out->previous.AgreeWith(files);
  } else if (out->previous.size() >= 2 * g_part_files.load()) {
    out->previous.MarkParts();
  }
}

// What the pass over the candidates and the stat cache decided.
struct CachePass {
  // A hash taken over from the cache views the cache's bytes, kept raw as
  // stored; one computed later views the object it came with.
  HashViews hashes;
  CacheStanding standing;
  // Files whose entry has their stat but is not trusted (written in the
  // same clock tick): out of date only if their hash changed.
  std::vector<std::pair<size_t, objectid::HashView>> recheck;
  std::vector<size_t> todo;  // the files to hash
  std::vector<std::string> todo_paths;
  std::unordered_map<std::string, const std::string*> links;
  // With the question whether the checkout shows its base: still possibly
  // so, and the files whose agreement with the base the cache did not settle.
  bool same = false;
  std::vector<size_t> look_up;
  std::vector<cache::Object> objects;  // what the hashes of todo view
  // What a patch of the cache would hold: the kept files the cache's own
  // trusted entries do not stand for, and the paths of the cache's entries
  // that no kept file matched.
  std::vector<size_t> put;
  std::vector<std::string> removed;
};

// The patch of the cache: the kept files its own entries do not stand for,
// and removals of its entries no kept file matched, merged in path order (a
// path both kept and removed is the file's).
std::unique_ptr<workspace::StatCacheWriter> StatCachePatch(
    const std::vector<Candidate*>& candidates, CachePass& p) {
  std::sort(p.removed.begin(), p.removed.end());
  p.removed.erase(std::unique(p.removed.begin(), p.removed.end()),
                  p.removed.end());
  // In path order: a candidate's index, or a removal (kRemoval + its place).
  constexpr size_t kRemoval = size_t{1} << 63;
  std::vector<size_t> order;
  order.reserve(p.put.size() + p.removed.size());
  size_t r = 0;
  for (size_t i : p.put) {
    const std::string& rel = candidates[i]->rel_path;
    for (; r < p.removed.size() && p.removed[r] <= rel; ++r) {
      if (p.removed[r] != rel) order.push_back(kRemoval | r);
    }
    order.push_back(i);
  }
  for (; r < p.removed.size(); ++r) order.push_back(kRemoval | r);
  auto w = std::make_unique<workspace::StatCacheWriter>(order.size(), nullptr);
  for (size_t k : order) {
    if (k & kRemoval) {
      w->Remove(p.removed[k & ~kRemoval]);
    } else {
      const Candidate& c = *candidates[k];
      w->Add(c.rel_path, c.size, c.mtime_ns, c.mode, p.hashes[k]);
    }
  }
  return w;
}

// The candidates of one part of the match, [begin, end), go with the cache's
// entries in [from, to): the path of the part's first candidate up to that
// of the next part's (the first part from the start, the last to the end).
// What it decides goes into *p, and the hashes it takes over from the cache
// into hashes, sized for every candidate (each part writes its own files').
void MatchPart(const WalkResult& walked, const BesideWalk& beside,
               size_t begin, size_t end, int64_t scan_start_ns,
               const std::string& root_prefix, CachePass* p,
               HashViews& hashes) {
  const auto& candidates = walked.candidates;
  const workspace::StatCacheCursor& previous = beside.previous;
  const std::string_view from =
      begin == 0 ? std::string_view() : candidates[begin]->rel_path;
  const std::optional<std::string_view> to =
      end == candidates.size()
          ? std::nullopt
          : std::optional<std::string_view>(candidates[end]->rel_path);
  constexpr size_t kAhead = 16;
  hashes.Clear(begin, end);
  workspace::StatCacheCursor::Part part = previous.PartOf(from, to);
  workspace::StatCacheView entry;
  // An entry no kept file matches is removed by a patch when the cache
  // holds one for its path.
  auto unmatched = [&](const workspace::StatCacheView& e) {
    if (!e.from_patch || e.over_cache) p->removed.emplace_back(e.path);
  };
  bool more = part.Next(&entry);
  bool settled = false;  // the entry at hand was a file's, and is dealt with
  for (size_t i = begin; i < end; ++i) {
    const Candidate& c = *candidates[i];
    // The candidates and their paths lie where the walkers put them, all
    // over the heap: the ones a few files ahead are fetched while this one
    // is matched.
    if (i + kAhead < end) __builtin_prefetch(candidates[i + kAhead]);
    if (i + kAhead / 2 < end)
      __builtin_prefetch(candidates[i + kAhead / 2]->rel_path.data());
    // One comparison of the two paths a step: the entry before the file,
    // at it, or after it.
    int order = 1;
    while (more && (order = entry.path.compare(c.rel_path)) < 0) {
      if (!settled) unmatched(entry);
      settled = false;
      more = part.Next(&entry);
    }
    const bool found = more && order == 0;
    const bool kept = KeptInCache(c, scan_start_ns);
    if (found) {
      settled = true;
      if (kept) {
        ++p->standing.matched;
      } else {
        unmatched(entry);
      }
    }
    if (kept && !(found && !entry.from_patch &&
                  previous.Trusts(entry, c.size, c.mtime_ns, c.mode))) {
      p->put.push_back(i);
    }
    if (c.link >= 0) {
      p->links.emplace(root_prefix + c.rel_path,
                       &walked.link_targets[static_cast<size_t>(c.link)]);
    } else if (found && previous.Trusts(entry, c.size, c.mtime_ns, c.mode)) {
      hashes[i] = entry.hash;
      if (p->same && (c.global >= 0 || !beside.agrees[entry.index]))
        p->look_up.push_back(i);
      continue;
    } else if (kept) {
      if (found && entry.size == c.size && entry.mtime_ns == c.mtime_ns &&
          entry.mode == c.mode) {
        p->recheck.emplace_back(i, entry.hash);
      } else {
        p->standing.Outdated(c);
      }
    }
    if (p->same) p->look_up.push_back(i);
    p->todo.push_back(i);
    p->todo_paths.push_back(root_prefix + c.rel_path);
  }
  // The entries after the part's last file and before the next part's
  // first (after the last file, for the last part) matched none.
  for (; more && (!to || entry.path < *to); more = part.Next(&entry)) {
    if (!settled) unmatched(entry);
    settled = false;
  }
  for (const std::string& r : part.removed_from_cache())
    p->removed.push_back(r);
}

template <typename T>
void Append(std::vector<T>* to, std::vector<T>&& from) {
  if (to->empty()) {
    *to = std::move(from);
    return;
  }
  to->insert(to->end(), std::make_move_iterator(from.begin()),
             std::make_move_iterator(from.end()));
}

// The candidates come in byte order of their paths, the stat cache's order,
// so each file finds its entry by one forward pass over both. The checkout
// shows the base when every file is in the base alike: a file whose cached
// hash is taken over and whose entry agrees with the base is; the others
// (normally the few hashed again) are looked up later. A large checkout is
// matched in parts at once, taken in turn by a thread for each processor
// the walk took, each part starting from the place in the cache that the
// thread beside the walk marked before the part's first path; their
// findings are joined in order.
CachePass MatchStatCache(const WalkResult& walked, BesideWalk& beside,
                         bool check_same, size_t base_size,
                         int64_t scan_start_ns,
                         const std::string& root_prefix, int arena) {
  const auto& candidates = walked.candidates;
  const size_t n = candidates.size();
  CachePass p;
  p.hashes = HashViews(n);
  p.standing.entries = beside.previous.size();
  p.same = check_same && n == base_size;
  // The threads, each of at least part_files files, and the parts they
  // take in turn: more parts than threads, so that a thread that waits for
  // a processor (the machine may be busy) holds up only a small part.
  size_t threads = 1;
  size_t parts = 1;
  const size_t part_files = g_part_files.load();
  if (beside.previous.marks() > 1 && n >= 2 * part_files) {
    const size_t walkers = static_cast<size_t>(WalkWorkers(0));
    threads = std::min(n / part_files, walkers);
    parts = threads * kPartsPerThread;
    if (g_parts.load() > 0) {
      parts = static_cast<size_t>(g_parts.load());
      threads = std::min(parts, walkers);
    }
  }
  if (parts <= 1) {
    MatchPart(walked, beside, 0, n, scan_start_ns, root_prefix, &p,
              p.hashes);
    return p;
  }
  std::vector<CachePass> done(parts);
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t k; (k = next.fetch_add(1)) < parts;) {
      done[k].same = p.same;
      MatchPart(walked, beside, n * k / parts, n * (k + 1) / parts,
                scan_start_ns, root_prefix, &done[k], p.hashes);
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
      others.emplace_back([&] {
        platform::UseHeapArena(arena);
        take();
      });
    }
    take();
  }
  for (CachePass& q : done) {
    p.standing.matched += q.standing.matched;
    p.standing.outdated += q.standing.outdated;
    Append(&p.recheck, std::move(q.recheck));
    Append(&p.todo, std::move(q.todo));
    Append(&p.todo_paths, std::move(q.todo_paths));
    Append(&p.look_up, std::move(q.look_up));
    Append(&p.put, std::move(q.put));
    Append(&p.removed, std::move(q.removed));
    p.links.merge(q.links);
  }
  return p;
}

// Hashes the files the stat cache could not vouch for (a link's target as
// bytes), storing each in the object cache, and settles the rechecked ones.
Status HashOutdated(const Context& ctx, cache::ObjectCache* oc, int workers,
                    const WalkResult& walked, CachePass* p, ScanStats* stats) {
  const auto hash_start = Clock::now();
  if (!p->todo.empty()) {
    stats->hash_workers =
        std::min<int>(workers < 1 ? DefaultHashWorkers() : workers,
                      static_cast<int>(p->todo.size()));
  }
  const auto& links = p->links;
  VN_TRY(objects, HashWorkspaceFiles(ctx, p->todo_paths, stats->hash_workers,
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
  // The hashes view the objects' texts, which the candidates' entries need
  // until the result is built: the objects are kept with the pass.
  for (size_t k = 0; k < p->todo.size(); ++k) {
    p->hashes[p->todo[k]] = objectid::HashView::Text(objects[k].content_hash);
  }
  p->objects = std::move(objects);
  for (const auto& [i, cached] : p->recheck) {
    if (p->hashes[i] == cached) {
      ++p->standing.racy;
    } else {
      p->standing.Outdated(*walked.candidates[i]);
    }
  }
  return Ok();
}

// Whether the files the cache did not settle are in the base alike.
bool LookedUpInBase(const WalkResult& walked, const CachePass& p,
                    const workspace::BaseFilesRef& files) {
  for (size_t i : p.look_up) {
    const Candidate& c = *walked.candidates[i];
    auto f = files.Find(walked.GlobalPath(c));
    if (!f || f->mode != c.mode || !(p.hashes[i] == f->hash)) return false;
  }
  return true;
}

// The scan's files. The result of a large checkout is built in two halves at
// once, the second half's entries then moved into the first map without
// being copied.
WorkingFiles BuildWorkingFiles(const WalkResult& walked,
                               const HashViews& hashes,
                               const std::string& root_prefix, int arena) {
  WorkingFiles out;
  const size_t n = walked.candidates.size();
  out.reserve(n);
  if (n >= 8192) {
    WorkingFiles second;
    second.reserve(n - n / 2);
    {
      std::jthread other([&] {
        platform::UseHeapArena(arena);
        AddWorkingFiles(walked, hashes, n / 2, n, root_prefix, &second);
      });
      AddWorkingFiles(walked, hashes, 0, n / 2, root_prefix, &out);
    }
    out.merge(second);
  } else {
    AddWorkingFiles(walked, hashes, 0, n, root_prefix, &out);
  }
  return out;
}

// Whether the candidate is the base's file f unchanged, as SameAsBaseFile
// tells (a link the checkout placed as text is read to tell).
bool SameAsBaseView(const workspace::BaseFileView& f, const Candidate& c,
                    objectid::HashView hash, const std::string& root_prefix) {
  if (!(hash == f.hash)) return false;
  if (NormalizeMode(f.mode) == NormalizeMode(c.mode)) return true;
  BaseSnapshotFile base{std::string(f.path), std::string(f.rel_path),
                        f.hash.ToText(), f.mode, f.size};
  WorkingFile w{std::string(f.path), c.rel_path, base.content_hash, c.mode,
                c.size, root_prefix + c.rel_path};
  return SameAsBaseFile(base, w);
}

// The scan's files that are not the base's file unchanged, and in *removed
// the base's paths that no file (and no refused path) stands at, in path
// order. The candidates' paths come in the base's order (both byte order of
// the account-rooted path) unless one was cleaned into another form; only
// then is a set of every path built.
WorkingFiles EditedFiles(WalkResult& walked,
                         const HashViews& hashes,
                         const workspace::BaseFilesRef& files,
                         const std::set<std::string>& refused,
                         const std::string& root_prefix,
                         std::vector<std::string>* removed) {
  WorkingFiles out;
  size_t matched = 0;
  bool plain = true;
  std::string global;
  for (size_t i = 0; i < walked.candidates.size(); ++i) {
    Candidate& c = *walked.candidates[i];
    plain = plain && c.global < 0;
    global = walked.GlobalPath(c);
    auto f = files.Find(global);
    if (f) {
      ++matched;
      if (SameAsBaseView(*f, c, hashes[i], root_prefix)) continue;
    }
    std::string abs = root_prefix + c.rel_path;
    std::string key = global;
    out.emplace(std::move(key),
                WorkingFile{global, c.rel_path, hashes[i].ToText(), c.mode,
                            c.size, std::move(abs)});
  }
  for (const std::string& p : refused) matched += files.Find(p) ? 1 : 0;
  if (matched == files.size()) return out;
  std::unordered_set<std::string> all;
  if (!plain) {
    for (const Candidate* c : walked.candidates)
      all.insert(walked.GlobalPath(*c));
  }
  size_t i = 0;
  const auto& cands = walked.candidates;
  for (workspace::BaseFilesRef::Cursor b(files); b.Valid(); b.Next()) {
    const std::string_view path = b.Get().path;
    bool present;
    if (plain) {
      const std::string_view rel =
          path.starts_with('/') ? path.substr(1) : std::string_view();
      while (i < cands.size() && cands[i]->rel_path < rel) ++i;
      present = path.starts_with('/') && i < cands.size() &&
                cands[i]->rel_path == rel;
    } else {
      present = all.contains(std::string(path));
    }
    if (!present && !refused.contains(std::string(path)))
      removed->emplace_back(path);
  }
  return out;
}

// A file that stands at a path of the refused-path record is not the user's
// edit of that path: the path is the repository's, left out of this checkout,
// and whatever stands there (the user's own nested .git/config, say) is left
// out of the scan, so the path counts as the base's file unchanged.
void LeaveOutRefusedPaths(const std::set<std::string>& refused,
                          WalkResult* walked) {
  if (refused.empty()) return;
  // A candidate's account-rooted path is "/" and its relative path unless
  // cleaning changed it (then it is kept apart).
  std::set<std::string_view> rels;
  for (const std::string& p : refused)
    if (p.starts_with('/')) rels.insert(std::string_view(p).substr(1));
  std::erase_if(walked->candidates, [&](const Candidate* c) {
    const bool out =
        c->global >= 0
            ? refused.contains(
                  walked->odd_globals[static_cast<size_t>(c->global)])
            : rels.contains(c->rel_path);
    if (out) walked->bytes -= c->size;
    return out;
  });
}

void WarnNested(const Host& host, std::vector<std::string>& nested) {
  std::sort(nested.begin(), nested.end());
  for (const std::string& n : nested) {
    HostStderr(host) << "warning: skipping " << n
                     << ": it is another vn workspace (it has its own .vn); "
                        "its files are not part of this one\n";
  }
}

}  // namespace

Result<WorkingFiles> ScanFilesWithStats(
    const Context& ctx, const Host& host, const Config& cfg, int workers,
    workspace::BaseFilesRef base, ScanStats* stats,
    workspace::LazyBaseSnapshot* own_base,
    const std::function<void()>& base_ready, bool omit_if_same,
    std::vector<std::string>* removed) {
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
  // is walked; the ignore rules and the check against the base look files up
  // in it as it was read, the editable map built only for a caller that asks
  // for it.
  workspace::LazyBaseSnapshot local_own;
  workspace::LazyBaseSnapshot& own = own_base != nullptr ? *own_base : local_own;
  const bool read_base = base.null();
  const workspace::BaseFilesRef files =
      read_base ? workspace::BaseFilesRef(&own) : base;
  BesideWalk beside;
  workspace::Ignore ignore(root, {files}, cfg);
  ignore.before_tracked = [&] {
    beside.base_opened.wait();
    if (!read_base && base_ready) base_ready();
  };

  const auto walk_start = Clock::now();
  const int64_t scan_start_ns = WallNowNs();
  const int arena = platform::CurrentHeapArena();
  std::jthread reader([&] {
    platform::UseHeapArena(arena);
    ReadBesideWalk(host, root, read_base, own, files, base_ready, omit_if_same,
                   &beside);
  });
  // The walk is bound by the kernel's stat of every file, not by hashing:
  // it takes a walker for each processor the run may use, whatever number
  // of hash workers the caller asked for.
  auto walked = WalkCheckout(ctx, &ignore, cfg, root, 0);
  reader.join();
  stats->walk_duration = Clock::now() - walk_start;
  if (beside.base_error) return Fail(*beside.base_error);
  if (!walked) return Fail(walked.error());
  WarnNested(host, walked->nested);
  // Paths of the base the checkout could not hold count as the base's files
  // unchanged whatever stands at them (see workspace/refused.h); the record
  // is rarely there.
  const std::set<std::string> refused = workspace::RefusedPathSet(root);
  LeaveOutRefusedPaths(refused, &*walked);
  if (!refused.empty() && !read_base && base_ready) base_ready();
  size_t refused_in_base = 0;
  for (const std::string& p : refused) refused_in_base += files.Find(p) ? 1 : 0;

  const std::string root_prefix = RootPrefix(root);
  CachePass pass = MatchStatCache(
      *walked, beside, omit_if_same,
      omit_if_same ? files.size() - refused_in_base : 0, scan_start_ns,
      root_prefix, arena);
  VN_CHECK_OK(
      HashOutdated(ctx, cache.get(), workers, *walked, &pass, stats));
  const bool same = pass.same && LookedUpInBase(*walked, pass, files);
  // A scan that read the base for itself is done with it, unless refused
  // paths or the edits are still to be taken from it.
  if (read_base && own_base == nullptr && refused.empty() && removed == nullptr)
    own.Drop();

  // The new entries are taken from the candidates before the result takes
  // their strings; compressing and writing them is left to a thread of its
  // own while the result is built.
  std::jthread cache_writer;
  if (pass.standing.NeedsRewrite()) {
    if (beside.previous.streamed() &&
        (pass.put.size() + pass.removed.size()) * kPatchShare <=
            pass.standing.entries) {
      workspace::WriteStatCachePatchBytes(
          root, StatCachePatch(walked->candidates, pass)->FinishPatch());
    } else {
      cache_writer = std::jthread(
          [&root, w = StatCacheRewrite(walked->candidates, pass.hashes,
                                       scan_start_ns)] {
            workspace::WriteStatCacheBytes(root, w->Finish());
          });
    }
  }
  // What is left of the stat cache and the hashing is not needed for the
  // result, and the result is the scan's largest allocation.
  pass.links = {};
  pass.todo_paths = {};
  walked->link_targets = {};

  stats->file_count = static_cast<int>(walked->candidates.size());
  stats->byte_count = walked->bytes;
  if (same) {
    stats->same_as_base = true;
    if (cache_writer.joinable()) cache_writer.join();
    DiscardInBackground(std::move(*walked));
    return WorkingFiles{};
  }
  if (removed != nullptr) {
    WorkingFiles edited = EditedFiles(*walked, pass.hashes, files, refused,
                                      root_prefix, removed);
    stats->edits_only = true;
    if (cache_writer.joinable()) cache_writer.join();
    DiscardInBackground(std::move(*walked));
    return edited;
  }
  WorkingFiles out = BuildWorkingFiles(*walked, pass.hashes, root_prefix, arena);
  for (const std::string& p : refused) {
    auto f = files.Find(p);
    if (!f) continue;
    out[p] = WorkingFile{std::string(f->path), std::string(f->rel_path),
                         f->hash.ToText(), NormalizeMode(f->mode), f->size, ""};
  }
  if (cache_writer.joinable()) cache_writer.join();
  return out;
}

namespace internal {
void SetMatchPartsForTest(size_t min_files, int parts) {
  g_part_files = min_files > 0 ? min_files : kPartFiles;
  g_parts = min_files > 0 ? parts : 0;
}
}  // namespace internal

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
