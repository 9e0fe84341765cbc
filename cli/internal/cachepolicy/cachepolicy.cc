/*
 * Bounds the size of the local object cache and its side caches while keeping contents that
 * workspaces still refer to. The cache root and the limit come from the environment.
 * PinConflictContent leaves small files under pins/, which CachePins later reads together with the
 * state folders under the mounts root to build the set of hashes to keep. PruneObjectCache gives
 * that set to the cache as a callback. MaybePruneObjectCache runs this behind a stamp file and
 * then passes the object bytes that remain to PruneAuxCaches, so that objects and check cache are
 * held to one limit.
 */
#include "cli/internal/cachepolicy/cachepolicy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace vn::cachepolicy {
namespace {

constexpr auto kStampEvery = std::chrono::hours(1);
// These two counts are floors: entries within them are kept whatever their age, so a cache holding
// four old templates loses none.
constexpr size_t kKeptTemplates = 4;
constexpr size_t kKeptSnapshots = 8;

// Wall-clock time, because the value is compared with file modification times; a steady clock
// counts from another origin.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A variable of the run's environment (none without an App).
std::string Getenv(clibase::App* app, std::string_view name) {
  return app != nullptr ? app->Getenv(name) : std::string();
}

// Exactly 16 lowercase hex digits; an uppercase digit fails. CachePins uses this to pass over
// other entries of the mounts root.
bool IsMountID(std::string_view name) {
  if (name.size() != 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// All three sides of a conflict are kept. A side without a hash is skipped, so the empty string
// does not enter the set.
void AddConflictHashes(const workspace::ConflictState& cs,
                       std::unordered_set<std::string>* pins) {
  for (const auto& c : cs.conflicts) {
    for (const std::string* h : {&c.base_content_hash, &c.local_content_hash,
                                 &c.remote_content_hash}) {
      if (!h->empty()) pins->insert(*h);
    }
  }
}

// Every content_hash of the edits of the checkpoint records in dir.
void AddCheckpointHashes(const std::string& dir,
                         std::unordered_set<std::string>* pins) {
  // A folder or record that cannot be read or parsed adds nothing, and the remaining records are
  // still read.
  auto names = platform::ReadDirNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(".json")) continue;
    auto data = platform::ReadFile(platform::Join(dir, name));
    if (!data) continue;
    auto j = encoding::ParseJSONOrDiscarded(*data);
    if (j.is_discarded() || !j.is_object()) continue;
    auto edits = j.find("edits");
    if (edits == j.end() || !edits->is_array()) continue;
    for (const auto& e : *edits) {
      if (!e.is_object()) continue;
      auto h = e.find("content_hash");
      // The is_string test must come before get, which throws on a value of another type.
      if (h != e.end() && h->is_string() && !h->get<std::string>().empty()) {
        pins->insert(h->get<std::string>());
      }
    }
  }
}

// One candidate for removal. Only the check cache fills in bytes; templates and snapshots are
// limited by count and leave it 0.
struct AuxItem {
  std::string path;
  int64_t mtime_ns = 0;
  int64_t bytes = 0;
};

// The size of the regular files in a tree. Lstat does not follow symbolic links, so a link counts
// 0 and the recursion cannot leave the tree or run in a circle. An entry that vanishes meanwhile
// also counts 0.
int64_t DirTreeBytes(const std::string& path) {
  auto st = platform::Lstat(path);
  if (!st) return 0;
  if (!st->IsDir()) return st->IsRegular() ? st->size : 0;
  int64_t total = 0;
  if (auto names = platform::ReadDirNames(path)) {
    for (const auto& n : *names) total += DirTreeBytes(platform::Join(path, n));
  }
  return total;
}

// With the newest in front, the entries from the kept count onwards are the candidates for
// removal.
void SortNewestFirst(std::vector<AuxItem>& items) {
  std::sort(items.begin(), items.end(), [](const AuxItem& a, const AuxItem& b) {
    return a.mtime_ns > b.mtime_ns;
  });
}

}  // namespace

