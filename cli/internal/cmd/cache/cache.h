// The cache commands: `vn cache` and `vn cache status` report the machine's
// object cache and the caches beside it, `vn cache prune [--max SIZE]
// [--dry-run]` shrinks them. The commands read their flags and hand over to
// the bodies the runner lends them.
#ifndef VN_CLI_INTERNAL_CMD_CACHE_CACHE_H_
#define VN_CLI_INTERNAL_CMD_CACHE_CACHE_H_

#include <functional>
#include <memory>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/error.h"

namespace vn::cmd::cachecmd {

struct Deps {
  // The body of `cache` and `cache status`.
  std::function<Status(const clibase::Options&)> RunCacheStatus;
  // The body of `cache prune`: the --max text (empty when not given) and the
  // --dry-run flag.
  std::function<Status(const clibase::Options&, std::string_view max,
                       bool dry_run)>
      RunCachePrune;
};

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::cachecmd

#endif  // VN_CLI_INTERNAL_CMD_CACHE_CACHE_H_
