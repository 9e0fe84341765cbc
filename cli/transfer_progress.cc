// The progress line of transfers: uploads and hydration report through the
// standard progress line of the command's context.
#include <memory>

#include "cli/clibase/progress.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/runner.h"

namespace vn::cli {

namespace {

// A transfer's progress shown by the standard progress line.
class ReporterSink : public transfer::ProgressSink {
 public:
  explicit ReporterSink(clibase::ProgressReporter r) : r_(std::move(r)) {}
  void Add(int64_t n) override { r_.Add(n); }
  void Finish() override { r_.Finish(); }

 private:
  clibase::ProgressReporter r_;
};

}  // namespace

void InstallTransferProgress() {
  transfer::SetProgressFactory(
      [](const Context& ctx, std::string_view verb, std::string_view noun,
         int64_t total) -> std::unique_ptr<transfer::ProgressSink> {
        clibase::ProgressReporter r =
            clibase::StartProgress(ctx, verb, noun, total);
        if (!r) return nullptr;
        return std::make_unique<ReporterSink>(std::move(r));
      });
}

}  // namespace vn::cli
