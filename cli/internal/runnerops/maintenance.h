// A runner's disk maintenance: checks that are killed or crash leave
// containers, networks and images, temporary folders and a check cache that
// only grows. The daemon runs maintenance once when it starts and again after
// check runs end, at most once every 30 minutes and one run at a time; each
// run removes orphaned container resources, orphaned temporary entries and
// old check-cache files, and says what it removed on the runner's error
// stream.
//
// For the daemon: RunAtStart(ctx) in a task of its own when a runner that
// executes checks starts (it enables the later runs), MaybeTrigger() at the
// end of every check-run handler.
#ifndef VN_CLI_INTERNAL_RUNNEROPS_MAINTENANCE_H_
#define VN_CLI_INTERNAL_RUNNEROPS_MAINTENANCE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/internal/checkexec/host.h"
#include "core/base/context.h"

namespace vn::runnerops {

class DiskMaintenance {
 public:
  struct Options {
    checkexec::Host host;
    std::ostream* err = nullptr;  // null discards the lines
    bool quiet = false;
    Context base = Context::Background();  // of triggered runs
    std::chrono::minutes every{30};
    std::function<std::chrono::steady_clock::time_point()> now;
    // The steps, replaceable in tests; unset ones run the executor's.
    std::function<int(const Context&)> cleanup_resources;
    std::function<int()> cleanup_temp;
    // Files and bytes removed from the check cache.
    std::function<std::pair<int, int64_t>()> prune_cache;
  };

  explicit DiskMaintenance(Options opts);
  ~DiskMaintenance();
  DiskMaintenance(const DiskMaintenance&) = delete;
  DiskMaintenance& operator=(const DiskMaintenance&) = delete;

  // The start-up run, in the caller's task, verbose; enables triggered runs.
  void RunAtStart(const Context& ctx);
  // Starts a background run when one is due.
  void MaybeTrigger();
  // Runs in the caller's task unless a run is under way.
  void Run(const Context& ctx, bool verbose);
  // Waits for a background run (tests; the destructor does it too).
  void Wait();

 private:
  void RunLocked(const Context& ctx, bool verbose);
  std::chrono::steady_clock::time_point Now() const;

  Options opts_;
  std::atomic<bool> enabled_{false};
  std::mutex mu_;
  bool running_ = false;                          // guarded by mu_
  std::chrono::steady_clock::time_point last_{};  // guarded by mu_
  std::jthread background_;                       // guarded by mu_
};

}  // namespace vn::runnerops

#endif  // VN_CLI_INTERNAL_RUNNEROPS_MAINTENANCE_H_
