// A process of this machine named so that a reused id does not pass for it
// (the owner of a temporary name or a record), and the owner marks of names
// made with it (host_process.cc).
#ifndef VN_PLATFORM_HOST_PROCESS_H_
#define VN_PLATFORM_HOST_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vn::platform {

// A process of this machine: its id and when it started (clock ticks since
// boot, 0 when not known). Ids are reused once a process exits; the two
// together name one process, as the owner of a temporary name or a record.
struct HostProcess {
  int pid = 0;
  uint64_t start_ticks = 0;
};
// This process.
HostProcess SelfHostProcess();
// Whether the process still runs: one with its id does and, when its start
// time is known, started then; this process always does. A start time that
// cannot be read (another user's process under a hidden /proc) counts as
// that one.
bool IsHostProcessAlive(const HostProcess& p);
// The owner mark of a name: "p<pid>-t<start>-", or "p<pid>-" when the start
// is not known.
std::string OwnerTag(const HostProcess& p);
// This process's owner mark, read once for each thread and process id.
const std::string& SelfOwnerTag();
// The owner of a name "<prefix>p<pid>-t<start>-x", or "<prefix>p<pid>-x" as
// a name marked by the id alone reads (the start then unknown); none for a
// name of another form. What follows the mark must not start with "t".
std::optional<HostProcess> ParseOwnerTag(std::string_view name,
                                         std::string_view prefix);

}  // namespace vn::platform

#endif  // VN_PLATFORM_HOST_PROCESS_H_
