#include "cli/internal/worktree/scan_match.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <thread>

#include "cli/internal/worktree/hash_files.h"
#include "cli/internal/worktree/scan.h"
#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/heap.h"

namespace vn::worktree::internal {

namespace {

// The files a thread of the match with the stat cache takes, at least:
// fewer files are matched in one pass, as a thread costs more than it would
// save. Each thread takes kPartsPerThread parts in turn. A test sets a
// smaller size, and the number of parts.
constexpr size_t kPartFiles = 16384;
constexpr size_t kPartsPerThread = 4;
std::atomic<size_t> g_part_files{kPartFiles};
std::atomic<int> g_parts{0};

// The candidates of one part of the match, [begin, end), go with the cache's
// entries in [from, to): the path of the part's first candidate up to that
// of the next part's (the first part from the start, the last to the end).
// What it decides goes into *p, and the hashes it takes over from the cache
// into hashes, sized for every candidate (each part writes its own files').
void MatchPart(const WalkResult& walked, const BesideWalk& beside, size_t begin,
               size_t end, int64_t scan_start_ns,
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
    PrefetchCandidatesAfter(candidates, i, end);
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
      p->links.emplace(AbsPath(root_prefix, c.rel_path),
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
    p->todo_paths.push_back(AbsPath(root_prefix, c.rel_path));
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

// Whether a file could not be read because the user may not read it.
bool IsUnreadable(const vn::Error& err) {
  const int e = platform::ErrnoOf(err);
  return e == EACCES || e == EPERM;
}

// The file the walk listed is no longer there to read: removed, its folder
// replaced, or a folder in its place.
bool IsGone(const vn::Error& err) {
  const int e = platform::ErrnoOf(err);
  return e == ENOENT || e == ENOTDIR || e == EISDIR || e == ELOOP;
}

// The content hash and size of the file at abs, read through and not kept.
Result<cache::Object> HashOnly(const std::string& abs) {
  VN_TRY(f, platform::Open(abs, platform::OpenIntent::kRead));
  objectid::Sha256 h;
  char buf[1 << 16];  // on the stack: no allocation or clearing per file
  int64_t size = 0;
  for (;;) {
    VN_TRY(n, f.Read(buf, sizeof buf));
    if (n == 0) break;
    h.Update(std::string_view(buf, n));
    size += static_cast<int64_t>(n);
  }
  return cache::Object{objectid::FormatHash(h.Finish()), size};
}

}  // namespace

Status HashOutdated(const Context& ctx, cache::ObjectCache* oc, bool hash_only,
                    int workers, const WalkResult& walked, CachePass* p,
                    ScanStats* stats, std::vector<size_t>* unreadable,
                    std::vector<size_t>* gone) {
  const auto hash_start = std::chrono::steady_clock::now();
  int threads = 0;
  if (!p->todo.empty()) {
    const int most = workers < 1 ? DefaultHashWorkers() : workers;
    stats->hash_workers = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(most), p->todo.size()));
    // A link's text is in memory already: the threads are for the files to
    // read, and links alone take the one.
    const size_t files =
        p->todo.size() - std::min(p->todo.size(), p->links.size());
    threads = static_cast<int>(
        std::clamp<size_t>(files, 1, static_cast<size_t>(most)));
  }
  const auto& links = p->links;
  auto hash = [&](const std::string& abs) -> Result<cache::Object> {
    if (!links.empty()) {
      auto it = links.find(abs);
      if (it != links.end()) {
        const std::string& target = *it->second;
        if (!hash_only) return oc->PutBytes(target);
        return cache::Object{objectid::RawContentHash(target),
                             static_cast<int64_t>(target.size())};
      }
    }
    auto put = hash_only ? HashOnly(abs) : oc->PutFile(abs);
    // No object has an empty hash: it marks the file unread, with a
    // negative size the file gone.
    if (!put && IsUnreadable(put.error())) return cache::Object{};
    if (!put && IsGone(put.error())) return cache::Object{"", -1};
    return put;
  };
  VN_TRY(objects, HashWorkspaceFiles(ctx, p->todo_paths, threads, hash));
  stats->hash_duration = std::chrono::steady_clock::now() - hash_start;
  // The hashes view the objects' texts, which the candidates' entries need
  // until the result is built: the objects are kept with the pass.
  for (size_t k = 0; k < p->todo.size(); ++k) {
    if (objects[k].content_hash.empty())
      (objects[k].size < 0 ? gone : unreadable)->push_back(p->todo[k]);
    p->hashes[p->todo[k]] = objectid::HashView::Text(objects[k].content_hash);
  }
  std::sort(unreadable->begin(), unreadable->end());
  std::sort(gone->begin(), gone->end());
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
  // Whether the checkout shows the base is mostly a question of the cache's
  // entries, answered here while the walk goes on, in the pass that reads
  // the cache through.
  if (check_same && !read_base && base_ready) base_ready();
  const workspace::BaseFilesRef* agree_with = check_same ? &files : nullptr;
  if (read_base) {
    out->previous = workspace::StatCacheCursor::Open(
        root,
        std::function<const BaseSnapshotFiles*()>(
            [&own]() -> const BaseSnapshotFiles* { return &own.Load().files; }),
        agree_with, &out->agrees);
  } else {
    const BaseSnapshotFiles* none = nullptr;
    out->previous =
        workspace::StatCacheCursor::Open(root, none, agree_with, &out->agrees);
  }
}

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
    const std::string_view rel = candidates[i]->rel_path;
    for (; r < p.removed.size() && p.removed[r] <= rel; ++r) {
      if (p.removed[r] != rel) order.push_back(kRemoval | r);
    }
    order.push_back(i);
  }
  for (; r < p.removed.size(); ++r) order.push_back(kRemoval | r);
  auto w = std::make_unique<workspace::StatCacheWriter>(order.size(), nullptr,
                                                        /*patch=*/true);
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

void RunParts(size_t parts, size_t threads, int arena,
              const std::function<void(size_t)>& part) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t k; (k = next.fetch_add(1)) < parts;) part(k);
  };
  std::vector<std::jthread> others;
  others.reserve(threads > 0 ? threads - 1 : 0);
  const int maker = platform::CurrentProcessor();
  for (size_t t = 1; t < threads; ++t) {
    others.emplace_back([&, t] {
      platform::StartBeside(maker, static_cast<int>(t));
      platform::UseHeapArena(arena);
      take();
    });
  }
  take();
}

CachePass MatchStatCache(const WalkResult& walked, BesideWalk& beside,
                         bool check_same, size_t base_size,
                         int64_t scan_start_ns, const std::string& root_prefix,
                         int arena) {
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
    MatchPart(walked, beside, 0, n, scan_start_ns, root_prefix, &p, p.hashes);
    return p;
  }
  std::vector<CachePass> done(parts);
  RunParts(parts, threads, arena, [&](size_t k) {
    done[k].same = p.same;
    MatchPart(walked, beside, n * k / parts, n * (k + 1) / parts, scan_start_ns,
              root_prefix, &done[k], p.hashes);
  });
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

void SetMatchPartsForTest(size_t min_files, int parts) {
  g_part_files = min_files > 0 ? min_files : kPartFiles;
  g_parts = min_files > 0 ? parts : 0;
}

}  // namespace vn::worktree::internal
