// The records of a workspace that a run rebuilds when it finds them damaged:
// the base snapshot, from the server's tree of the base commit the
// workspace's state names. It is put in force beside the workspace lock, so
// only a command that holds the lock (and so the only writer, or one of the
// readers that all see one state) writes the record again.
#ifndef VN_CLI_WORKSPACE_REPAIR_H_
#define VN_CLI_WORKSPACE_REPAIR_H_

#include <memory>
#include <string>

#include "cli/internal/workspace/record_repair.h"
#include "cli/runner.h"
#include "core/base/context.h"

namespace vn::cli {

// The rebuild of the base snapshot of the workspace at root for the run, in
// force while the returned object lives.
std::unique_ptr<workspace::ScopedBaseSnapshotRebuild> BaseSnapshotRebuildFor(
    RunState& run, const Context& ctx, const std::string& root);

}  // namespace vn::cli

#endif  // VN_CLI_WORKSPACE_REPAIR_H_
