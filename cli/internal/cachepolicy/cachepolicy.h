// Administration of the machine's object cache: where it lies, how large it
// may grow (VN_CACHE_MAX), which contents must never be pruned because only
// this machine holds them (the conflicts and checkpoints of workspaces), the
// prune of the objects and of the auxiliary caches beside them (tree
// templates, base snapshots, the check cache), the automatic prune after a
// command at most once an hour, and the body of `cache prune`.
#ifndef VN_CLI_INTERNAL_CACHEPOLICY_CACHEPOLICY_H_
#define VN_CLI_INTERNAL_CACHEPOLICY_CACHEPOLICY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "client/cache/object_cache.h"
#include "core/base/error.h"

namespace vn::cachepolicy {

// The folder of the lazy workspaces' state; may be empty.
using MountsRootFunc = std::function<std::string()>;
// The content hashes a lazy workspace's checkpoints name, by mount id; may be
// empty (the checkpoint files are then read).
using CheckpointHashesFunc =
    std::function<std::vector<std::string>(std::string_view mount_id)>;

// The folder of the lazy workspaces' state: mounts_root when set; else
// <XDG_DATA_HOME>/vornwell/mounts without a home override, else
// <home>/.local/share/vornwell/mounts.
std::string MountsRoot(clibase::App* app, std::string_view home,
                       const MountsRootFunc& mounts_root);

// The default limit, 10 GiB.
inline constexpr int64_t kDefaultCacheMax = int64_t{10} << 30;
// Objects and auxiliary entries used within this age are never pruned.
inline constexpr std::chrono::hours kPruneMinAge{6};

// The cache root from VN_CLIENT_CACHE_DIR, VORNWELL_CLIENT_CACHE_DIR, else the
// default folder for the App's home (under <home>/.cache when the home is
// overridden, else the user's cache folder).
std::string DefaultObjectCacheRoot(clibase::App* app);
std::string ObjectCacheRoot(clibase::App* app);
Result<std::shared_ptr<vn::cache::ObjectCache>> ObjectCache(clibase::App* app);

// VN_CACHE_MAX: unset or blank gives 10 GiB, exactly "off" no limit (0), else
// a size for ParseByteSize.
Result<int64_t> ObjectCacheLimit(clibase::App* app);
// "10G", "10GB", "10GiB", "10 g", "1.5G", "500M", "100B", "0": binary units K,
// M, G and T, fractions allowed; "invalid size %q (use a number of bytes, or
// 500M, 10G)" otherwise.
Result<int64_t> ParseByteSize(std::string_view text);

// Records the workspace's conflicts file in pins/ under the cache root, so
// that prunes keep the contents its conflicts name. Reports nothing.
void PinConflictContent(clibase::App* app, std::string_view conflicts_path);
// The content hashes no prune may remove: those of every lazy workspace's
// conflicts and checkpoints under the mounts root, and those of the conflicts
// files that pins/ names (a pin whose workspace folder is gone is removed).
std::unordered_set<std::string> CachePins(
    clibase::App* app, std::string_view home, const MountsRootFunc& mounts_root,
    const CheckpointHashesFunc& checkpoints);

struct ObjectPrune {
  vn::cache::PruneResult result;
  int64_t limit = 0;  // the limit used
};
// Prunes the objects to limit (below 0: ObjectCacheLimit), keeping pins and
// objects younger than six hours. The pins are gathered only when a candidate
// needs deciding.
Result<ObjectPrune> PruneObjectCache(clibase::App* app, std::string_view home,
                                     const MountsRootFunc& mounts_root,
                                     const CheckpointHashesFunc& checkpoints,
                                     int64_t limit, bool dry_run);

// The hourly prune after a command: nothing unless the objects folder exists
// and prune.stamp is missing or older than an hour; the stamp is renewed
// before the prune starts. Every failure is dropped.
void MaybePruneObjectCache(clibase::App* app, std::string_view home,
                           const MountsRootFunc& mounts_root,
                           const CheckpointHashesFunc& checkpoints);

struct AuxPrune {
  int trees_removed = 0;
  int snapshots_removed = 0;
  int check_cache_removed = 0;        // entries removed whole
  int check_cache_files_removed = 0;  // files removed by the file-level pass
  int64_t check_cache_removed_bytes = 0;
};
// Tree templates beyond the four newest and base snapshots beyond the eight
// newest, when older than min_age; with a limit, the check cache until it and
// the objects' object_bytes fit the limit together.
AuxPrune PruneAuxCaches(const std::string& root, const std::string& check_dir,
                        int64_t limit, int64_t object_bytes,
                        std::chrono::nanoseconds min_age, bool dry_run);
// check-cache under the root when the root comes from the environment, else
// the check executor's own cache root.
std::string CheckCacheDir(clibase::App* app, const std::string& root);

// The auxiliary caches beside the objects, as `cache status` shows them.
struct AuxSummary {
  int snapshots = 0;
  int64_t snapshots_bytes = 0;
  int64_t listings_bytes = 0;
  int trees = 0;  // finished tree templates
  int64_t check_cache_bytes = 0;
};
// Unreadable folders count as empty.
AuxSummary CollectAuxCacheSummary(const std::string& root,
                                  const std::string& check_dir);

// What `cache status` reports.
struct StatusOutput {
  std::string path;
  int64_t objects = 0;
  int64_t bytes = 0;
  int64_t max_bytes = 0;
  int pinned = 0;
  AuxSummary aux;

  static const clibase::FieldTable<StatusOutput>& JSONFields();
};

// The body of `cache status`.
Status RunStatus(clibase::App* app, std::string_view home,
                 const MountsRootFunc& mounts_root,
                 const CheckpointHashesFunc& checkpoints,
                 const clibase::Options& opts);

// What `cache prune` reports.
struct PruneOutput {
  vn::cache::PruneResult objects;
  int64_t max_bytes = 0;  // the limit used
  bool dry_run = false;
  AuxPrune aux;

  static const clibase::FieldTable<PruneOutput>& JSONFields();
};

// The body of `cache prune [--max SIZE] [--dry-run]`.
Status RunPrune(clibase::App* app, std::string_view home,
                const MountsRootFunc& mounts_root,
                const CheckpointHashesFunc& checkpoints,
                std::string_view max_text, bool dry_run,
                const clibase::Options& opts);

// "1023 B", "1.0 KiB", "1.5 MiB", "3.0 GiB".
std::string HumanBytes(int64_t n);

}  // namespace vn::cachepolicy

#endif  // VN_CLI_INTERNAL_CACHEPOLICY_CACHEPOLICY_H_
