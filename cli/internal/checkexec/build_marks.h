// The working containers of killed image builds. podman keeps each build
// step's working container in its storage and removes it only when the build
// ends by itself; a build killed with its check (a Ctrl-C, a time-out, a
// killed vn) leaves it there for ever, with no label to find it by. Each
// podman build therefore carries a mark: an unused build secret named after
// it ("vornwell-build-<id>", which podman records with every working container
// of the build and no step sees), and a file in the check cache while it runs
// (".image-builds/p<pid>-<id>.running", with this machine and boot) that the
// build's guard renames to ".ended" once nothing of the build runs, whether
// vn is still there or not; a build that ended by itself takes its file away.
// The orphan clean-up removes the working containers that carry the mark of
// an ended build, and nothing else of the engine's storage, then the file.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_BUILD_MARKS_H_
#define VN_CLI_INTERNAL_CHECKEXEC_BUILD_MARKS_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "core/base/context.h"

namespace vn::checkexec {

// The folder of the marks below the check cache's root.
inline constexpr std::string_view kBuildMarksFolder = ".image-builds";

// One build's mark: its id and the two names of its file; all empty when
// the build needs none (an engine other than podman, or no check cache root).
struct BuildMark {
  std::string id;
  std::string running;
  std::string ended;
  bool empty() const { return running.empty(); }
  // The build's arguments that carry the mark.
  std::vector<std::string> BuildArgs() const;
};
// Writes the mark of a build that starts now.
BuildMark StartBuildMark(const Host& host, const RuntimeInfo& rt);
// Takes a mark away, under either name.
void DropBuildMark(const BuildMark& mark);

// A container in the engine's storage, from podman's listing of them.
struct StoredContainer {
  std::string id;
  std::string state;  // lower case; "storage" for one podman does not run
};
// The containers of `ps --all --external --format json`; nothing when it
// does not parse.
std::vector<StoredContainer> ParseStoredContainers(std::string_view json_text);

// Removes the working containers of the builds whose ended marks this
// machine left (their records in podman's storage name the mark), then the
// marks; gives the number of containers removed.
// Nothing for engines other than podman.
int CleanupKilledBuildContainers(const Context& ctx, const Host& host,
                                 const RuntimeInfo& rt);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_BUILD_MARKS_H_
