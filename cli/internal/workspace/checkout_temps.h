// The temporary names of the confined writer's files: how they are made and
// told apart, and the removal of those a killed writer left
// (checkout_temps.cc).
#ifndef VN_CLI_INTERNAL_WORKSPACE_CHECKOUT_TEMPS_H_
#define VN_CLI_INTERNAL_WORKSPACE_CHECKOUT_TEMPS_H_

#include <string>
#include <string_view>

namespace vn::workspace {

// Every file placed into a checkout is first written under a temporary name
// in its folder, ".vn-write-", the writer's owner mark ("p<pid>-t<start>-",
// see platform/process.h) and a counter of the writing process, and
// then renamed over its path, so that a kill or a full disk leaves either the
// old file or the new one there. A kill leaves at most such a file behind;
// scans pass over these names and writers remove the ones they meet.
inline constexpr std::string_view kCheckoutTempPrefix = ".vn-write-";
bool IsCheckoutTempName(std::string_view name);
// Whether a temporary name was left by a writer that is no longer running
// (the name holds the writer's process id and start time, or the id alone in
// hexadecimal as earlier writers named them), so that it may be removed.
bool IsStaleCheckoutTemp(std::string_view name);
// Removes every such file below root whose writer is gone (the checkout's
// folders, not .vn nor .git, links not followed): for a command that refuses
// before its scan, which would otherwise remove them. Best effort: a folder
// that cannot be read is passed over.
void RemoveStaleCheckoutTemps(const std::string& root);

}  // namespace vn::workspace

#endif  // VN_CLI_INTERNAL_WORKSPACE_CHECKOUT_TEMPS_H_
