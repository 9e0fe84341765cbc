// The body of `cache prune`.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "core/encoding/duration.h"

namespace vn::cachepolicy {

// Flattens the nested results of both prunes into one JSON object. "pinned" is the objects' kept
// count. A counter added to either result shows up in JSON only once it has a row here.
const clibase::FieldTable<PruneOutput>& PruneOutput::JSONFields() {
  using F = clibase::FieldTable<PruneOutput>;
  using O = PruneOutput;
  // Built at the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const F table{
      F::Custom("objects", [](const O& o) { return o.objects.objects; }),
      F::Custom("bytes", [](const O& o) { return o.objects.bytes; }),
      F::Always("max_bytes", &O::max_bytes),
      F::Custom("removed", [](const O& o) { return o.objects.removed; }),
      F::Custom("removed_bytes",
                [](const O& o) { return o.objects.removed_bytes; }),
      F::Custom("pinned", [](const O& o) { return o.objects.kept; }),
      F::Always("dry_run", &O::dry_run),
      F::Custom("trees_removed",
                [](const O& o) { return o.aux.trees_removed; }),
      F::Custom("snapshots_removed",
                [](const O& o) { return o.aux.snapshots_removed; }),
      F::Custom("check_cache_removed",
                [](const O& o) { return o.aux.check_cache_removed; }),
      F::Custom("check_cache_files_removed",
                [](const O& o) { return o.aux.check_cache_files_removed; }),
      F::Custom("check_cache_removed_bytes",
                [](const O& o) { return o.aux.check_cache_removed_bytes; })};
  return table;
}

namespace {

// Chooses the text from the counts alone. Once past the two early returns, at least one line is
// written.
std::string PruneText(const PruneOutput& o) {
  const std::string verb = o.dry_run ? "would remove" : "removed";
  const auto& r = o.objects;
  const auto& a = o.aux;
  // Must come first: a limit of 0 would otherwise look like a cache far over its limit.
  if (o.max_bytes <= 0) {
    return fmt::format("cache limit is off; {} objects ({}) kept\n", r.objects,
                       HumanBytes(r.bytes));
  }
  // A cache exactly at its limit counts as under it. The auxiliary counts must be zero too, since
  // old templates or snapshots can go even while the objects are within the limit.
  if (o.max_bytes >= r.bytes && a.trees_removed == 0 &&
      a.snapshots_removed == 0 && a.check_cache_removed == 0 &&
      a.check_cache_files_removed == 0) {
    return fmt::format("cache is {}, under its {} limit; nothing to prune\n",
                       HumanBytes(r.bytes), HumanBytes(o.max_bytes));
  }
  std::string out;
  // In a dry run this is what would be left: 300 - 200 = 100 bytes.
  const int64_t left = r.bytes - r.removed_bytes;
  // Also written when nothing was removed but the cache is over its limit, so that the "still"
  // line below has its context: with 100 young bytes and a limit of 50 it says "removed 0
  // objects".
  if (r.removed > 0 || o.max_bytes < r.bytes) {
    out += fmt::format("{} {} objects ({}) of {}; limit {}\n", verb, r.removed,
                       HumanBytes(r.removed_bytes), HumanBytes(r.bytes),
                       HumanBytes(o.max_bytes));
    if (o.max_bytes < left) {
      out += fmt::format(
          "still {}: the rest was used in the last {} or is pinned\n",
          HumanBytes(left), encoding::FormatDuration(kPruneMinAge));
    }
  }
  // The bytes cover folders and files together, which is why both share one line when both were
  // removed.
  const std::string check_bytes = HumanBytes(a.check_cache_removed_bytes);
  if (a.check_cache_removed > 0 && a.check_cache_files_removed > 0) {
    out += fmt::format("{} {} check-cache dir(s) and {} file(s) ({})\n", verb,
                       a.check_cache_removed, a.check_cache_files_removed,
                       check_bytes);
  } else if (a.check_cache_removed > 0) {
    out += fmt::format("{} {} check-cache dir(s) ({})\n", verb,
                       a.check_cache_removed, check_bytes);
  } else if (a.check_cache_files_removed > 0) {
    out += fmt::format("{} {} check-cache file(s) ({})\n", verb,
                       a.check_cache_files_removed, check_bytes);
  }
  if (a.trees_removed > 0) {
    out +=
        fmt::format("{} {} old CoW tree template(s)\n", verb, a.trees_removed);
  }
  if (a.snapshots_removed > 0) {
    out +=
        fmt::format("{} {} old base snapshot(s)\n", verb, a.snapshots_removed);
  }
  return out;
}

}  // namespace

// Compares the exact count with each unit before rounding. 1572864 is at least 1 << 20, so it
// gives 1572864 / 1048576 = "1.5 MiB". Below 1024 the plain number is shown.
std::string HumanBytes(int64_t n) {
  if (n >= int64_t{1} << 30)
    return fmt::format("{:.1f} GiB", static_cast<double>(n) / (1 << 30));
  if (n >= int64_t{1} << 20)
    return fmt::format("{:.1f} MiB", static_cast<double>(n) / (1 << 20));
  if (n < 1024) return fmt::format("{} B", n);
  return fmt::format("{:.1f} KiB", static_cast<double>(n) / 1024);
}

// Prunes the objects first and then the auxiliary caches, which need to know how many bytes of
// objects remain.
Status RunPrune(clibase::App* app, std::string_view home,
                const MountsRootFunc& mounts_root,
                const CheckpointHashesFunc& checkpoints,
                std::string_view max_text, bool dry_run,
                const clibase::Options& opts) {
  // -1 stands for no --max. It must differ from 0, which is a limit the user can ask for and means
  // off.
  int64_t limit = -1;
  if (!max_text.empty()) {
    auto parsed = ParseByteSize(max_text);
    if (!parsed) {
      // The parser's message names the bad text; the code and the hint about --max are added here,
      // before anything is removed.
      return Fail(
          clibase::UserError("invalid_cache_max", parsed.error().message(),
                             "Pass --max as a size such as 2G or 500M."));
    }
    limit = *parsed;
  }
  // A failure returns here, so the auxiliary caches are left alone when the objects could not be
  // pruned.
  VN_TRY(pruned,
         PruneObjectCache(app, home, mounts_root, checkpoints, limit, dry_run));
  const std::string root = ObjectCacheRoot(app);
  // From here on the limit is the one the object prune reports, not the local one, which may still
  // be -1. The auxiliary prune gets the bytes left: 400 with 300 removed gives 100.
  PruneOutput out{
      pruned.result, pruned.limit, dry_run,
      PruneAuxCaches(root, CheckCacheDir(app, root), pruned.limit,
                     pruned.result.bytes - pruned.result.removed_bytes,
                     kPruneMinAge, dry_run)};
  if (opts.JSONOutput()) return app->WriteJSONOutput(opts, clibase::Json(out));
  app->Stdout() << PruneText(out);
  return Ok();
}

}  // namespace vn::cachepolicy
