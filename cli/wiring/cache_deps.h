// What the cache commands need of the run: the bodies of cache status and
// cache prune over the run's object cache.
#ifndef VN_CLI_WIRING_CACHE_DEPS_H_
#define VN_CLI_WIRING_CACHE_DEPS_H_

#include "cli/internal/cmd/cache/cache.h"
#include "cli/wiring/command_env.h"

namespace vn::cli {

cmd::cachecmd::Deps CacheDeps(const CommandEnv& env);

}  // namespace vn::cli

#endif  // VN_CLI_WIRING_CACHE_DEPS_H_
