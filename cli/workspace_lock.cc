#include "cli/workspace_lock.h"

#include <array>
#include <string>
#include <utility>

#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/move_journal.h"
#include "cli/workspace_repair.h"

namespace vn::cli {

namespace {

using workspace::LockMode;

struct LockRow {
  std::string_view path;
  LockMode mode;
};

// Every command that changes a workspace's files or .vn records, and every
// command that reads them and must not see one half-written. vn init takes
// the lock of the folder it makes itself, and vn workspace delete that of
// the workspace it deletes, since neither acts on the working directory's.
constexpr auto kX = LockMode::kExclusive;
constexpr auto kS = LockMode::kShared;
constexpr std::array kLockRows = std::to_array<LockRow>({
    // The workspace's own commands.
    {"sync", kX},
    {"workspace sync", kX},
    {"workspace hydrate", kX},
    {"restore", kX},
    {"fetch", kX},
    {"checkpoint", kX},
    {"rewind", kX},
    {"hooks run", kX},
    // Changesets: each records the workspace's position in .vn/state.json.
    {"create", kX},
    {"modify", kX},
    {"submit", kX},
    {"cs create", kX},
    {"cs capture", kX},
    {"cs update", kX},
    {"cs submit", kX},
    {"cs abandon", kX},
    {"cs attach-conversation", kX},
    {"cs detach-conversation", kX},
    // Dependency trees: they move the checkout between changesets.
    {"update-dependents", kX},
    {"switch", kX},
    {"up", kX},
    {"down", kX},
    {"top", kX},
    {"bottom", kX},
    {"move", kX},
    {"reorder", kX},
    {"insert", kX},
    {"detach", kX},
    // Readers of the checkout and its records. vn ci reads the tree its
    // checks run on, and caches their results under the fingerprint of the
    // edits it read: no writer may change the tree in between.
    {"ci", kS},
    {"status", kS},
    {"diff", kS},
    {"log", kS},
    {"show", kS},
    {"blame", kS},
    {"context", kS},
    {"deps", kS},
    {"stack", kS},
    {"workspace info", kS},
    {"hooks status", kS},
    {"cs status", kS},
    {"cs show", kS},
    {"cs diff", kS},
    {"cs versions", kS},
    {"cs explain", kS},
});

// The commands that move the checkout along its tree, and so finish a move
// that was cut short.
bool IsMoveCommand(std::string_view path) {
  for (std::string_view m : {"switch", "up", "down", "top", "bottom"}) {
    if (path == m) return true;
  }
  return false;
}

}  // namespace

std::optional<LockMode> WorkspaceLockModeOf(std::string_view path) {
  for (const LockRow& row : kLockRows) {
    if (row.path == path) return row.mode;
  }
  return std::nullopt;
}

Status LockRunWorkspace(RunState& run, const command::Command& cmd) {
  std::string path = cmd.CommandPath();
  std::string_view rel = path;
  if (rel.starts_with("vn ")) rel.remove_prefix(3);
  auto mode = WorkspaceLockModeOf(rel);
  if (!mode) return Ok();
  std::string root = workspace::FindLockRoot(run.inv().dir);
  if (root.empty()) return Ok();
  VN_TRY(lock, workspace::LockWorkspace(cmd.Context(), root, *mode, path));
  run.HoldWorkspaceLock(std::move(lock));
  run.HoldSnapshotRebuild(BaseSnapshotRebuildFor(run, cmd.Context(), root));
  // A checkout move cut short: only a move (or the rerun of the restack
  // that was cut short) finishes it; a reader is told
  // why the checkout looks changed, a writer refuses to take the half-moved
  // files for edits.
  if (auto moved = workspace::ReadMoveJournal(root);
      moved && !IsMoveCommand(rel) &&
      !(rel == "update-dependents" && workspace::IsRestackMove(*moved))) {
    if (*mode == LockMode::kExclusive) {
      // The refusal comes before the scan that would remove what the killed
      // writer left under a temporary name.
      workspace::RemoveStaleCheckoutTemps(root);
      return Fail(workspace::InterruptedMoveError(*moved));
    }
    auto [message, hint] = workspace::InterruptedMoveTexts(*moved);
    run.inv().Err() << "warning: " << message << "\n" << hint << "\n";
  }
  return Ok();
}

}  // namespace vn::cli
