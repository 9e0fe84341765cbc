// The working containers of killed image builds. podman keeps each build
// step's working container in its storage and removes it only when the build
// ends by itself; a build killed with its check (a Ctrl-C, a time-out, a
// killed vn) leaves it there for ever, with no label to find it by. Each
// podman build therefore leaves a mark in the check cache while it runs
// (".image-builds/p<pid>-<random>.running": its start, this machine and this
// boot); the build's guard renames it to ".ended" once nothing of the build
// runs, whether vn is still there or not, and a build that ended by itself
// takes its mark away. The orphan clean-up removes the working containers
// made within the window of an ended mark, from its start to its rename, and
// then the mark.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_BUILD_MARKS_H_
#define VN_CLI_INTERNAL_CHECKEXEC_BUILD_MARKS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/checkexec/runtime.h"
#include "core/base/context.h"

namespace vn::checkexec {

// The folder of the marks below the check cache's root.
inline constexpr std::string_view kBuildMarksFolder = ".image-builds";

// The two names of one build's mark; both empty when the build needs none
// (an engine other than podman, or no check cache root).
struct BuildMark {
  std::string running;
  std::string ended;
  bool empty() const { return running.empty(); }
};
// Writes the mark of a build that starts now.
BuildMark StartBuildMark(const Host& host, const RuntimeInfo& rt);
// Takes a mark away, under either name.
void DropBuildMark(const BuildMark& mark);

// A container in the engine's storage, from podman's listing of them.
struct StoredContainer {
  std::string id;
  std::string name;
  std::string state;    // lower case; "storage" for one podman does not run
  int64_t created = 0;  // seconds since the Unix epoch
};
// The containers of `ps --all --external --format json`; nothing when it
// does not parse.
std::vector<StoredContainer> ParseStoredContainers(std::string_view json_text);
// A build step's working container: "<image>-working-container", with a
// number after it when the name was taken.
bool IsWorkingContainerName(std::string_view name);

// Removes the working containers of the builds whose ended marks this
// machine left, then the marks; gives the number of containers removed.
// Nothing for engines other than podman.
int CleanupKilledBuildContainers(const Context& ctx, const Host& host,
                                 const RuntimeInfo& rt);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_BUILD_MARKS_H_
