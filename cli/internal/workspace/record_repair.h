// The rebuild of a damaged base snapshot while a command holds its
// workspace. The snapshot records nothing of the user's own: it is the
// server's tree of the workspace's base commit within the slice, so a command
// that can reach the server writes it again and goes on, and the scan then
// judges the local files against it as before. The readers of the snapshot
// (ReadBaseSnapshot, LazyBaseSnapshot::Open) ask for the rebuild when the
// file does not decode; without a rebuild in force, or when it fails, they
// give the damaged-record error.
#ifndef VN_CLI_INTERNAL_WORKSPACE_RECORD_REPAIR_H_
#define VN_CLI_INTERNAL_WORKSPACE_RECORD_REPAIR_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/internal/workspace/base_snapshot.h"
#include "core/base/error.h"

namespace vn::workspace {

// Lists the base's tree from the server and writes it as the snapshot of the
// workspace at root in place of the damaged file; the snapshot written, or
// why it could not be.
using BaseSnapshotRebuild = std::function<Result<BaseSnapshot>(
    const std::string& root, const std::string& damaged)>;

// Puts rebuild in force for the workspace at root while the object lives
// (the runner holds one beside the workspace lock). A rebuild runs at most
// once: its result, good or bad, answers every later damaged read. The one
// made last is in force; the one before it returns when it ends.
class ScopedBaseSnapshotRebuild {
 public:
  ScopedBaseSnapshotRebuild(std::string root, BaseSnapshotRebuild rebuild);
  ~ScopedBaseSnapshotRebuild();
  ScopedBaseSnapshotRebuild(const ScopedBaseSnapshotRebuild&) = delete;
  ScopedBaseSnapshotRebuild& operator=(const ScopedBaseSnapshotRebuild&) =
      delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State> previous_;
};

// The snapshot of the workspace at root rebuilt for a damaged one (damage is
// the reader's damaged-record error): the rebuilt snapshot when a rebuild for
// root is in force and succeeds, else the damage, with the rebuild's failure
// added to what the error says.
Result<BaseSnapshot> RebuildDamagedBaseSnapshot(const std::string& root,
                                                const Error& damage);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_RECORD_REPAIR_H_
