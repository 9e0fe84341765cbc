// Path resolution of the layered view and its reading operations.
#include <algorithm>

#include "client/lazyfs/codec.h"
#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs.h"

namespace vn::lazyfs {

// Swaps the first prefix_len bytes of p for origin, and returns p unchanged when there is no
// origin. With origin "/src" and prefix_len 4, taken from "/dst", the path "/dst/a/b" becomes
// "/src/a/b". The caller must pass a path at or below the ancestor that set prefix_len.
std::string FS::Walk::Map(std::string_view p) const {
  if (origin.empty()) return std::string(p);
  return origin + std::string(p.substr(prefix_len));
}

// Two lifetimes hide behind the returned pointer. In the non-lazy case it comes straight from
// base_ and hold stays untouched; in the lazy case it points into *hold, so the caller must keep
// hold alive as long as it uses the entry. Null means the base has no such path.
const BaseEntry* FS::BaseAt(std::string_view b,
                            std::optional<BaseEntry>* hold) const {
  if (!is_lazy_) return base_->FindFull(b);
  *hold = base_->Lookup(b);
  return *hold ? &**hold : nullptr;
}

FS::Node FS::RootNode() const {
  Node n;
  n.kind = Kind::kDir;
  n.mode = kModeDir;
  n.ino = 1;
  uint64_t g = inodes_.root_gen.load();
  // Generation 0 means nothing was recorded yet and is reported as 1, as in LocalEntryToNode and
  // BaseGenLocked.
  n.gen = g == 0 ? 1 : g;
  n.at_base_path = true;
  n.base_path = "/";
  return n;
}

// Returns nullopt for kinds that have no visible node, whiteouts among them, so callers can treat
// an empty result as "does not exist".
std::optional<FS::Node> FS::LocalEntryToNode(const LocalEntry& e) {
  Node n;
  n.ino = e.ino;
  n.gen = e.gen == 0 ? 1 : e.gen;
  n.from_local = true;
  if (e.kind == kLocalDir) {
    n.kind = Kind::kDir;
    n.mode = kModeDir;
    n.opaque = e.opaque;
    n.base_path = e.base_origin;
  } else if (e.kind == kLocalRef) {
    n.kind = Kind::kFile;
    n.mode = e.mode;
    n.size = e.size;
    n.hash = e.hash;
  } else if (e.kind == kLocalFile) {
    n.kind = Kind::kFile;
    n.mode = e.mode;
    // No size is set here: it belongs to the content file on disk, and Stat or ReadDir fills it in
    // after an lstat.
    n.local = e.local;
  } else if (e.kind == kLocalSymlink) {
    n.kind = Kind::kSymlink;
    n.mode = kModeSymlink;
    n.size = static_cast<int64_t>(e.target.size());
    n.target = e.target;
  } else {
    return std::nullopt;
  }
  return n;
}

// Tells whether an unmapped base path is also reachable through a directory mapped from elsewhere.
// If "/dst" has origin "/src", then p = b = "/src/a" is shared. A mapping onto its own path does
// not count, and neither does a lookup that is itself mapped (p != b).
bool FS::SharedLocked(std::string_view p, std::string_view b) const {
  if (p != b || index_.base_origins.empty()) return false;
  for (const auto& [visible, origin] : index_.base_origins) {
    if (origin != visible && AtOrBelow(b, origin)) return true;
  }
  return false;
}

// The highest of the path's own generation and the floor inherited from above, but at least 1.
// Path 2 with floor 5 gives 5; path 0 with floor 0 gives 1.
uint64_t FS::BaseGenLocked(std::string_view p, uint64_t floor) const {
  uint64_t g = std::max(inodes_.PathGen(p), floor);
  return g == 0 ? 1 : g;
}

FS::Resolved FS::ResolveBaseNodeLocked(std::string_view p, std::string_view b,
                                       uint64_t floor, bool write,
                                       bool transient, const BaseEntry& e) {
  Node n;
  n.kind = e.kind;
  n.mode = e.mode;
  n.size = e.size;
  n.hash = e.content_hash;
  n.target = e.target;
  n.at_base_path = p == b;
  n.base_path = std::string(b);
  n.gen = BaseGenLocked(p, floor);
  bool shared = SharedLocked(p, b);
  // The inode number decides which lock is needed. With write set the table may be changed, so mu_
  // must be held exclusively. Otherwise only a number obtainable under the shared lock is used,
  // and failing that a transient caller gets a freshly allocated one.
  if (write) {
    n.ino = inodes_.BaseInoWriteLocked(std::string(p), b, *base_, shared);
  } else if (auto ino = inodes_.BaseInoRLocked(p, b, *base_, shared)) {
    n.ino = *ino;
  } else if (transient) {
    n.ino = inodes_.AllocLocked();
  } else {
    // No node is returned here: need_write tells the caller to take the exclusive lock and resolve
    // again with write set.
    return Resolved{std::nullopt, true};
  }
  return Resolved{std::move(n), false};
}

// Checks the strict ancestors of p from the top down and gathers what is needed to resolve p
// itself: whether the base shows through, the mapping in force and the generation floor. For
// "/a/b/c" it visits "/a" and "/a/b"; p is left to LookupAtLocked. The root has no ancestors and
// is refused, so callers handle it first.
Result<FS::Walk> FS::WalkAncestorsLocked(std::string_view op,
                                         std::string_view p) const {
  if (p == "/") return Fail(PathErr(op, "/", Error::Of(kErrInvalidArgument)));
  Walk w;
  const bool gens = !inodes_.subtree_gen.empty();
  if (gens) {
    // The loop below starts at the first component, so the root's subtree generation has to be
    // picked up separately.
    if (auto it = inodes_.subtree_gen.find("/");
        it != inodes_.subtree_gen.end()) {
      w.floor = it->second;
    }
  }
  for (size_t i = p.find('/', 1); i != std::string_view::npos;
       i = p.find('/', i + 1)) {
    std::string_view a = p.substr(0, i);
    if (gens) {
      if (auto it = inodes_.subtree_gen.find(a);
          it != inodes_.subtree_gen.end()) {
        w.floor = std::max(w.floor, it->second);
      }
    }
    if (const LocalEntry* e = index_.Find(a)) {
      if (e->kind == kLocalWhiteout) return Fail(PathErr(op, p, NotExist()));
      if (e->kind != kLocalDir) return Fail(PathErr(op, p, kErrNotDir));
      // A directory's own origin is tested before its opaque flag and replaces any mapping
      // inherited from above. It also makes the base visible again below an opaque ancestor. A
      // local directory with neither leaves the inherited state as it is.
      if (!e->base_origin.empty()) {
        w.base_visible = true;
        w.origin = e->base_origin;
        w.prefix_len = a.size();
      } else if (e->opaque) {
        w.base_visible = false;
        w.origin.clear();
        w.prefix_len = 0;
      }
      continue;
    }
    // There is no local entry at this level, so only the base could supply the ancestor, and an
    // opaque directory above hides it.
    if (!w.base_visible) return Fail(PathErr(op, p, NotExist()));
    // Most walks have no mapping: the ancestor is its own base path.
    std::string mapped;
    std::string_view base_path = a;
    if (!w.origin.empty()) {
      mapped = w.Map(a);
      base_path = mapped;
    }
    std::optional<BaseEntry> hold;
    const BaseEntry* b = BaseAt(base_path, &hold);
    if (b == nullptr) return Fail(PathErr(op, p, NotExist()));
    if (b->kind != Kind::kDir) return Fail(PathErr(op, p, kErrNotDir));
  }
  return w;
}

// Resolves p itself, given the result of the walk over its ancestors. A local entry wins over the
// base, and a whiteout yields an empty node, which keeps the base entry of the same path hidden.
// An empty result with need_write unset means not found.
FS::Resolved FS::LookupAtLocked(std::string_view p, const Walk& w, bool write,
                                bool transient) {
  if (const LocalEntry* e = index_.Find(p))
    return Resolved{LocalEntryToNode(*e), false};
  if (!w.base_visible) return {};
  std::string b = w.Map(p);
  std::optional<BaseEntry> hold;
  const BaseEntry* be = BaseAt(b, &hold);
  if (be == nullptr) return {};
  return ResolveBaseNodeLocked(p, b, w.floor, write, transient, *be);
}

// On success the result holds either a node or need_write, so a caller that has dealt with
// need_write may dereference the node. With write or transient set, need_write does not come back.
Result<FS::Resolved> FS::ResolveMetaLocked(std::string_view op,
                                           std::string_view p, bool write,
                                           bool transient) {
  if (p == "/") return Resolved{RootNode(), false};
  if (!is_lazy_) {
    // Shortcut for the non-lazy case: if the first component is not among the root's local names,
    // no local entry is expected on the way and p is its own base path. For "/a/b/c" the slash is
    // found at 2, so one character, "a", is taken; "/a" has no second slash and takes the rest.
    std::string_view first = p.substr(
        1, p.find('/', 1) == std::string_view::npos ? std::string_view::npos
                                                    : p.find('/', 1) - 1);
    auto root_names = index_.tree.find("/");
    if (root_names == index_.tree.end() ||
        !root_names->second.contains(first)) {
      // A miss does not return yet. The full walk below works out whether the error is a missing
      // path or an ancestor that is not a directory.
      if (const BaseEntry* be = base_->FindFull(p)) {
        return ResolveBaseNodeLocked(p, p, inodes_.SubtreeFloorLocked(p), write,
                                     transient, *be);
      }
    }
  }
  VN_TRY(w, WalkAncestorsLocked(op, p));
  Resolved r = LookupAtLocked(p, w, write, transient);
  if (r.need_write || r.node) return r;
  return Fail(PathErr(op, p, NotExist()));
}

// Reports absence as an empty node instead of an error, and does not check that the ancestors
// exist in the base. It runs without write, so a caller that is not transient must be ready for
// need_write.
FS::Resolved FS::LookupMetaLocked(std::string_view p, bool transient) {
  if (p == "/") return Resolved{RootNode(), false};
  if (const LocalEntry* e = index_.Find(p))
    return Resolved{LocalEntryToNode(*e), false};
  auto b = MappedBasePathLocked(p);
  if (!b) return {};
  std::optional<BaseEntry> hold;
  const BaseEntry* be = BaseAt(*b, &hold);
  if (be == nullptr) return {};
  return ResolveBaseNodeLocked(p, *b, inodes_.SubtreeFloorLocked(p), false,
                               transient, *be);
}

// Climbs from the parent of p, and the nearest local directory with an origin or an opaque flag
// decides. With "/dst" mapped to "/src", "/dst/x/y" passes "/dst/x" and becomes "/src/x/y" at
// "/dst". An entry at p itself is not consulted. Nullopt means the base cannot show through at p.
std::optional<std::string> FS::MappedBasePathLocked(std::string_view p) const {
  if (index_.entries.empty()) return std::string(p);
  std::string_view a = p;
  while (a != "/") {
    a = ParentPath(a);
    if (a == "/") break;
    const LocalEntry* e = index_.Find(a);
    if (e == nullptr) continue;
    if (e->kind != kLocalDir) return std::nullopt;
    if (!e->base_origin.empty())
      return e->base_origin + std::string(p.substr(a.size()));
    if (e->opaque) return std::nullopt;
  }
  return std::string(p);
}

// Finds the base directory whose children are merged into d, or nullopt if none contributes. The
// entry at d has to be examined here because MappedBasePathLocked looks only at ancestors.
std::optional<std::string> FS::BaseDirPathLocked(std::string_view d) const {
  if (d == "/") return std::string("/");
  auto is_dir = [&](const std::string& b) {
    auto e = base_->Lookup(b);
    return e && e->kind == Kind::kDir;
  };
  if (const LocalEntry* e = index_.Find(d)) {
    if (e->kind != kLocalDir) return std::nullopt;
    if (!e->base_origin.empty()) {
      if (is_dir(e->base_origin)) return e->base_origin;
      return std::nullopt;
    }
    if (e->opaque) return std::nullopt;
  }
  auto b = MappedBasePathLocked(d);
  if (!b || !is_dir(*b)) return std::nullopt;
  return b;
}

// Local children are tried first because they need no base listing. Whiteouts do not count as
// children.
bool FS::HasChildrenLocked(std::string_view d) const {
  const StringSet* names = nullptr;
  if (auto it = index_.tree.find(d); it != index_.tree.end())
    names = &it->second;
  if (names != nullptr) {
    for (const std::string& n : *names) {
      const LocalEntry* e = index_.Find(ChildPath(d, n));
      if (e != nullptr && e->kind != kLocalWhiteout) return true;
    }
  }
  auto b = BaseDirPathLocked(d);
  if (!b) return false;
  auto kids = base_->ChildrenEntries(Context::Background(), *b);
  if (!kids) return false;
  if (names == nullptr) return !kids->empty();
  // Any local entry still found under these names is a whiteout, since the loop above returned on
  // every other kind. A base child therefore counts exactly when no local entry covers it.
  for (const BaseEntry& k : *kids) {
    std::string_view n = BaseName(k.path);
    if (!names->contains(n)) return true;
    if (index_.Find(ChildPath(d, n)) == nullptr) return true;
  }
  return false;
}

// The name is validated before the disk is touched. Lstat does not follow links, so a symlink
// placed under a content name is rejected as not regular.
Result<FS::LocalStat> FS::StatLocalWithRoot(
    const std::shared_ptr<platform::RootDir>& root, std::string_view name) {
  if (!root) return Fail(Error::Of(kErrClosed));
  if (!IsLocalContentName(name)) {
    return Fail(Invalid("lazyfs: invalid local content name " + Q(name)));
  }
  VN_TRY(info, root->Lstat(name));
  if (!info.IsRegular()) {
    return Fail(
        Invalid("lazyfs: local content " + Q(name) + " is not a regular file"));
  }
  return LocalStat{info.size, info.mtime_ns};
}

// Separates a content file that vanished because the path was changed meanwhile, which is worth a
// retry, from one that is really missing. It locks mu_ itself, so the caller must have released
// its own lock.
bool FS::LocalStillBound(std::string_view path, std::string_view local) {
  std::shared_lock l(mu_);
  const LocalEntry* e = index_.Find(path);
  return e != nullptr && e->kind == kLocalFile && e->local == local;
}

// Asks the lazy base for the directory that the coming lookup needs: p itself when as_dir is set,
// otherwise its parent. Stat of "/a/f" and ReadDir of "/a" both ask for "/a" when nothing is
// mapped.
void FS::PreloadLazyBaseDir(const Context& ctx, std::string_view p,
                            bool as_dir) {
  if (!is_lazy_) return;
  std::string dir;
  {
    std::shared_lock l(mu_);
    const LocalEntry* e = as_dir ? index_.Find(p) : nullptr;
    // A mapping on the listed directory itself must be read here, as MappedBasePathLocked would
    // skip it.
    if (e != nullptr && e->kind == kLocalDir && !e->base_origin.empty()) {
      dir = e->base_origin;
    } else {
      auto b = MappedBasePathLocked(p);
      if (!b) return;
      dir = as_dir ? *b : std::string(ParentPath(*b));
    }
  }
  // Called after the lock scope ends, so mu_ is not held while the directory is being loaded.
  base_->EnsureDir(ctx, dir);
}

// For a local file the size is still a placeholder, and the modification time and local path are
// not set; callers complete them from the content file.
Attr FS::AttrOf(const Node& n) const {
  Attr a;
  a.kind = n.kind;
  a.mode = n.mode;
  a.size = n.size;
  a.ino = n.ino;
  a.gen = n.gen;
  a.local = !n.local.empty();
  a.content_hash = n.hash;
  a.target = n.target;
  return a;
}

Result<Attr> FS::Stat(std::string_view path) {
  VN_TRY(p, CleanPath(path));
  PreloadLazyBaseDir(Context::Background(), p, false);
  // Attempts 0 to 2 lstat without the lock and start over if the path was rebound in between.
  // Attempt 3 keeps the shared lock during the lstat when it can, so the binding cannot change,
  // and its outcome is final.
  for (int i = 0;; ++i) {
    std::shared_lock r(mu_);
    VN_TRY(res, ResolveMetaLocked("stat", p, false, false));
    std::optional<Node> node = std::move(res.node);
    bool under_read = true;
    std::unique_lock<std::shared_mutex> w;
    if (res.need_write) {
      // A shared_mutex cannot be upgraded, so the shared lock must go before the exclusive one is
      // taken. Other writers may get in between, which is why the path is resolved afresh.
      r.unlock();
      under_read = false;
      w = std::unique_lock(mu_);
      VN_TRY(again, ResolveMetaLocked("stat", p, true, false));
      node = std::move(again.node);
    }
    Attr a = AttrOf(*node);
    // Everything but a local file is fully described by its node and needs no disk access.
    if (node->local.empty()) return a;
    std::shared_ptr<platform::RootDir> files = files_root_;
    Result<LocalStat> st = LocalStat{};
    if (i >= 3 && under_read) {
      st = StatLocalWithRoot(files, node->local);
    } else {
      // Both locks are released before the lstat, and also because LocalStillBound locks mu_
      // again.
      if (r.owns_lock()) r.unlock();
      if (w.owns_lock()) w.unlock();
      st = StatLocalWithRoot(files, node->local);
      if (!st && i < 3 && platform::IsNotExist(st.error()) &&
          !LocalStillBound(p, node->local)) {
        continue;
      }
    }
    if (!st) return Fail(PathErr("stat", p, st.error()));
    a.size = st->size;
    a.mod_time_ns = st->mod_time_ns;
    a.local_path = files_dir_prefix_ + node->local;
    return a;
  }
}

// Builds entries for a directory without consulting the inode table, so ReadDir calls it only when
// nothing could override these numbers. The generation is fixed at 1.
void FS::AddUntouchedBaseChildren(std::string_view dir, const EntrySpan& kids,
                                  std::vector<DirEntry>& out) {
  // The hash of every child continues the state over "dir/".
  uint64_t prefix = Fnv1a64(dir == "/" ? "/" : std::string(dir) + "/");
  for (const BaseEntry& k : kids) {
    std::string_view name = BaseName(k.path);
    // Clears the top two bits of the hash and sets bit 62, so the numbers lie between
    // 0x4000000000000000 and 0x7FFFFFFFFFFFFFFF. A hash of 0xC000000000000005 becomes
    // 0x4000000000000005.
    uint64_t h =
        (Fnv1a64(name, prefix) & 0x3FFFFFFFFFFFFFFFULL) | 0x4000000000000000ULL;
    out.push_back(
        DirEntry{std::string(name), Attr{k.kind, k.mode, k.size, h, 1, false,
                                         k.content_hash, k.target, 0, ""}});
  }
}

// Fills in size and time for the local files of a listing. It returns false when a file is gone
// and its path no longer refers to it, meaning the listing is stale and must be rebuilt. Must run
// without mu_ held, because LocalStillBound takes it.
Result<bool> FS::StatListedLocalFiles(
    const std::shared_ptr<platform::RootDir>& files,
    const std::vector<ListedLocalFile>& pending, bool may_retry,
    std::vector<DirEntry>& out) {
  for (const ListedLocalFile& pd : pending) {
    auto st = StatLocalWithRoot(files, pd.local);
    if (!st) {
      if (may_retry && platform::IsNotExist(st.error()) &&
          !LocalStillBound(pd.path, pd.local)) {
        return false;
      }
      return Fail(PathErr("readdir", pd.path, st.error()));
    }
    // idx is a position in the unsorted listing, so this has to happen before ReadDir sorts.
    out[pd.idx].attr.size = st->size;
    out[pd.idx].attr.mod_time_ns = st->mod_time_ns;
  }
  return true;
}

Result<std::vector<DirEntry>> FS::ReadDir(std::string_view path) {
  VN_TRY(dir, CleanPath(path));
  PreloadLazyBaseDir(Context::Background(), dir, true);
  using Pending = ListedLocalFile;
  for (int attempt = 0;; ++attempt) {
    // After three stale listings the local files are examined while the lock is still held. Then
    // pending stays empty and the outer loop cannot be sent round again.
    const bool stat_now = attempt > 2;
    std::vector<DirEntry> out;
    std::vector<Pending> pending;
    bool sort = false;
    std::shared_ptr<platform::RootDir> files;
    bool done = false;
    // Pass 0 builds the listing under the shared lock. Pass 1 repeats it under the exclusive lock,
    // only if some inode number could not be had otherwise.
    for (int pass = 0; pass < 2 && !done; ++pass) {
      const bool write = pass == 1;
      std::shared_lock<std::shared_mutex> r;
      std::unique_lock<std::shared_mutex> w;
      if (write) {
        w = std::unique_lock(mu_);
      } else {
        r = std::shared_lock(mu_);
      }
      // Pass 0 may have stopped halfway, so its partial entries must be dropped or they would
      // appear twice.
      out.clear();
      pending.clear();
      files = files_root_;
      VN_TRY(res, ResolveMetaLocked("readdir", dir, write, false));
      if (res.need_write) continue;
      if (res.node->kind != Kind::kDir)
        return Fail(PathErr("readdir", dir, kErrNotDir));
      const StringSet* local_names = nullptr;
      if (auto it = index_.tree.find(dir); it != index_.tree.end())
        local_names = &it->second;
      auto base_dir = BaseDirPathLocked(dir);
      EntrySpan kids;
      if (base_dir) {
        if (auto k = base_->ChildrenEntries(Context::Background(), *base_dir))
          kids = *k;
      }
      // When the directory is its own base path, the children's base paths can serve as visible
      // paths and need not be rebuilt.
      const bool same = base_dir && *base_dir == dir;
      const uint64_t floor = inodes_.SubtreeFloorLocked(dir);
      const bool gens =
          !inodes_.path_gen.empty() || !inodes_.subtree_gen.empty();
      bool need_write = false;
      // Adds one base child, or returns false if its inode number needs the exclusive lock. A
      // child covered by a local entry, whiteouts included, is skipped and still counts as
      // handled.
      auto add_base = [&](const BaseEntry& k) -> bool {
        std::string_view name = BaseName(k.path);
        std::string visible = same ? k.path : ChildPath(dir, name);
        if (local_names != nullptr && index_.Find(visible) != nullptr)
          return true;
        bool shared = SharedLocked(visible, k.path);
        uint64_t ino;
        if (write) {
          ino = inodes_.BaseInoWriteLocked(visible, k.path, *base_, shared);
        } else if (auto n = inodes_.BaseInoRLocked(visible, k.path, *base_,
                                                   shared)) {
          ino = *n;
        } else {
          return false;
        }
        // Starts from the directory's floor, at least 1, and lets the child's own subtree and path
        // generations raise it. Floor 0, subtree 3 and path 2 give 3.
        uint64_t g = std::max<uint64_t>(floor == 0 ? 1 : floor, 0);
        if (auto it = inodes_.subtree_gen.find(visible);
            it != inodes_.subtree_gen.end()) {
          g = std::max(g, it->second);
        }
        g = std::max(g, inodes_.PathGen(visible));
        DirEntry de;
        de.name = std::string(name);
        de.attr = Attr{k.kind, k.mode,         k.size,   ino, g,
                       false,  k.content_hash, k.target, 0,   ""};
        out.push_back(std::move(de));
        return true;
      };
      if (local_names == nullptr) {
        // Each condition rules out something that could change a child's number or generation: a
        // mapping, raised generations, overridden or local inode numbers, or hash collisions. If
        // one fails, the children go through add_base.
        const bool fast =
            same && !gens && floor <= 1 && !inodes_.base_overrides &&
            inodes_.local_by_ino.empty() && index_.base_origins.empty() &&
            !base_->HasAnyHashCollisions();
        out.reserve(kids.size());
        if (fast) {
          AddUntouchedBaseChildren(dir, kids, out);
        } else {
          for (const BaseEntry& k : kids) {
            if (!add_base(k)) {
              need_write = true;
              break;
            }
          }
        }
      } else {
        for (const BaseEntry& k : kids) {
          if (!add_base(k)) {
            need_write = true;
            break;
          }
        }
        if (!need_write) {
          // Local entries are appended after the base children, so the combined list has to be put
          // in name order at the end.
          sort = true;
          for (const std::string& n : *local_names) {
            std::string child = ChildPath(dir, n);
            const LocalEntry* e = index_.Find(child);
            if (e == nullptr) continue;
            auto node = LocalEntryToNode(*e);
            // Whiteouts produce no node and so stay out of the listing.
            if (!node) continue;
            DirEntry de{n, AttrOf(*node)};
            if (!node->local.empty()) {
              if (stat_now) {
                auto st = StatLocalWithRoot(files, node->local);
                if (!st) return Fail(PathErr("readdir", child, st.error()));
                de.attr.size = st->size;
                de.attr.mod_time_ns = st->mod_time_ns;
              } else {
                // out.size() is taken before the push_back below, so it is the index this entry is
                // about to get.
                pending.push_back(Pending{out.size(), child, node->local});
              }
            }
            out.push_back(std::move(de));
          }
        }
      }
      if (need_write) continue;
      done = true;
    }
    VN_TRY(statted, StatListedLocalFiles(files, pending, attempt <= 2, out));
    if (!statted) continue;
    if (sort) {
      std::sort(
          out.begin(), out.end(),
          [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    }
    return out;
  }
}

// Stat does not follow links, so its attributes describe the link itself and already carry the
// target.
Result<std::string> FS::Readlink(std::string_view path) {
  VN_TRY(a, Stat(path));
  if (a.kind != Kind::kSymlink) {
    return Fail(PathErr("readlink", path, Error::Of(kErrInvalidArgument)));
  }
  return a.target;
}

namespace {

class FileStream : public ReadStream {
 public:
  explicit FileStream(platform::File f) : f_(std::move(f)) {}
  Result<size_t> Read(char* buf, size_t n) override { return f_.Read(buf, n); }
  Status Close() override { return f_.Close(); }

 private:
  platform::File f_;
};

// The type check uses the opened handle, so it applies to the very file that will be read and not
// to whatever the name refers to later. On success the stream takes over the handle.
Result<std::unique_ptr<ReadStream>> OpenLocalReadWithRoot(
    const std::shared_ptr<platform::RootDir>& root, std::string_view path,
    std::string_view name) {
  if (!root) return Fail(PathErr("open", path, Error::Of(kErrClosed)));
  if (!IsLocalContentName(name)) {
    return Fail(
        PathErr("open", path,
                Invalid("lazyfs: invalid local content name " + Q(name))));
  }
  auto f = root->OpenFile(name, platform::OpenIntent::kRead);
  if (!f) return Fail(PathErr("open", path, f.error()));
  auto info = f->Info();
  if (!info) return Fail(info.error());
  if (!info->IsRegular())
    return Fail(PathErr("open", path, Error::Of(kErrInvalidArgument)));
  return std::unique_ptr<ReadStream>(new FileStream(std::move(*f)));
}

}  // namespace

// The lock covers only resolution; content is opened after it is released. A local file that
// disappears in that gap is retried while the path has a different binding, up to the fourth
// attempt, whose result is returned as it is.
Result<std::unique_ptr<ReadStream>> FS::OpenFile(const Context& ctx,
                                                 std::string_view path) {
  VN_TRY(p, CleanPath(path));
  PreloadLazyBaseDir(ctx, p, false);
  for (int i = 0; i < 4; ++i) {
    Node node;
    std::shared_ptr<platform::RootDir> files;
    {
      std::shared_lock r(mu_);
      // Transient resolution avoids the exclusive lock: the inode number is not used for reading,
      // so any number will do.
      VN_TRY(res, ResolveMetaLocked("open", p, false, true));
      node = std::move(*res.node);
      files = files_root_;
    }
    if (node.kind == Kind::kDir) return Fail(PathErr("open", p, kErrIsDir));
    // Symlinks end up here, as opening does not follow them.
    if (node.kind != Kind::kFile)
      return Fail(PathErr("open", p, Error::Of(kErrInvalidArgument)));
    // Without a local content file the data is identified by its hash, whether the node came from
    // the base or from a local reference.
    if (node.local.empty()) return content_->Open(ctx, node.hash);
    auto s = OpenLocalReadWithRoot(files, p, node.local);
    if (!s && i < 3 && platform::IsNotExist(s.error()) &&
        !LocalStillBound(p, node.local))
      continue;
    return s;
  }
  return Fail(PathErr("open", p, NotExist()));
}

// Reads until a read returns zero bytes. On a read error the data gathered so far is discarded,
// and the stream is closed on both paths.
Result<std::string> FS::ReadFile(const Context& ctx, std::string_view path) {
  VN_TRY(s, OpenFile(ctx, path));
  std::string out;
  char buf[65536];
  while (true) {
    auto n = s->Read(buf, sizeof buf);
    if (!n) {
      (void)s->Close();
      return Fail(n.error());
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  (void)s->Close();
  return out;
}

// ---- Rebase decision ----

namespace {

// A directory in the old base counts as absent, since there was no file content there for an edit
// to start from.
std::optional<BaseEntry> OldSide(const Manifest& m, const std::string& p) {
  auto e = m.Lookup(p);
  if (!e || e->kind == Kind::kDir) return std::nullopt;
  return e;
}

}  // namespace

// Decides whether an edit conflicts with what the base did to the same path. With old hash A and
// edit hash B, modes and kinds being equal: a new base still at A needs no merge, one at B already
// matches the edit, and one at C needs a merge.
bool NeedsMerge(const Edit& edit, const Manifest& old_base,
                const Manifest& new_base) {
  std::optional<BaseEntry> o = OldSide(old_base, edit.path);
  std::optional<BaseEntry> n = new_base.Lookup(edit.path);
  auto equal = [](const std::optional<BaseEntry>& a,
                  const std::optional<BaseEntry>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return a->kind == b->kind && a->mode == b->mode &&
           a->content_hash == b->content_hash && a->target == b->target;
  };
  if (equal(o, n)) return false;
  // If the new base has dropped the path too, both sides agree; if it still has something there,
  // it differs from what was deleted.
  if (edit.op == "delete") return n.has_value();
  // The base removed the path or put a directory there, so the edited file cannot simply be laid
  // on top.
  if (!n || n->kind == Kind::kDir) return true;
  return !(n->content_hash == edit.content_hash && n->mode == edit.mode);
}

}  // namespace vn::lazyfs
