// One writer per workspace: the advisory lock (flock) on .vn/lock that a
// command holds for its whole run. A command that changes the workspace's
// files or records holds it exclusively and writes its process id and
// command line into the file, so that a second command can name it; a
// command that only reads takes it shared, so that it never sees a
// half-written change. A command that finds the lock taken waits a short
// time and then fails with workspace_busy.
#ifndef VN_CLI_INTERNAL_WORKSPACE_LOCK_H_
#define VN_CLI_INTERNAL_WORKSPACE_LOCK_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::workspace {

enum class LockMode { kShared, kExclusive };

// How long a command waits for a workspace that another command holds.
inline constexpr std::chrono::milliseconds kWorkspaceLockWait{5000};

// .vn/lock of the workspace at root.
std::string WorkspaceLockPath(std::string_view root);

// The nearest folder from dir upwards that holds a .vn folder (with or
// without its records); empty when there is none.
std::string FindLockRoot(const std::string& dir);

// The command that holds a workspace exclusively, as it wrote itself into
// the lock file: its process id and start time (0 in a file an earlier vn
// wrote, which names the id alone); pid 0 when the file names no live
// process (none with that id, or one that started at another time).
struct LockHolder {
  int pid = 0;
  uint64_t start_ticks = 0;
  std::string command;
};
LockHolder ReadLockHolder(std::string_view root);

// A held lock; dropping it releases the lock (an exclusive holder first
// clears its record). A lock that the process or one of its ancestors
// already held when it was asked for holds nothing of its own.
class WorkspaceLock {
 public:
  virtual ~WorkspaceLock() = default;
  virtual LockMode mode() const = 0;
  virtual const std::string& root() const = 0;
};

// Takes the lock of the workspace at root for the mode, waiting up to wait
// while another command holds it; command is the line written for an
// exclusive holder. Not taken in time: workspace_busy, naming the holder.
// Nested takes come back at once: this process holds the workspace already
// (a command that runs another in-process), or an ancestor process holds it
// exclusively (a hook or regenerate command that runs vn).
Result<std::unique_ptr<WorkspaceLock>> LockWorkspace(
    const Context& ctx, const std::string& root, LockMode mode,
    std::string_view command,
    std::chrono::milliseconds wait = kWorkspaceLockWait);

// The workspace_busy error for the holder of the workspace at root.
Error WorkspaceBusyError(std::string_view root, const LockHolder& holder);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_LOCK_H_
