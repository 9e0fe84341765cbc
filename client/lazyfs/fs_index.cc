// The local index of the layered view (its entries, their tree and the
// counts of non-whiteout entries below each folder) and the inode table that
// numbers base and local paths.
#include <algorithm>

#include "client/lazyfs/fs.h"

namespace vn::lazyfs {
namespace {

// Keeps two tables in step: the local index, where Set stores an entry and updates the name tree,
// origins and folder counts derived from it, and the inode table, where a path's number is found
// or handed out. SetLocked feeds both, passing on the old and the new entry so that the number map
// follows. A base path is numbered by its hash unless that is taken; then it gets a counter number
// below this limit, recorded as an override. Methods ending in Locked take no lock themselves, so
// the caller must hold one.
constexpr uint64_t kInoLimit = 1ULL << 62;

}  // namespace

// ---- Local index ----

std::optional<LocalEntry> FS::LocalIndex::Set(const std::string& p,
                                              std::optional<LocalEntry> e) {
  std::optional<LocalEntry> o;
  if (auto it = entries.find(p); it != entries.end()) o = it->second;
  if (o && !o->base_origin.empty()) base_origins.erase(p);
  // The counts change by the difference: a new file gives +1, a file turned into a whiteout -1,
  // and a file replaced by another 0, which skips the walk.
  int64_t d = (e && e->kind != kLocalWhiteout ? 1 : 0) -
              (o && o->kind != kLocalWhiteout ? 1 : 0);
  if (d != 0) {
    std::string_view a = p;
    do {
      a = ParentPath(a);
      auto it = non_white.find(a);
      if (it == non_white.end())
        it = non_white.emplace(std::string(a), 0).first;
      it->second += d;
      // A folder whose count falls to zero loses its element, so being present in non_white means
      // a nonzero count.
      if (it->second == 0) non_white.erase(it);
    } while (a != "/");
  }
  if (e) {
    if (!e->base_origin.empty()) base_origins[p] = e->base_origin;
    entries[p] = std::move(*e);
    if (!o) {
      std::string_view c = p;
      while (c != "/") {
        std::string_view parent = ParentPath(c);
        auto it = tree.find(parent);
        if (it == tree.end())
          it = tree.emplace(std::string(parent), StringSet{}).first;
        // A name already present means an earlier entry linked the ancestors above, so the climb
        // can stop.
        if (!it->second.emplace(BaseName(c)).second) break;
        c = parent;
      }
    }
  } else {
    entries.erase(p);
    if (o) {
      std::string c = p;
      while (c != "/") {
        // Unlinking climbs to the first path that has its own entry or still has children. With
        // just /a/b/c set, erasing it removes c, b and a in turn.
        if (entries.contains(c)) break;
        if (auto it = tree.find(c); it != tree.end() && !it->second.empty())
          break;
        std::string parent(ParentPath(c));
        auto it = tree.find(parent);
        if (it != tree.end()) {
          it->second.erase(std::string(BaseName(c)));
          if (it->second.empty()) tree.erase(it);
        }
        c = parent;
      }
    }
  }
  return o;
}

std::vector<std::string> FS::LocalIndex::EntriesUnder(
    std::string_view d) const {
  std::vector<std::string> out;
  if (entries.contains(d)) out.emplace_back(d);
  std::vector<std::string> stack{std::string(d)};
  while (!stack.empty()) {
    std::string cur = std::move(stack.back());
    stack.pop_back();
    auto it = tree.find(cur);
    if (it == tree.end()) continue;
    for (const std::string& n : it->second) {
      std::string child = ChildPath(cur, n);
      if (entries.contains(child)) out.push_back(child);
      stack.push_back(std::move(child));
    }
  }
  // The stack yields no path order, so the result is sorted bytewise: /a-b comes before /a/b.
  std::sort(out.begin(), out.end());
  return out;
}

void FS::SetLocked(const std::string& p, std::optional<LocalEntry> e) {
  // Set consumes e, but the inode table needs the new entry as well as the old one.
  std::optional<LocalEntry> copy = e;
  std::optional<LocalEntry> o = index_.Set(p, std::move(e));
  inodes_.SyncLocalEntryLocked(p, o, copy);
}

void FS::ResetLocked(const RecordSet* set) {
  index_ = LocalIndex{};
  if (set != nullptr) {
    index_.entries.reserve(set->size());
    for (const auto& [p, e] : *set) {
      if (e) index_.Set(p, e);
    }
  }
  // Refilled from the new entries. next_ino and the path generations are kept, so a reset does not
  // lower them.
  inodes_.local_by_ino.clear();
  for (const auto& [p, e] : index_.entries) {
    inodes_.SyncLocalEntryLocked(p, std::nullopt, e);
  }
}

// ---- Inode table ----

uint64_t FS::InodeTable::AllocLocked() {
  while (true) {
    uint64_t n = next_ino.fetch_add(1);
    // At the upper limit the counter restarts at 2. Numbers held by local entries or overrides are
    // skipped below, and the loop ends at the first free one.
    if (n < 2 || n >= kInoLimit) {
      next_ino.store(2);
      continue;
    }
    if (local_by_ino.contains(n)) continue;
    if (base_override_by_ino && base_override_by_ino->contains(n)) continue;
    return n;
  }
}

void FS::InodeTable::Advance(uint64_t n) {
  if (n < 2 || n >= kInoLimit) return;
  uint64_t cur = next_ino.load();
  // A failed exchange reloads cur, so the loop ends once the counter is at n or past it, even
  // while other threads raise it.
  while (n > cur && !next_ino.compare_exchange_weak(cur, n)) {
  }
}

uint64_t FS::InodeTable::SubtreeFloorLocked(std::string_view p) const {
  if (subtree_gen.empty()) return 0;
  uint64_t floor = 0;
  if (auto it = subtree_gen.find("/"); it != subtree_gen.end())
    floor = it->second;
  if (p == "/") return floor;
  // Looks up each ancestor and p itself and keeps the highest generation: for /a/b it tries /a at
  // the slash and then, with npos, the whole path.
  for (size_t i = p.find('/', 1);; i = p.find('/', i + 1)) {
    std::string_view a = p.substr(0, i);
    if (auto it = subtree_gen.find(a); it != subtree_gen.end())
      floor = std::max(floor, it->second);
    if (i == std::string_view::npos) break;
  }
  return floor;
}

std::optional<uint64_t> FS::InodeTable::BaseInoRLocked(std::string_view p,
                                                       std::string_view b,
                                                       const Manifest& m,
                                                       bool shared) const {
  // A recorded override wins over the hash, so a number given by BaseInoWriteLocked is found
  // again. A nullopt result means that settling the number needs a change to the table.
  if (base_overrides) {
    if (auto it = base_overrides->find(p); it != base_overrides->end())
      return it->second;
  }
  uint64_t h = HashBasePath(b);
  if (shared || m.IsHashColliding(b)) return std::nullopt;
  if (auto it = local_by_ino.find(h);
      it != local_by_ino.end() && it->second != p) {
    return std::nullopt;
  }
  if (base_override_by_ino) {
    if (auto it = base_override_by_ino->find(h);
        it != base_override_by_ino->end() && it->second != p) {
      return std::nullopt;
    }
  }
  return h;
}

uint64_t FS::InodeTable::BaseInoWriteLocked(const std::string& p,
                                            std::string_view b,
                                            const Manifest& m, bool shared) {
  if (auto n = BaseInoRLocked(p, b, m, shared)) return *n;
  uint64_t n = AllocLocked();
  // The two maps are created, filled and reset together, so a null check of base_overrides covers
  // both.
  if (!base_overrides) {
    base_overrides = std::make_unique<StringMap<uint64_t>>();
    base_override_by_ino =
        std::make_unique<std::unordered_map<uint64_t, std::string>>();
  }
  (*base_overrides)[p] = n;
  (*base_override_by_ino)[n] = p;
  return n;
}

void FS::InodeTable::SyncLocalEntryLocked(const std::string& p,
                                          const std::optional<LocalEntry>& o,
                                          const std::optional<LocalEntry>& e) {
  // The number is released only while it still points to p. If a rename has already given it to
  // the new path, clearing the old path must leave that mapping.
  if (o && o->kind != kLocalWhiteout && o->ino != 0) {
    if (auto it = local_by_ino.find(o->ino);
        it != local_by_ino.end() && it->second == p) {
      local_by_ino.erase(it);
    }
  }
  if (!e) return;
  DropBasePathLocked(p);
  if (e->gen > 1) RaisePathGen(p, e->gen);
  if (e->kind == kLocalWhiteout || e->ino == 0) return;
  local_by_ino[e->ino] = p;
  // Moves the counter past a number in its range, so 41 gives 42; numbers at or above the limit
  // leave it alone.
  if (e->ino >= 1 && e->ino < kInoLimit - 1) Advance(e->ino + 1);
}

void FS::InodeTable::RaisePathGen(const std::string& p, uint64_t g) {
  auto& cur = path_gen[p];
  cur = std::max(cur, g);
  gen_counter = std::max(gen_counter, g);
}

uint64_t FS::InodeTable::PathGen(std::string_view p) const {
  if (path_gen.empty()) return 0;
  auto it = path_gen.find(p);
  return it == path_gen.end() ? 0 : it->second;
}

void FS::InodeTable::DropBasePathLocked(std::string_view p) {
  if (!base_overrides) return;
  auto it = base_overrides->find(p);
  if (it == base_overrides->end()) return;
  auto rit = base_override_by_ino->find(it->second);
  if (rit != base_override_by_ino->end() && rit->second == p)
    base_override_by_ino->erase(rit);
  base_overrides->erase(it);
}

bool FS::InodeTable::FinalizeReplay(StringMap<LocalEntry>& entries) {
  bool repaired = false;
  std::vector<std::string> missing;
  for (auto& [p, e] : entries) {
    if (e.kind == kLocalWhiteout) continue;
    bool had_no_gen = e.gen == 0;
    if (had_no_gen) e.gen = 1;
    gen_counter = std::max(gen_counter, e.gen);
    if (e.ino != 0) {
      local_by_ino[e.ino] = p;
      if (e.ino < kInoLimit - 1) Advance(e.ino + 1);
      if (had_no_gen) repaired = true;
    } else {
      // Allocation waits until the numbers already present are registered, or a new number could
      // equal one met later in the map.
      missing.push_back(p);
      repaired = true;
    }
  }
  // Path order makes the new numbers independent of the map's iteration order.
  std::sort(missing.begin(), missing.end());
  for (const std::string& p : missing) {
    uint64_t n = AllocLocked();
    entries[p].ino = n;
    local_by_ino[n] = p;
  }
  return repaired;
}

void FS::InodeTable::DropBaseSubtreeLocked(std::string_view d) {
  if (!base_overrides) return;
  if (d == "/") {
    base_overrides.reset();
    base_override_by_ino.reset();
    return;
  }
  for (auto it = base_overrides->begin(); it != base_overrides->end();) {
    if (AtOrBelow(it->first, d)) {
      auto rit = base_override_by_ino->find(it->second);
      if (rit != base_override_by_ino->end() && rit->second == it->first) {
        base_override_by_ino->erase(rit);
      }
      it = base_overrides->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vn::lazyfs
