/*
 * Holds the tree of one base commit and answers lookups, listings and walks on it. Paths and
 * entries pass through CleanPath and NormalizeBaseEntry first, so the containers can compare plain
 * strings. An eager manifest is one array, grouped by parent directory and fixed once built. A
 * lazy one starts from an optional seed and asks its loader for one directory at a time; its maps
 * are guarded by `mu`, and concurrent requests for a directory share one load. Eviction may undo a
 * load at any moment, so the lazy readers check again after loading and retry a limited number of
 * times.
 */
#include "client/lazyfs/manifest.h"

#include <algorithm>
#include <atomic>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"

namespace vn::lazyfs {

// These words are not the journal's kinds: a directory is "directory" here but "dir" there, so the
// two sets cannot be interchanged.
std::string_view KindString(Kind k) {
  switch (k) {
    case Kind::kFile:
      return "file";
    case Kind::kDir:
      return "directory";
    case Kind::kSymlink:
      return "symlink";
    default:
      return "unknown";
  }
}

// Accepts an absolute path and drops at most one trailing slash: "/a/b/" becomes "/a/b", while
// "/a//" still ends in an empty segment and fails. Dot segments are refused, not resolved.
Result<std::string> CleanPath(std::string_view p) {
  if (p.empty() || p[0] != '/') {
    return Fail(Invalid("lazyfs: path " + Q(p) + " is not absolute"));
  }
  if (p == "/") return std::string("/");
  std::string_view rest = p;
  // p has at least two characters here, so a leading slash is left and substr(1) below stays in
  // range, even for "//".
  if (rest.back() == '/') rest.remove_suffix(1);
  // Every segment after the leading "/" must be a real name.
  size_t i = 1;
  while (true) {
    size_t j = rest.find('/', i);
    std::string_view seg = rest.substr(
        i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (seg.empty() || seg == "." || seg == "..") {
      return Fail(Invalid("lazyfs: path " + Q(p) + " is not clean"));
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return std::string(rest);
}

// Matches whole segments only: "/a/.vn/b" is reserved, "/a/.vnx" is not. The path needs its
// leading slash to match.
bool HasReservedVnSegment(std::string_view p) {
  return p == "/.vn" || p.starts_with("/.vn/") || p.ends_with("/.vn") ||
         p.find("/.vn/") != std::string_view::npos;
}

Result<std::string> CleanWritablePath(std::string_view p) {
  VN_TRY(c, CleanPath(p));
  // Tests the cleaned path, while the message quotes the path as given.
  if (HasReservedVnSegment(c)) {
    return Fail(Invalid("lazyfs: path " + Q(p) + " uses reserved .vn segment"));
  }
  return c;
}

// "/a/b" gives "/a", and both "/a" and "/" give "/". As the root is its own parent, upward loops
// must stop there themselves. The result may be a view into p and must not outlive it.
std::string_view ParentPath(std::string_view p) {
  size_t i = p.rfind('/');
  if (i == std::string_view::npos || i == 0) return "/";
  return p.substr(0, i);
}

std::string_view BaseName(std::string_view p) {
  size_t i = p.rfind('/');
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

// The root already ends in a slash, so adding another would give "//name".
std::string ChildPath(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + name.size() + 1);
  if (dir != "/") out += dir;
  out += '/';
  out += name;
  return out;
}

// The character after the prefix must be a slash, or "/ab" would count as below "/a". The size
// test comes first so that the index stays in range.
bool AtOrBelow(std::string_view p, std::string_view dir) {
  if (dir == "/") return true;
  return p == dir ||
         (p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/');
}

namespace {
std::atomic<uint64_t (*)(std::string_view)> g_hash_override{nullptr};
}  // namespace

// Applies to the whole process until set back to nullptr. Hashes that a manifest has already
// recorded are not computed again, so set it before building one.
void SetBasePathHashForTesting(uint64_t (*fn)(std::string_view)) {
  g_hash_override = fn;
}

uint64_t HashBasePath(std::string_view p) {
  if (auto* fn = g_hash_override.load(std::memory_order_relaxed)) return fn(p);
  // Clears the top two bits and sets bit 62, so results lie between 0x4000000000000000 and
  // 0x7FFFFFFFFFFFFFFF. An override's value is returned without this step.
  return (Fnv1a64(p) & 0x3FFFFFFFFFFFFFFFULL) | 0x4000000000000000ULL;
}

// Reduces the mode to one fixed value per kind, with files split by whether any execute bit is
// set: 0100710 becomes kModeExec, 0100640 becomes kModeFile. Size, hash and target pass through
// unchanged.
Result<BaseEntry> NormalizeBaseEntry(BaseEntry e) {
  VN_TRY(p, CleanWritablePath(e.path));
  e.path = std::move(p);
  switch (e.kind) {
    case Kind::kFile:
      e.mode = (e.mode & 0111) != 0 ? kModeExec : kModeFile;
      break;
    case Kind::kDir:
      e.mode = kModeDir;
      break;
    case Kind::kSymlink:
      e.mode = kModeSymlink;
      break;
    default:
      return Fail("lazyfs: " + e.path + " has no kind");
  }
  return e;
}

namespace {

BaseEntry RootEntry() {
  return BaseEntry{"/", Kind::kDir, kModeDir, 0, "", ""};
}
BaseEntry ImpliedDir(std::string_view p) {
  return BaseEntry{std::string(p), Kind::kDir, kModeDir, 0, "", ""};
}
// Siblings share their parent's prefix, so comparing full paths byte by byte orders them by name.
bool PathLess(const BaseEntry& a, const BaseEntry& b) {
  return a.path < b.path;
}

}  // namespace

// Builds the eager form in two passes. The first collects entries in input order, adds directories
// that are only implied, and counts children per parent. The second uses the counts to place the
// children of each directory side by side, so a listing is just an index range. Index 0 is the
// root.
Result<std::shared_ptr<Manifest>> Manifest::New(
    std::string commit_id, std::span<const BaseEntry> given) {
  auto m = std::make_shared<Manifest>();
  m->commit_id_ = std::move(commit_id);
  const size_t n = given.size();
  std::vector<BaseEntry> list;
  // Room for the root and a guess of one implied directory per eight entries; the list may still
  // grow beyond it.
  list.reserve(n + n / 8 + 1);
  list.push_back(RootEntry());
  StringMap<uint32_t>& by_path = m->by_path_;
  by_path.reserve(n + n / 8 + 1);
  by_path.emplace("/", 0);
  StringMap<uint32_t> child_count;
  child_count.reserve(n < 64 ? 4 : n / 16);
  auto count_child = [&](std::string_view parent) {
    auto it = child_count.find(parent);
    if (it == child_count.end()) {
      child_count.emplace(std::string(parent), 1);
    } else {
      ++it->second;
    }
  };

  for (const BaseEntry& g : given) {
    VN_TRY(e, NormalizeBaseEntry(g));
    if (e.path == "/") continue;
    if (auto it = by_path.find(e.path); it != by_path.end()) {
      // A directory may be repeated, or be listed after a child has already implied it. Any other
      // pair fails, such as "/a/b" followed by a file "/a".
      if (list[it->second].kind == Kind::kDir && e.kind == Kind::kDir) continue;
      return Fail("lazyfs: " + e.path + " is listed twice");
    }
    const size_t idx = list.size();
    // Must come before the push, which moves the path out of e.
    by_path.emplace(e.path, static_cast<uint32_t>(idx));
    list.push_back(std::move(e));
    count_child(ParentPath(list[idx].path));
    // Ancestors, upward from the parent, stopping before the root. The list may
    // grow meanwhile, so the entry is reached by its index.
    std::string anc(ParentPath(list[idx].path));
    while (anc != "/") {
      if (auto it = by_path.find(anc); it != by_path.end()) {
        if (list[it->second].kind != Kind::kDir) {
          return Fail("lazyfs: " + list[idx].path + " is under " + anc +
                      ", which is not a directory");
        }
        // A directory already in the list has had its own ancestors added, so the climb can end
        // here.
        break;
      }
      // With only "/a/b/c" given, the list becomes "/", "/a/b/c", "/a/b", "/a", and each of the
      // three parents has one child counted.
      by_path.emplace(anc, static_cast<uint32_t>(list.size()));
      list.push_back(ImpliedDir(anc));
      count_child(ParentPath(anc));
      anc = std::string(ParentPath(anc));
    }
  }

  // Lay the groups of children end to end from index 1, directories in path
  // order.
  std::vector<std::string_view> dirs;
  // The views point at the keys of child_count, which must not change from here on.
  dirs.reserve(child_count.size());
  for (const auto& [d, c] : child_count) dirs.push_back(d);
  std::sort(dirs.begin(), dirs.end());
  StringMap<uint32_t> next;
  next.reserve(dirs.size());
  // For "/b/x", "/a/y" and "/a/z" the counts are 2 for "/", 2 for "/a" and 1 for "/b", giving the
  // ranges [1,3), [3,5) and [5,6).
  uint32_t at = 1;
  for (std::string_view d : dirs) {
    uint32_t c = child_count.find(d)->second;
    m->dir_range_.emplace(std::string(d), std::make_pair(at, at + c));
    next.emplace(std::string(d), at);
    at += c;
  }
  m->entries_.resize(list.size());
  m->entries_[0] = std::move(list[0]);
  for (size_t i = 1; i < list.size(); ++i) {
    // The find cannot miss, because each entry except the root was counted under its parent. `pos`
    // is that parent's next free slot.
    uint32_t& pos = next.find(ParentPath(list[i].path))->second;
    m->entries_[pos++] = std::move(list[i]);
  }
  for (const auto& [d, r] : m->dir_range_) {
    auto b = m->entries_.begin() + r.first;
    auto e = m->entries_.begin() + r.second;
    // Sorts inside one group only, so the ranges stay valid.
    if (!std::is_sorted(b, e, PathLess)) std::sort(b, e, PathLess);
  }
  // by_path still holds positions in the input-order list; it can be rewritten only after the
  // sorting.
  for (uint32_t i = 0; i < m->entries_.size(); ++i) {
    by_path.find(m->entries_[i].path)->second = i;
  }
  return m;
}

// The first path with a given hash keeps it, and later different paths are marked as colliding.
// Eviction leaves both records alone, so a path that is loaded again meets its own claim and is
// not marked. The caller holds the lock, or is still the sole owner.
void Manifest::LazyState::RecordHashLocked(const std::string& p) {
  uint64_t h = HashBasePath(p);
  auto [it, inserted] = by_hash.try_emplace(h, p);
  if (!inserted && it->second != p) collide.insert(p);
}

// Sends the seed through New, so it is checked like an eager list, then copies the result into the
// maps. Without a loader the eager manifest itself is returned.
Result<std::shared_ptr<Manifest>> Manifest::NewLazy(
    std::string commit_id, const std::vector<BaseEntry>* seed,
    std::shared_ptr<TreeLoader> loader) {
  std::span<const BaseEntry> given;
  if (seed != nullptr) given = *seed;
  VN_TRY(full, New(commit_id, given));
  if (loader == nullptr) return full;
  auto m = std::make_shared<Manifest>();
  m->commit_id_ = std::move(commit_id);
  m->loader_ = std::move(loader);
  m->lazy_ = std::make_unique<LazyState>();
  LazyState& l = *m->lazy_;
  l.entries.reserve(full->entries_.size());
  for (const BaseEntry& e : full->entries_) {
    if (e.path != "/") l.RecordHashLocked(e.path);
    l.entries.emplace(e.path, e);
  }
  for (const auto& [d, r] : full->dir_range_) {
    l.children.emplace(d, std::make_shared<const std::vector<BaseEntry>>(
                              full->entries_.begin() + r.first,
                              full->entries_.begin() + r.second));
  }
  // A seed, even an empty one, settles the root's listing. Deeper directories are still fetched on
  // first use, although their seeded children are already known.
  if (seed != nullptr) l.loaded.insert("/");
  return m;
}

// In the lazy form a known entry is returned without a load. A miss is final only when the parent
// is loaded; otherwise the parent is loaded and the search repeated. A failed load also yields
// nullopt. p is looked up as given, so it must be clean.
std::optional<BaseEntry> Manifest::Lookup(std::string_view p) const {
  if (!lazy_) {
    auto it = by_path_.find(p);
    if (it == by_path_.end()) return std::nullopt;
    return entries_[it->second];
  }
  std::string_view parent = ParentPath(p);
  {
    // Released before LoadDir, which needs the same mutex exclusively.
    std::shared_lock lock(lazy_->mu);
    if (auto it = lazy_->entries.find(p); it != lazy_->entries.end())
      return it->second;
    if (p == "/" || lazy_->loaded.contains(parent)) return std::nullopt;
  }
  (void)LoadDir(Context::Background(), parent);
  std::shared_lock lock(lazy_->mu);
  if (auto it = lazy_->entries.find(p); it != lazy_->entries.end())
    return it->second;
  return std::nullopt;
}

// Makes the ancestors known, checks that `dir` is a directory, then loads it. An eviction by
// another thread can undo any of these steps, so kErrEvicted starts the sequence again, up to 8
// times; other errors are returned at once.
Status Manifest::LoadDir(const Context& ctx, std::string_view dir_in) const {
  if (!lazy_) return Ok();
  VN_TRY(dir, CleanPath(dir_in));
  {
    std::shared_lock lock(lazy_->mu);
    if (lazy_->loaded.contains(dir)) return Ok();
  }
  std::optional<Error> last;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (dir != "/") {
      if (auto st = EnsureAncestorsLoaded(ctx, dir); !st) {
        if (!st.error().Is(kErrEvicted)) return st;
        last = st.error();
        continue;
      }
      std::shared_lock lock(lazy_->mu);
      auto it = lazy_->entries.find(dir);
      bool parent_loaded = lazy_->loaded.contains(ParentPath(dir));
      if (it == lazy_->entries.end()) {
        // Absence is proven only while the parent counts as loaded. If it does not, the entry was
        // evicted in between.
        if (parent_loaded) return Fail(PathErr("loaddir", dir, NotExist()));
        last = Error::Of(kErrEvicted);
        continue;
      }
      if (it->second.kind != Kind::kDir)
        return Fail(PathErr("loaddir", dir, kErrNotDir));
      if (lazy_->loaded.contains(dir)) return Ok();
    }
    auto st = LoadSingleDir(ctx, dir);
    if (!st && st.error().Is(kErrEvicted)) {
      last = st.error();
      continue;
    }
    return st;
  }
  return Fail(PathErr("loaddir", dir, last.value_or(Error::Of(kErrEvicted))));
}

// For "/a/b/c" this loads "/", "/a" and "/a/b" in turn, as far as they are not loaded, and checks
// before each step down that the next one is a directory. It returns at once if p is known.
// Whether p exists after the last load is left to LoadDir.
Status Manifest::EnsureAncestorsLoaded(const Context& ctx,
                                       const std::string& p) const {
  {
    std::shared_lock lock(lazy_->mu);
    if (lazy_->entries.contains(p)) return Ok();
  }
  // The ancestors from "/" down to p's parent.
  std::vector<std::string> ancestors{"/"};
  for (size_t i = p.find('/', 1); i != std::string::npos;
       i = p.find('/', i + 1)) {
    ancestors.push_back(p.substr(0, i));
  }
  for (size_t k = 0; k < ancestors.size(); ++k) {
    const std::string& a = ancestors[k];
    bool loaded;
    {
      std::shared_lock lock(lazy_->mu);
      loaded = lazy_->loaded.contains(a);
    }
    if (!loaded) VN_CHECK_OK(LoadSingleDir(ctx, a));
    if (k + 1 == ancestors.size()) break;
    std::shared_lock lock(lazy_->mu);
    auto it = lazy_->entries.find(ancestors[k + 1]);
    if (it == lazy_->entries.end()) {
      if (lazy_->loaded.contains(a))
        return Fail(PathErr("loaddir", p, NotExist()));
      return Fail(Error::Of(kErrEvicted));
    }
    if (it->second.kind != Kind::kDir)
      return Fail(PathErr("loaddir", p, kErrNotDir));
  }
  return Ok();
}

// The first caller for a directory registers a Flight and runs the loader; later callers wait for
// it and take over its outcome. Must be called without the lock.
Status Manifest::LoadSingleDir(const Context& ctx,
                               const std::string& dir) const {
  LazyState& l = *lazy_;
  while (true) {
    std::unique_lock lock(l.mu);
    if (l.loaded.contains(dir)) return Ok();
    if (dir != "/") {
      auto it = l.entries.find(dir);
      // Reported as evicted, not as missing, so that LoadDir loads the parents again.
      if (it == l.entries.end()) return Fail(Error::Of(kErrEvicted));
      if (it->second.kind != Kind::kDir)
        return Fail(PathErr("loaddir", dir, kErrNotDir));
    }
    if (auto fit = l.inflight.find(dir); fit != l.inflight.end()) {
      std::shared_ptr<Flight> f = fit->second;
      lock.unlock();
      {
        // Registered before the flight's lock is taken: the callback may run at
        // once.
        auto reg = ctx.OnDone([f] {
          // Taking the lock keeps the wake-up from falling between a waiter's check of ctx.Done()
          // and its sleep.
          std::lock_guard g(f->mu);
          f->cv.notify_all();
        });
        std::unique_lock fl(f->mu);
        f->cv.wait(fl, [&] { return f->done || ctx.Done(); });
        if (!f->done) return ctx.Err();
      }
      if (f->err) return Ok();
      if ((f->err.error().Is(kErrCanceled) ||
           f->err.error().Is(kErrDeadlineExceeded)) &&
          !ctx.Done()) {
        continue;  // the loader gave up for its own caller; load it ourselves
      }
      return f->err;
    }
    auto f = std::make_shared<Flight>();
    // Registered under the same lock as the checks above, so two threads cannot both start a load.
    // The lock is then dropped so that a slow loader does not block readers.
    l.inflight.emplace(dir, f);
    lock.unlock();

    Status outcome;
    std::vector<BaseEntry> validated;
    auto listed = loader_->ListDir(ctx, commit_id_, dir);
    if (!listed) {
      outcome = Fail(listed.error());
    } else if (auto v = ValidateLoadedDirEntries(dir, std::move(*listed)); !v) {
      outcome = Fail(v.error());
    } else {
      validated = std::move(*v);
    }

    lock.lock();
    if (outcome) {
      auto it = l.entries.find(dir);
      // The directory may have been evicted while the loader ran. Storing its children then would
      // leave them without a parent, so the result is discarded and the caller told to retry.
      if (dir == "/" ||
          (it != l.entries.end() && it->second.kind == Kind::kDir)) {
        for (const BaseEntry& e : validated) {
          auto [eit, inserted] = l.entries.try_emplace(e.path, e);
          if (!inserted) {
            // A directory already known stays as it is; in any other clash the fresh listing wins.
            if (eit->second.kind == Kind::kDir && e.kind == Kind::kDir)
              continue;
            eit->second = e;
          }
          l.RecordHashLocked(e.path);
        }
        // Comes after the loop, since it moves the list away. Spans handed out earlier keep the
        // previous vector alive.
        l.children[dir] = std::make_shared<const std::vector<BaseEntry>>(
            std::move(validated));
        l.loaded.insert(dir);
      } else {
        outcome = Fail(Error::Of(kErrEvicted));
      }
    }
    // Removed under the same lock that set `loaded`, so a newcomer finds either the flight or the
    // finished directory. Taking the flight's lock inside is free of deadlock because waiters let
    // go of `mu` first.
    l.inflight.erase(dir);
    {
      std::lock_guard g(f->mu);
      f->err = outcome;
      f->done = true;
    }
    f->cv.notify_all();
    return outcome;
  }
}

// Consumes a loader's answer and returns it normalized and sorted. The root and the directory
// itself are skipped, a repeated directory is merged, and anything that is not a direct child
// fails the whole listing.
Result<std::vector<BaseEntry>> ValidateLoadedDirEntries(
    std::string_view dir, std::vector<BaseEntry> list) {
  std::vector<BaseEntry> out;
  if (list.empty()) return out;
  out.reserve(list.size());
  StringMap<size_t> seen;
  for (BaseEntry& g : list) {
    VN_TRY(e, NormalizeBaseEntry(std::move(g)));
    if (e.path == "/" || e.path == dir) continue;
    if (ParentPath(e.path) != dir) {
      return Fail(Invalid("lazyfs: loaded entry " + e.path +
                          " is not a direct child of " + std::string(dir)));
    }
    if (auto it = seen.find(e.path); it != seen.end()) {
      if (out[it->second].kind == Kind::kDir && e.kind == Kind::kDir) continue;
      return Fail("lazyfs: " + e.path + " is listed twice");
    }
    seen.emplace(e.path, out.size());
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), PathLess);
  return out;
}

// Removes everything known below `dir` but keeps the entry of `dir`. With "/a/f", "/a/d" and
// "/a/d/x" loaded, evicting "/a" returns 3. Needs the exclusive lock.
size_t Manifest::EvictLocked(const std::string& dir) const {
  LazyState& l = *lazy_;
  size_t n = 0;
  auto cit = l.children.find(dir);
  if (cit != l.children.end()) {
    // Holds the list while the recursion changes the map it came from; for the same reason the
    // erase below goes by key and not by iterator.
    std::shared_ptr<const std::vector<BaseEntry>> kids = cit->second;
    for (const BaseEntry& c : *kids) {
      auto eit = l.entries.find(c.path);
      if (eit == l.entries.end()) continue;
      if (eit->second.kind == Kind::kDir) n += EvictLocked(c.path);
      l.entries.erase(c.path);
      ++n;
    }
    l.children.erase(dir);
  }
  // With the mark gone, the next listing asks the loader again.
  l.loaded.erase(dir);
  return n;
}

size_t Manifest::EvictDir(std::string_view dir_in) const {
  if (!lazy_) return 0;
  auto dir = CleanPath(dir_in);
  if (!dir) return 0;
  std::unique_lock lock(lazy_->mu);
  return EvictLocked(*dir);
}

// An eager span points into entries_ and has no owner, so it lives as long as the manifest. A lazy
// span shares ownership of its vector and outlives an eviction. `dir` is looked up as given and
// must be clean.
Result<EntrySpan> Manifest::ChildrenEntries(const Context& ctx,
                                            std::string_view dir) const {
  if (!lazy_) {
    auto it = dir_range_.find(dir);
    if (it == dir_range_.end()) return EntrySpan{};
    return EntrySpan{
        std::span<const BaseEntry>(entries_).subspan(
            it->second.first, it->second.second - it->second.first),
        nullptr};
  }
  // The directory can be evicted between LoadDir's return and the next look, hence the repeats.
  for (int attempt = 0; attempt < 4; ++attempt) {
    {
      std::shared_lock lock(lazy_->mu);
      if (lazy_->loaded.contains(dir)) {
        auto it = lazy_->children.find(dir);
        if (it == lazy_->children.end()) return EntrySpan{};
        return EntrySpan{std::span<const BaseEntry>(*it->second), it->second};
      }
    }
    if (auto st = LoadDir(ctx, dir); !st) {
      // A missing path or a file lists as empty, as in the eager form; other errors reach the
      // caller.
      if (st.error().Is(kErrFileNotExist) || st.error().Is(kErrNotDir))
        return EntrySpan{};
      return Fail(st.error());
    }
  }
  return Fail(PathErr("loaddir", dir, kErrEvicted));
}

std::vector<std::string> Manifest::Children(std::string_view dir) const {
  std::vector<std::string> out;
  auto kids = ChildrenEntries(Context::Background(), dir);
  if (!kids) return out;
  out.reserve(kids->size());
  for (const BaseEntry& e : *kids) out.emplace_back(BaseName(e.path));
  return out;
}

// The lazy form reports just what is known now and loads nothing; FilesUnder is the one that
// loads. The copy lets fn run without the lock, so it may call back into methods that take it.
void Manifest::Files(const std::function<void(const BaseEntry&)>& fn) const {
  if (!lazy_) {
    for (size_t i = 1; i < entries_.size(); ++i) {
      if (entries_[i].kind != Kind::kDir) fn(entries_[i]);
    }
    return;
  }
  std::vector<BaseEntry> copy;
  {
    std::shared_lock lock(lazy_->mu);
    for (const auto& [p, e] : lazy_->entries) {
      if (e.kind != Kind::kDir) copy.push_back(e);
    }
  }
  for (const BaseEntry& e : copy) fn(e);
}

// Visits parents before their children and leaves out `dir` itself. With an empty fn it merely
// loads the subtree. `kids` keeps its vector alive through the recursion, so an eviction meanwhile
// does not invalidate c.
Status Manifest::WalkSubtree(
    const Context& ctx, std::string_view dir,
    const std::function<Status(const BaseEntry&)>& fn) const {
  VN_TRY(kids, ChildrenEntries(ctx, dir));
  for (const BaseEntry& c : kids) {
    if (fn) VN_CHECK_OK(fn(c));
    if (c.kind == Kind::kDir) VN_CHECK_OK(WalkSubtree(ctx, c.path, fn));
  }
  return Ok();
}

Result<std::vector<BaseEntry>> Manifest::FilesUnder(
    const Context& ctx, std::string_view dir) const {
  std::vector<BaseEntry> out;
  auto st = WalkSubtree(ctx, dir, [&](const BaseEntry& e) -> Status {
    if (e.kind != Kind::kDir) out.push_back(e);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return out;
}

// Best effort: a load error is dropped and shows up again when the directory is next read.
void Manifest::EnsureDir(const Context& ctx, std::string_view dir) const {
  if (lazy_ && !IsDirLoaded(dir)) (void)LoadDir(ctx, dir);
}

bool Manifest::IsDirLoaded(std::string_view dir) const {
  if (!lazy_) return true;
  std::shared_lock lock(lazy_->mu);
  return lazy_->loaded.contains(dir);
}

// Runs once, even with concurrent callers, and the set is only read afterwards, so the eager form
// needs no lock.
void Manifest::EnsureCollisionsChecked() const {
  std::call_once(collision_once_, [this] {
    const size_t n = entries_.size();
    if (n <= 2) return;
    // Doubled until at least twice the number of paths: 10 paths need 20 slots and get 32. At
    // least half the table stays free, so probing always meets an empty slot, and a power of two
    // lets a mask replace the modulo.
    size_t size = 16;
    while (size < 2 * (n - 1)) size <<= 1;
    std::vector<uint32_t> table(size, 0);
    std::vector<uint64_t> hashes(n, 0);
    for (size_t i = 1; i < n; ++i) {
      uint64_t h = HashBasePath(entries_[i].path);
      hashes[i] = h;
      for (size_t slot = h & (size - 1);; slot = (slot + 1) & (size - 1)) {
        uint32_t at = table[slot];
        // 0 can mark a free slot because index 0 is the root, which is never inserted.
        if (at == 0) {
          table[slot] = static_cast<uint32_t>(i);
          break;
        }
        if (hashes[at] == h) {
          hash_collisions_.insert(entries_[i].path);
          break;
        }
      }
    }
  });
}

// True for the second and later paths sharing a hash, not for the first. In the lazy form it
// covers the paths recorded so far.
bool Manifest::IsHashColliding(std::string_view p) const {
  if (lazy_) {
    std::shared_lock lock(lazy_->mu);
    return lazy_->collide.contains(p);
  }
  EnsureCollisionsChecked();
  return !hash_collisions_.empty() && hash_collisions_.contains(p);
}

// In the lazy form the answer can turn from false to true as more directories load.
bool Manifest::HasAnyHashCollisions() const {
  if (lazy_) {
    std::shared_lock lock(lazy_->mu);
    return !lazy_->collide.empty();
  }
  EnsureCollisionsChecked();
  return !hash_collisions_.empty();
}

}  // namespace vn::lazyfs