std::string MountsRoot(clibase::App* app, std::string_view home,
                       const MountsRootFunc& mounts_root) {
  if (mounts_root) return mounts_root();
  if (app == nullptr) return "";
  const std::string xdg = app->Getenv("XDG_DATA_HOME");
  // A home override wins over XDG_DATA_HOME. The home argument only selects the branch; the path
  // below is built from app->HomeDir().
  if (!xdg.empty() && home.empty())
    return platform::Join(xdg, "vornwell/mounts");
  return platform::Join(app->HomeDir(), ".local/share/vornwell/mounts");
}

std::string DefaultObjectCacheRoot(clibase::App* app) {
  // The home folder of the run's environment is no override: the user's
  // cache folder applies there.
  std::string home = app != nullptr ? app->HomeDir() : std::string();
  if (home == Getenv(app, "HOME")) home.clear();
  return vn::cache::ObjectCache::DefaultRoot(
      home, [app](std::string_view name) { return Getenv(app, name); });
}

std::string ObjectCacheRoot(clibase::App* app) {
  // The order of the names is their precedence, and an empty value counts as unset.
  for (std::string_view name :
       {"VN_CLIENT_CACHE_DIR", "VORNWELL_CLIENT_CACHE_DIR"}) {
    std::string v = Getenv(app, name);
    if (!v.empty()) return v;
  }
  return DefaultObjectCacheRoot(app);
}

Result<std::shared_ptr<vn::cache::ObjectCache>> ObjectCache(clibase::App* app) {
  return vn::cache::ObjectCache::New(ObjectCacheRoot(app));
}

// Works on an upper-case copy and strips it from the end: "10GiB" becomes "10GIB", then "10G",
// then the factor 1073741824 and the number "10", giving 10737418240.
Result<int64_t> ParseByteSize(std::string_view text) {
  std::string s(encoding::TrimSpace(text));
  for (char& c : s)
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // "IB" has to go before "B": with only the "B" removed, "10GIB" would end in "I", which is no
  // unit, and the number would not parse.
  if (s.ends_with("IB")) s.resize(s.size() - 2);
  if (s.ends_with("B")) s.resize(s.size() - 1);
  double mult = 1;
  if (!s.empty()) {
    switch (s.back()) {
      case 'K':
        mult = 1024.0;
        break;
      case 'M':
        mult = 1048576.0;
        break;
      case 'G':
        mult = 1073741824.0;
        break;
      case 'T':
        mult = 1099511627776.0;
        break;
      default:
        break;
    }
    if (mult != 1) s.pop_back();
  }
  // Trimmed again because "10 g" leaves "10 " once the unit is gone, and strtod would stop before
  // the blank.
  const std::string number(encoding::TrimSpace(s));
  char* end = nullptr;
  const double v = number.empty() ? NAN : std::strtod(number.c_str(), &end);
  // The end test refuses trailing text such as "10X", and the finite test refuses the "inf" and
  // "nan" that strtod accepts. The bound lies just below 2^63, about 9.223e18, since converting a
  // larger double to int64_t is undefined.
  if (number.empty() || end != number.c_str() + number.size() ||
      !std::isfinite(v) || v < 0 || v * mult >= 9.2e18) {
    return Fail(
        kErrInvalidArgument,
        fmt::format("invalid size {} (use a number of bytes, or 500M, 10G)",
                    encoding::Quote(text)));
  }
  // A fraction of a byte is cut off: "1.5" gives 1, while "1.5G" gives 1610612736.
  return static_cast<int64_t>(v * mult);
}

