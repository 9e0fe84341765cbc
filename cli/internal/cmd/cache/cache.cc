/*
 * Assembles the cache command tree and passes each call on to a function in Deps, without touching
 * the cache itself. The parent command runs the status body when no subcommand is given, and prune
 * adds two flags that are read when it runs. A body that was not supplied gives an "unsupported"
 * error at run time, so the tree can be built without either.
 */
#include "cli/internal/cmd/cache/cache.h"

#include <string>
#include <vector>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"

namespace vn::cmd::cachecmd {
namespace {

using Builder = clibase::CommandBuilder<Deps>;

Status NotConfigured(std::string_view what) {
  return Fail(clibase::UserError("unsupported",
                                 std::string(what) + " is not configured", ""));
}

// Serves both the bare command and its status child; the text passed in only tells them apart in
// the error message.
Status RunStatus(const Builder& b, std::string_view what) {
  if (!b.deps().RunCacheStatus) return NotConfigured(what);
  return b.deps().RunCacheStatus(b.options());
}

}  // namespace

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const Builder b(std::move(app), options, std::move(deps));
  auto cache = b.New("cache",
                     "Show or prune this machine's object cache, shared by "
                     "every workspace",
                     clibase::NoArgs("vn cache status|prune"));
  cache->Long =
      "The object cache (~/.cache/vornwell) holds file content for every "
      "workspace and lazy mount on this machine. Once it is larger than "
      "VN_CACHE_MAX (default 10G; off turns pruning off), vn removes the least "
      "recently used content, at most once an hour. Content only this machine "
      "has (lazy workspaces' checkpoints, sync conflicts) is never removed, nor "
      "is anything used in the last six hours.";
  // Each Run holds its own copy of the builder, because the local b ends with this function while
  // the commands live on.
  cache->Run = [b](command::Command&, const std::vector<std::string>&) {
    return RunStatus(b, "cache command");
  };

  auto status = b.New(
      "status", "Show the cache's size, its limit and how many objects are pinned",
      clibase::NoArgs("vn cache status"));
  status->Run = [b](command::Command&, const std::vector<std::string>&) {
    return RunStatus(b, "cache status command");
  };
  cache->AddCommand(std::move(status));

  auto prune = b.New(
      "prune",
      "Remove least recently used content until the cache is under its limit",
      clibase::NoArgs("vn cache prune [--max SIZE] [--dry-run]"));
  struct PruneFlags {
    std::string max;
    bool dry_run = false;
  };
  // The flag set writes through raw pointers to these fields when arguments are parsed, after this
  // function has returned. The shared pointer captured by Run keeps them valid.
  auto f = std::make_shared<PruneFlags>();
  prune->Flags().String(&f->max, "max", "",
                        "prune down from this size instead of VN_CACHE_MAX "
                        "(e.g. 2G)");
  prune->Flags().Bool(&f->dry_run, "dry-run", false,
                      "say what would be removed, and remove nothing");
  prune->Run = [b, f](command::Command&, const std::vector<std::string>&) {
    // Checked first because calling an empty std::function throws. The size text is passed on
    // unparsed, so the body has to judge it.
    if (!b.deps().RunCachePrune) return NotConfigured("cache prune command");
    return b.deps().RunCachePrune(b.options(), f->max, f->dry_run);
  };
  cache->AddCommand(std::move(prune));
  return cache;
}

}  // namespace vn::cmd::cachecmd
