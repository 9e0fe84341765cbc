#include "cli/internal/runnerops/maintenance.h"

#include <fmt/format.h>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/checkexec/runtime.h"
#include "cli/internal/checkexec/services.h"

namespace vn::runnerops {

namespace {
constexpr auto kRunLimit = std::chrono::seconds(45);
constexpr auto kCacheMinAge = std::chrono::minutes(15);
}  // namespace

DiskMaintenance::DiskMaintenance(Options opts) : opts_(std::move(opts)) {
  const checkexec::Host host = opts_.host;
  if (!opts_.cleanup_resources) {
    opts_.cleanup_resources = [host](const Context& ctx) {
      return checkexec::CleanupOrphanedResources(ctx, host);
    };
  }
  if (!opts_.cleanup_temp) {
    opts_.cleanup_temp = [host] {
      return checkexec::CleanupOrphanedTempDirs(host.TempDir(),
                                                checkexec::kUntaggedTempMinAge);
    };
  }
  if (!opts_.prune_cache) {
    opts_.prune_cache = [host]() -> std::pair<int, int64_t> {
      // An invalid cap or a missing root skips the prune without a word.
      auto cap = checkexec::CheckCacheMaxBytes(host);
      if (!cap || *cap <= 0) return {0, 0};
      auto root = checkexec::CacheRoot(host);
      if (!root) return {0, 0};
      checkexec::CheckCachePrune p =
          checkexec::PruneCheckCache(*root, *cap, kCacheMinAge, false);
      return {p.files_removed, p.bytes_removed};
    };
  }
}

DiskMaintenance::~DiskMaintenance() { Wait(); }

std::chrono::steady_clock::time_point DiskMaintenance::Now() const {
  return opts_.now ? opts_.now() : std::chrono::steady_clock::now();
}

void DiskMaintenance::Wait() {
  std::jthread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t = std::move(background_);
  }
  if (t.joinable()) t.join();
}

void DiskMaintenance::RunAtStart(const Context& ctx) {
  enabled_ = true;
  Run(ctx, true);
}

void DiskMaintenance::Run(const Context& ctx, bool verbose) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return;
    running_ = true;
  }
  RunLocked(ctx, verbose);
}

void DiskMaintenance::MaybeTrigger() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  if (last_ != std::chrono::steady_clock::time_point{} &&
      Now() - last_ < opts_.every)
    return;
  running_ = true;
  // The previous background run has ended (running_ was clear); its thread
  // is joined here before the next one takes its place.
  if (background_.joinable()) background_.join();
  background_ = std::jthread([this] { RunLocked(opts_.base, false); });
}

void DiskMaintenance::RunLocked(const Context& ctx, bool verbose) {
  auto [limited, cancel] = Context::WithTimeout(ctx, kRunLimit);
  struct Done {
    DiskMaintenance* d;
    CancelFunc cancel;
    ~Done() {
      cancel();
      std::lock_guard<std::mutex> lock(d->mu_);
      d->last_ = d->Now();
      d->running_ = false;
    }
  } done{this, cancel};
  const int containers = opts_.cleanup_resources(limited);
  const int temps = opts_.cleanup_temp();
  const auto [files, bytes] = opts_.prune_cache();
  if (opts_.quiet || opts_.err == nullptr) return;
  std::ostream& w = *opts_.err;
  if (verbose && containers > 0) {
    w << fmt::format("cleaned up {} orphaned vornwell container resource(s)\n",
                     containers);
  }
  if (temps > 0)
    w << fmt::format("cleaned up {} orphaned check temp dir(s)\n", temps);
  if (files > 0) {
    w << fmt::format("pruned {} old check-cache file(s) ({} MiB)\n", files,
                     bytes / 1048576);
  }
  w.flush();
}

}  // namespace vn::runnerops
