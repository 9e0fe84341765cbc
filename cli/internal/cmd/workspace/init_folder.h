// What the files of `vn init` and `vn workspace hydrate` share: the
// folder an init takes (its marker, its clean-up) and the hydration line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/lock.h"
#include "cli/internal/worktree/hydrate.h"

namespace vn::cmd::workspacecmd {

// The marker an init writes first, .vn/init.json: the slice (and changeset)
// it checks out. A folder whose .vn holds it without slice.json is an init
// that was cut short; the next init of the same slice there takes it over.
inline constexpr std::string_view kInitMarker = "init.json";

struct PendingInit {
  std::string account;
  std::string slice;
  std::string changeset;
};

// The clean-up of an init that did not reach slice.json: .vn first, then
// every entry of the root.
struct InitCleanup {
  std::string root;
  bool armed = false;
  ~InitCleanup();
};

// The folder's .vn with its marker and the exclusive lock: a folder where an
// init of the same slice was cut short is taken over (another init of it
// still running holds the lock), one of another slice refused; else .vn is
// made afresh. cleanup is armed before anything of the folder is removed.
Result<std::unique_ptr<::vn::workspace::WorkspaceLock>> TakeInitFolder(
    const Context& ctx, const std::string& root, const PendingInit& mine,
    InitCleanup* cleanup);

// "hydrated N file(s) through cache (...)", with its newline.
std::string HydrateLine(const worktree::HydrateResult& h);

}  // namespace vn::cmd::workspacecmd