// A result is never negative, which leaves negative values free to mean "not given" in
// PruneObjectCache. "0" yields the same 0 as "off".
Result<int64_t> ObjectCacheLimit(clibase::App* app) {
  const std::string v(encoding::TrimSpace(Getenv(app, "VN_CACHE_MAX")));
  if (v.empty()) return kDefaultCacheMax;
  if (v == "off") return int64_t{0};
  return ParseByteSize(v);
}

void PinConflictContent(clibase::App* app, std::string_view conflicts_path) {
  // The path is stored absolute because a later prune may run from another working directory.
  auto abs = platform::Absolute(std::string(conflicts_path));
  if (!abs) return;
  const std::string pins = platform::Join(ObjectCacheRoot(app), "pins");
  if (!platform::MkdirAll(pins, 0700)) return;
  objectid::Sha256 h;
  h.Update(*abs);
  const objectid::Digest d = h.Finish();
  // The pin's name is derived from the path, so pinning the same file again finds the same pin
  // instead of adding another. The pin's content is the path itself, which CachePins reads back.
  const std::string hex = objectid::FormatHash(d).substr(7, 16);
  const std::string pin = platform::Join(pins, "conflicts-" + hex);
  if (auto old = platform::ReadFile(pin); old && *old == *abs) return;
  (void)platform::WriteFileAtomic(pin, *abs, {.mode = 0600});
}

std::unordered_set<std::string> CachePins(
    clibase::App* app, std::string_view home, const MountsRootFunc& mounts_root,
    const CheckpointHashesFunc& checkpoints) {
  std::unordered_set<std::string> pins;
  const std::string mounts = MountsRoot(app, home, mounts_root);
  if (auto names = platform::ReadDirNames(mounts)) {
    for (const auto& id : *names) {
      const std::string state = platform::Join(mounts, id);
      auto st = platform::Stat(state);
      if (!IsMountID(id) || !st || !st->IsDir()) continue;
      // A fresh state for each workspace, so that no hashes carry over from the one before.
      workspace::ConflictState cs;
      if (workspace::ReadJSONFile(platform::Join(state, "vn/conflicts.json"),
                                  &cs)) {
        AddConflictHashes(cs, &pins);
      }
      // The callback replaces reading the checkpoint files; the two are not combined.
      if (checkpoints) {
        for (auto& h : checkpoints(id)) pins.insert(std::move(h));
      } else {
        AddCheckpointHashes(platform::Join(state, "checkpoints"), &pins);
      }
    }
  }
  const std::string pin_dir = platform::Join(ObjectCacheRoot(app), "pins");
  if (auto names = platform::ReadDirNames(pin_dir)) {
    for (const auto& name : *names) {
      const std::string pin = platform::Join(pin_dir, name);
      auto target = platform::ReadFile(pin);
      if (!target) continue;
      workspace::ConflictState cs;
      if (workspace::ReadJSONFile(*target, &cs)) {
        // Only a folder reported as not existing drops the pin. If the folder is there without a
        // readable conflicts file, or Stat fails for another reason, the pin stays for later
        // prunes.
        AddConflictHashes(cs, &pins);
      } else if (auto dir = platform::Stat(platform::Dir(*target));
                 !dir && platform::IsNotExist(dir.error())) {
        (void)platform::Remove(pin);  // the workspace is gone
      }
    }
  }
  return pins;
}

Result<ObjectPrune> PruneObjectCache(clibase::App* app, std::string_view home,
                                     const MountsRootFunc& mounts_root,
                                     const CheckpointHashesFunc& checkpoints,
                                     int64_t limit, bool dry_run) {
  ObjectPrune out;
  // A limit of 0 counts as given and does not consult the environment. An invalid VN_CACHE_MAX
  // ends the call here, before anything is removed.
  if (limit < 0) {
    VN_TRY(configured, ObjectCacheLimit(app));
    limit = configured;
  }
  out.limit = limit;
  VN_TRY(cache, ObjectCache(app));
  // The keep callback holds references to once and pins, so both must live until Prune returns.
  // call_once makes every later question use the set gathered at the first.
  std::once_flag once;
  std::unordered_set<std::string> pins;
  vn::cache::PruneOptions opts{.max_bytes = limit,
                               .min_age = kPruneMinAge,
                               .keep =
                                   [&](std::string_view hash) {
                                     std::call_once(once, [&] {
                                       pins = CachePins(app, home, mounts_root,
                                                        checkpoints);
                                     });
                                     return pins.contains(std::string(hash));
                                   },
                               .dry_run = dry_run};
  VN_TRY(result, cache->Prune(opts));
  out.result = result;
  return out;
}

