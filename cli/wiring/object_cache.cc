/*
 * Wraps the cache policy's calls for one run and shows transfer progress on the standard progress
 * line. The cache functions build a runner App for the call and pass the run's home where the
 * policy needs it. The progress side is separate: a factory, installed before transfers start,
 * wraps a reporter in a sink that forwards to it.
 */
#include "cli/wiring/object_cache.h"

#include "cli/clibase/progress.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/transfer/transfer.h"

namespace vn::cli {
namespace {

// A transfer's progress shown by the standard progress line.
class ReporterSink : public transfer::ProgressSink {
 public:
  explicit ReporterSink(clibase::ProgressReporter r) : r_(std::move(r)) {}
  void Add(int64_t n) override { r_.Add(n); }
  void Finish() override { r_.Finish(); }

 private:
  // Owned by the sink, so the reporter lives exactly as long as the transfer keeps the sink.
  clibase::ProgressReporter r_;
};

}  // namespace

Result<std::shared_ptr<cache::ObjectCache>> ObjectCacheOf(const RunPtr& run) {
  // The temporary App lives until the end of this statement, so it outlasts the call but not the
  // cache that is returned.
  return cachepolicy::ObjectCache(NewRunnerApp(run).get());
}

std::string ObjectCacheRoot(const RunPtr& run) {
  return cachepolicy::ObjectCacheRoot(NewRunnerApp(run).get());
}

void MaybePruneObjectCache(const RunPtr& run) {
  cachepolicy::MaybePruneObjectCache(NewRunnerApp(run).get(), run->inv().home,
                                    {}, {});
}

Status RunCacheStatus(const RunPtr& run, const clibase::Options& opts) {
  return cachepolicy::RunStatus(NewRunnerApp(run).get(), run->inv().home, {},
                                {}, opts);
}

Status RunCachePrune(const RunPtr& run, const clibase::Options& opts,
                     std::string_view max_text, bool dry_run) {
  return cachepolicy::RunPrune(NewRunnerApp(run).get(), run->inv().home, {}, {},
                              max_text, dry_run, opts);
}

void InstallTransferProgress() {
  transfer::SetProgressFactory(
      [](const Context& ctx, std::string_view verb, std::string_view noun,
         int64_t total) -> std::unique_ptr<transfer::ProgressSink> {
        clibase::ProgressReporter r =
            clibase::StartProgress(ctx, verb, noun, total);
        // A reporter that tests false has no line to drive, so the transfer gets a null sink
        // instead of one around an empty reporter.
        if (!r) return nullptr;
        return std::make_unique<ReporterSink>(std::move(r));
      });
}

}  // namespace vn::cli
