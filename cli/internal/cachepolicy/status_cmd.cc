// The body of `cache status`.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "platform/fs.h"

namespace vn::cachepolicy {
namespace {

// Adds up file sizes below a path. Lstat does not follow symbolic links, so a link counts as 0 and
// can neither lead out of the tree nor make the recursion loop. A missing path gives 0.
int64_t TreeBytes(const std::string& path) {
  auto st = platform::Lstat(path);
  if (!st) return 0;
  if (!st->IsDir()) return st->IsRegular() ? st->size : 0;
  int64_t total = 0;
  if (auto names = platform::ReadDirNames(path)) {
    // An entry that vanishes between the listing and its own Lstat just adds 0.
    for (const auto& n : *names) total += TreeBytes(platform::Join(path, n));
  }
  return total;
}

// The auxiliary lines appear only for what is there; objects, limit and pins are always shown.
std::string StatusText(const StatusOutput& o) {
  std::string out = fmt::format("cache: {}\nobjects: {} ({})\n", o.path,
                                o.objects, HumanBytes(o.bytes));
  if (o.aux.snapshots > 0) {
    out += fmt::format("snapshots: {} ({})\n", o.aux.snapshots,
                       HumanBytes(o.aux.snapshots_bytes));
  }
  if (o.aux.trees > 0) {
    out += fmt::format("cow trees: {} (APFS templates; shares object blocks)\n",
                       o.aux.trees);
  }
  if (o.aux.listings_bytes > 0) {
    out += fmt::format("listings: {}\n", HumanBytes(o.aux.listings_bytes));
  }
  if (o.aux.check_cache_bytes > 0) {
    out += fmt::format("check-cache: {}\n", HumanBytes(o.aux.check_cache_bytes));
  }
  out += fmt::format(
      "limit: {} (VN_CACHE_MAX)\npinned: {} (checkpoints and sync conflicts; "
      "never pruned)\n",
      o.max_bytes > 0 ? HumanBytes(o.max_bytes) : std::string("off"), o.pinned);
  return out;
}

}  // namespace

// Lists the fields of the JSON form, the auxiliary figures lifted to the top level. Trees have a
// count but no size.
const clibase::FieldTable<StatusOutput>& StatusOutput::JSONFields() {
  using F = clibase::FieldTable<StatusOutput>;
  using O = StatusOutput;
  static const F table{
      F::Always("path", &O::path),
      F::Always("objects", &O::objects),
      F::Always("bytes", &O::bytes),
      F::Always("max_bytes", &O::max_bytes),
      F::Always("pinned", &O::pinned),
      F::Custom("snapshots", [](const O& o) { return o.aux.snapshots; }),
      F::Custom("snapshots_bytes",
                [](const O& o) { return o.aux.snapshots_bytes; }),
      F::Custom("listings_bytes",
                [](const O& o) { return o.aux.listings_bytes; }),
      F::Custom("trees", [](const O& o) { return o.aux.trees; }),
      F::Custom("check_cache_bytes",
                [](const O& o) { return o.aux.check_cache_bytes; }),
      F::Custom("total_bytes", [](const O& o) {
        // The trees are left out because they share blocks with the objects, whose bytes are
        // already counted.
        return o.bytes + o.aux.snapshots_bytes + o.aux.listings_bytes +
               o.aux.check_cache_bytes;
      })};
  return table;
}

// Reads the folders as they are and reports no errors: one that is missing or unreadable leaves
// its figures at 0.
AuxSummary CollectAuxCacheSummary(const std::string& root,
                                  const std::string& check_dir) {
  AuxSummary out;
  const std::string snaps = platform::Join(root, "snapshots/v1");
  if (auto names = platform::ReadDirNames(snaps)) {
    for (const auto& name : *names) {
      auto st = platform::Lstat(platform::Join(snaps, name));
      // Only .bin files are snapshots; folders and files of any other name are passed over.
      if (!st || st->IsDir() || !name.ends_with(".bin")) continue;
      ++out.snapshots;
      out.snapshots_bytes += st->size;
    }
  }
  out.listings_bytes = TreeBytes(platform::Join(root, "listings"));
  const std::string trees = platform::Join(root, "trees/v1");
  if (auto names = platform::ReadDirNames(trees)) {
    for (const auto& name : *names) {
      auto st = platform::Lstat(platform::Join(trees, name));
      // A ".tmp-" folder is not a finished template: of t1 and .tmp-t2 only t1 counts.
      if (st && st->IsDir() && !name.starts_with(".tmp-")) ++out.trees;
    }
  }
  // An empty check_dir leaves the size at 0.
  if (!check_dir.empty() && platform::Stat(check_dir)) {
    out.check_cache_bytes = TreeBytes(check_dir);
  }
  return out;
}

Status RunStatus(clibase::App* app, std::string_view home,
                 const MountsRootFunc& mounts_root,
                 const CheckpointHashesFunc& checkpoints,
                 const clibase::Options& opts) {
  // Read before the cache is opened, so a bad VN_CACHE_MAX fails with its hint and no partial
  // output.
  auto limit = ObjectCacheLimit(app);
  if (!limit) {
    return Fail(clibase::UserError("invalid_cache_max", limit.error().message(),
                                   "Set VN_CACHE_MAX to a size such as 10G, or "
                                   "off."));
  }
  VN_TRY(cache, ObjectCache(app));
  VN_TRY(usage, cache->Usage());
  StatusOutput out;
  out.path = cache->Root();
  out.objects = usage.objects;
  out.bytes = usage.bytes;
  out.max_bytes = *limit;
  // The pins are a set of hashes, so contents named by both a checkpoint and a conflict count
  // once. Collecting them also deletes the pins of workspaces whose folder is gone, so even a
  // status call can change the pins folder.
  out.pinned =
      static_cast<int>(CachePins(app, home, mounts_root, checkpoints).size());
  // Uses the root of the opened cache, so all the figures describe the path that is printed.
  out.aux = CollectAuxCacheSummary(out.path, CheckCacheDir(app, out.path));
  if (opts.JSONOutput()) return app->WriteJSONOutput(opts, clibase::Json(out));
  app->Stdout() << StatusText(out);
  return Ok();
}

}  // namespace vn::cachepolicy