std::string CheckCacheDir(clibase::App* app, const std::string& root) {
  for (std::string_view name :
       {"VN_CLIENT_CACHE_DIR", "VORNWELL_CLIENT_CACHE_DIR"}) {
    if (!encoding::TrimSpace(Getenv(app, name)).empty()) {
      return platform::Join(root, "check-cache");
    }
  }
  auto dir = checkexec::CacheRoot(
      [app](std::string_view n) { return Getenv(app, n); });
  // If the executor's root fails or is empty, the folder under root is used, so the result is
  // never empty; PruneAuxCaches would skip the check cache for an empty one.
  if (dir && !dir->empty()) return *dir;
  return platform::Join(root, "check-cache");
}

void MaybePruneObjectCache(clibase::App* app, std::string_view home,
                           const MountsRootFunc& mounts_root,
                           const CheckpointHashesFunc& checkpoints) {
  const std::string root = ObjectCacheRoot(app);
  // Without an objects folder the function leaves before it creates a stamp.
  if (!platform::Stat(platform::Join(root, "objects"))) return;
  const std::string stamp = platform::Join(root, "prune.stamp");
  if (auto st = platform::Stat(stamp);
      st &&
      NowNs() - st->mtime_ns < std::chrono::nanoseconds(kStampEvery).count()) {
    return;
  }
  // Renewed before the prune starts, so that a prune that fails or takes long
  // is not started again within the hour, by this process or another.
  if (auto f = platform::Open(stamp, platform::OpenIntent::kEnsure, 0600); !f)
    return;
  // The hourly test reads the stamp's modification time, which has to be renewed even when the
  // file already existed. If that fails no prune runs, because the next command could not tell
  // that one had.
  if (!platform::Touch(stamp)) return;
  auto pruned =
      PruneObjectCache(app, home, mounts_root, checkpoints, -1, false);
  // With no limit configured the automatic run leaves templates and snapshots alone too, although
  // PruneAuxCaches itself would still thin them out at limit 0.
  if (!pruned || pruned->limit <= 0) return;
  PruneAuxCaches(root, CheckCacheDir(app, root), pruned->limit,
                 pruned->result.bytes - pruned->result.removed_bytes,
                 kPruneMinAge, false);
}

AuxPrune PruneAuxCaches(const std::string& root, const std::string& check_dir,
                        int64_t limit, int64_t object_bytes,
                        std::chrono::nanoseconds min_age, bool dry_run) {
  AuxPrune out;
  const int64_t now = NowNs();
  auto old_enough = [&](int64_t mtime) {
    return now - mtime >= min_age.count();
  };

  // Tree templates: the four newest stay; unfinished ones go when old.
  const std::string trees = platform::Join(root, "trees/v1");
  std::vector<AuxItem> templates;
  if (auto names = platform::ReadDirNames(trees)) {
    for (const auto& name : *names) {
      const std::string p = platform::Join(trees, name);
      auto st = platform::Lstat(p);
      if (!st || !st->IsDir()) continue;
      // Unfinished templates never join the list, so they take none of the four kept places and do
      // not show up in trees_removed.
      if (name.starts_with(".tmp-")) {
        if (now - st->mtime_ns > min_age.count() && !dry_run) {
          (void)checkexec::RemoveAllWritable(p);
        }
        continue;
      }
      // A template is dated by its ready.json when there is one, otherwise by its folder.
      auto ready = platform::Stat(platform::Join(p, "ready.json"));
      templates.push_back({p, ready ? ready->mtime_ns : st->mtime_ns});
    }
  }
  SortNewestFirst(templates);
  // With six templates, indexes 4 and 5 are candidates; one younger than min_age stays, so more
  // than four can remain. A dry run counts the same entries without removing them.
  for (size_t i = kKeptTemplates; i < templates.size(); ++i) {
    if (!old_enough(templates[i].mtime_ns)) continue;
    ++out.trees_removed;
    if (!dry_run) (void)checkexec::RemoveAllWritable(templates[i].path);
  }

  // Base snapshots: the eight newest stay.
  const std::string snaps = platform::Join(root, "snapshots/v1");
  std::vector<AuxItem> snapshots;
  if (auto names = platform::ReadDirNames(snaps)) {
    for (const auto& name : *names) {
      const std::string p = platform::Join(snaps, name);
      auto st = platform::Lstat(p);
      // Folders and files without the .bin ending are neither removed nor counted among the eight.
      if (!st || st->IsDir() || !name.ends_with(".bin")) continue;
      snapshots.push_back({p, st->mtime_ns});
    }
  }
  SortNewestFirst(snapshots);
  for (size_t i = kKeptSnapshots; i < snapshots.size(); ++i) {
    if (!old_enough(snapshots[i].mtime_ns)) continue;
    ++out.snapshots_removed;
    if (!dry_run) (void)platform::Remove(snapshots[i].path);
  }

  // The check cache shares the limit with the objects.
  if (limit <= 0 || check_dir.empty()) return out;
  auto names = platform::ReadDirNames(check_dir);
  if (!names || names->empty()) return out;
  std::vector<AuxItem> entries;
  // Starting from the objects' bytes is what makes both caches share the limit.
  int64_t sum = object_bytes;
  for (const auto& name : *names) {
    const std::string p = platform::Join(check_dir, name);
    auto st = platform::Lstat(p);
    if (!st) continue;
    // A folder's own size does not cover its contents, so its tree is walked.
    const int64_t bytes = st->IsDir() ? DirTreeBytes(p) : st->size;
    entries.push_back({p, st->mtime_ns, bytes});
    sum += bytes;
  }
  std::sort(entries.begin(), entries.end(),
            [](const AuxItem& a, const AuxItem& b) {
              return a.mtime_ns < b.mtime_ns;
            });
  // Oldest first, until the total fits. With limit 100, objects 70 and entries of 20 and 25, the
  // sum is 115; removing the older entry gives 95, and the newer one stays.
  for (const auto& e : entries) {
    if (sum <= limit) break;
    if (!old_enough(e.mtime_ns)) continue;
    ++out.check_cache_removed;
    sum -= e.bytes;
    out.check_cache_removed_bytes += e.bytes;
    if (!dry_run) (void)checkexec::RemoveAllWritable(e.path);
  }
  // Reached when the entries old enough to go whole were not sufficient. The second pass works on
  // single files with a shorter age, at most 15 minutes: a min_age of six hours becomes 15
  // minutes, five minutes stays, and 0 becomes 15 minutes.
  if (sum > limit) {
    const auto quarter = std::chrono::minutes(15);
    const std::chrono::nanoseconds age =
        min_age.count() > 0 && min_age < quarter ? min_age : quarter;
    // The check cache may use what the objects leave of the limit; when they leave nothing, the
    // budget is 1 rather than zero or a negative number.
    auto files = checkexec::PruneCheckCache(
        check_dir, std::max<int64_t>(limit - object_bytes, 1), age, dry_run);
    out.check_cache_files_removed += files.files_removed;
    out.check_cache_removed_bytes += files.bytes_removed;
  }
  return out;
}

}  // namespace vn::cachepolicy
